#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The framework's float and integer parameters, as both plug-ins make them,
// with a text reading that a value box and a host's text both go through.
// The framework's own reads "nan" as NaN, which passes every clamp, and any
// other text without a number as 0. Here a text is read by the number it
// begins with (after spaces; what follows it, such as a unit, is ignored):
//   - no number there (empty text, "abc", "nan", "-nan"): the parameter keeps
//     its value;
//   - an infinite or overflowing number ("inf", "-1e309"): the end of the
//     range it points to;
//   - any other: clamped to the range, and for an integer parameter cut to its
//     whole part, as the framework's own integer reading does.
// Everything else (names, ranges, defaults, the text shown) is the framework's.
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::ParameterID& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range, float defaultValue);

std::unique_ptr<juce::AudioParameterInt> makeIntParameter (const juce::ParameterID& id, const juce::String& name,
                                                           int minValue, int maxValue, int defaultValue);

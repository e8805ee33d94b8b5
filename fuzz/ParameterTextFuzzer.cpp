// Hands any text to the text reading of the converter's parameters, which a
// value box and a host's getParamValueByString both go through (the synth's
// float and integer parameters share it). Each byte is a character. Checks,
// for each parameter:
//   - the value for the text is finite and in [0, 1];
//   - a text with no digit and no "inf" in it keeps the parameter's value.

#include "FakeMidiOutputPorts.h"
#include "FuzzCheck.h"
#include "PluginProcessor.h"
#include "StateFuzzChecks.h"

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    StateFuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static ZelkAudioProcessor processor { std::make_unique<FakeMidiOutputPorts>() };

    std::vector<juce::juce_wchar> characters;

    for (size_t i = 0; i < size; ++i)
        if (data[i] != 0)
            characters.push_back (data[i]);

    characters.push_back (0);
    const juce::String text (juce::CharPointer_UTF32 (characters.data()));
    const bool holdsNoNumber = ! text.containsAnyOf ("0123456789") && ! text.containsIgnoreCase ("inf");

    for (auto* parameter : processor.getParameters())
    {
        // Somewhere inside the range, away from its ends and its default.
        parameter->setValue (0.37f);
        const auto value = parameter->getValueForText (text);

        FUZZ_CHECK (std::isfinite (value));
        FUZZ_CHECK (value >= 0.0f && value <= 1.0f);

        if (holdsNoNumber && dynamic_cast<juce::AudioParameterBool*> (parameter) == nullptr)
            FUZZ_CHECK (value == parameter->getValue());
    }

    return 0;
}

#pragma once

// Checks shared by the state restore fuzzers.

#include "FuzzCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

namespace StateFuzz
{
// JUCE's message manager, which the parameter state's timer wants, for the
// whole run; never shut down, since JUCE's own statics may go first at exit.
inline void initialiseJuce()
{
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

inline juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline std::vector<float> rawValues (juce::AudioProcessorValueTreeState& apvts)
{
    std::vector<float> values;

    for (auto* parameter : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.push_back (apvts.getRawParameterValue (ranged->getParameterID())->load());

    return values;
}

// Sets every parameter away from its default.
inline void setNonDefaults (juce::AudioProcessorValueTreeState& apvts)
{
    for (auto* parameter : apvts.processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.75f : 0.25f);
}

// After an accepted restore: every value finite and in its range, and the
// tree that the next save writes says each parameter's current value as a
// number (no text for the framework to read).
inline void checkSettled (juce::AudioProcessorValueTreeState& apvts)
{
    const auto state = apvts.copyState();

    FUZZ_CHECK (state.getType().toString().equalsIgnoreCase ("PARAMETERS"));

    for (auto* parameter : apvts.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        const auto value = apvts.getRawParameterValue (id)->load();
        const auto& range = ranged->getNormalisableRange();

        FUZZ_CHECK (std::isfinite (value) && value >= range.start && value <= range.end);
        FUZZ_CHECK (std::isfinite (parameter->getValue()));

        int named = 0;

        for (const auto& child : state)
        {
            if (child.getProperty ("id").toString() != id)
                continue;

            const auto saved = child.getProperty ("value");
            FUZZ_CHECK (saved.isDouble());
            FUZZ_CHECK ((float) (double) saved == value);
            ++named;
        }

        FUZZ_CHECK (named > 0);
    }
}
} // namespace StateFuzz

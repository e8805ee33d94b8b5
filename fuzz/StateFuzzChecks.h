#pragma once

// Checks shared by the state restore fuzzers.

#include "FuzzCheck.h"
#include "ParameterStateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cmath>
#include <cstdint>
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

// Hands the bytes to a new instance's setStateInformation: a refused block
// changes nothing (values, saved bytes, and what checkRefused looks at); an
// accepted one leaves every value settled and saves to a fixed point, in this
// instance and in a fresh one. makeInstance (fresh) returns a pointer to an
// object whose member processor has the plug-in's apvts.
template <typename MakeInstance, typename CheckRefused>
int checkRestore (const std::uint8_t* data, size_t size, const juce::Identifier& ownRootProperty,
                  MakeInstance makeInstance, CheckRefused checkRefused)
{
    if (size > INT_MAX)
        return -1;

    const auto instance = makeInstance (false);
    auto& processor = instance->processor;
    const auto values = rawValues (processor.apvts);
    const auto before = save (processor);
    const bool accepted = ParameterStateBlock::read (processor.apvts, data, (int) size, ownRootProperty).isValid();

    processor.setStateInformation (data, (int) size);

    if (! accepted)
    {
        FUZZ_CHECK (rawValues (processor.apvts) == values);
        checkRefused (*instance);
        FUZZ_CHECK (save (processor) == before);
        return 0;
    }

    checkSettled (processor.apvts);

    // Save, load, save: the same bytes, in this instance and in a new one.
    const auto saved = save (processor);
    FUZZ_CHECK (ParameterStateBlock::read (processor.apvts, saved.getData(), (int) saved.getSize(), ownRootProperty).isValid());

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (save (processor) == saved);

    const auto fresh = makeInstance (true);
    fresh->processor.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (save (fresh->processor) == saved);
    return 0;
}
} // namespace StateFuzz

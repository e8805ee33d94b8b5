// Hands any bytes to the synth's setStateInformation: a refused block changes
// nothing (values, saved bytes); an accepted one leaves every value finite and
// in range and saves to a fixed point.

#include "ParameterStateBlock.h"
#include "StateFuzzChecks.h"
#include "SynthProcessor.h"

#include <climits>
#include <cstdint>

namespace
{
struct Synth
{
    Synth() { StateFuzz::setNonDefaults (processor.apvts); }

    ZelkSynthAudioProcessor processor;
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    StateFuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > INT_MAX)
        return -1;

    Synth synth;
    auto& processor = synth.processor;
    const auto values = StateFuzz::rawValues (processor.apvts);
    const auto before = StateFuzz::save (processor);
    const bool accepted = ParameterStateBlock::read (processor.apvts, data, (int) size).isValid();

    processor.setStateInformation (data, (int) size);

    if (! accepted)
    {
        FUZZ_CHECK (StateFuzz::rawValues (processor.apvts) == values);
        FUZZ_CHECK (StateFuzz::save (processor) == before);
        return 0;
    }

    StateFuzz::checkSettled (processor.apvts);

    // Save, load, save: the same bytes, in this instance and in a new one.
    const auto saved = StateFuzz::save (processor);
    FUZZ_CHECK (ParameterStateBlock::read (processor.apvts, saved.getData(), (int) saved.getSize()).isValid());

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (StateFuzz::save (processor) == saved);

    Synth fresh;
    fresh.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (StateFuzz::save (fresh.processor) == saved);
    return 0;
}

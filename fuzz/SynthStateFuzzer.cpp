// Hands any bytes to the synth's setStateInformation: a refused block changes
// nothing (values, saved bytes); an accepted one leaves every value finite and
// in range and saves to a fixed point.

#include "StateFuzzChecks.h"
#include "SynthProcessor.h"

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
    return StateFuzz::checkRestore (data, size, {}, [] (bool) { return std::make_unique<Synth>(); }, [] (const Synth&) {});
}

/*
 * Each run loads one built bundle through the bare host and sets it up with 512 as the announced
 * maximum block. It then times walking the same 4096-sample buffer either as one oversized call or
 * as consecutive 512-sample calls whose channel pointers are offset into it. The synth is primed
 * with notes before timing begins.
 */
#include "BareHost.h"
#include "SungTone.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

// What a block longer than the host announced costs, through the built
// bundles as a host drives them: the same 4096 samples at 44.1 kHz played as
// one process call (announced maximum 512, so the wrapper plays it in pieces)
// and as eight calls of 512.
using namespace bare;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int32 announced = 512;
// stretch is 4096 samples, about 93 ms at this rate.
constexpr int32 stretch = 8 * announced;

struct Bundle
{
    const char* library;
    bool isConverter;
};

// state.range(0) indexes this array: 0 is the converter, 1 the synth.
const Bundle bundles[] = { { ZELK_CONVERTER_LIBRARY, true }, { ZELK_SYNTH_LIBRARY, false } };

void processStretch (benchmark::State& state)
{
    const auto& bundle = bundles[state.range (0)];
    const auto blockLength = (int32) state.range (1);

    Module module (bundle.library);
    Instance instance (module);

    if (! instance.isReady())
    {
        state.SkipWithError ("the bundle does not load");
        return;
    }

    instance.setUpForPlaying (bundle.isConverter, Vst::SpeakerArr::kStereo, true, true, announced, sampleRate);

    // A sung tone for the converter; eight held notes for the synth.
    std::vector<float> tone ((size_t) stretch, 0.0f);
    host::addTone (tone, { host::noteFrequency (57), 0, stretch }, sampleRate);
    std::array<std::vector<float>, 2> input { tone, tone }, output { tone, tone };
    std::array<float*, 2> inputs { input[0].data(), input[1].data() }, outputs { output[0].data(), output[1].data() };

    ProcessLists lists;
    auto& inEvents = lists.inEvents;
    Vst::AudioBusBuffers in {}, out {};
    in.numChannels = out.numChannels = 2;
    // Only the converter gets an input bus; the synth gets an output bus alone.
    auto data = lists.processData (0, bundle.isConverter ? &in : nullptr, &out, nullptr);

    if (! bundle.isConverter)
    {
        // Eight note events at pitches 48, 51, … 69 go through one untimed block of 512, then the
        // list is cleared so the timed calls carry no input events.
        for (int16 k = 0; k < 8; ++k)
            inEvents.add (EventList::note (true, 0, (int16) (48 + 3 * k), 0.8f));

        data.numSamples = announced;
        in.channelBuffers32 = inputs.data();
        out.channelBuffers32 = outputs.data();
        instance.processor->process (data);
        inEvents.clear();
    }

    for (auto _ : state)
    {
        for (int32 start = 0; start < stretch; start += blockLength)
        {
            // Output events are cleared before each call so the list does not grow across the
            // timed loop.
            lists.outEvents.clear();
            // Each call starts at offset start, so together the pieces cover the 4096 samples
            // exactly once.
            std::array<float*, 2> inputPiece { inputs[0] + start, inputs[1] + start };
            std::array<float*, 2> outputPiece { outputs[0] + start, outputs[1] + start };
            in.channelBuffers32 = inputPiece.data();
            out.channelBuffers32 = outputPiece.data();
            data.numSamples = blockLength;
            instance.processor->process (data);
        }

        benchmark::DoNotOptimize (output[0].data());
        benchmark::ClobberMemory();
    }

    instance.activate (false);
    state.SetLabel (std::string (bundle.isConverter ? "converter" : "synth") + ", "
                    + (blockLength > announced ? "one block of 4096, announced 512" : "eight blocks of 512"));
}
} // namespace

// Four runs: each bundle with block lengths of 512 and 4096.
BENCHMARK (processStretch)->ArgsProduct ({ { 0, 1 }, { announced, stretch } })->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();

// Through the built bundles, as a host drives them: IAudioProcessor::process
// never allocates or frees memory. Every form of operator new and delete and
// the C allocator's functions are counted on the processing thread, and only
// inside process. The host side here allocates nothing there either: its
// parameter changes and event lists have fixed room, filled before each call.
//
// Each run plays every bus layout the plug-in takes, at 44.1 to 192 kHz, in
// blocks of 1, 32 and odd sizes up to the prepared maximum and beyond it,
// varying within the run, with parameter changes of several points per block. Each run is
// cut in two by a deactivation and reactivation mid-note, and each half is
// processed by a thread that starts with it, as playback does.
//
// The same counting around calls that must allocate inside the bundle (saving
// the state; a process call with more MIDI events than the wrapper has room
// for) shows that the bundle's own allocations reach the count.

#include "BareHost.h"
#include "ProcessAllocationHooks.h"
#include "SungTone.h"

#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace bare;

namespace
{
constexpr int maxBlock = 512;

// Block sizes cycled through within a run: single samples, the usual 32,
// odd sizes, the prepared maximum, none (a host flushing parameters), and
// longer than the host announced, which the wrapper plays in pieces.
constexpr int longestBlock = 4 * maxBlock + 37;
constexpr int blockSizes[] = { 1, 32, 511, 7, maxBlock, 129, 0, 33, 255, 3, 500, maxBlock + 1, 97, 1, 64, 509, longestBlock };

const double sampleRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// One audio bus layout: the arrangement given to setBusArrangements and
// whether the host keeps each audio bus active.
struct Layout
{
    Vst::SpeakerArrangement arrangement;
    bool inputActive, outputActive;
};

std::string describe (const Layout& l, double rate)
{
    const auto arrangement = l.arrangement == Vst::SpeakerArr::kMono     ? std::string ("mono")
                           : l.arrangement == Vst::SpeakerArr::kStereo   ? std::string ("stereo")
                                                                         : "arrangement " + std::to_string (l.arrangement);
    return arrangement + (l.inputActive ? "" : ", input bus off") + (l.outputActive ? "" : ", output bus off")
         + ", " + std::to_string ((int) rate) + " Hz";
}

// What one block of a run carries besides its audio.
struct BlockInput
{
    ParameterChanges& changes;
    EventList& events;
    int64 position;      // of the block's first sample, from the start of the run
    int32 numSamples;
};

// What the plug-in gave back over a run.
struct RunResult
{
    int processCalls = 0;
    int noteOns = 0, noteOffs = 0;
    int changesSentBack = 0;    // parameter changes the plug-in reported to the host
    bool outputFinite = true;
    double outputPeak = 0.0;
};

class Runner : private ProcessLists
{
public:
    Runner (Instance& instance, int numIn, int numOut, bool inputActive, bool outputActive, double sampleRate)
        : instance (instance), numIn (numIn), numOut (numOut), inputActive (inputActive), outputActive (outputActive)
    {
        context.sampleRate = sampleRate;

        input.assign ((size_t) std::max (1, numIn), std::vector<float> (longestBlock, 0.0f));
        output.assign ((size_t) std::max (1, numOut), std::vector<float> (longestBlock, 0.0f));

        for (auto& c : input)
            inputPointers.push_back (c.data());

        for (auto& c : output)
            outputPointers.push_back (c.data());
    }

    using Fill = std::function<void (BlockInput&, float*)>;

    // Plays [0, end) with the counts reset first: [0, split) on one thread,
    // then, after the host deactivated and reactivated the plug-in, the rest
    // on another. `fill` writes each block's input (channel 0's samples,
    // copied to every input channel), its parameter changes and its events.
    RunResult playAcrossReactivation (int64 split, int64 end, const Fill& fill)
    {
        RunResult result;
        allocation::reset();
        play (0, split, result, fill);
        instance.activate (false);
        instance.activate (true);
        play (split, end, result, fill);
        return result;
    }

    // Plays [begin, end) on a thread of its own, counting inside every
    // process call.
    void play (int64 begin, int64 end, RunResult& result, const Fill& fill)
    {
        std::thread thread ([&]
        {
            for (int64 position = begin; position < end;)
            {
                const auto n = (int32) std::min<int64> (blockSizes[blockIndex++ % std::size (blockSizes)], end - position);
                clearLists();

                BlockInput block { inChanges, inEvents, position, n };
                fill (block, input[0].data());

                for (size_t c = 1; c < input.size(); ++c)
                    std::copy_n (input[0].begin(), n, input[c].begin());

                processBlock (n);
                collect (n, result);
                position += n;
            }
        });

        thread.join();
    }

private:
    void processBlock (int32 n)
    {
        Vst::AudioBusBuffers in {}, out {};
        in.numChannels = numIn;
        in.channelBuffers32 = inputActive ? inputPointers.data() : nullptr;
        out.numChannels = numOut;
        out.channelBuffers32 = outputActive ? outputPointers.data() : nullptr;

        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kContTimeValid;

        auto data = processData (n, numIn > 0 ? &in : nullptr, &out, &context);

        {
            allocation::ScopedCount counting;
            instance.processor->process (data);
        }

        context.projectTimeSamples += n;
        context.continousTimeSamples += n;
    }

    void collect (int32 n, RunResult& result)
    {
        ++result.processCalls;
        result.changesSentBack += outChanges.getParameterCount();

        for (int32 i = 0; i < outEvents.getEventCount(); ++i)
        {
            Vst::Event e {};
            outEvents.getEvent (i, e);
            result.noteOns += e.type == Vst::Event::kNoteOnEvent ? 1 : 0;
            result.noteOffs += e.type == Vst::Event::kNoteOffEvent ? 1 : 0;
        }

        if (outputActive)
        {
            for (int c = 0; c < numOut; ++c)
            {
                for (int32 i = 0; i < n; ++i)
                {
                    const float v = output[(size_t) c][(size_t) i];
                    result.outputFinite = result.outputFinite && std::isfinite (v);
                    result.outputPeak = std::max (result.outputPeak, (double) std::abs (v));
                }
            }
        }
    }

    Instance& instance;
    size_t blockIndex = 0;
    const int numIn, numOut;
    const bool inputActive, outputActive;
    std::vector<std::vector<float>> input, output;
    std::vector<float*> inputPointers, outputPointers;
    Vst::ProcessContext context {};
};

// The arrangements a host may offer, and whether the host keeps each audio bus on.
std::vector<Layout> candidateLayouts (bool hasInput)
{
    const Vst::SpeakerArrangement arrangements[] = {
        Vst::SpeakerArr::kEmpty, Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo,
        Vst::SpeakerArr::k30Cine, Vst::SpeakerArr::k40Music, Vst::SpeakerArr::k51,
    };

    std::vector<Layout> layouts;

    for (const auto a : arrangements)
    {
        layouts.push_back ({ a, true, true });
        layouts.push_back ({ a, true, false });

        if (hasInput)
            layouts.push_back ({ a, false, true });
    }

    return layouts;
}

void expectNoAllocation (const RunResult& result)
{
    EXPECT_EQ (allocation::totalCalls(), 0u) << result.processCalls
                                             << " process calls: allocations and releases inside them: "
                                             << allocation::describe();
}

// The bundle's own allocations are counted: its state is built on the heap.
void expectBundleAllocationsSeen (Module& module, Instance& instance)
{
    allocation::reset();

    std::thread ([&]
    {
        auto* stream = new MemoryStream();
        {
            allocation::ScopedCount counting;
            instance.component->getState (stream);
        }
        stream->release();
    }).join();

    EXPECT_GT (allocation::calls (allocation::Kind::operatorNewArray) + allocation::calls (allocation::Kind::operatorNew), 0u);
    EXPECT_GT (allocation::calls (allocation::Kind::malloc) + allocation::calls (allocation::Kind::realloc), 0u);
    EXPECT_TRUE (allocation::anyCallFrom (module.anyAddress())) << allocation::describe();
}

// Calls `run` for every bus layout that the plug-in takes, at every rate, each
// time with a new instance set up and active; returns how many layouts it took.
int forEveryLayoutAndRate (Module& module, bool hasInput,
                           const std::function<void (Instance&, const Layout&, double rate)>& run)
{
    int taken = 0;

    for (const auto& layout : candidateLayouts (hasInput))
    {
        for (const double rate : sampleRates)
        {
            Instance instance (module);
            EXPECT_TRUE (instance.isReady());

            if (! instance.isReady())
                return taken;

            if (! instance.setUpForPlaying (hasInput, layout.arrangement, layout.inputActive, layout.outputActive, maxBlock, rate))
                break;

            SCOPED_TRACE (describe (layout, rate));
            taken += rate == sampleRates[0] ? 1 : 0;
            run (instance, layout, rate);
            instance.activate (false);
        }
    }

    return taken;
}

class ProcessAllocation : public testing::Test
{
protected:
    static void SetUpTestSuite() { allocation::prepare(); }
};
} // namespace

TEST_F (ProcessAllocation, ConverterProcessNeverAllocates)
{
    Module module (ZELK_CONVERTER_LIBRARY);
    ASSERT_TRUE (module.isOpen());

    const int layoutsTaken = forEveryLayoutAndRate (module, true, [&] (Instance& instance, const Layout& layout, double rate)
    {
        // Three sung notes with gaps between them, then silence.
        const auto seconds = [rate] (double s) { return (int64) (s * rate); };
        std::vector<float> signal ((size_t) seconds (1.6), 0.0f);
        const int notes[] = { 57, 64, 60 };

        for (int k = 0; k < 3; ++k)
            host::addTone (signal, { host::noteFrequency (notes[k]), (int) seconds (0.47 * k), (int) seconds (0.35) }, rate);

        const auto sensitivity = instance.parameter ("Sensitivity");
        const auto transpose = instance.parameter ("Transpose (st)");
        const auto channel = instance.parameter ("MIDI Channel");
        const auto fixedVelocity = instance.parameter ("Fixed Velocity");
        const auto velocity = instance.parameter ("Fixed Velocity Value");
        const auto gate = instance.parameter ("Gate Threshold (dB)");
        // Bypassed from 0.2 s to 0.27 s: in the middle of the first note.
        const auto bypassFrom = seconds (0.2), bypassTo = seconds (0.27);

        auto fill = [&] (BlockInput& b, float* samples)
        {
            std::copy_n (signal.begin() + b.position, b.numSamples, samples);
            const auto last = std::max (0, b.numSamples - 1), mid = b.numSamples / 2;
            const double k = (double) (b.position % 4096) / 4096.0;

            b.changes.add (sensitivity, { { 0, 0.9 }, { mid, 0.2 }, { last, 0.3 + 0.4 * k } });
            b.changes.add (transpose, { { 0, 0.0 }, { last, (24.0 + (b.position / 8192) % 3) / 48.0 } });
            b.changes.add (channel, { { mid, 1.0 }, { last, (double) ((b.position / 16384) % 16) / 15.0 } });
            b.changes.add (fixedVelocity, { { 0, 1.0 }, { last, (double) ((b.position / 32768) % 2) } });
            b.changes.add (velocity, { { 0, 0.0 }, { mid, 0.5 }, { last, k } });
            b.changes.add (gate, { { 0, 1.0 }, { last, 0.1 * k } });
            const bool bypassed = b.position + b.numSamples > bypassFrom && b.position < bypassTo;
            b.changes.add (instance.bypass, { { 0, bypassed ? 0.0 : 1.0 }, { last, bypassed ? 1.0 : 0.0 } });
        };

        // The reactivation falls in the middle of the third note.
        const auto channels = channelCount (layout.arrangement);
        Runner runner (instance, channels, channels, layout.inputActive, layout.outputActive, rate);
        const auto result = runner.playAcrossReactivation (seconds (1.1), (int64) signal.size(), fill);

        expectNoAllocation (result);

        // Nor are the host's own parameter changes echoed back to it.
        EXPECT_EQ (result.changesSentBack, 0);

        if (layout.inputActive)
        {
            EXPECT_GE (result.noteOns, 3);
            EXPECT_EQ (result.noteOns, result.noteOffs);
        }

        if (layout.inputActive && layout.outputActive && rate == sampleRates[0])
            expectBundleAllocationsSeen (module, instance);
    });

    // Mono and stereo, each with the host's three ways of switching the buses.
    EXPECT_EQ (layoutsTaken, 6);
}

TEST_F (ProcessAllocation, SynthProcessNeverAllocates)
{
    Module module (ZELK_SYNTH_LIBRARY);
    ASSERT_TRUE (module.isOpen());

    const int layoutsTaken = forEveryLayoutAndRate (module, false, [&] (Instance& instance, const Layout& layout, double rate)
    {
        const auto seconds = [rate] (double s) { return (int64) (s * rate); };
        const auto waveform = instance.parameter ("Waveform");
        const auto attack = instance.parameter ("Attack (s)");
        const auto release = instance.parameter ("Release (s)");
        const auto sustain = instance.parameter ("Sustain");
        const auto volume = instance.parameter ("Master Volume");
        const auto controller = instance.parameter ("MIDI CC 0|1");
        const auto bypassFrom = seconds (0.5), bypassTo = seconds (0.55);
        const auto chordEvery = seconds (0.12);

        // Chords of ten notes every 0.12 s, so that voices are stolen; the
        // first six are released 0.06 s later, the others with the next chord.
        auto fill = [&] (BlockInput& b, float*)
        {
            const auto last = std::max (0, b.numSamples - 1), mid = b.numSamples / 2;

            for (int32 i = 0; i < b.numSamples; ++i)
            {
                const auto t = b.position + i;
                const auto chord = t / chordEvery, phase = t % chordEvery;

                if (phase == 0 || phase == chordEvery / 2)
                    for (int16 k = 0; k < 10; ++k)
                    {
                        auto e = EventList::note (phase == 0, i, (int16) (48 + (chord % 5) + 3 * k), 0.8f);

                        if (phase == 0 || k < 6)
                            b.events.addEvent (e);
                    }

                if (phase == 0 && chord > 0)
                    for (int16 k = 6; k < 10; ++k)
                    {
                        auto e = EventList::note (false, i, (int16) (48 + ((chord - 1) % 5) + 3 * k), 0.0f);
                        b.events.addEvent (e);
                    }
            }

            // All four waveforms, changing every 0.1 s.
            const double shape = (double) ((b.position / seconds (0.1)) % 4) / 3.0;
            b.changes.add (waveform, { { 0, 1.0 - shape }, { last, shape } });
            b.changes.add (attack, { { 0, 0.9 }, { last, 0.05 } });
            b.changes.add (release, { { mid, 0.8 }, { last, 0.1 + 0.1 * shape } });
            b.changes.add (sustain, { { 0, 0.2 }, { mid, 0.3 }, { last, 0.7 } });
            b.changes.add (volume, { { 0, 0.1 }, { last, 0.8 } });
            b.changes.add (controller, { { 0, 0.2 }, { last, shape } });
            const bool bypassed = b.position + b.numSamples > bypassFrom && b.position < bypassTo;
            b.changes.add (instance.bypass, { { 0, bypassed ? 0.0 : 1.0 }, { last, bypassed ? 1.0 : 0.0 } });
        };

        // The reactivation falls while a chord sounds.
        Runner runner (instance, 0, channelCount (layout.arrangement), true, layout.outputActive, rate);
        const auto end = seconds (1.0);
        auto result = runner.playAcrossReactivation (seconds (0.7), end, fill);

        expectNoAllocation (result);

        // Nor are the host's own parameter changes echoed back to it.
        EXPECT_EQ (result.changesSentBack, 0);
        EXPECT_TRUE (result.outputFinite);

        if (layout.outputActive)
        {
            EXPECT_GT (result.outputPeak, 0.1);
        }

        if (layout.outputActive && rate == sampleRates[0])
        {
            expectBundleAllocationsSeen (module, instance);

            // Inside process too: more events than the wrapper's MIDI buffer
            // has room for make it grow, as the framework may.
            allocation::reset();
            runner.play (end, end + 1, result, [] (BlockInput& b, float*)
            {
                for (int i = 0; i < 1000; ++i)
                {
                    auto e = EventList::note (i % 2 == 0, 0, (int16) (i % 128), 0.5f);
                    b.events.addEvent (e);
                }
            });

            EXPECT_GT (allocation::totalCalls(), 0u);
            EXPECT_TRUE (allocation::anyCallFrom (module.anyAddress())) << allocation::describe();
        }
    });

    // Stereo only, with the output bus on or off.
    EXPECT_EQ (layoutsTaken, 2);
}

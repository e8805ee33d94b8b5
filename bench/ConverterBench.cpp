// Converter benchmarks: the detector's feed with each kernel and whole
// processBlock calls. The real-time margin against the batch detector that
// came before is measured by RealtimeMargin.cpp.
#include "PitchDetector.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<float> harmonicTone (double frequency, double sampleRate, int numSamples)
{
    std::vector<float> out ((size_t) numSamples);
    const double twoPi = 6.283185307179586;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double) i / sampleRate;
        const double v = std::sin (twoPi * frequency * t) + 0.5 * std::sin (twoPi * 2.0 * frequency * t)
                       + 0.25 * std::sin (twoPi * 3.0 * frequency * t);
        out[(size_t) i] = (float) (0.2 * v);
    }

    return out;
}

std::vector<float> whiteNoise (int numSamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    std::vector<float> out ((size_t) numSamples);

    for (auto& s : out)
        s = dist (rng);

    return out;
}

const char* kernelName (PitchDetector::Kernel k)
{
    switch (k)
    {
        case PitchDetector::Kernel::portable: return "portable";
        case PitchDetector::Kernel::sse2:     return "sse2";
        case PitchDetector::Kernel::avx2:     return "avx2";
    }

    return "?";
}

// The detector alone, fed a harmonic tone in blocks, with each kernel forced:
// CPU seconds per second of audio.
void Feed (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const auto kernel = (PitchDetector::Kernel) state.range (1);
    const int blockSize = (int) state.range (2);

    if (! PitchDetector::isKernelAvailable (kernel))
    {
        state.SkipWithError ("kernel not available on this machine");
        return;
    }

    PitchDetector detector;
    detector.prepare (sampleRate, 60.0);
    detector.kernel = kernel;

    const int length = (int) sampleRate / blockSize * blockSize;
    const auto tone = harmonicTone (220.0, sampleRate, length);
    int position = 0, analyses = 0;

    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;

        detector.processSamples (tone.data() + position, blockSize, [&] (const PitchResult&, int) { ++analyses; });
        position += blockSize;
    }

    benchmark::DoNotOptimize (analyses);
    state.SetLabel (kernelName (kernel));
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}

BENCHMARK (Feed)->ArgsProduct ({ { 44100, 96000, 192000 }, { 0, 1, 2 }, { 32, 512 } })->Unit (benchmark::kMicrosecond);

// processBlock of the whole converter on stereo blocks of 512, in CPU seconds
// per second of audio. The signal is long enough that the analyses see it move.
void ProcessBlock (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const bool noise = state.range (1) != 0;
    constexpr int blockSize = 512;

    ZelkAudioProcessor processor (makeSystemMidiOutputPorts());
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const int length = (int) sampleRate * 2;
    auto left = noise ? whiteNoise (length, 1) : harmonicTone (196.0, sampleRate, length);
    auto right = noise ? whiteNoise (length, 2) : left;
    float* channels[] = { left.data(), right.data() };

    // The converter never writes its audio, so the blocks refer straight into
    // the signal: nothing but processBlock is timed.
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    int position = 0;

    for (auto _ : state)
    {
        if (position + blockSize > length)
            position = 0;

        buffer.setDataToReferTo (channels, 2, position, blockSize);
        position += blockSize;
        processor.processBlock (buffer, midi);
    }

    state.SetLabel (noise ? "white noise" : "harmonic tone");
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}

BENCHMARK (ProcessBlock)->ArgsProduct ({ { 48000, 96000 }, { 1, 0 } })->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    // The processor's parameter state wants a message manager.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

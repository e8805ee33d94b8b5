// Converter benchmarks: one pitch analysis (shipped kernels against the plain
// one-lag-at-a-time loop they replace) and whole processBlock calls.
#include "PitchDetector.h"
#include "PluginProcessor.h"
#include "ReferenceAnalysis.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
// The straightforward analysis (ReferenceAnalysis.h) of a detector's window.
struct ReferenceDetector
{
    std::vector<float> frame;
    ReferenceAnalysis analysis;

    PitchResult detect (const PitchDetector& source)
    {
        const int n = source.bufferSize;
        frame.resize ((size_t) n);

        for (int j = 0; j < n; ++j)
            frame[(size_t) j] = source.ringBuffer[(size_t) ((source.writePosition + j) % n)];

        analyseReference (frame.data(), n, source.sampleRate, PitchDetector::yinThreshold, analysis);
        return analysis.result;
    }
};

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

// A detector whose window is full of a 220 Hz harmonic tone.
PitchDetector filledDetector (double sampleRate)
{
    PitchDetector detector;
    detector.prepare (sampleRate, 60.0);
    const auto tone = harmonicTone (220.0, sampleRate, detector.bufferSize + 123);
    detector.processSamples (tone.data(), (int) tone.size(), [] (const PitchResult&, int) {});
    return detector;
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

// Shipped analysis with the kernel the machine selects.
void DetectShipped (benchmark::State& state)
{
    auto detector = filledDetector ((double) state.range (0));
    state.SetLabel (kernelName (detector.kernel));

    for (auto _ : state)
        benchmark::DoNotOptimize (detector.detect());
}

// Shipped analysis with each kernel forced, for the record.
void DetectKernel (benchmark::State& state)
{
    const auto kernel = (PitchDetector::Kernel) state.range (1);

    if (! PitchDetector::isKernelAvailable (kernel))
    {
        state.SkipWithError ("kernel not available on this machine");
        return;
    }

    auto detector = filledDetector ((double) state.range (0));
    detector.kernel = kernel;
    state.SetLabel (kernelName (kernel));

    for (auto _ : state)
        benchmark::DoNotOptimize (detector.detect());
}

void DetectReference (benchmark::State& state)
{
    const auto detector = filledDetector ((double) state.range (0));
    ReferenceDetector reference;

    for (auto _ : state)
        benchmark::DoNotOptimize (reference.detect (detector));
}

BENCHMARK (DetectShipped)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (DetectReference)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (DetectKernel)->ArgsProduct ({ { 96000 }, { 0, 1, 2 } })->Unit (benchmark::kMillisecond);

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

// Prints what the console reporter prints, then the reference/shipped ratio of
// the analyses measured in this same run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\nOne analysis, CPU ms: shipped vs reference (same run)\n");

        for (const char* rate : { "44100", "48000", "96000" })
        {
            const auto shipped = cpuTimes.find (std::string ("DetectShipped/") + rate);
            const auto reference = cpuTimes.find (std::string ("DetectReference/") + rate);

            if (shipped == cpuTimes.end() || reference == cpuTimes.end() || shipped->second <= 0.0)
                continue;

            std::printf ("  %s Hz: shipped %.4f ms, reference %.4f ms, %.2fx faster\n",
                         rate, shipped->second, reference->second, reference->second / shipped->second);
        }
    }

private:
    std::map<std::string, double> cpuTimes;
};
} // namespace

int main (int argc, char** argv)
{
    // The processor's parameter state wants a message manager.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}

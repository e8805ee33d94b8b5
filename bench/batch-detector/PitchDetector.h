#pragma once

// The detector as it was before it summed while feeding: the whole analysis
// runs in the call that completes a hop. Kept only as the benchmarks' reference;
// a copy of the converter is built around it there.

#include <cstddef>
#include <vector>

// Result of one analysis of the detector's window.
struct PitchResult
{
    bool valid = false;
    double frequency = 0.0;   // Hz; 0.0 when no pitch was found
    double confidence = 0.0;  // 1 - d' at the chosen lag, 0...1; meaningful when valid
    float level = 0.0f;       // RMS of the whole window
};

// YIN-style pitch detector over a ring-buffered window, analysed once per hop.
// Plain standard C++: no framework, no threads, no allocation after prepare().
struct PitchDetector
{
    static constexpr double yinThreshold = 0.15;

    // Longest period (sample rate / lowest frequency) that prepare() accepts;
    // beyond it the window would need gigabytes and an analysis would take minutes.
    static constexpr int maxPeriod = 1 << 20;

    std::vector<float> ringBuffer;
    std::vector<float> frameBuffer;
    std::vector<float> differenceBuffer;
    int bufferSize = 2048;
    int hopSize = 512;
    int writePosition = 0;
    int samplesSinceAnalysis = 0;
    int samplesFilled = 0;
    double sampleRate = 44100.0;

    // The inner loop that sums the squared differences. Every kernel sums each
    // lag in the same order with the same operations, so all give the same bits;
    // they differ only in how many lags they carry at once.
    enum class Kernel { portable, sse2, avx2 };

    static bool isKernelAvailable (Kernel k) noexcept;
    static Kernel fastestKernel() noexcept;

    Kernel kernel = fastestKernel();

    // Scratch for one analysis, sized by prepare(): the window widened to double
    // once, and the raw difference sum of every lag.
    std::vector<double> windowBuffer;
    std::vector<double> lagSums;

    // Sizes the window for minFrequency and starts afresh. A sample rate or
    // frequency that is not a positive finite number, or a period above
    // maxPeriod, is refused: the detector stays as it was.
    void prepare (double newSampleRate, double minFrequency);

    // Smallest power of two not below n (1 for n <= 1); saturates at 2^30.
    static int nextPowerOfTwo (int n);

    // Feeds the samples in order; whenever an analysis falls due, calls
    // callback (const PitchResult&, int sampleIndex) before the next sample.
    // Does nothing before prepare().
    template <typename Callback>
    void processSamples (const float* samples, int numSamples, Callback&& callback)
    {
        if (samples == nullptr || numSamples <= 0 || ! isPrepared())
            return;

        for (int i = 0; i < numSamples; ++i)
        {
            ringBuffer[(size_t) writePosition] = samples[i];

            if (++writePosition == bufferSize)
                writePosition = 0;

            ++samplesSinceAnalysis;

            if (samplesFilled < bufferSize)
                ++samplesFilled;

            if (samplesSinceAnalysis >= hopSize && samplesFilled >= bufferSize)
            {
                samplesSinceAnalysis = 0;
                const PitchResult result = detect();
                callback (result, i);
            }
        }
    }

    // Analyses the current window (an invalid, silent result before prepare()).
    PitchResult detect();

    bool isPrepared() const noexcept
    {
        return bufferSize > 0
            && ringBuffer.size() == (size_t) bufferSize
            && frameBuffer.size() == (size_t) bufferSize
            && windowBuffer.size() == (size_t) bufferSize
            && differenceBuffer.size() == (size_t) (bufferSize / 2)
            && lagSums.size() == differenceBuffer.size();
    }
};

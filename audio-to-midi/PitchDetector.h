#pragma once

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
//
// The squared differences of each window are summed while its samples arrive,
// so that every block costs in proportion to its length instead of one block
// per hop carrying the whole analysis. Each lag's sum is still built in
// increasing j with the same operations, so the results keep the bits of the
// plain analysis of the window.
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

    // d(tau) of the latest analysis before normalisation, tau = 0 ... W - 1
    // (d(0) is 0).
    std::vector<double> lagSums;

    // Windows shorter than this (sample rates below about 1 kHz) are analysed
    // whole when they complete: too short for the lag groups of the kernels.
    static constexpr int minStreamedWindow = 64;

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

        for (int fed = 0; fed < numSamples;)
        {
            fed += feed (samples + fed, numSamples - fed);

            if (windowCompleted)
            {
                const PitchResult result = detect();
                callback (result, fed - 1);
            }
        }
    }

    // Analyses the current window (an invalid, silent result before prepare()).
    // Right after the feed completed a window only the dip search is left;
    // called at any other moment it sums the window afresh, one lag at a time,
    // which takes far longer.
    PitchResult detect();

    bool isPrepared() const noexcept;

private:
    // Feeds samples up to the next analysis instant at most; returns how many
    // it took and sets windowCompleted when the last of them completed a window.
    int feed (const float* samples, int numSamples);
    int feedWhole (const float* samples, int numSamples);
    int feedStreamed (const float* samples, int numSamples);
    void writeRing (const float* samples, int count);
    void startHop();
    void normaliseLags (int slot, int firstTau, int endTau);
    PitchResult searchDip (double sumOfSquares);

    bool isStreamed() const noexcept { return bufferSize >= minStreamedWindow; }

    // A window of N samples starts every hop of N / 4, so four are being filled
    // at any moment, each in its own slot. The sample x[p] of a term meets
    // x[p + tau] within two of them: as j = p - s in the window that started at
    // s in the same hop as p, and as j = p - s + N / 4 in the one that started
    // a hop earlier. The term is computed once and added to both.
    static constexpr int slotCount = 4;

    // The recent samples widened to double, oldest first: the current hop and
    // the two before it, with a few samples of margin before those, which the
    // kernels read but mask.
    std::vector<double> history;
    int historyHopStart = 0;    // index in history of the current hop's first sample

    // Partial d(tau) of each slot's window, stored by descending lag
    // (slot * W + W - 1 - tau), the order in which the kernels load x[t - tau].
    std::vector<double> partialSums;
    double partialLevels[slotCount] = {};

    // d(tau) of a window is complete once sample W - 1 + tau of it is fed, one
    // lag per sample over its last two hops; d'(tau) follows right away, so the
    // analysis is left with the dip search. Two windows are in those hops at a
    // time, windows of even and odd slots: d' of each goes to the buffer of its
    // parity, which is swapped with differenceBuffer when it is analysed.
    std::vector<float> slotDifferences[2];
    double runningSums[slotCount] = {};

    int hopPosition = 0;        // samples of the current hop fed so far
    int currentSlot = 0;        // slot of the window that starts with the current hop
    int hopsStarted = 0;        // hops begun since prepare, saturating at slotCount
    bool windowCompleted = false;
};

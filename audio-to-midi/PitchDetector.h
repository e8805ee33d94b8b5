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
struct PitchDetector
{
    static constexpr double yinThreshold = 0.15;

    std::vector<float> ringBuffer;
    std::vector<float> frameBuffer;
    std::vector<float> differenceBuffer;
    int bufferSize = 2048;
    int hopSize = 512;
    int writePosition = 0;
    int samplesSinceAnalysis = 0;
    int samplesFilled = 0;
    double sampleRate = 44100.0;

    void prepare (double newSampleRate, double minFrequency);

    static int nextPowerOfTwo (int n);

    // Feeds the samples in order; whenever an analysis falls due, calls
    // callback (const PitchResult&, int sampleIndex) before the next sample.
    template <typename Callback>
    void processSamples (const float* samples, int numSamples, Callback&& callback)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            ringBuffer[(size_t) writePosition] = samples[i];
            writePosition = (writePosition + 1) % bufferSize;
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

    PitchResult detect();
};

#include "PitchDetector.h"

#include <algorithm>
#include <cmath>

void PitchDetector::prepare (double newSampleRate, double minFrequency)
{
    sampleRate = newSampleRate;
    const int period = (int) std::ceil (newSampleRate / minFrequency);
    bufferSize = nextPowerOfTwo (2 * period);
    hopSize = bufferSize / 4;

    ringBuffer.assign ((size_t) bufferSize, 0.0f);
    frameBuffer.assign ((size_t) bufferSize, 0.0f);
    differenceBuffer.assign ((size_t) (bufferSize / 2), 1.0f);

    writePosition = 0;
    samplesSinceAnalysis = 0;
    samplesFilled = 0;
}

int PitchDetector::nextPowerOfTwo (int n)
{
    int p = 1;

    while (p < n)
        p *= 2;

    return p;
}

PitchResult PitchDetector::detect()
{
    const int n = bufferSize;
    const int w = (int) differenceBuffer.size();
    float* x = frameBuffer.data();
    float* d = differenceBuffer.data();

    for (int j = 0; j < n; ++j)
        x[j] = ringBuffer[(size_t) ((writePosition + j) % n)];

    double sumSquares = 0.0;

    for (int j = 0; j < n; ++j)
        sumSquares += (double) x[j] * (double) x[j];

    PitchResult result;
    result.level = (float) std::sqrt (sumSquares / n);

    d[0] = 1.0f;
    double runningSum = 0.0;

    for (int tau = 1; tau < w; ++tau)
    {
        double sum = 0.0;

        for (int j = 0; j < w; ++j)
        {
            const double diff = (double) x[j] - (double) x[j + tau];
            sum += diff * diff;
        }

        runningSum += sum;
        d[tau] = runningSum > 0.0 ? (float) ((double) tau * sum / runningSum) : 1.0f;
    }

    if (w - 1 <= 2)
        return result;

    int tau = 2;

    while (tau < w - 1 && ! ((double) d[tau] < yinThreshold))
        ++tau;

    if (tau >= w - 1)
        return result;

    while (tau + 1 < w && d[tau] > d[tau + 1])
        ++tau;

    const int best = std::min (tau, w - 2);
    const float a = d[best - 1], b = d[best], c = d[best + 1];
    const double den = (double) (2.0f * b - c - a);
    double lag = best;

    if (std::abs (den) > 1e-9)
    {
        const double refined = best + ((double) c - (double) a) * 0.5 / den;

        // Off a strict minimum the parabola can throw the lag anywhere, even to
        // zero or below; only a refinement within one sample is believable.
        if (std::abs (refined - best) <= 1.0)
            lag = refined;
    }

    result.valid = true;
    result.frequency = sampleRate / lag;
    result.confidence = std::clamp (1.0 - (double) b, 0.0, 1.0);
    return result;
}

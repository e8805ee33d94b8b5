#pragma once

// The converter's pitch analysis written the obvious way, for the detector
// tests to compare with bit for bit.

#include "PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

struct ReferenceAnalysis
{
    PitchResult result;
    std::vector<float> difference; // d'(tau); d'(0) = 1
    std::vector<double> sums;      // d(tau), before narrowing: catches what d' would hide; d(0) = 0
};

// The reference sums must round like the detector's: no fused multiply-add in
// them, whatever the including file is compiled with.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC push_options
 #pragma GCC optimize ("fp-contract=off")
#endif

// Each lag summed alone, in increasing j, scalar double. `x` holds the window,
// n samples, oldest first. `out` is filled anew; its storage is reused.
inline void analyseReference (const float* x, int n, double sampleRate, double threshold, ReferenceAnalysis& out)
{
   #if defined(__clang__)
    #pragma clang fp contract(off)
   #endif

    const int w = n / 2;
    out.result = {};
    out.difference.assign ((size_t) w, 1.0f);
    out.sums.assign ((size_t) w, 0.0);
    float* d = out.difference.data();
    double* sums = out.sums.data();

    double sumSquares = 0.0;

    for (int j = 0; j < n; ++j)
        sumSquares += (double) x[j] * (double) x[j];

    out.result.level = (float) std::sqrt (sumSquares / n);

    double runningSum = 0.0;

    for (int tau = 1; tau < w; ++tau)
    {
        double sum = 0.0;

        for (int j = 0; j < w; ++j)
        {
            const double diff = (double) x[j] - (double) x[j + tau];
            sum += diff * diff;
        }

        sums[tau] = sum;
        runningSum += sum;
        d[tau] = runningSum > 0.0 ? (float) ((double) tau * sum / runningSum) : 1.0f;
    }

    if (w - 1 <= 2)
        return;

    int tau = 2;

    while (tau < w - 1 && ! ((double) d[tau] < threshold))
        ++tau;

    if (tau >= w - 1)
        return;

    while (tau + 1 < w && d[tau] > d[tau + 1])
        ++tau;

    const int best = std::min (tau, w - 2);
    const float a = d[best - 1], b = d[best], c = d[best + 1];
    const double den = (double) (2.0f * b - c - a);
    double lag = best;

    if (std::abs (den) > 1e-9)
    {
        const double refined = best + ((double) c - (double) a) * 0.5 / den;

        if (std::abs (refined - best) <= 1.0)
            lag = refined;
    }

    out.result.valid = true;
    out.result.frequency = sampleRate / lag;
    out.result.confidence = std::clamp (1.0 - (double) b, 0.0, 1.0);
}

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC pop_options
#endif

#include "PitchDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>

// The difference sums are the hot path: about a million squared differences per
// analysis at 44.1 kHz and four million at 96 kHz. Their bits must not depend on
// the machine, so every kernel below sums each lag alone, in increasing j, with
// a separate subtract, multiply and add (this file is built without contraction:
// a fused multiply-add would round once instead of twice). Speed comes only from
// carrying several lags side by side, one accumulator lane per lag.

#if defined(__x86_64__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2) || defined(__SSE2__)
 #define ZELK_DETECTOR_SSE2 1
 #include <emmintrin.h>
#else
 #define ZELK_DETECTOR_SSE2 0
#endif

#if ZELK_DETECTOR_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define ZELK_DETECTOR_AVX2 1
 #include <immintrin.h>
#else
 #define ZELK_DETECTOR_AVX2 0
#endif

namespace
{
// Fills sums[tau] for tau = first ... first + count - 1, one lag at a time.
void lagSumsOneByOne (const double* x, int w, int first, int count, double* sums)
{
    for (int tau = first; tau < first + count; ++tau)
    {
        double sum = 0.0;

        for (int j = 0; j < w; ++j)
        {
            const double diff = x[j] - x[j + tau];
            sum += diff * diff;
        }

        sums[tau] = sum;
    }
}

// Runs blockKernel over tau = 1 ... w - 1 in blocks of `lags` lags. The last
// block is moved back so that it ends at w - 1: it recomputes a few lags of the
// block before it, to the same bits, instead of leaving a slow scalar tail.
template <int lags, typename BlockKernel>
void lagSumsInBlocks (const double* x, int w, double* sums, BlockKernel&& blockKernel)
{
    const int count = w - 1;

    if (count < lags)
    {
        lagSumsOneByOne (x, w, 1, count, sums);
        return;
    }

    int first = 1;

    for (; first + lags <= w; first += lags)
        blockKernel (x, w, first, sums);

    if (first < w)
        blockKernel (x, w, w - lags, sums);
}

constexpr int portableLags = 4;

void portableBlock (const double* x, int w, int first, double* sums)
{
    double acc[portableLags] = {};

    for (int j = 0; j < w; ++j)
    {
        const double xj = x[j];
        const double* y = x + j + first;

        for (int k = 0; k < portableLags; ++k)
        {
            const double diff = xj - y[k];
            acc[k] += diff * diff;
        }
    }

    for (int k = 0; k < portableLags; ++k)
        sums[first + k] = acc[k];
}

#if ZELK_DETECTOR_SSE2
constexpr int sse2Vectors = 8;                 // 8 accumulators of 2 lags
constexpr int sse2Lags = 2 * sse2Vectors;

void sse2Block (const double* x, int w, int first, double* sums)
{
    __m128d acc[sse2Vectors];

    for (auto& a : acc)
        a = _mm_setzero_pd();

    for (int j = 0; j < w; ++j)
    {
        const __m128d xj = _mm_set1_pd (x[j]);
        const double* y = x + j + first;

        for (int v = 0; v < sse2Vectors; ++v)
        {
            const __m128d diff = _mm_sub_pd (xj, _mm_loadu_pd (y + 2 * v));
            acc[v] = _mm_add_pd (acc[v], _mm_mul_pd (diff, diff));
        }
    }

    for (int v = 0; v < sse2Vectors; ++v)
        _mm_storeu_pd (sums + first + 2 * v, acc[v]);
}
#endif

#if ZELK_DETECTOR_AVX2
constexpr int avx2Vectors = 4;                 // 4 accumulators of 4 lags
constexpr int avx2Lags = 4 * avx2Vectors;

// No FMA in the target list: the multiply and the add must round separately.
__attribute__ ((target ("avx2")))
void avx2Block (const double* x, int w, int first, double* sums)
{
    __m256d acc0 = _mm256_setzero_pd();
    __m256d acc1 = _mm256_setzero_pd();
    __m256d acc2 = _mm256_setzero_pd();
    __m256d acc3 = _mm256_setzero_pd();

    for (int j = 0; j < w; ++j)
    {
        const __m256d xj = _mm256_broadcast_sd (x + j);
        const double* y = x + j + first;

        const __m256d d0 = _mm256_sub_pd (xj, _mm256_loadu_pd (y));
        const __m256d d1 = _mm256_sub_pd (xj, _mm256_loadu_pd (y + 4));
        const __m256d d2 = _mm256_sub_pd (xj, _mm256_loadu_pd (y + 8));
        const __m256d d3 = _mm256_sub_pd (xj, _mm256_loadu_pd (y + 12));

        acc0 = _mm256_add_pd (acc0, _mm256_mul_pd (d0, d0));
        acc1 = _mm256_add_pd (acc1, _mm256_mul_pd (d1, d1));
        acc2 = _mm256_add_pd (acc2, _mm256_mul_pd (d2, d2));
        acc3 = _mm256_add_pd (acc3, _mm256_mul_pd (d3, d3));
    }

    _mm256_storeu_pd (sums + first, acc0);
    _mm256_storeu_pd (sums + first + 4, acc1);
    _mm256_storeu_pd (sums + first + 8, acc2);
    _mm256_storeu_pd (sums + first + 12, acc3);
}

bool cpuHasAvx2() noexcept
{
    // The check also covers the operating system saving the wide registers.
    static const bool has = []
    {
        __builtin_cpu_init(); // may run before the runtime's own initialisation
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return has;
}
#endif

void computeLagSums (PitchDetector::Kernel kernel, const double* x, int w, double* sums)
{
    switch (kernel)
    {
        case PitchDetector::Kernel::avx2:
           #if ZELK_DETECTOR_AVX2
            if (cpuHasAvx2())
            {
                lagSumsInBlocks<avx2Lags> (x, w, sums, avx2Block);
                return;
            }
           #endif
            [[fallthrough]];

        case PitchDetector::Kernel::sse2:
           #if ZELK_DETECTOR_SSE2
            lagSumsInBlocks<sse2Lags> (x, w, sums, sse2Block);
            return;
           #endif
            [[fallthrough]];

        case PitchDetector::Kernel::portable:
        default:
            lagSumsInBlocks<portableLags> (x, w, sums, portableBlock);
            return;
    }
}
} // namespace

bool PitchDetector::isKernelAvailable (Kernel k) noexcept
{
    switch (k)
    {
        case Kernel::portable: return true;
        case Kernel::sse2:     return ZELK_DETECTOR_SSE2 != 0;
       #if ZELK_DETECTOR_AVX2
        case Kernel::avx2:     return cpuHasAvx2();
       #else
        case Kernel::avx2:     return false;
       #endif
    }

    return false;
}

PitchDetector::Kernel PitchDetector::fastestKernel() noexcept
{
    if (isKernelAvailable (Kernel::avx2))
        return Kernel::avx2;

    if (isKernelAvailable (Kernel::sse2))
        return Kernel::sse2;

    return Kernel::portable;
}

void PitchDetector::prepare (double newSampleRate, double minFrequency)
{
    // Written so that NaN fails every test.
    if (! (newSampleRate > 0.0 && minFrequency > 0.0 && std::isfinite (newSampleRate)))
        return;

    const double ratio = std::ceil (newSampleRate / minFrequency);

    if (! (ratio >= 1.0 && ratio <= (double) maxPeriod))
        return;

    sampleRate = newSampleRate;
    const int period = (int) ratio;
    bufferSize = nextPowerOfTwo (2 * period);
    hopSize = bufferSize / 4;

    ringBuffer.assign ((size_t) bufferSize, 0.0f);
    frameBuffer.assign ((size_t) bufferSize, 0.0f);
    differenceBuffer.assign ((size_t) (bufferSize / 2), 1.0f);
    windowBuffer.assign ((size_t) bufferSize, 0.0);
    lagSums.assign ((size_t) (bufferSize / 2), 0.0);

    writePosition = 0;
    samplesSinceAnalysis = 0;
    samplesFilled = 0;
}

int PitchDetector::nextPowerOfTwo (int n)
{
    int p = 1;

    while (p < n && p <= INT_MAX / 2)
        p *= 2;

    return p;
}

PitchResult PitchDetector::detect()
{
    PitchResult result;

    if (! isPrepared())
        return result;

    const int n = bufferSize;
    const int w = n / 2;
    float* x = frameBuffer.data();
    double* xd = windowBuffer.data();
    float* d = differenceBuffer.data();
    double* sums = lagSums.data();

    // Oldest sample first: the part of the ring from the write position on, then
    // the part before it.
    const auto ringStart = ringBuffer.begin() + writePosition;
    std::copy (ringStart, ringBuffer.end(), x);
    std::copy (ringBuffer.begin(), ringStart, x + (n - writePosition));

    double sumSquares = 0.0;

    for (int j = 0; j < n; ++j)
    {
        xd[j] = (double) x[j];
        sumSquares += xd[j] * xd[j];
    }

    result.level = (float) std::sqrt (sumSquares / n);

    computeLagSums (kernel, xd, w, sums);

    d[0] = 1.0f;
    double runningSum = 0.0;

    for (int tau = 1; tau < w; ++tau)
    {
        runningSum += sums[tau];
        d[tau] = runningSum > 0.0 ? (float) ((double) tau * sums[tau] / runningSum) : 1.0f;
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

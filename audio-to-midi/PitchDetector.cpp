#include "PitchDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// The difference sums are the hot path: about a million squared differences per
// window at 44.1 kHz, four million at 96 kHz and sixteen million at 192 kHz.
// Their bits must not depend on the machine or on how the signal is cut into
// blocks, so every kernel below adds each lag's terms alone, in increasing j,
// with a separate subtract, multiply and add (this file is built without
// contraction: a fused multiply-add would round once instead of twice). Speed
// comes from carrying several lags side by side, one accumulator lane per lag,
// and from adding each computed term to both windows that need it.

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

#if defined(__GNUC__) || defined(__clang__)
 #define ZELK_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define ZELK_ALWAYS_INLINE inline
#endif

namespace
{
// How the kernels see the feed. Times count samples from the first sample of
// the current hop; x[t] is the sample at time t. One call adds, for the
// segment of times [t0, t1), every term (x[p] - x[p + tau])^2 with p + tau in
// the segment, p in the source hop [h, h + hop) and 0 <= tau < w, to sumsA
// (the window that starts at h, j = p - h) and sumsB (the window that started
// a hop earlier, j = p - h + hop). Sums are stored by descending lag: the sum
// of lag tau is at sums[w - 1 - tau]. Lag 0 only pads the first group.
//
// For a group of `lanes` lags from tauA on, lane o (in memory order) is lag
// tauA + lanes - 1 - o and reads x[t - tauA - lanes + 1 + o]. With
// q = t - h - tauA, that lane has a term iff q - hop + 1 <= lanes - 1 - o <= q.
// Every lane has one for lanes - 1 <= q < hop; the steps before and after
// mask the lanes without one to +0.0 (bitwise, so even a NaN or an infinity
// computed from samples outside the source hop vanishes). Adding +0.0 leaves
// every sum as it is: a sum of squares starts at +0.0 and is never negative,
// so it is +0.0, positive, +inf or a quiet NaN, and none of these changes.
struct Segment
{
    const double* x;
    int h, t0, t1, hop, w;
    double* sumsA;
    double* sumsB;
};

// All ones for the lanes that have a term: the first masked step of a group
// reads from maskIndexBefore, the first step after the full ones from
// maskIndexAfter, one entry further per step. Up to 16 lanes.
alignas (64) constexpr std::uint64_t laneMasks[48] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

constexpr int maskIndexBefore (int lanes, int q) { return 17 - lanes + q; }
constexpr int maskIndexAfter (int lanes, int q, int hop) { return 33 - lanes + q - hop; }

// The steps of one lag group within the segment: q in [first, full) masked,
// [full, after) unmasked, [after, end) masked.
struct GroupSteps
{
    int first, full, after, end;
};

ZELK_ALWAYS_INLINE bool groupSteps (const Segment& s, int tauA, int lanes, GroupSteps& g)
{
    const int base = s.h + tauA;
    g.first = std::max (s.t0 - base, 0);
    g.end = std::min (s.t1 - base, s.hop + lanes - 1);

    if (g.first >= g.end)
        return false;

    g.full = std::clamp (lanes - 1, g.first, g.end);
    g.after = std::clamp (s.hop, g.full, g.end);
    return true;
}

// The lag groups with a term in the segment: tau in [t0 - h - hop + 1, t1 - 1 - h].
ZELK_ALWAYS_INLINE void groupRange (const Segment& s, int lanes, int& firstTau, int& lastTau)
{
    firstTau = std::max (0, s.t0 - s.h - s.hop + 1) / lanes * lanes;
    lastTau = std::min (s.w - 1, s.t1 - 1 - s.h);
}

constexpr int portableLanes = 4;

template <bool masked>
ZELK_ALWAYS_INLINE void portableSteps (const double* newest, const double* oldest, int q, int end, int maskIndex,
                                       double (&a)[portableLanes], double (&b)[portableLanes])
{
    for (; q < end; ++q, ++maskIndex)
    {
        const double xt = newest[q];

        for (int o = 0; o < portableLanes; ++o)
        {
            const double diff = oldest[q + o] - xt;
            double term = diff * diff;

            if constexpr (masked)
                term = laneMasks[maskIndex + o] != 0 ? term : 0.0;

            a[o] += term;
            b[o] += term;
        }
    }
}

void portableSegment (const Segment& s)
{
    constexpr int lanes = portableLanes;
    int firstTau, lastTau;
    groupRange (s, lanes, firstTau, lastTau);

    for (int tauA = firstTau; tauA <= lastTau; tauA += lanes)
    {
        GroupSteps g;

        if (! groupSteps (s, tauA, lanes, g))
            continue;

        double* sumsA = s.sumsA + (s.w - lanes - tauA);
        double* sumsB = s.sumsB + (s.w - lanes - tauA);
        const double* newest = s.x + (s.h + tauA);
        const double* oldest = s.x + (s.h - (lanes - 1));
        double a[lanes], b[lanes];

        for (int o = 0; o < lanes; ++o)
        {
            a[o] = sumsA[o];
            b[o] = sumsB[o];
        }

        portableSteps<true> (newest, oldest, g.first, g.full, maskIndexBefore (lanes, g.first), a, b);
        portableSteps<false> (newest, oldest, g.full, g.after, 0, a, b);
        portableSteps<true> (newest, oldest, g.after, g.end, maskIndexAfter (lanes, g.after, s.hop), a, b);

        for (int o = 0; o < lanes; ++o)
        {
            sumsA[o] = a[o];
            sumsB[o] = b[o];
        }
    }
}

#if ZELK_DETECTOR_SSE2
constexpr int sse2Lanes = 8;                   // 4 registers of 2 lags per window

template <bool masked>
ZELK_ALWAYS_INLINE void sse2Steps (const double* newest, const double* oldest, int q, int end, int maskIndex,
                                   __m128d& a0, __m128d& a1, __m128d& a2, __m128d& a3,
                                   __m128d& b0, __m128d& b1, __m128d& b2, __m128d& b3)
{
    for (; q < end; ++q, ++maskIndex)
    {
        const __m128d xt = _mm_set1_pd (newest[q]);
        const double* y = oldest + q;
        __m128d d0 = _mm_sub_pd (_mm_loadu_pd (y), xt);
        __m128d d1 = _mm_sub_pd (_mm_loadu_pd (y + 2), xt);
        __m128d d2 = _mm_sub_pd (_mm_loadu_pd (y + 4), xt);
        __m128d d3 = _mm_sub_pd (_mm_loadu_pd (y + 6), xt);
        d0 = _mm_mul_pd (d0, d0);
        d1 = _mm_mul_pd (d1, d1);
        d2 = _mm_mul_pd (d2, d2);
        d3 = _mm_mul_pd (d3, d3);

        if constexpr (masked)
        {
            const auto* m = reinterpret_cast<const double*> (laneMasks + maskIndex);
            d0 = _mm_and_pd (d0, _mm_loadu_pd (m));
            d1 = _mm_and_pd (d1, _mm_loadu_pd (m + 2));
            d2 = _mm_and_pd (d2, _mm_loadu_pd (m + 4));
            d3 = _mm_and_pd (d3, _mm_loadu_pd (m + 6));
        }

        a0 = _mm_add_pd (a0, d0);
        a1 = _mm_add_pd (a1, d1);
        a2 = _mm_add_pd (a2, d2);
        a3 = _mm_add_pd (a3, d3);
        b0 = _mm_add_pd (b0, d0);
        b1 = _mm_add_pd (b1, d1);
        b2 = _mm_add_pd (b2, d2);
        b3 = _mm_add_pd (b3, d3);
    }
}

void sse2Segment (const Segment& s)
{
    constexpr int lanes = sse2Lanes;
    int firstTau, lastTau;
    groupRange (s, lanes, firstTau, lastTau);

    for (int tauA = firstTau; tauA <= lastTau; tauA += lanes)
    {
        GroupSteps g;

        if (! groupSteps (s, tauA, lanes, g))
            continue;

        double* sumsA = s.sumsA + (s.w - lanes - tauA);
        double* sumsB = s.sumsB + (s.w - lanes - tauA);
        const double* newest = s.x + (s.h + tauA);
        const double* oldest = s.x + (s.h - (lanes - 1));

        __m128d a0 = _mm_loadu_pd (sumsA), a1 = _mm_loadu_pd (sumsA + 2), a2 = _mm_loadu_pd (sumsA + 4), a3 = _mm_loadu_pd (sumsA + 6);
        __m128d b0 = _mm_loadu_pd (sumsB), b1 = _mm_loadu_pd (sumsB + 2), b2 = _mm_loadu_pd (sumsB + 4), b3 = _mm_loadu_pd (sumsB + 6);

        sse2Steps<true> (newest, oldest, g.first, g.full, maskIndexBefore (lanes, g.first), a0, a1, a2, a3, b0, b1, b2, b3);
        sse2Steps<false> (newest, oldest, g.full, g.after, 0, a0, a1, a2, a3, b0, b1, b2, b3);
        sse2Steps<true> (newest, oldest, g.after, g.end, maskIndexAfter (lanes, g.after, s.hop), a0, a1, a2, a3, b0, b1, b2, b3);

        _mm_storeu_pd (sumsA, a0); _mm_storeu_pd (sumsA + 2, a1); _mm_storeu_pd (sumsA + 4, a2); _mm_storeu_pd (sumsA + 6, a3);
        _mm_storeu_pd (sumsB, b0); _mm_storeu_pd (sumsB + 2, b1); _mm_storeu_pd (sumsB + 4, b2); _mm_storeu_pd (sumsB + 6, b3);
    }
}
#endif

#if ZELK_DETECTOR_AVX2
constexpr int avx2Lanes = 16;                  // 4 registers of 4 lags per window

// No FMA in the target list: the multiply and the add must round separately.
// Everything is inlined into one function and kept in registers: MinGW cannot
// align the stack for spilled 32-byte values.
template <bool masked>
__attribute__ ((target ("avx2"))) ZELK_ALWAYS_INLINE
void avx2Steps (const double* newest, const double* oldest, int q, int end, int maskIndex,
                __m256d& a0, __m256d& a1, __m256d& a2, __m256d& a3,
                __m256d& b0, __m256d& b1, __m256d& b2, __m256d& b3)
{
    for (; q < end; ++q, ++maskIndex)
    {
        const __m256d xt = _mm256_broadcast_sd (newest + q);
        const double* y = oldest + q;
        __m256d d0 = _mm256_sub_pd (_mm256_loadu_pd (y), xt);
        __m256d d1 = _mm256_sub_pd (_mm256_loadu_pd (y + 4), xt);
        __m256d d2 = _mm256_sub_pd (_mm256_loadu_pd (y + 8), xt);
        __m256d d3 = _mm256_sub_pd (_mm256_loadu_pd (y + 12), xt);
        d0 = _mm256_mul_pd (d0, d0);
        d1 = _mm256_mul_pd (d1, d1);
        d2 = _mm256_mul_pd (d2, d2);
        d3 = _mm256_mul_pd (d3, d3);

        if constexpr (masked)
        {
            const auto* m = reinterpret_cast<const double*> (laneMasks + maskIndex);
            d0 = _mm256_and_pd (d0, _mm256_loadu_pd (m));
            d1 = _mm256_and_pd (d1, _mm256_loadu_pd (m + 4));
            d2 = _mm256_and_pd (d2, _mm256_loadu_pd (m + 8));
            d3 = _mm256_and_pd (d3, _mm256_loadu_pd (m + 12));
        }

        a0 = _mm256_add_pd (a0, d0);
        a1 = _mm256_add_pd (a1, d1);
        a2 = _mm256_add_pd (a2, d2);
        a3 = _mm256_add_pd (a3, d3);
        b0 = _mm256_add_pd (b0, d0);
        b1 = _mm256_add_pd (b1, d1);
        b2 = _mm256_add_pd (b2, d2);
        b3 = _mm256_add_pd (b3, d3);
    }
}

__attribute__ ((target ("avx2")))
void avx2Segment (const Segment& s)
{
    constexpr int lanes = avx2Lanes;
    int firstTau, lastTau;
    groupRange (s, lanes, firstTau, lastTau);

    for (int tauA = firstTau; tauA <= lastTau; tauA += lanes)
    {
        GroupSteps g;

        if (! groupSteps (s, tauA, lanes, g))
            continue;

        double* sumsA = s.sumsA + (s.w - lanes - tauA);
        double* sumsB = s.sumsB + (s.w - lanes - tauA);
        const double* newest = s.x + (s.h + tauA);
        const double* oldest = s.x + (s.h - (lanes - 1));

        __m256d a0 = _mm256_loadu_pd (sumsA), a1 = _mm256_loadu_pd (sumsA + 4);
        __m256d a2 = _mm256_loadu_pd (sumsA + 8), a3 = _mm256_loadu_pd (sumsA + 12);
        __m256d b0 = _mm256_loadu_pd (sumsB), b1 = _mm256_loadu_pd (sumsB + 4);
        __m256d b2 = _mm256_loadu_pd (sumsB + 8), b3 = _mm256_loadu_pd (sumsB + 12);

        avx2Steps<true> (newest, oldest, g.first, g.full, maskIndexBefore (lanes, g.first), a0, a1, a2, a3, b0, b1, b2, b3);
        avx2Steps<false> (newest, oldest, g.full, g.after, 0, a0, a1, a2, a3, b0, b1, b2, b3);
        avx2Steps<true> (newest, oldest, g.after, g.end, maskIndexAfter (lanes, g.after, s.hop), a0, a1, a2, a3, b0, b1, b2, b3);

        _mm256_storeu_pd (sumsA, a0); _mm256_storeu_pd (sumsA + 4, a1);
        _mm256_storeu_pd (sumsA + 8, a2); _mm256_storeu_pd (sumsA + 12, a3);
        _mm256_storeu_pd (sumsB, b0); _mm256_storeu_pd (sumsB + 4, b1);
        _mm256_storeu_pd (sumsB + 8, b2); _mm256_storeu_pd (sumsB + 12, b3);
    }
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

void addSegment (PitchDetector::Kernel kernel, const Segment& s)
{
    switch (kernel)
    {
        case PitchDetector::Kernel::avx2:
           #if ZELK_DETECTOR_AVX2
            if (cpuHasAvx2())
            {
                avx2Segment (s);
                return;
            }
           #endif
            [[fallthrough]];

        case PitchDetector::Kernel::sse2:
           #if ZELK_DETECTOR_SSE2
            sse2Segment (s);
            return;
           #endif
            [[fallthrough]];

        case PitchDetector::Kernel::portable:
        default:
            portableSegment (s);
            return;
    }
}

// The samples a kernel may read before the oldest source hop.
constexpr int historyMargin = 16;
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

    const auto n = (size_t) bufferSize, w = n / 2;
    ringBuffer.assign (n, 0.0f);
    frameBuffer.assign (n, 0.0f);
    differenceBuffer.assign (w, 1.0f);
    lagSums.assign (w, 0.0);

    writePosition = 0;
    samplesSinceAnalysis = 0;
    samplesFilled = 0;

    // The current hop, the two before it, the margin, and one more hop so that
    // the samples move back only every second hop.
    history.assign (isStreamed() ? n + historyMargin : 0, 0.0);
    historyHopStart = 2 * hopSize + historyMargin;
    partialSums.assign (isStreamed() ? slotCount * w : 0, 0.0);
    std::fill (std::begin (partialLevels), std::end (partialLevels), 0.0);
    std::fill (std::begin (runningSums), std::end (runningSums), 0.0);

    for (auto& d : slotDifferences)
        d.assign (isStreamed() ? w : 0, 1.0f);

    hopPosition = 0;
    currentSlot = 0;
    hopsStarted = 0;
    windowCompleted = false;
}

int PitchDetector::nextPowerOfTwo (int n)
{
    int p = 1;

    while (p < n && p <= INT_MAX / 2)
        p *= 2;

    return p;
}

bool PitchDetector::isPrepared() const noexcept
{
    const auto n = (size_t) bufferSize, w = n / 2;
    const bool streamed = isStreamed();

    return bufferSize > 0
        && ringBuffer.size() == n
        && frameBuffer.size() == n
        && differenceBuffer.size() == w
        && lagSums.size() == w
        && history.size() == (streamed ? n + historyMargin : 0)
        && partialSums.size() == (streamed ? slotCount * w : 0)
        && slotDifferences[0].size() == (streamed ? w : 0)
        && slotDifferences[1].size() == (streamed ? w : 0);
}

int PitchDetector::feed (const float* samples, int numSamples)
{
    windowCompleted = false;
    return isStreamed() ? feedStreamed (samples, numSamples) : feedWhole (samples, numSamples);
}

int PitchDetector::feedWhole (const float* samples, int numSamples)
{
    // Until the window first fills, both counters grow together; after that
    // only the hop is waited for. A window of two samples (60 Hz and below)
    // has a hop of zero: once full, it is analysed after every sample, so an
    // analysis always takes at least one.
    const int due = std::max ({ 1, hopSize - samplesSinceAnalysis, bufferSize - samplesFilled });
    const int count = std::min (numSamples, due);
    writeRing (samples, count);

    if (count == due)
    {
        samplesSinceAnalysis = 0;
        windowCompleted = true;
    }

    return count;
}

// The ring and its counters, as the window is defined by them.
void PitchDetector::writeRing (const float* samples, int count)
{
    const int firstPart = std::min (count, bufferSize - writePosition);
    std::copy_n (samples, firstPart, ringBuffer.begin() + writePosition);
    std::copy_n (samples + firstPart, count - firstPart, ringBuffer.begin());
    writePosition = (writePosition + count) % bufferSize;
    samplesSinceAnalysis += count;
    samplesFilled = std::min (bufferSize, samplesFilled + count);
}

void PitchDetector::startHop()
{
    // The slot's previous window was analysed at the end of the hop before.
    const auto w = (size_t) (bufferSize / 2);
    std::fill_n (partialSums.begin() + (std::ptrdiff_t) ((size_t) currentSlot * w), w, 0.0);
    partialLevels[currentSlot] = 0.0;
    runningSums[currentSlot] = 0.0;

    if (hopsStarted < slotCount)
        ++hopsStarted;
}

int PitchDetector::feedStreamed (const float* samples, int numSamples)
{
    if (hopPosition == 0)
        startHop();

    const int hop = hopSize, w = bufferSize / 2;
    const int count = std::min (numSamples, hop - hopPosition);

    writeRing (samples, count);

    double* x = history.data() + historyHopStart;   // x[0]: the current hop's first sample
    const int t0 = hopPosition, t1 = hopPosition + count;

    // Every slot takes the squares for its level: a slot whose window has not
    // started yet is cleared when it starts.
    double level0 = partialLevels[0], level1 = partialLevels[1], level2 = partialLevels[2], level3 = partialLevels[3];

    for (int t = t0; t < t1; ++t)
    {
        x[t] = (double) samples[t - t0];
        const double square = x[t] * x[t];
        level0 += square;
        level1 += square;
        level2 += square;
        level3 += square;
    }

    partialLevels[0] = level0;
    partialLevels[1] = level1;
    partialLevels[2] = level2;
    partialLevels[3] = level3;

    // Oldest source hop first: a window takes its terms from its own first hop
    // before those from the next one. The window before the very first one
    // does not exist; its terms land in the slot of a window that has not
    // started yet.
    for (int age = 2; age >= 0; --age)
    {
        if (hopsStarted <= age)
            continue;

        const int slotA = (currentSlot - age + slotCount) % slotCount;
        const int slotB = (slotA - 1 + slotCount) % slotCount;
        const Segment segment { x, -age * hop, t0, t1, hop, w,
                                partialSums.data() + (size_t) slotA * (size_t) w,
                                partialSums.data() + (size_t) slotB * (size_t) w };
        addSegment (kernel, segment);
    }

    // The lags completed by this segment, in the windows in their last two
    // hops: lag t + 1 of the one that started two hops ago, lag t + hop + 1 of
    // the one before.
    for (int age = 3; age >= 2; --age)
    {
        if (hopsStarted <= age)
            continue;

        const int offset = (age - 2) * hop + 1;
        normaliseLags ((currentSlot - age + slotCount) % slotCount,
                       std::max (1, t0 + offset), std::min (w, t1 + offset));
    }

    hopPosition = t1;

    if (hopPosition == hop)
    {
        hopPosition = 0;
        currentSlot = (currentSlot + 1) % slotCount;
        historyHopStart += hop;

        if (historyHopStart + hop > (int) history.size())
        {
            const int kept = 2 * hop + historyMargin;
            std::memmove (history.data(), history.data() + (historyHopStart - kept), (size_t) kept * sizeof (double));
            historyHopStart = kept;
        }

        // The window in the slot just reached has all its samples, unless the
        // first window is still filling.
        if (hopsStarted == slotCount)
        {
            samplesSinceAnalysis = 0;
            windowCompleted = true;

            // Its d' is complete; the buffer that held the one before takes the
            // next window of this parity.
            std::swap (differenceBuffer, slotDifferences[currentSlot % 2]);
            differenceBuffer[0] = 1.0f;
        }
    }

    return count;
}

PitchResult PitchDetector::detect()
{
    if (! isPrepared())
        return {};

    const int n = bufferSize;
    const int w = n / 2;
    float* x = frameBuffer.data();
    double* sums = lagSums.data();

    // Oldest sample first: the part of the ring from the write position on, then
    // the part before it.
    const auto ringStart = ringBuffer.begin() + writePosition;
    std::copy (ringStart, ringBuffer.end(), x);
    std::copy (ringBuffer.begin(), ringStart, x + (n - writePosition));

    if (windowCompleted && isStreamed())
    {
        const double* partial = partialSums.data() + (size_t) currentSlot * (size_t) w;
        sums[0] = 0.0;

        for (int tau = 1; tau < w; ++tau)
            sums[tau] = partial[w - 1 - tau];

        return searchDip (partialLevels[currentSlot]);
    }

    double sumOfSquares = 0.0;

    for (int j = 0; j < n; ++j)
        sumOfSquares += (double) x[j] * (double) x[j];

    sums[0] = 0.0;

    for (int tau = 1; tau < w; ++tau)
    {
        double sum = 0.0;

        for (int j = 0; j < w; ++j)
        {
            const double diff = (double) x[j] - (double) x[j + tau];
            sum += diff * diff;
        }

        sums[tau] = sum;
    }

    float* d = differenceBuffer.data();
    d[0] = 1.0f;
    double runningSum = 0.0;

    for (int tau = 1; tau < w; ++tau)
    {
        runningSum += sums[tau];
        d[tau] = runningSum > 0.0 ? (float) ((double) tau * sums[tau] / runningSum) : 1.0f;
    }

    return searchDip (sumOfSquares);
}

void PitchDetector::normaliseLags (int slot, int firstTau, int endTau)
{
    const int w = bufferSize / 2;
    const double* partial = partialSums.data() + (size_t) slot * (size_t) w;
    float* d = slotDifferences[slot % 2].data();
    double runningSum = runningSums[slot];

    for (int tau = firstTau; tau < endTau; ++tau)
    {
        const double sum = partial[w - 1 - tau];
        runningSum += sum;
        d[tau] = runningSum > 0.0 ? (float) ((double) tau * sum / runningSum) : 1.0f;
    }

    runningSums[slot] = runningSum;
}

PitchResult PitchDetector::searchDip (double sumOfSquares)
{
    const int w = bufferSize / 2;
    const float* d = differenceBuffer.data();

    PitchResult result;
    result.level = (float) std::sqrt (sumOfSquares / bufferSize);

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

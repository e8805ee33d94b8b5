// Pitch detector: window sizing, analysis instants, results on known signals,
// the guard on the parabolic refinement, and bit-for-bit agreement of every
// kernel with the plain one-lag-at-a-time analysis.
#include "AllocationCounter.h"
#include "PitchDetector.h"
#include "ReferenceAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

template <typename T>
bool sameBits (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0;
}

// Feeds the signal in calls of `blockSize` and returns every result.
std::vector<PitchResult> analyse (PitchDetector& detector, const std::vector<float>& signal, int blockSize = 512)
{
    std::vector<PitchResult> results;

    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
    {
        const int count = (int) std::min ((size_t) blockSize, signal.size() - start);
        detector.processSamples (signal.data() + start, count,
                                 [&] (const PitchResult& r, int) { results.push_back (r); });
    }

    return results;
}

// One call of the feed, whose every report must lie inside the call and come
// after the one before. A detector that reports anywhere else, or goes on
// reporting without taking samples, may never return: the first stray report
// fails the test and is thrown out of the feed to end the call.
template <typename Callback>
void feedChecked (PitchDetector& detector, const float* samples, int count, Callback&& callback)
{
    struct StrayReport {};
    int previous = -1;

    try
    {
        detector.processSamples (samples, count, [&] (const PitchResult& r, int i)
        {
            if (i <= previous || i >= count)
            {
                ADD_FAILURE() << "analysis reported at index " << i << " of a call of " << count
                              << " samples, after index " << previous;
                throw StrayReport {};
            }

            previous = i;
            callback (r, i);
        });
    }
    catch (const StrayReport&)
    {
    }
}

PitchResult lastResult (double sampleRate, const std::vector<float>& signal)
{
    PitchDetector detector;
    detector.prepare (sampleRate, 60.0);
    const auto results = analyse (detector, signal);
    return results.empty() ? PitchResult {} : results.back();
}

using Generator = std::function<float (int n, double sampleRate)>;

std::vector<float> generate (const Generator& g, double sampleRate, int length)
{
    std::vector<float> out ((size_t) length);

    for (int n = 0; n < length; ++n)
        out[(size_t) n] = g (n, sampleRate);

    return out;
}

Generator sine (double frequency, double amplitude = 0.5)
{
    return [=] (int n, double rate) { return (float) (amplitude * std::sin (2.0 * pi * frequency * n / rate)); };
}

// Exactly periodic: sample n depends only on n mod period.
Generator periodicSine (int period, double amplitude = 0.5)
{
    return [=] (int n, double) { return (float) (amplitude * std::sin (2.0 * pi * (n % period) / period)); };
}

Generator harmonic (double frequency)
{
    return [=] (int n, double rate)
    {
        double v = 0.0;
        for (int k = 1; k <= 5; ++k)
            v += std::sin (2.0 * pi * frequency * k * n / rate + 0.3 * k) / k;
        return (float) (0.25 * v);
    };
}

Generator noise (float amplitude, unsigned seed)
{
    auto rng = std::make_shared<std::mt19937> (seed);
    return [=] (int, double) { return std::uniform_real_distribution<float> (-amplitude, amplitude) (*rng); };
}

// Exponential sweep from f0 to f1 over one second.
Generator chirp (double f0, double f1)
{
    return [=] (int n, double rate)
    {
        const double t = n / rate, k = std::log (f1 / f0);
        return (float) (0.4 * std::sin (2.0 * pi * f0 * (std::exp (k * t) - 1.0) / k));
    };
}

Generator constant (float value)
{
    return [=] (int, double) { return value; };
}

// The smallest sample rate that prepare() takes with a lowest frequency of
// 60 Hz: below it, rate / 60 underflows to zero.
const double smallestRate = 31 * std::numeric_limits<double>::denorm_min();

// ---------------------------------------------------------------------------
TEST (DetectorPrepare, WindowFollowsSampleRate)
{
    struct Case { double rate; int size, hop; };
    const Case cases[] = {
        { 22050.0, 1024, 256 }, { 32000.0, 2048, 512 }, { 44100.0, 2048, 512 },
        { 48000.0, 2048, 512 }, { 88200.0, 4096, 1024 }, { 96000.0, 4096, 1024 },
        { 192000.0, 8192, 2048 }, { 100.0, 4, 1 }, { 61.0, 4, 1 },
        // A period of one sample: no hop, every sample is analysed once the window is full.
        { 60.0, 2, 0 }, { 1.0, 2, 0 }, { 1.0e-300, 2, 0 }, { smallestRate, 2, 0 },
    };

    PitchDetector detector;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        detector.prepare (c.rate, 60.0);
        EXPECT_EQ (detector.sampleRate, c.rate);
        EXPECT_EQ (detector.bufferSize, c.size);
        EXPECT_EQ (detector.hopSize, c.hop);
        EXPECT_EQ (detector.ringBuffer.size(), (size_t) c.size);
        EXPECT_EQ (detector.frameBuffer.size(), (size_t) c.size);
        EXPECT_EQ (detector.differenceBuffer.size(), (size_t) c.size / 2);
        EXPECT_TRUE (std::all_of (detector.differenceBuffer.begin(), detector.differenceBuffer.end(),
                                  [] (float v) { return v == 1.0f; }));
        EXPECT_EQ (detector.writePosition, 0);
        EXPECT_EQ (detector.samplesSinceAnalysis, 0);
        EXPECT_EQ (detector.samplesFilled, 0);
    }
}

TEST (DetectorPrepare, NextPowerOfTwo)
{
    const std::pair<int, int> cases[] = {
        { INT_MIN, 1 }, { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 1470, 2048 },
        { 2940, 4096 }, { 4096, 4096 }, { 4097, 8192 }, { 1 << 30, 1 << 30 },
        { (1 << 30) + 1, 1 << 30 }, { INT_MAX, 1 << 30 }, // no int power of two is that large
    };

    for (const auto& [n, expected] : cases)
        EXPECT_EQ (PitchDetector::nextPowerOfTwo (n), expected) << "n = " << n;
}

TEST (DetectorPrepare, SecondPrepareStartsAfresh)
{
    PitchDetector detector;
    detector.prepare (44100.0, 60.0);
    const auto tone = generate (sine (440.0), 44100.0, 3000);
    EXPECT_EQ (analyse (detector, tone).size(), 2u);

    detector.prepare (44100.0, 60.0);
    EXPECT_TRUE (std::all_of (detector.ringBuffer.begin(), detector.ringBuffer.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_EQ (detector.writePosition, 0);
    EXPECT_EQ (detector.samplesSinceAnalysis, 0);
    EXPECT_EQ (detector.samplesFilled, 0);

    // The window must fill again before the next analysis.
    const auto first = generate (sine (440.0), 44100.0, 2047);
    EXPECT_TRUE (analyse (detector, first).empty());
    const float one = 0.1f;
    int reported = -1;
    detector.processSamples (&one, 1, [&] (const PitchResult&, int i) { reported = i; });
    EXPECT_EQ (reported, 0);

    // And a new rate resizes everything.
    detector.prepare (96000.0, 60.0);
    EXPECT_EQ (detector.bufferSize, 4096);
    EXPECT_EQ (detector.ringBuffer.size(), 4096u);
}

TEST (DetectorPrepare, BadArgumentsAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {
        { 0.0, 60.0 }, { -44100.0, 60.0 }, { nan, 60.0 }, { inf, 60.0 },
        { 44100.0, 0.0 }, { 44100.0, -60.0 }, { 44100.0, nan }, { 44100.0, inf },
        { 1.0e9, 1.0 }, // a period of a billion samples
        { 44100.0, 1.0e-300 },
    };

    for (const auto& [rate, minFrequency] : cases)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, min " << minFrequency);

        // Unprepared, the detector stays unprepared and feeding it does nothing.
        PitchDetector fresh;
        fresh.prepare (rate, minFrequency);
        EXPECT_TRUE (fresh.ringBuffer.empty());
        const std::vector<float> samples (5000, 0.5f);
        EXPECT_TRUE (analyse (fresh, samples).empty());
        EXPECT_FALSE (fresh.detect().valid);

        // Prepared, it keeps its window and counters.
        PitchDetector detector;
        detector.prepare (48000.0, 60.0);
        analyse (detector, generate (sine (440.0), 48000.0, 1000));
        const auto ring = detector.ringBuffer;
        detector.prepare (rate, minFrequency);
        EXPECT_EQ (detector.sampleRate, 48000.0);
        EXPECT_EQ (detector.bufferSize, 2048);
        EXPECT_EQ (detector.samplesFilled, 1000);
        EXPECT_EQ (detector.ringBuffer, ring);
    }
}

// ---------------------------------------------------------------------------
// The analysis instants depend only on the count of samples fed, never on how
// the signal is cut into calls: the k-th falls on sample N - 1 + k * hop.
TEST (DetectorFeed, AnalysisInstantsDoNotDependOnCallSizes)
{
    struct Case { double rate; std::vector<int> calls; };
    const Case cases[] = {
        { 44100.0, { 512 } }, { 44100.0, { 256 } }, { 44100.0, { 1024 } }, { 44100.0, { 1 } },
        { 48000.0, { 7, 333, 1000, 2048, 64, 1 } }, { 96000.0, { 4096, 100, 3000 } }, { 96000.0, { 512 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, first call " << c.calls.front());
        PitchDetector detector;
        detector.prepare (c.rate, 60.0);
        const auto signal = generate (sine (300.0), c.rate, 5 * detector.bufferSize);

        std::vector<int> instants;
        size_t start = 0;

        for (size_t k = 0; start < signal.size(); ++k)
        {
            const int count = (int) std::min ((size_t) c.calls[k % c.calls.size()], signal.size() - start);
            int previous = -1;
            detector.processSamples (signal.data() + start, count, [&] (const PitchResult&, int i)
            {
                EXPECT_GT (i, previous);
                EXPECT_LT (i, count);
                previous = i;
                instants.push_back ((int) start + i);
            });
            start += (size_t) count;
        }

        const int n = detector.bufferSize, hop = detector.hopSize;
        ASSERT_EQ ((int) instants.size(), ((int) signal.size() - n) / hop + 1);

        for (size_t k = 0; k < instants.size(); ++k)
            EXPECT_EQ (instants[k], n - 1 + (int) k * hop) << "analysis " << k;
    }
}

// The per-call picture at 44.1 kHz: which call reports which indices.
TEST (DetectorFeed, IndicesPerCallAt44k)
{
    struct Case { int callSize; std::vector<std::vector<int>> perCall; };
    const Case cases[] = {
        { 512, { {}, {}, {}, { 511 }, { 511 }, { 511 } } },
        { 1024, { {}, { 1023 }, { 511, 1023 }, { 511, 1023 } } },
        { 256, { {}, {}, {}, {}, {}, {}, {}, { 255 }, {}, { 255 }, {}, { 255 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.callSize);
        PitchDetector detector;
        detector.prepare (44100.0, 60.0);
        const std::vector<float> block ((size_t) c.callSize, 0.25f);

        for (const auto& expected : c.perCall)
        {
            std::vector<int> indices;
            detector.processSamples (block.data(), c.callSize, [&] (const PitchResult&, int i) { indices.push_back (i); });
            EXPECT_EQ (indices, expected);
        }
    }
}

TEST (DetectorFeed, EmptyCallChangesNothing)
{
    PitchDetector detector;
    detector.prepare (44100.0, 60.0);
    analyse (detector, generate (sine (440.0), 44100.0, 2100));
    const PitchDetector before = detector;
    int calls = 0;
    const auto count = [&] (const PitchResult&, int) { ++calls; };

    const float sample = 0.5f;
    detector.processSamples (&sample, 0, count);
    detector.processSamples (&sample, -3, count);
    detector.processSamples (nullptr, 10, count);

    EXPECT_EQ (calls, 0);
    EXPECT_EQ (detector.ringBuffer, before.ringBuffer);
    EXPECT_EQ (detector.writePosition, before.writePosition);
    EXPECT_EQ (detector.samplesSinceAnalysis, before.samplesSinceAnalysis);
    EXPECT_EQ (detector.samplesFilled, before.samplesFilled);
}

// Over several windows, so that every buffer of the feed has been reused and
// the kept samples have moved, in calls of any size.
TEST (DetectorFeed, NoAllocationAfterPrepare)
{
    struct Case { double rate; std::vector<int> calls; };
    const Case cases[] = {
        { 44100.0, { 1 } }, { 96000.0, { 4096, 100, 3000 } }, { 192000.0, { 32 } },
        { 192000.0, { 7, 20000, 513 } }, { 1500.0, { 3 } }, { 100.0, { 5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, first call " << c.calls.front());
        PitchDetector detector;
        detector.prepare (c.rate, 60.0);
        const int n = detector.bufferSize, hop = detector.hopSize;
        const auto signal = generate (harmonic (220.0), c.rate, 3 * n);
        int analyses = 0;
        size_t allocated = 0;

        {
            const ScopedAllocationCounter allocations;
            size_t start = 0;

            for (size_t k = 0; start < signal.size(); ++k)
            {
                const int count = (int) std::min ((size_t) c.calls[k % c.calls.size()], signal.size() - start);
                detector.processSamples (signal.data() + start, count, [&] (const PitchResult&, int) { ++analyses; });
                start += (size_t) count;
            }

            allocated = allocations.count();
        }

        EXPECT_EQ (allocated, 0u);
        EXPECT_EQ (analyses, 2 * n / hop + 1);
    }
}

// ---------------------------------------------------------------------------
TEST (DetectorResults, SilenceAndConstantsHaveNoPitch)
{
    for (const float value : { 0.0f, 0.5f, -0.25f, 1.0f })
    {
        SCOPED_TRACE (value);
        PitchDetector detector;
        detector.prepare (44100.0, 60.0);
        const auto results = analyse (detector, std::vector<float> (4096, value));
        ASSERT_EQ (results.size(), 5u);

        for (const auto& r : results)
        {
            EXPECT_FALSE (r.valid);
            EXPECT_EQ (r.frequency, 0.0);
            EXPECT_EQ (r.level, std::abs (value));
        }

        EXPECT_TRUE (std::all_of (detector.differenceBuffer.begin(), detector.differenceBuffer.end(),
                                  [] (float v) { return v == 1.0f; }));
    }
}

TEST (DetectorResults, ExactPeriods)
{
    struct Case { double rate; int period; Generator signal; };
    const Case cases[] = {
        { 44100.0, 100, periodicSine (100) },       // 441 Hz
        { 48000.0, 120, periodicSine (120, 0.1) },  // 400 Hz, quiet
        { 96000.0, 200, periodicSine (200) },       // 480 Hz
        { 48000.0, 48, periodicSine (48) },         // 1 kHz
        { 22050.0, 441, periodicSine (441) },       // 50 Hz
        { 44100.0, 200, harmonic (220.5) },         // a tone with partials
    };

    for (const auto& c : cases)
    {
        const double expected = c.rate / c.period;
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, period " << c.period);
        const auto r = lastResult (c.rate, generate (c.signal, c.rate, 8192));
        ASSERT_TRUE (r.valid);
        EXPECT_NEAR (r.frequency, expected, expected * 5e-4); // under a cent
        EXPECT_GT (r.confidence, 0.999);
        EXPECT_LE (r.confidence, 1.0);
    }
}

// On a strict local minimum the parabola moves the lag by at most half a
// sample, towards the lower neighbour.
TEST (DetectorResults, RefinementOnStrictMinimumStaysWithinHalfASample)
{
    const std::pair<double, double> cases[] = {
        { 44100.0, 437.0 }, { 44100.0, 97.3 }, { 48000.0, 1234.5 }, { 96000.0, 3001.0 }, { 96000.0, 61.7 },
    };

    for (const auto& [rate, frequency] : cases)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, " << frequency << " Hz");
        PitchDetector detector;
        detector.prepare (rate, 60.0);
        const auto results = analyse (detector, generate (sine (frequency), rate, 8192));
        ASSERT_TRUE (results.back().valid);

        const double lag = rate / results.back().frequency;
        const int best = (int) std::lround (lag);
        const auto& d = detector.differenceBuffer;
        ASSERT_GT (d[(size_t) best - 1], d[(size_t) best]);
        ASSERT_LE (d[(size_t) best], d[(size_t) best + 1]);
        EXPECT_LE (std::abs (lag - best), 0.5);
        EXPECT_EQ (lag > best, d[(size_t) best + 1] < d[(size_t) best - 1]);
        EXPECT_NEAR (results.back().frequency, frequency, frequency * 2e-3);
    }
}

// Where the dip runs off the end of the lag range, the selected lag is not a
// strict minimum and the parabola through it can land anywhere, even below
// zero. The hand-made windows are square waves whose period is the last lag,
// with one sample at each rising edge tuned to put the unguarded vertex far
// away: the detector must keep the selected lag. A sine whose period lies just
// short of the last lag puts the vertex within one sample: that one is kept.
TEST (DetectorResults, RefinementOffAStrictMinimumStaysWithinOneSample)
{
    struct Case { const char* name; float edgeSample; double unguardedBelow, unguardedAbove; };
    const Case cases[] = {
        { "vertex at a negative lag", 511.0f / 512.0f, 0.0, -1.0e300 },
        { "vertex a whole window below zero", 1021.0f / 1024.0f, -1000.0, -1.0e300 },
        { "vertex far above the range", 255.0f / 256.0f, 1.0e300, 1.0e5 },
        { "plain square wave: vertex at half the lag", 1.0f, 1000.0, 10.0 },
        { "sine of period W - 1.25: vertex kept", 0.0f, 1022.9, 1022.6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PitchDetector detector;
        detector.prepare (44100.0, 60.0);
        const int n = detector.bufferSize, w = n / 2, period = w - 1;
        std::vector<float> window ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            const int phase = i % period;

            if (c.edgeSample == 0.0f)
                window[(size_t) i] = (float) (0.5 * std::sin (2.0 * pi * i / (w - 1.25)));
            else
                window[(size_t) i] = phase == 100 ? c.edgeSample : (phase > 100 && phase < 611 ? 1.0f : -1.0f);
        }

        const auto results = analyse (detector, window);
        ASSERT_EQ (results.size(), 1u);

        // The premise: the walk ran to the last lag, and where the vertex lies.
        const auto& d = detector.differenceBuffer;
        const int best = w - 2;
        ASSERT_LT (d[(size_t) best], 0.15f);
        ASSERT_GT (d[(size_t) best - 1], d[(size_t) best]);
        ASSERT_GT (d[(size_t) best], d[(size_t) best + 1]);
        const float a = d[(size_t) best - 1], b = d[(size_t) best], cc = d[(size_t) best + 1];
        const double den = (double) (2.0f * b - cc - a);
        ASSERT_GT (std::abs (den), 1e-9);
        const double unguarded = best + ((double) cc - (double) a) * 0.5 / den;
        ASSERT_LT (unguarded, c.unguardedBelow);
        ASSERT_GT (unguarded, c.unguardedAbove);

        const auto& r = results.front();
        const bool kept = std::abs (unguarded - best) <= 1.0;
        EXPECT_TRUE (r.valid);
        EXPECT_EQ (r.frequency, 44100.0 / (kept ? unguarded : (double) best));
        EXPECT_GT (r.frequency, 0.0);
        EXPECT_TRUE (std::isfinite (r.frequency));
        EXPECT_EQ (r.confidence, 1.0 - (double) b);
    }
}

// ---------------------------------------------------------------------------
// The sums are built while the samples arrive, in pieces that follow the cuts
// between calls. Whatever the cuts, every kernel must give, bit for bit, what
// the plain loop gives on each window: the instant of every analysis, its
// valid flag, frequency, confidence and level, d' at every lag and the raw
// sums before they are narrowed (where another order or a fused multiply-add
// would show in the last bit).
TEST (DetectorKernels, MatchThePlainLoopBitForBitWhateverTheCalls)
{
    struct Signal { const char* name; Generator g; };
    const Signal signals[] = {
        { "silence", constant (0.0f) },
        { "constant", constant (-0.3f) },
        { "sine 441", sine (441.0) },
        { "sine 82.4 quiet", sine (82.4, 0.003) },
        { "sine 4 kHz", sine (4000.0, 0.9) },
        { "harmonic 196", harmonic (196.0) },
        { "harmonic 659.3", harmonic (659.3) },
        { "noise", noise (0.5f, 7) },
        { "tiny noise", noise (1.0e-30f, 8) },
        { "chirp", chirp (80.0, 1500.0) },
        { "sine plus noise", [s = sine (330.0), n = noise (0.05f, 9)] (int i, double r) { return s (i, r) + n (i, r); } },
        // Infinities make infinite and NaN terms; a kernel lane that reads one
        // outside its lag's range must still add nothing.
        { "infinities in a sine", [s = sine (220.0)] (int i, double r)
          {
              const float inf = std::numeric_limits<float>::infinity();
              return i % 1500 == 700 ? inf : i % 2100 == 1300 ? -inf : s (i, r);
          } },
    };

    // Call sizes, cycled through: single samples, small odd ones, the usual
    // host blocks, calls longer than a hop or the window, and empty ones.
    const std::vector<int> callPatterns[] = {
        { 1 }, { 2, 3, 5, 7, 11, 13 }, { 32 }, { 64, 128 }, { 512 }, { 4096 },
        { 300, 1, 777, 4096, 129, 1000 }, { 0, 4095, 17, 2049, 0, 1 },
    };

    // The usual rates and 192 kHz; 8000, 1500 (the shortest window summed
    // while feeding) and 400 and 100 Hz (windows analysed whole); 60 Hz and
    // below, down to the smallest rate taken: windows of two samples and no
    // hop, so an analysis at every sample once the first window is full.
    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 8000.0, 1500.0, 400.0, 100.0,
                             60.0, 30.0, 1.0, smallestRate };

    std::vector<PitchDetector::Kernel> kernels;
    for (auto k : { PitchDetector::Kernel::portable, PitchDetector::Kernel::sse2, PitchDetector::Kernel::avx2 })
        if (PitchDetector::isKernelAvailable (k))
            kernels.push_back (k);

    ASSERT_FALSE (kernels.empty());
    RecordProperty ("kernels", (int) kernels.size());
    constexpr int analyses = 6;
    const int patternCount = (int) std::size (callPatterns);
    static_assert (std::size (signals) >= std::size (callPatterns), "every kernel must meet every call pattern");

    for (int rateIndex = 0; rateIndex < (int) std::size (rates); ++rateIndex)
    {
        const double rate = rates[rateIndex];
        PitchDetector sizing;
        sizing.prepare (rate, 60.0);
        // Analyses fall a hop apart, and a sample apart where there is no hop.
        const int n = sizing.bufferSize, hop = std::max (sizing.hopSize, 1);

        for (int signalIndex = 0; signalIndex < (int) std::size (signals); ++signalIndex)
        {
            const auto& signal = signals[signalIndex];
            const auto samples = generate (signal.g, rate, n + (analyses - 1) * hop);

            // The plain analysis of each window, once for all kernels.
            std::vector<ReferenceAnalysis> expected (analyses);
            for (int a = 0; a < analyses; ++a)
                analyseReference (samples.data() + a * hop, n, rate, 0.15, expected[(size_t) a]);

            int valid = 0;

            for (int kernelIndex = 0; kernelIndex < (int) kernels.size(); ++kernelIndex)
            {
                // Each kernel meets every call pattern at every rate, with one signal or another.
                const auto& calls = callPatterns[(signalIndex + kernelIndex + rateIndex) % patternCount];
                SCOPED_TRACE (testing::Message() << signal.name << " at " << rate << " Hz, kernel "
                                                 << (int) kernels[(size_t) kernelIndex] << ", calls from " << calls.front());

                PitchDetector detector;
                detector.prepare (rate, 60.0);
                detector.kernel = kernels[(size_t) kernelIndex];
                int position = 0, compared = 0;

                const auto check = [&] (const PitchResult& r, int i)
                {
                    ASSERT_LT (compared, analyses);
                    const auto& e = expected[(size_t) compared];
                    const int end = compared * hop + n;
                    EXPECT_EQ (position + i + 1, end) << "analysis " << compared;
                    EXPECT_EQ (r.valid, e.result.valid) << "analysis " << compared;
                    EXPECT_TRUE (sameBits (r.frequency, e.result.frequency)) << r.frequency << " vs " << e.result.frequency;
                    EXPECT_TRUE (sameBits (r.confidence, e.result.confidence)) << r.confidence << " vs " << e.result.confidence;
                    EXPECT_TRUE (sameBits (r.level, e.result.level)) << r.level << " vs " << e.result.level;
                    EXPECT_TRUE (sameBits (detector.differenceBuffer, e.difference)) << "d', analysis " << compared;
                    EXPECT_TRUE (sameBits (detector.lagSums, e.sums)) << "sums, analysis " << compared;
                    EXPECT_TRUE (std::equal (detector.frameBuffer.begin(), detector.frameBuffer.end(), samples.begin() + (end - n),
                                             [] (float a, float b) { return sameBits (a, b); }));

                    // Asked again at the same instant, the detector gives the same.
                    if (compared == 1)
                    {
                        const PitchResult again = detector.detect();
                        EXPECT_TRUE (sameBits (again.frequency, r.frequency) && sameBits (again.level, r.level));
                    }

                    ++compared;
                    valid += r.valid ? 1 : 0;
                };

                for (size_t c = 0; position < (int) samples.size(); ++c)
                {
                    const int count = std::min (calls[c % calls.size()], (int) samples.size() - position);
                    feedChecked (detector, samples.data() + position, count, check);
                    position += count;
                }

                EXPECT_EQ (compared, analyses);
            }

            // The pitched signals must really exercise the dip search and refinement.
            const std::string name = signal.name;

            if (rate >= 22050.0 && (name.rfind ("sine", 0) == 0 || name.rfind ("harmonic", 0) == 0))
            {
                EXPECT_GT (valid, 0) << name << " at " << rate << " Hz";
            }
        }
    }
}

// Between analyses, detect() sums the current window itself.
TEST (DetectorKernels, DirectDetectAnalysesTheCurrentWindow)
{
    for (const double rate : { 44100.0, 1500.0 })
    {
        SCOPED_TRACE (rate);
        PitchDetector detector;
        detector.prepare (rate, 60.0);
        const int n = detector.bufferSize;
        const auto samples = generate (harmonic (261.6), rate, n + n / 4 + 37);
        analyse (detector, samples, 333);

        ReferenceAnalysis expected;
        analyseReference (samples.data() + (samples.size() - (size_t) n), n, rate, 0.15, expected);
        const PitchResult r = detector.detect();
        EXPECT_EQ (r.valid, expected.result.valid);
        EXPECT_TRUE (sameBits (r.frequency, expected.result.frequency));
        EXPECT_TRUE (sameBits (r.level, expected.result.level));
        EXPECT_TRUE (sameBits (detector.differenceBuffer, expected.difference));
    }
}

TEST (DetectorKernels, AvailabilityIsConsistent)
{
    EXPECT_TRUE (PitchDetector::isKernelAvailable (PitchDetector::Kernel::portable));
    EXPECT_TRUE (PitchDetector::isKernelAvailable (PitchDetector::fastestKernel()));
    EXPECT_EQ (PitchDetector().kernel, PitchDetector::fastestKernel());

   #if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE (PitchDetector::isKernelAvailable (PitchDetector::Kernel::sse2));
    EXPECT_NE (PitchDetector::fastestKernel(), PitchDetector::Kernel::portable);
   #endif
}
} // namespace

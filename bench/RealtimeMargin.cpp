// Real-time margin of the converter: processBlock on a sung-like stereo tone at
// several sample rates and block sizes, for the shipped build and for the same
// converter with the batch detector it had before, in one run.
//
// For each block the thread's CPU time is taken. Every repetition starts from
// prepareToPlay, so block k sits at the same place of the audio in each; the
// median over repetitions of each block position drops the odd preemption or
// cache miss, and the costliest of those medians, as a share of the block's
// duration, is what a host must absorb at that position every time. The mean
// is the CPU time per second of audio (median over repetitions).
//
// Options: --repetitions=N (default 15), --seconds=S of audio per repetition
// (default 1).
#include "RealtimeProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace
{
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::string loadAverage()
{
    std::ifstream in ("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A voice singing a short phrase: a few notes with glides between them, vibrato
// after each onset, decaying partials, a breath between phrases and a little
// noise. The right channel is the left one, a little quieter.
void sungTone (double sampleRate, int length, std::vector<float>& left, std::vector<float>& right)
{
    const double twoPi = 6.283185307179586;
    const int notes[] = { 57, 60, 62, 64, 62, 60, 57, 55 };
    const double noteSeconds = 0.3, glideSeconds = 0.03, breathSeconds = 0.04;
    const double partials[] = { 1.0, 0.6, 0.4, 0.25, 0.15, 0.1 };
    unsigned noise = 12345u;
    double phase = 0.0;

    left.resize ((size_t) length);
    right.resize ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const int index = (int) (t / noteSeconds);
        const double inNote = t - index * noteSeconds;
        const double note = notes[index % 8], previous = notes[(index + 7) % 8];
        const double glide = std::min (1.0, inNote / glideSeconds);
        const double vibrato = inNote > 0.1 ? 0.25 * std::sin (twoPi * 5.5 * inNote) : 0.0;
        const double midi = previous + (note - previous) * glide + vibrato;
        phase += twoPi * 440.0 * std::pow (2.0, (midi - 69.0) / 12.0) / sampleRate;

        double v = 0.0;
        for (int k = 0; k < 6; ++k)
            v += partials[k] * std::sin ((k + 1) * phase);

        // Every fourth note ends in a breath.
        const double toEnd = noteSeconds - inNote;
        const double envelope = index % 4 == 3 ? std::min (1.0, toEnd / breathSeconds) : 1.0;

        noise = noise * 1664525u + 1013904223u;
        const double hiss = ((double) (noise >> 8) / 16777216.0 - 0.5) * 0.002;

        left[(size_t) i] = (float) (0.12 * envelope * v + hiss);
        right[(size_t) i] = 0.9f * left[(size_t) i];
    }
}

struct Measurement
{
    double meanLoad = 0.0;       // CPU seconds per second of audio
    double costliestShare = 0.0; // costliest block position, as a share of a block's duration
    int costliestBlock = 0;
};

Measurement summarise (const std::vector<std::vector<double>>& times, int blockSize, double sampleRate, double audioSeconds)
{
    const size_t repetitions = times.size(), blocks = times.front().size();
    std::vector<double> column (repetitions), totals;
    Measurement m;

    for (size_t k = 0; k < blocks; ++k)
    {
        for (size_t r = 0; r < repetitions; ++r)
            column[r] = times[r][k];

        std::nth_element (column.begin(), column.begin() + (long) repetitions / 2, column.end());
        const double median = column[repetitions / 2];
        const double share = median * sampleRate / blockSize;

        if (share > m.costliestShare)
        {
            m.costliestShare = share;
            m.costliestBlock = (int) k;
        }
    }

    for (const auto& run : times)
    {
        double total = 0.0;
        for (double t : run)
            total += t;
        totals.push_back (total / audioSeconds);
    }

    std::nth_element (totals.begin(), totals.begin() + (long) repetitions / 2, totals.end());
    m.meanLoad = totals[repetitions / 2];
    return m;
}

int intOption (int argc, char** argv, const char* name, int fallback)
{
    const size_t length = std::strlen (name);

    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], name, length) == 0 && argv[i][length] == '=')
            return std::max (1, std::atoi (argv[i] + length + 1));

    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const int repetitions = intOption (argc, argv, "--repetitions", 15);
    const int seconds = intOption (argc, argv, "--seconds", 1);

    const RealtimeProcessorApi* builds[] = { zelkBatchProcessor(), zelkStreamingProcessor() };
    void* instances[] = { builds[0]->create(), builds[1]->create() };

    std::printf ("Converter processBlock, stereo sung-like tone, %d repetitions of %d s from prepareToPlay each\n",
                 repetitions, seconds);
    std::printf ("before: %s\nafter:  %s\nload average at start: %s\n\n",
                 builds[0]->description, builds[1]->description, loadAverage().c_str());
    std::printf ("%8s %6s | %21s | %29s\n", "", "", "mean CPU (% of audio)", "costliest block (% of block)");
    std::printf ("%8s %6s | %7s %7s %5s | %9s %9s %9s\n", "rate", "block", "before", "after", "ratio", "before", "after", "after at");

    double beforeTotal = 0.0, afterTotal = 0.0, worstAfter = 0.0;

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        std::vector<float> left, right;
        sungTone (rate, (int) rate * seconds, left, right);

        for (const int blockSize : { 32, 64, 128, 512 })
        {
            const int blocks = (int) left.size() / blockSize;
            const double audioSeconds = (double) blocks * blockSize / rate;
            std::vector<std::vector<double>> times[2];

            for (auto& t : times)
                t.assign ((size_t) repetitions, std::vector<double> ((size_t) blocks));

            for (int r = 0; r < repetitions; ++r)
            {
                // Alternate which build goes first, so that drift hits both alike.
                for (int turn = 0; turn < 2; ++turn)
                {
                    const int b = (r + turn) % 2;
                    builds[b]->prepare (instances[b], rate, blockSize);

                    for (int k = 0; k < blocks; ++k)
                    {
                        float* channels[] = { left.data() + (size_t) k * (size_t) blockSize,
                                              right.data() + (size_t) k * (size_t) blockSize };
                        const double start = threadSeconds();
                        builds[b]->process (instances[b], channels, 2, blockSize);
                        times[b][(size_t) r][(size_t) k] = threadSeconds() - start;
                    }
                }
            }

            const auto before = summarise (times[0], blockSize, rate, audioSeconds);
            const auto after = summarise (times[1], blockSize, rate, audioSeconds);
            beforeTotal += before.meanLoad;
            afterTotal += after.meanLoad;
            worstAfter = std::max (worstAfter, after.costliestShare);

            std::printf ("%8.0f %6d | %6.2f%% %6.2f%% %5.2f | %8.1f%% %8.1f%% %4d/%-4d\n",
                         rate, blockSize, 100.0 * before.meanLoad, 100.0 * after.meanLoad,
                         after.meanLoad / before.meanLoad, 100.0 * before.costliestShare,
                         100.0 * after.costliestShare, after.costliestBlock, blocks);
            std::fflush (stdout);
        }
    }

    std::printf ("\nmean CPU after / before, summed over the table: %.3f\n", afterTotal / beforeTotal);
    std::printf ("costliest block after, over the table: %.1f%% of its duration\n", 100.0 * worstAfter);
    std::printf ("load average at end: %s\n", loadAverage().c_str());

    builds[0]->destroy (instances[0]);
    builds[1]->destroy (instances[1]);
    return 0;
}

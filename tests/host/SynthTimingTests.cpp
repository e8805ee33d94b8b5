// The built synth bundle through the bare VST3 interfaces: every note event
// takes effect at its own sample, so the same events give the same samples,
// bit for bit, whatever blocks the host cuts the run into, in real time or
// in a bounce, at any buffer size.

#include "BarePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace bare;

namespace
{
class SynthTiming : public testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<Module> (ZELK_SYNTH_LIBRARY);
        ASSERT_TRUE (module->isOpen()) << ZELK_SYNTH_LIBRARY;
    }

    std::unique_ptr<Player> newPlayer()
    {
        auto player = std::make_unique<Player> (*module, false);
        EXPECT_TRUE (player->isReady());
        return player;
    }

    // The notes played with the saw, whose first sample is its peak, so that a
    // note sounds from the very sample it starts on; a short attack and release.
    Feed sawFeed (Instance& instance) const
    {
        Feed feed;
        const auto waveform = instance.parameter ("Waveform");
        const auto attack = instance.parameter ("Attack (s)");
        const auto release = instance.parameter ("Release (s)");

        feed.changes = [=] (int64 position, int32, ParameterChanges& changes)
        {
            if (position == 0)
            {
                changes.add (waveform, { { 0, 1.0 / 3.0 } });
                changes.add (attack, { { 0, 0.1 } });
                changes.add (release, { { 0, 0.2 } });
            }
        };

        return feed;
    }

    std::unique_ptr<Module> module;
};

void addNote (Feed& feed, int64 on, int64 off, int16 pitch, float velocity, int16 channel = 0)
{
    feed.notes.push_back ({ on, EventList::note (true, 0, pitch, velocity, channel) });
    feed.notes.push_back ({ off, EventList::note (false, 0, pitch, 0.0f, channel) });
}

void putInOrder (Feed& feed)
{
    std::stable_sort (feed.notes.begin(), feed.notes.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
}

// The first sample at which the two runs differ, or -1.
int64 firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto n = std::min (a.size(), b.size());

    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return (int64) i;

    return a.size() == b.size() ? -1 : (int64) n;
}

double largestDifference (const Played& a, const Played& b)
{
    double largest = 0.0;

    for (const auto& [x, y] : { std::pair (&a.left, &b.left), std::pair (&a.right, &b.right) })
        for (size_t i = 0; i < std::min (x->size(), y->size()); ++i)
            largest = std::max (largest, (double) std::abs ((*x)[i] - (*y)[i]));

    return largest;
}

std::string describe (const std::vector<int32>& blocks)
{
    std::string text = "blocks of";

    for (const auto n : blocks)
        text += " " + std::to_string (n);

    return text;
}
} // namespace

// A note starts at its own sample however close it follows another, and
// wherever the blocks are cut: its first sound is where two runs part, one
// with the earlier note alone and one with both.
TEST_F (SynthTiming, EachNoteStartsAtItsOwnSample)
{
    struct Pair
    {
        int64 first, second;
    };

    const Pair pairs[] = { { 100, 110 }, { 100, 101 }, { 100, 131 }, { 0, 31 }, { 300, 302 } };
    const std::vector<int32> partitions[] = { { 256 }, { 105, 151 }, { 1 }, { 64 }, { 101, 9, 300 } };

    for (const auto& pair : pairs)
    {
        for (const auto& blocks : partitions)
        {
            SCOPED_TRACE ("notes at " + std::to_string (pair.first) + " and " + std::to_string (pair.second) + ", "
                          + describe (blocks));

            const auto run = [&] (std::initializer_list<int64> onsets)
            {
                auto player = newPlayer();
                auto feed = sawFeed (player->instance);
                int16 pitch = 60;

                for (const auto on : onsets)
                    addNote (feed, on, on + 2000, pitch++, 0.8f);

                putInOrder (feed);
                return player->play (feed, 0, 1024, blocks);
            };

            const auto earlier = run ({ pair.first });
            const auto later = run ({ pair.second });
            const auto both = run ({ pair.first, pair.second });

            EXPECT_EQ (firstDifference (earlier.left, std::vector<float> (earlier.left.size())), pair.first);
            EXPECT_EQ (firstDifference (later.left, std::vector<float> (later.left.size())), pair.second);
            EXPECT_EQ (firstDifference (both.left, earlier.left), pair.second);
        }
    }
}

// Dense random playing, with overlapping notes, chords of more notes than
// there are voices (new notes steal), fast runs, a pitch struck again while
// it sounds, and notes that end on the sample they start: blocks of 512, of
// random lengths from 1 to 512, and of single samples give the same samples,
// bit for bit.
TEST_F (SynthTiming, SameSamplesWhateverTheBlocks)
{
    const auto end = seconds (4.0);
    std::mt19937 random (20240611);
    const auto below = [&] (int n) { return (int) (random() % (std::uint32_t) n); };

    auto reference = newPlayer();
    ASSERT_TRUE (reference->isReady());
    auto feed = sawFeed (reference->instance);

    for (int64 t = 0; t < end - seconds (0.3);)
    {
        switch (below (4))
        {
            case 0: // overlapping notes, a few a millisecond apart
                for (int k = 0; k < 12; ++k, t += 1 + below (90))
                {
                    // One draw a statement: the same notes from every compiler.
                    const auto length = 1 + below (6000);
                    const auto pitch = (int16) (36 + below (60));
                    const auto velocity = 0.1f + 0.1f * (float) below (9);
                    addNote (feed, t, t + length, pitch, velocity, (int16) below (2));
                }
                break;

            case 1: // a chord of ten, then another on top of it
                for (int chord = 0; chord < 2; ++chord, t += 200 + below (2000))
                    for (int k = 0; k < 10; ++k)
                        addNote (feed, t, t + 500 + below (4000), (int16) (40 + 3 * k + chord), 0.5f);
                break;

            case 2: // a fast run, a few samples a note
                for (int k = 0; k < 24; ++k, t += 1 + below (20))
                    addNote (feed, t, t + 5 + below (60), (int16) (60 + (k * 5) % 24), 0.7f);
                break;

            default: // a pitch struck again while it sounds, and a note that ends where it starts
                addNote (feed, t, t + 3000, 64, 0.6f);
                addNote (feed, t + 7 + below (40), t + 2000, 64, 0.9f);
                addNote (feed, t + 50, t + 50, 67, 0.9f);
                t += 100 + below (400);
                break;
        }
    }

    putInOrder (feed);

    std::vector<int32> randomBlocks;

    for (int64 covered = 0; covered < end; covered += randomBlocks.back())
        randomBlocks.push_back (1 + below (512));

    const auto expected = reference->play (feed, 0, end, { 512 });
    EXPECT_GT (expected.peak(), 0.3);
    EXPECT_TRUE (expected.finite());

    for (const auto& blocks : { randomBlocks, std::vector<int32> { 1 } })
    {
        SCOPED_TRACE (blocks.size() == 1 ? "blocks of 1" : "random blocks of 1 to 512");
        auto player = newPlayer();
        ASSERT_TRUE (player->isReady());
        const auto actual = player->play (feed, 0, end, blocks);

        EXPECT_EQ (largestDifference (actual, expected), 0.0) << "first at sample " << firstDifference (actual.left, expected.left);
        expectSamePlaying (actual, expected);
    }
}

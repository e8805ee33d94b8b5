/*
 * Plays an instance in blocks as a host would and records what comes out, so tests can compare two
 * runs sample for sample. The Player constructor sizes every host buffer to `room` samples and
 * points the channel pointers at them before setting up, so blocks longer than announced still
 * fit. play cycles through the block lengths and, for each block, runs `between`, prepareBlock,
 * processBlock and collect in that order. Notes and output events are kept by absolute sample
 * position, so runs split into different block lengths can be compared directly.
 */
#include "BarePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace bare
{
bool Played::finite() const
{
    return std::all_of (left.begin(), left.end(), [] (float v) { return std::isfinite (v); })
        && std::all_of (right.begin(), right.end(), [] (float v) { return std::isfinite (v); });
}

double Played::peak() const
{
    // Starts at zero, so an empty or silent run gives a peak of 0.0.
    double p = 0.0;

    for (const auto* channel : { &left, &right })
        for (const float v : *channel)
            p = std::max (p, (double) std::abs (v));

    return p;
}

int Played::noteOns() const
{
    return (int) std::count_if (events.begin(), events.end(),
                                [] (const auto& e) { return e.second.type == Vst::Event::kNoteOnEvent; });
}

namespace
{
bool sameEvent (const Vst::Event& a, const Vst::Event& b)
{
    // Type and offset decide first; other event types then match on those alone, with no field of
    // their payload compared.
    if (a.type != b.type || a.sampleOffset != b.sampleOffset)
        return false;

    if (a.type == Vst::Event::kNoteOnEvent)
        return a.noteOn.channel == b.noteOn.channel && a.noteOn.pitch == b.noteOn.pitch
            && a.noteOn.velocity == b.noteOn.velocity;

    if (a.type == Vst::Event::kNoteOffEvent)
        return a.noteOff.channel == b.noteOff.channel && a.noteOff.pitch == b.noteOff.pitch;

    return true;
}
} // namespace

void expectSamePlaying (const Played& actual, const Played& expected)
{
    ASSERT_EQ (actual.left.size(), expected.left.size());
    EXPECT_TRUE (actual.left == expected.left) << "left channel differs";
    EXPECT_TRUE (actual.right == expected.right) << "right channel differs";
    // Checked as an assertion because the loop below indexes expected.events by the actual count.
    ASSERT_EQ (actual.events.size(), expected.events.size());

    for (size_t i = 0; i < actual.events.size(); ++i)
    {
        EXPECT_EQ (actual.events[i].first, expected.events[i].first) << "event " << i;
        EXPECT_TRUE (sameEvent (actual.events[i].second, expected.events[i].second)) << "event " << i;
    }
}

Player::Player (Module& module, bool hasInput) : instance (module), hasInput (hasInput)
{
    context.sampleRate = sampleRate;

    for (auto* channels : { &input, &output })
        for (auto& c : *channels)
            c.assign ((size_t) room, 0.0f);

    for (size_t c = 0; c < 2; ++c)
    {
        // Taken after the assign above; nothing in this code resizes the vectors later, so the
        // pointers stay valid.
        inputPointers[c] = input[c].data();
        outputPointers[c] = output[c].data();
    }

    if (! instance.isReady())
        return;

    EXPECT_TRUE (instance.setUpForPlaying (hasInput, Vst::SpeakerArr::kStereo, true, true, maxBlock, sampleRate));
}

Player::~Player()
{
    if (instance.isReady())
        instance.activate (false);
}

Played Player::play (const Feed& feed, int64 begin, int64 end, const std::vector<int32>& blockLengths,
                     const std::function<void (int64 position)>& between)
{
    Played played;
    size_t k = 0;

    for (int64 position = begin; position < end; ++k)
    {
        // The last block is cut to fit the end: lengths {300} from 0 to 1000 give blocks of 300,
        // 300, 300 and 100.
        const auto n = (int32) std::min<int64> (blockLengths[k % blockLengths.size()], end - position);

        if (between)
            between (position);

        prepareBlock (feed, position, n);
        EXPECT_EQ (processBlock (n), kResultTrue) << "block at " << position;
        collect (played, position, n);
        position += n;
    }

    return played;
}

void Player::prepareBlock (const Feed& feed, int64 position, int32 n)
{
    clearLists();

    for (int32 i = 0; i < n; ++i)
    {
        const auto t = (size_t) (position + i);
        // Past the end of the signal the input is silence, and both channels get the same sample.
        const float v = t < feed.signal.size() ? feed.signal[t] : 0.0f;
        input[0][(size_t) i] = v;
        input[1][(size_t) i] = v;
    }

    // The notes are in order: blocks of single samples over long feeds stay quick.
    auto note = std::partition_point (feed.notes.begin(), feed.notes.end(),
                                      [position] (const auto& timed) { return timed.first < position; });

    // The loop stops at the first note at or beyond the block's end, since the notes are in order.
    for (; note != feed.notes.end() && note->first < position + n; ++note)
    {
        auto e = note->second;
        // A note at 1030 in the block that starts at 1024 gets offset 6.
        e.sampleOffset = (int32) (note->first - position);
        inEvents.add (e);
    }

    if (feed.changes)
        feed.changes (position, n, inChanges);
}

tresult Player::processBlock (int32 n, const std::function<void (Vst::ProcessData&)>& adjust)
{
    Vst::AudioBusBuffers in {}, out {};
    in.numChannels = 2;
    in.channelBuffers32 = inputPointers.data();
    out.numChannels = 2;
    out.channelBuffers32 = outputPointers.data();

    auto data = processData (n, hasInput ? &in : nullptr, &out, &context);

    if (adjust)
        adjust (data);

    const auto result = instance.processor->process (data);
    // A negative length leaves the context's position where it was.
    context.projectTimeSamples += std::max (0, n);
    return result;
}

void Player::collect (Played& played, int64 position, int32 n)
{
    played.left.insert (played.left.end(), output[0].begin(), output[0].begin() + n);
    played.right.insert (played.right.end(), output[1].begin(), output[1].begin() + n);

    for (int32 i = 0; i < outEvents.getEventCount(); ++i)
    {
        Vst::Event e {};
        outEvents.getEvent (i, e);
        played.events.push_back ({ position + e.sampleOffset, e });
        // Zeroed because the absolute position is already kept in `first`; otherwise the same
        // event would compare unequal across different block splits.
        played.events.back().second.sampleOffset = 0;
    }
}
} // namespace bare

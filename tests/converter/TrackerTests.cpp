// Note tracker: scripted runs of analyses against the messages they must give,
// plus velocities, flush, and results whose note number is not a number.
#include "NoteTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace
{
// One MIDI message flattened with the sample position it went out at, so that whole runs compare
// with a single == on vectors.
struct Event
{
    int position, status, note, velocity;

    bool operator== (const Event& o) const
    {
        return position == o.position && status == o.status && note == o.note && velocity == o.velocity;
    }
};

// Google Test calls this to print Events in failure messages. The status is printed in hex so that
// 0x90 and 0x80 read directly, and std::dec restores decimal for the note and velocity.
void PrintTo (const Event& e, std::ostream* os)
{
    *os << "@" << e.position << " " << std::hex << e.status << std::dec << " " << e.note << " " << e.velocity;
}

// Channels are 1-based, as in the scenarios: channel 1 gives status 0x90 and channel 16 gives
// 0x9F. A note-off always carries velocity 0.
Event on (int position, int channel, int note, int velocity) { return { position, 0x90 | (channel - 1), note, velocity }; }
Event off (int position, int channel, int note) { return { position, 0x80 | (channel - 1), note, 0 }; }

// Keeps the buffer's own iteration order. Every message is expected to be a three-byte note
// message.
std::vector<Event> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Event> out;

    for (const auto m : midi)
    {
        EXPECT_EQ (m.numBytes, 3);
        out.push_back ({ m.samplePosition, m.data[0], m.data[1], m.data[2] });
    }

    return out;
}

// Frequency of a note, detuned by some cents.
double hz (int note, double cents = 0.0)
{
    // Equal temperament from A4 = 440 Hz at note 69, with cents as hundredths of a semitone: hz
    // (70) is about 466.16, and hz (69, -50.0) sits a quarter tone below A4.
    return 440.0 * std::pow (2.0, (note - 69 + cents / 100.0) / 12.0);
}

// The defaults give a confident pitch whose level 0.1 maps to velocity 64, as the velocity table
// below shows.
PitchResult pitch (double frequency, float level = 0.1f, double confidence = 0.99)
{
    return { true, frequency, confidence, level };
}

// Value-initialised, so its first member is false and it is a result without a pitch: a failure to
// the tracker.
const PitchResult fail {};
const PitchResult A4 = pitch (hz (69));
const PitchResult As4 = pitch (hz (70));
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Only the two counts are set; every other setting keeps NoteTracker::Settings' own default.
NoteTracker::Settings rules (int stableFrames = 2, int releaseFrames = 4)
{
    NoteTracker::Settings s;
    s.stableFrames = stableFrames;
    s.releaseFrames = releaseFrames;
    return s;
}

// Sets the stable count, then lets a callable change any other field; the release count stays at
// 4.
template <typename Change>
NoteTracker::Settings rules (int stableFrames, Change&& change)
{
    auto s = rules (stableFrames);
    change (s);
    return s;
}

std::vector<PitchResult> repeat (const PitchResult& r, int count)
{
    return std::vector<PitchResult> ((size_t) count, r);
}

// The left operand is taken by value, so a chain such as repeat (A4, 2) + repeat (fail, 5) copies
// and extends without touching its parts.
std::vector<PitchResult> operator+ (std::vector<PitchResult> a, const std::vector<PitchResult>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Checked after every step. A sounding note must be a MIDI note 0...127, and a candidate is either
// -1 (none) or a MIDI note.
void checkInvariants (const NoteTracker& t)
{
    EXPECT_EQ (t.noteActive, t.activeNote >= 0 && t.activeNote <= 127);
    EXPECT_TRUE (t.candidateNote == -1 || (t.candidateNote >= 0 && t.candidateNote <= 127));
}

// Runs the results through a tracker, analysis k at sample position k.
std::vector<Event> run (NoteTracker& tracker, const std::vector<PitchResult>& results)
{
    juce::MidiBuffer midi;

    // Each result's index is its sample position, so a message at position 1 came from the second
    // analysis.
    for (size_t k = 0; k < results.size(); ++k)
    {
        tracker.process (results[k], (int) k, midi);
        checkInvariants (tracker);
    }

    return eventsOf (midi);
}

struct Scenario
{
    const char* name;
    NoteTracker::Settings settings;
    std::vector<PitchResult> results;
    std::vector<Event> expected;
};

TEST (TrackerScenarios, MessagesFollowTheRules)
{
    // The tests use 0.01 as the level gate and 0.9 as a minimum confidence; these are the nearest
    // representable values just under each, so equality and "just below" can be told apart.
    const float belowGate = std::nextafter (0.01f, 0.0f);
    const double belowConfidence = std::nextafter (0.9, 0.0);
    const auto confidence90 = [] (auto& s) { s.minConfidence = 0.9; };
    const auto tolerance20 = [] (auto& s) { s.centsTolerance = 20.0; };

    const auto tolerance50 = [] (auto& s) { s.centsTolerance = 50.0; };

    // The frequency whose note number is exactly 68.5.
    double halfBelowA4 = hz (69, -50.0);
    // hz (69, -50.0) can miss 68.5 by rounding. Stepping one unit in the last place up while
    // below, then down while above, finds a frequency that this log2 expression maps to exactly
    // 68.5, which the ASSERT then confirms.
    while (std::log2 (halfBelowA4 / 440.0) * 12.0 + 69.0 < 68.5)
        halfBelowA4 = std::nextafter (halfBelowA4, inf);
    while (std::log2 (halfBelowA4 / 440.0) * 12.0 + 69.0 > 68.5)
        halfBelowA4 = std::nextafter (halfBelowA4, 0.0);
    ASSERT_EQ (std::log2 (halfBelowA4 / 440.0) * 12.0 + 69.0, 68.5);

    // D4 about 30 cents sharp, and its distance in cents to the last bit.
    const double d30 = hz (62, 30.0);
    // The distance is taken with the same log2 expression, so the tolerance-equal case compares
    // identical bits instead of a literal 30.0 that rounding could miss.
    const double cents30 = std::abs ((std::log2 (d30 / 440.0) * 12.0 + 69.0 - 62.0) * 100.0);

    // Each case lists rules, results and expected messages. In the first, A4 at positions 0 and 1
    // meets stable 2, so the note-on is at 1 with velocity 64 from level 0.1. Failures at 2, 3, 4
    // and 5 reach release 4 at position 5, which is where the note-off goes.
    const Scenario scenarios[] = {
        // The state machine.
        { "two agreeing analyses start A4; the fourth failure ends it", rules(),
          repeat (A4, 2) + repeat (fail, 5), { on (1, 1, 69, 64), off (5, 1, 69) } },
        { "stable 4 starts at the fourth; a sounding note is never struck again", rules (4),
          repeat (A4, 8), { on (3, 1, 69, 64) } },
        { "release 1 ends at the first failure", rules (2, 1),
          repeat (A4, 2) + repeat (fail, 2), { on (1, 1, 69, 64), off (2, 1, 69) } },
        { "a failure restarts the count", rules (3),
          repeat (A4, 2) + repeat (fail, 1) + repeat (A4, 3), { on (5, 1, 69, 64) } },
        { "the sounding note clears the release count", rules(),
          repeat (A4, 2) + repeat (fail, 3) + repeat (A4, 1) + repeat (fail, 4), { on (1, 1, 69, 64), off (9, 1, 69) } },

        // The pass test: equality passes, anything below or not a number fails.
        { "confidence equal to the minimum counts", rules (2, confidence90),
          repeat (pitch (440.0, 0.1f, 0.9), 2), { on (1, 1, 69, 64) } },
        { "confidence just below the minimum fails", rules (2, confidence90),
          repeat (pitch (440.0, 0.1f, belowConfidence), 4), {} },
        { "level equal to the gate counts", rules(),
          repeat (pitch (440.0, 0.01f), 2), { on (1, 1, 69, 1) } },
        { "level just below the gate fails", rules(),
          repeat (pitch (440.0, belowGate), 4), {} },
        { "NaN confidence fails", rules(), repeat (pitch (440.0, 0.1f, nan), 4), {} },
        { "NaN level fails", rules(), repeat (pitch (440.0, std::numeric_limits<float>::quiet_NaN()), 4), {} },
        { "a result without a pitch never counts", rules(),
          repeat ({ false, 440.0, 1.0, 0.5f }, 4), {} },

        // Tolerance.
        { "45 cents sharp keeps the sounding note, even with 20 cents of tolerance", rules (2, tolerance20),
          repeat (A4, 2) + repeat (pitch (hz (69, 45.0)), 6), { on (1, 1, 69, 64) } },
        { "45 cents off a new note never confirms it", rules (2, tolerance20),
          repeat (pitch (hz (70, 45.0)), 6), {} },
        { "a distance equal to the tolerance is inside", rules (2, [&] (auto& s) { s.centsTolerance = cents30; }),
          repeat (pitch (d30), 2), { on (1, 1, 62, 64) } },
        { "a tolerance just below the distance is not", rules (2, [&] (auto& s) { s.centsTolerance = std::nextafter (cents30, 0.0); }),
          repeat (pitch (d30), 2), {} },
        { "the sounding note drops a candidate, its count and its level", rules(),
          repeat (A4, 2) + repeat (pitch (hz (70), 0.9f), 1) + repeat (A4, 1) + repeat (As4, 2),
          { on (1, 1, 69, 64), off (5, 1, 69), on (5, 1, 70, 64) } },
        { "a half rounds away from zero: 68.5 is note 69", rules (2, tolerance50),
          repeat (pitch (halfBelowA4), 2), { on (1, 1, 69, 64) } },
        { "and -0.5 is note -1: nothing", rules (2, [&] (auto& s) { tolerance50 (s); s.transpose = -69; }),
          repeat (pitch (halfBelowA4), 4), {} },
        { "the next note within the tolerance takes over at one position", rules (2, tolerance20),
          repeat (A4, 2) + repeat (As4, 2), { on (1, 1, 69, 64), off (3, 1, 69), on (3, 1, 70, 64) } },
        { "a result beyond the tolerance restarts the count and keeps the largest level", rules (3, tolerance20),
          std::vector<PitchResult> { pitch (hz (70), 0.05f), pitch (hz (70), 0.5f), pitch (hz (70, 45.0), 0.9f) }
              + repeat (pitch (hz (70), 0.05f), 3),
          { on (5, 1, 70, 108) } },

        // Velocity.
        { "the largest level of the candidate sets the velocity", rules (4),
          { pitch (440.0, 0.05f), pitch (440.0, 0.2f), pitch (440.0, 0.1f), pitch (440.0, 0.1f) }, { on (3, 1, 69, 83) } },
        { "a new candidate starts from its own level", rules(),
          { pitch (440.0, 0.9f), pitch (hz (71), 0.1f), pitch (hz (71), 0.1f) }, { on (2, 1, 71, 64) } },
        { "fixed velocity", rules (2, [] (auto& s) { s.useFixedVelocity = true; s.fixedVelocity = 100; }),
          repeat (pitch (440.0, 0.9f), 2), { on (1, 1, 69, 100) } },
        { "a fixed velocity above 127 goes out as 127", rules (2, [] (auto& s) { s.useFixedVelocity = true; s.fixedVelocity = 200; }),
          repeat (A4, 2), { on (1, 1, 69, 127) } },

        // Transposition and the note range.
        { "transpose up an octave", rules (2, [] (auto& s) { s.transpose = 12; }),
          repeat (A4, 2), { on (1, 1, 81, 64) } },
        { "transpose down to note 0", rules (2, [] (auto& s) { s.transpose = -69; }),
          repeat (A4, 2), { on (1, 1, 0, 64) } },
        { "transpose below note 0 gives nothing", rules (2, [] (auto& s) { s.transpose = -70; }),
          repeat (A4, 4), {} },
        { "note 127 is the highest", rules(), repeat (pitch (hz (127)), 2), { on (1, 1, 127, 64) } },
        { "above note 127.5 gives nothing", rules(), repeat (pitch (13000.0), 4), {} },
        { "results out of range never release a sounding note", rules(),
          repeat (A4, 2) + repeat (fail, 3) + repeat (pitch (13000.0), 1) + repeat (fail, 3)
              + repeat (pitch (13000.0), 5) + repeat (fail, 4),
          { on (1, 1, 69, 64), off (17, 1, 69) } },
        { "a candidate survives results out of range", rules (3),
          repeat (A4, 2) + repeat (pitch (13000.0), 3) + repeat (A4, 1), { on (5, 1, 69, 64) } },

        // Channels outside 1 ... 16 are clamped.
        { "channel 0 sends on channel 1", rules (2, [] (auto& s) { s.midiChannel = 0; }),
          repeat (A4, 2) + repeat (fail, 4), { on (1, 1, 69, 64), off (5, 1, 69) } },
        { "channel 17 sends on channel 16", rules (2, [] (auto& s) { s.midiChannel = 17; }),
          repeat (A4, 2) + repeat (fail, 4), { on (1, 16, 69, 64), off (5, 16, 69) } },
    };

    // Each scenario gets a new tracker, so no state carries from one case to the next;
    // SCOPED_TRACE tags any failure with the scenario's name.
    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        NoteTracker tracker;
        tracker.settings = s.settings;
        EXPECT_EQ (run (tracker, s.results), s.expected);
    }
}

// The channel in force when a note started is the one its note-off uses.
TEST (TrackerScenarios, ChannelChangeWhileANoteSounds)
{
    NoteTracker tracker;
    tracker.settings = rules();
    juce::MidiBuffer midi;

    tracker.process (A4, 10, midi);
    tracker.process (A4, 20, midi);
    // Note 69 has sounded on channel 1 since position 20. As4 at 30 and 40 takes over at 40: the
    // old note's off stays on channel 1, and the new note starts on channel 2.
    tracker.settings.midiChannel = 2;
    tracker.process (As4, 30, midi);
    tracker.process (As4, 40, midi);
    // flush writes its note-off at position 0, so the buffer lists it ahead of the earlier
    // positions.
    tracker.flush (midi);

    // Ordered by position, as the buffer keeps them: the flush's note-off is at 0.
    const std::vector<Event> expected {
        off (0, 2, 70), on (20, 1, 69, 64), off (40, 1, 69), on (40, 2, 70, 64),
    };
    EXPECT_EQ (eventsOf (midi), expected);
}

// A note number that is not finite (from a frequency that is zero, negative,
// infinite or NaN) is outside the note range: the candidate stays as it was,
// the release count is cleared, nothing is sent.
TEST (TrackerScenarios, NonFiniteNoteNumbers)
{
    // 1.0e308 and 1.0e-300 are finite frequencies, but their note numbers lie far above 127 and
    // far below 0.
    const double frequencies[] = { nan, inf, -inf, -440.0, 0.0, -0.0, 1.0e308, 1.0e-300 };

    for (const double f : frequencies)
    {
        SCOPED_TRACE (f);
        const PitchResult bad = pitch (f, 0.3f);

        // A counting candidate is left alone and still confirms at the next A4.
        NoteTracker tracker;
        tracker.settings = rules();
        // A4 at level 0.2 starts a candidate at position 0, and the bad result follows at 1.
        EXPECT_TRUE (run (tracker, { pitch (440.0, 0.2f), bad }).empty());
        EXPECT_EQ (tracker.candidateNote, 69);
        EXPECT_EQ (tracker.candidateFrames, 1);
        EXPECT_EQ (tracker.candidateLevel, 0.2f);
        // Positions restart at 0 with each run. The second agreeing analysis confirms the
        // candidate, and its velocity 83 comes from the kept level 0.2, which is larger than A4's
        // 0.1.
        EXPECT_EQ (run (tracker, { A4 }), std::vector<Event> { on (0, 1, 69, 83) });

        // It clears the release count of a sounding note.
        EXPECT_TRUE (run (tracker, repeat (fail, 3)).empty());
        // Three failures are one short of the release count of 4.
        EXPECT_EQ (tracker.silentFrames, 3);
        EXPECT_TRUE (run (tracker, { bad }).empty());
        EXPECT_EQ (tracker.silentFrames, 0);
        EXPECT_TRUE (tracker.noteActive);
        // After the count was cleared, the fourth new failure (position 3) ends the note.
        EXPECT_EQ (run (tracker, repeat (fail, 4)), std::vector<Event> { off (3, 1, 69) });
    }
}

TEST (TrackerVelocity, WorkedValues)
{
    // Pairs of level and expected velocity. Zero, negative and NaN levels give 1, anything from
    // about 0.99 up gives 127, and 0.1, 0.2 and 0.5 give 64, 83 and 108.
    const std::pair<float, int> cases[] = {
        { 0.0f, 1 }, { -0.5f, 1 }, { std::numeric_limits<float>::quiet_NaN(), 1 }, { 1.0e-6f, 1 },
        { 0.005f, 1 }, { 0.01f, 1 }, { 0.0101f, 1 }, { 0.0102f, 2 }, // 0.0101 rounds down, 0.0102 up
        { 0.1f, 64 }, { 0.2f, 83 }, { 0.5f, 108 }, { 0.99f, 127 }, { 1.0f, 127 }, { 4.0f, 127 },
        { std::numeric_limits<float>::infinity(), 127 },
    };

    // The streamed level shows which case failed.
    for (const auto& [level, velocity] : cases)
        EXPECT_EQ ((int) NoteTracker::velocityFromLevel (level), velocity) << "level " << level;
}

TEST (TrackerFlush, EndsTheSoundingNoteAtZeroAndResets)
{
    NoteTracker tracker;
    tracker.settings = rules (2, [] (auto& s) { s.midiChannel = 5; s.transpose = 3; });
    // With transpose 3, A4 sounds as note 72 on channel 5. The two failures stay under release 4,
    // and one As4 only starts a candidate (73), so 72 is still sounding.
    run (tracker, repeat (A4, 2) + repeat (fail, 2) + repeat (As4, 1));
    ASSERT_TRUE (tracker.noteActive);

    juce::MidiBuffer midi;
    tracker.flush (midi);
    EXPECT_EQ (eventsOf (midi), std::vector<Event> { off (0, 5, 72) });

    // A default-constructed tracker gives the reset values to compare against.
    const NoteTracker fresh;
    EXPECT_FALSE (tracker.noteActive);
    EXPECT_EQ (tracker.activeNote, fresh.activeNote);
    EXPECT_EQ (tracker.activeChannel, fresh.activeChannel);
    EXPECT_EQ (tracker.silentFrames, fresh.silentFrames);
    EXPECT_EQ (tracker.candidateNote, fresh.candidateNote);
    EXPECT_EQ (tracker.candidateFrames, fresh.candidateFrames);
    EXPECT_EQ (tracker.candidateLevel, fresh.candidateLevel);
    EXPECT_EQ (tracker.settings.midiChannel, 5); // the rules stay
    EXPECT_EQ (tracker.settings.transpose, 3);

    // With nothing sounding, flush sends nothing but still drops the candidate.
    run (tracker, { A4 });
    ASSERT_EQ (tracker.candidateNote, 72);
    midi.clear();
    tracker.flush (midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (tracker.candidateNote, -1);
    EXPECT_EQ (tracker.candidateFrames, 0);
    EXPECT_EQ (tracker.candidateLevel, 0.0f);
}
} // namespace

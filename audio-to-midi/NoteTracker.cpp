/*
 * Turns per-analysis pitch results into monophonic MIDI. A frame counts only when it is valid,
 * confident and loud enough. A note sounds after stableFrames matching in-tune frames, and ends
 * after releaseFrames frames that do not count. The active note and the pending candidate persist
 * in fields between calls, so process must see each analysis in order.
 */
#include "NoteTracker.h"

#include <cmath>

namespace
{
juce::MidiMessage noteOn (int channel, int note, std::uint8_t velocity)
{
    // Clamping to 1..16 keeps an out-of-range midiChannel setting from building an invalid
    // message.
    return juce::MidiMessage::noteOn (juce::jlimit (1, 16, channel), note, velocity);
}

juce::MidiMessage noteOff (int channel, int note)
{
    return juce::MidiMessage::noteOff (juce::jlimit (1, 16, channel), note);
}
} // namespace

void NoteTracker::process (const PitchResult& result, int sampleIndex, juce::MidiBuffer& midi)
{
    const bool counts = result.valid
                        && result.confidence >= settings.minConfidence
                        && result.level >= settings.gateLevel;

    if (! counts)
    {
        candidateNote = -1;
        candidateFrames = 0;

        if (noteActive && ++silentFrames >= settings.releaseFrames)
        {
            midi.addEvent (noteOff (activeChannel, activeNote), sampleIndex);
            noteActive = false;
            activeNote = -1;
            silentFrames = 0;
        }

        return;
    }

    silentFrames = 0;

    // Frequency to a fractional MIDI note number plus transpose: 440 Hz gives 69 and 220 Hz gives
    // 57.
    const double m = std::log2 (result.frequency / 440.0) * 12.0 + 69.0 + settings.transpose;

    // A NaN or infinite note number is as far outside the note range as it gets.
    if (! std::isfinite (m) || m < -0.5 || m >= 127.5)
        return;

    const int note = (int) std::round (m);

    if (note < 0 || note > 127)
        return;

    // Repeating the sounding note drops any pending candidate, so a brief excursion must start its
    // count again.
    if (noteActive && note == activeNote)
    {
        candidateNote = -1;
        candidateFrames = 0;
        return;
    }

    // An off-pitch frame resets the count but keeps the candidate note. With a tolerance of 35
    // cents, m = 60.4 is 40 cents off and is rejected.
    if (std::abs ((m - note) * 100.0) > settings.centsTolerance)
    {
        candidateFrames = 0;
        return;
    }

    if (note == candidateNote)
    {
        ++candidateFrames;
        candidateLevel = std::max (candidateLevel, result.level);
    }
    else
    {
        candidateNote = note;
        candidateFrames = 1;
        candidateLevel = result.level;
    }

    if (candidateFrames < settings.stableFrames)
        return;

    // The old note-off goes before the new note-on at the same sample, so at most one note sounds.
    if (noteActive)
        midi.addEvent (noteOff (activeChannel, activeNote), sampleIndex);

    const auto velocity = settings.useFixedVelocity ? settings.fixedVelocity : velocityFromLevel (candidateLevel);
    midi.addEvent (noteOn (settings.midiChannel, candidateNote, velocity), sampleIndex);

    noteActive = true;
    activeNote = candidateNote;
    activeChannel = settings.midiChannel;
    candidateNote = -1;
    candidateFrames = 0;
    candidateLevel = 0.0f;
}

void NoteTracker::flush (juce::MidiBuffer& midi)
{
    if (noteActive)
        midi.addEvent (noteOff (activeChannel, activeNote), 0);

    reset();
}

void NoteTracker::reset()
{
    noteActive = false;
    activeNote = -1;
    activeChannel = 1;
    silentFrames = 0;
    candidateNote = -1;
    candidateFrames = 0;
    candidateLevel = 0.0f;
}

std::uint8_t NoteTracker::velocityFromLevel (float level)
{
    // Levels below -60 dB floor at -60, and -40 dB or less maps to velocity 1. For example, -20 dB
    // maps to 0.5, which rounds to 63 and gives 64. The +1 keeps velocity in 1..127, never 0.
    const float db = juce::Decibels::gainToDecibels (level, -60.0f);
    const float v = juce::jlimit (0.0f, 1.0f, juce::jmap (db, -40.0f, 0.0f, 0.0f, 1.0f));
    const int scaled = juce::jlimit (0, 126, (int) std::round (v * 126.0f));
    return (std::uint8_t) (1 + scaled);
}

// The pair end to end, routed as a DAW routes them: each block of audio goes
// through the converter, and the converter's MIDI output of that block is the
// synth's MIDI input of the same block.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

TEST (PairHost, SynthPlaysTheSungMelodyAtTheConvertersNoteTimes)
{
    const int melody[] = { 60, 64, 67, 72, 67, 62 };
    const struct { double sampleRate; int blockSize; } cases[] = { { 44100.0, 256 }, { 48000.0, 1024 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize));

        auto converter = host::loadPlugin (ZELK_CONVERTER_BUNDLE, c.sampleRate, c.blockSize);
        auto synth = host::loadPlugin (ZELK_SYNTH_BUNDLE, c.sampleRate, c.blockSize);
        ASSERT_NE (converter, nullptr);
        ASSERT_NE (synth, nullptr);

        // Each note sung for 0.4 s, then 0.3 s of rest: long enough for the
        // converter's note-off and the synth's 0.2 s release before the next.
        const int toneLength = (int) (0.4 * c.sampleRate);
        const int step = (int) (0.7 * c.sampleRate);
        const int total = step * (int) std::size (melody);

        std::vector<float> voice ((size_t) total, 0.0f);
        for (size_t k = 0; k < std::size (melody); ++k)
            host::addTone (voice, { host::noteFrequency (melody[k]), (int) k * step, toneLength }, c.sampleRate);

        juce::AudioBuffer<float> block (2, c.blockSize);
        juce::AudioBuffer<float> synthBlock (2, c.blockSize);
        juce::AudioBuffer<float> played (2, total);
        juce::MidiBuffer midi;
        std::vector<host::TimedMidi> notes;

        for (int start = 0; start < total; start += c.blockSize)
        {
            const int n = juce::jmin (c.blockSize, total - start);
            block.setSize (2, n, false, false, true);
            synthBlock.setSize (2, n, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, voice.data() + start, n);

            midi.clear();
            converter->processBlock (block, midi);

            for (const auto metadata : midi)
                notes.push_back ({ start + metadata.samplePosition, metadata.getMessage() });

            synthBlock.clear();
            synth->processBlock (synthBlock, midi);

            for (int ch = 0; ch < 2; ++ch)
                played.copyFrom (ch, start, synthBlock, ch, 0, n);
        }

        // The converter heard the melody: one note-on and one note-off per note.
        ASSERT_EQ (notes.size(), 2 * std::size (melody));
        const float* out = played.getReadPointer (0);

        for (size_t k = 0; k < std::size (melody); ++k)
        {
            SCOPED_TRACE ("note " + juce::String ((int) k) + ": " + juce::String (melody[k]));
            const auto& on = notes[2 * k];
            const auto& off = notes[2 * k + 1];
            ASSERT_TRUE (on.message.isNoteOn());
            ASSERT_TRUE (off.message.isNoteOff());
            EXPECT_EQ (on.message.getNoteNumber(), melody[k]);
            EXPECT_EQ (off.message.getNoteNumber(), melody[k]);

            // Notes change only at the converter's analysis instants.
            const int hop = host::analysisWindow (c.sampleRate) / 4;
            EXPECT_EQ ((on.position - host::analysisInstant (c.sampleRate, 0)) % hop, 0);
            EXPECT_EQ ((off.position - host::analysisInstant (c.sampleRate, 0)) % hop, 0);

            // Silent from the end of the previous note's 0.2 s release up to this
            // note-on's sample, which starts the sine at phase 0.
            const auto silentFrom = k == 0 ? 0 : notes[2 * k - 1].position + (int) std::ceil (0.2 * c.sampleRate) + 1;
            ASSERT_LT (silentFrom, on.position);
            for (auto i = silentFrom; i <= on.position; ++i)
                ASSERT_EQ (out[i], 0.0f) << "sound before the note-on, at sample " << i;
            EXPECT_NE (out[on.position + 1], 0.0f);

            const auto held = (int) (off.position - on.position);
            const double frequency = host::measureFrequency (out + on.position + 1, held, c.sampleRate);
            EXPECT_NEAR (frequency, host::noteFrequency (melody[k]), 1.0);

            testing::Test::RecordProperty (("note " + juce::String ((int) k) + " at " + juce::String (c.sampleRate)).toStdString(),
                                           (juce::String (melody[k]) + " on " + juce::String (on.position) + " off "
                                            + juce::String (off.position) + " played " + juce::String (frequency, 3) + " Hz").toStdString());
        }

        // The last release ends before the end of the run.
        EXPECT_EQ (host::rms (out + total - c.blockSize, c.blockSize), 0.0);
    }
}

namespace
{
// The synth's envelope through the host, the converter's notes its only input.
class PairRelease : public host::BundleTest
{
protected:
    static constexpr double sampleRate = 44100.0;
    static constexpr int blockSize = 512;

    PairRelease() : BundleTest (ZELK_SYNTH_BUNDLE) {}

    // What the converter bundle makes of a sung A4 from 0.3 to 0.7 s, at the
    // positions it gave them. The synth then plays them in blocks of the same
    // size, so each reaches it in the block it came out of.
    static std::vector<host::TimedMidi> convertedSungA4()
    {
        auto converter = host::loadPlugin (ZELK_CONVERTER_BUNDLE, sampleRate, blockSize);
        if (converter == nullptr)
            return {};

        const int total = (int) (1.2 * sampleRate);
        std::vector<float> voice ((size_t) total, 0.0f);
        host::addTone (voice, { 440.0, (int) (0.3 * sampleRate), (int) (0.4 * sampleRate) }, sampleRate);
        return host::runInBlocks (*converter, &voice, {}, total, blockSize).midi;
    }

    // A time or level as the synth's own text reads it, set through the host.
    static host::ParameterSetting setting (const juce::AudioPluginInstance& synth, const char* name, float value)
    {
        auto* parameter = host::findParameter (synth, name);
        return { name, parameter != nullptr ? parameter->getValueForText (juce::String (value)) : -1.0f };
    }

    // A note released high in a long decay.
    void setEnvelope (juce::AudioPluginInstance& synth, float sustain, float release)
    {
        // 2 s is the longest decay.
        setParameters (synth, { setting (synth, "Attack (s)", 0.01f), setting (synth, "Decay (s)", 2.0f),
                                setting (synth, "Sustain", sustain), setting (synth, "Release (s)", release) },
                       blockSize);
    }

    // Index of the last sample at or above -60 dB of the peak; -1 if none.
    static int lastAbove (const float* samples, int numSamples, float peak)
    {
        for (int i = numSamples - 1; i >= 0; --i)
            if (std::abs (samples[i]) >= peak * 1.0e-3f)
                return i;
        return -1;
    }

    static float peakOf (const float* samples, int numSamples)
    {
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i]));
        return peak;
    }
};
} // namespace

// The settings reach every voice before every block, releasing ones too, and
// the note is released well above its sustain level: its release must still
// fall below -60 dB of the peak within the set time of the note-off (a block
// of slack), and not end at once.
TEST_F (PairRelease, ReleasedNoteLastsTheSetReleaseTimeWhateverTheSustain)
{
    const auto notes = convertedSungA4();
    ASSERT_EQ (notes.size(), 2u);
    ASSERT_TRUE (notes[0].message.isNoteOn());
    ASSERT_TRUE (notes[1].message.isNoteOff());
    ASSERT_EQ (notes[1].message.getNoteNumber(), 69);
    const auto noteOff = notes[1].position;

    for (const float sustain : { 0.5f, 0.05f, 0.001f, 0.0f })
    {
        for (const float release : { 0.5f, 2.0f })
        {
            const auto label = "sustain " + juce::String (sustain) + ", release " + juce::String (release) + " s";
            SCOPED_TRACE (label);

            auto synth = load (sampleRate, blockSize);
            ASSERT_NE (synth, nullptr);
            ASSERT_NO_FATAL_FAILURE (setEnvelope (*synth, sustain, release));

            // Half a second past the release, to see that it stays quiet.
            const int total = (int) noteOff + (int) ((release + 0.5) * sampleRate);
            const auto run = host::runInBlocks (*synth, nullptr, notes, total, blockSize);
            const float* out = run.output.getReadPointer (0);

            const int fallen = lastAbove (out, total, peakOf (out, total)) + 1 - (int) noteOff;
            EXPECT_LE (fallen, release * sampleRate + blockSize);
            EXPECT_GE (fallen, 0.8 * release * sampleRate);
            testing::Test::RecordProperty (("-60 dB after the note-off, " + label).toStdString(),
                                           juce::String (fallen / sampleRate, 3).toStdString());
        }
    }
}

// A release time changed while a release is under way takes the envelope
// from where it is to silence in the new time, shorter or longer.
TEST_F (PairRelease, ReleaseTimeChangedPartWayTakesWhatIsLeftInTheNewTime)
{
    const auto notes = convertedSungA4();
    ASSERT_EQ (notes.size(), 2u);
    ASSERT_TRUE (notes[1].message.isNoteOff());
    const auto noteOff = notes[1].position;

    struct Case { float sustain, release, changeAfter, newRelease; };
    const Case cases[] = { { 0.05f, 2.0f, 0.5f, 0.3f }, { 0.0f, 0.5f, 0.25f, 2.0f } };

    for (const auto& c : cases)
    {
        const auto label = "sustain " + juce::String (c.sustain) + ", release " + juce::String (c.release)
                           + " s, then " + juce::String (c.newRelease) + " s";
        SCOPED_TRACE (label);

        auto synth = load (sampleRate, blockSize);
        ASSERT_NE (synth, nullptr);
        ASSERT_NO_FATAL_FAILURE (setEnvelope (*synth, c.sustain, c.release));

        // The new time reaches the synth with the block that starts at changeAt.
        const int changeAt = ((int) noteOff + (int) (c.changeAfter * sampleRate)) / blockSize * blockSize;
        const auto before = host::runInBlocks (*synth, nullptr, notes, changeAt, blockSize);
        const float peak = peakOf (before.output.getReadPointer (0), changeAt);
        ASSERT_GE (lastAbove (before.output.getReadPointer (0), changeAt, peak), changeAt - blockSize) << "silent before the change";

        const auto newRelease = setting (*synth, "Release (s)", c.newRelease);
        host::findParameter (*synth, "Release (s)")->setValueNotifyingHost (newRelease.normalised);

        const int total = (int) ((c.newRelease + 0.5) * sampleRate);
        const auto after = host::runInBlocks (*synth, nullptr, {}, total, blockSize);
        const int fallen = lastAbove (after.output.getReadPointer (0), total, peak) + 1;

        EXPECT_LE (fallen, c.newRelease * sampleRate + blockSize);
        EXPECT_GE (fallen, 0.8 * c.newRelease * sampleRate);
        testing::Test::RecordProperty (("-60 dB after the change, " + label).toStdString(),
                                       juce::String (fallen / sampleRate, 3).toStdString());
    }
}

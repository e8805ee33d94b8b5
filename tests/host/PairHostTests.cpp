// The pair end to end, routed as a DAW routes them: each block of audio goes
// through the converter, and the converter's MIDI output of that block is the
// synth's MIDI input of the same block.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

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

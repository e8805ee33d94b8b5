#include "SynthVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr float sentinel = 2.0f; // what a buffer holds before a voice adds to it

// What one voice should add, sample by sample: velocity x envelope x waveform x 0.3,
// with the phase counted from the note's start and never wrapped.
struct ReferenceVoice
{
    ReferenceVoice (double rate, juce::ADSR::Parameters params, int note, float velocity, int waveformToUse)
        : delta (juce::MidiMessage::getMidiNoteInHertz (note) * 2.0 * pi / rate), level (velocity), waveform (waveformToUse)
    {
        adsr.setSampleRate (rate);
        adsr.setParameters (params);
        adsr.noteOn();
    }

    float next()
    {
        const float env = adsr.getNextSample();
        const float osc = ZelkSynthVoice::oscillatorValue (waveform, angle);
        angle += delta;
        return osc * level * env * 0.3f;
    }

    juce::ADSR adsr;
    double angle = 0.0, delta;
    float level;
    int waveform;
};

// One voice and the sound in a synthesiser, so that notes are set on the voice
// the way the processor's synthesiser sets them.
class VoiceTest : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    // 48 samples each for attack, decay and release at 48 kHz.
    const juce::ADSR::Parameters shortEnvelope { 0.001f, 0.001f, 0.5f, 0.001f };

    void SetUp() override
    {
        voice = static_cast<ZelkSynthVoice*> (synth.addVoice (new ZelkSynthVoice()));
        synth.addSound (new ZelkSynthSound());
        synth.setCurrentPlaybackSampleRate (rate);
        voice->adsr.setParameters (shortEnvelope);
    }

    juce::AudioBuffer<float> render (int numSamples, int startSample = 0, int extraSamples = 0)
    {
        juce::AudioBuffer<float> buffer (2, startSample + numSamples + extraSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), sentinel, buffer.getNumSamples());
        voice->renderNextBlock (buffer, startSample, numSamples);
        return buffer;
    }

    juce::Synthesiser synth;
    ZelkSynthVoice* voice = nullptr;
};
} // namespace

TEST (Oscillator, ValuesAtKeyPhases)
{
    struct Case { int waveform; double angle; float expected; };
    const Case cases[] = {
        { 0, 0.0, 0.0f }, { 1, 0.0, 1.0f }, { 2, 0.0, 1.0f }, { 3, 0.0, 0.0f },
        { 0, pi / 2, 1.0f }, { 1, pi / 2, 0.5f }, { 2, pi / 2, 1.0f }, { 3, pi / 2, 1.0f },
        { 1, pi, 0.0f }, { 2, pi, -1.0f },
        { 2, std::nextafter (pi, 0.0), 1.0f },
        { 0, 3 * pi / 2, -1.0f }, { 1, 3 * pi / 2, -0.5f }, { 2, 3 * pi / 2, -1.0f }, { 3, 3 * pi / 2, -1.0f },
        // The angle is not wrapped by the voice: many cycles in, the shape repeats.
        { 1, 20 * pi, 1.0f }, { 0, 20 * pi + pi / 2, 1.0f }, { 2, 20 * pi + pi / 2, 1.0f }, { 3, 20 * pi + 3 * pi / 2, -1.0f },
        // Unknown waveforms are silent.
        { 4, pi / 2, 0.0f }, { -1, pi / 2, 0.0f }, { 99, 0.0, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (ZelkSynthVoice::oscillatorValue (c.waveform, c.angle), c.expected, 1e-6)
            << "waveform " << c.waveform << " at " << c.angle;
}

TEST (SynthSound, AppliesEverywhereAndOnlyItIsPlayable)
{
    ZelkSynthSound sound;
    for (int i : { -1, 0, 1, 16, 60, 127, 128 })
    {
        EXPECT_TRUE (sound.appliesToNote (i));
        EXPECT_TRUE (sound.appliesToChannel (i));
    }

    struct OtherSound : juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };

    juce::SynthesiserSound::Ptr ours (new ZelkSynthSound()), other (new OtherSound());
    ZelkSynthVoice voice;
    EXPECT_TRUE (voice.canPlaySound (ours.get()));
    EXPECT_FALSE (voice.canPlaySound (other.get()));
    EXPECT_FALSE (voice.canPlaySound (nullptr));
}

TEST (SynthVoiceTuning, AngleDeltaFollowsNoteAndPlaybackRate)
{
    struct Case { int note; double rate; double expectedDelta; };
    const Case cases[] = {
        { 69, 48000.0, 0.0575958653 },
        { 69, 44100.0, 0.0626893772 },
        { 60, 48000.0, 261.6255653 * 2.0 * pi / 48000.0 },
        { 60, 44100.0, 261.6255653 * 2.0 * pi / 44100.0 },
    };

    for (const auto& c : cases)
    {
        juce::Synthesiser synth;
        auto* voice = static_cast<ZelkSynthVoice*> (synth.addVoice (new ZelkSynthVoice()));
        synth.addSound (new ZelkSynthSound());
        synth.setCurrentPlaybackSampleRate (c.rate);

        synth.noteOn (1, c.note, 0.75f);
        EXPECT_NEAR (voice->getAngleDelta(), c.expectedDelta, 1e-9) << c.note << " at " << c.rate;
        EXPECT_EQ (voice->getCurrentAngle(), 0.0);
        EXPECT_EQ (voice->getLevel(), 0.75f);
        EXPECT_TRUE (voice->isVoiceActive());
    }
}

TEST_F (VoiceTest, RendersVelocityEnvelopeAndWaveformIntoEveryChannel)
{
    struct Case { int waveform; float velocity; };
    const Case cases[] = { { 0, 1.0f }, { 1, 1.0f }, { 2, 0.5f }, { 3, 0.25f } };

    for (const auto& c : cases)
    {
        voice->waveformIndex = c.waveform;
        synth.noteOn (1, 69, c.velocity);
        ReferenceVoice reference (rate, shortEnvelope, 69, c.velocity, c.waveform);

        // Starts part-way into the buffer and adds to what is there.
        const int start = 7, n = 500;
        const auto buffer = render (n, start, 5);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < start; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), sentinel);
            for (int i = 5; i > 0; --i)
                ASSERT_EQ (buffer.getSample (ch, buffer.getNumSamples() - i), sentinel);
        }

        for (int i = 0; i < n; ++i)
        {
            const float expected = sentinel + reference.next();
            ASSERT_EQ (buffer.getSample (0, start + i), expected) << "waveform " << c.waveform << " sample " << i;
            ASSERT_EQ (buffer.getSample (1, start + i), expected);
        }

        // The phase runs on past 2 pi; it is not wrapped.
        EXPECT_EQ (voice->getCurrentAngle(), reference.angle);
        EXPECT_GT (voice->getCurrentAngle(), 2.0 * pi);

        synth.noteOff (1, 69, 0.0f, false);
    }
}

TEST_F (VoiceTest, EnvelopeEndingInsideAStretchWritesThatSampleAndFreesTheVoice)
{
    // Natural end of a release, and a release ended by new settings (a
    // release time of 0 ends it at once: one silent sample).
    struct Case { const char* name; bool endBySettings; };
    const Case cases[] = { { "release runs out", false }, { "settings end the release", true } };

    for (const auto& c : cases)
    {
        voice->adsr.setParameters (shortEnvelope);
        voice->waveformIndex = 2;
        synth.noteOn (1, 69, 1.0f);
        ReferenceVoice reference (rate, shortEnvelope, 69, 1.0f, 2);

        render (200);
        for (int i = 0; i < 200; ++i)
            reference.next();

        synth.noteOff (1, 69, 0.0f, true);
        reference.adsr.noteOff();

        if (c.endBySettings)
        {
            const juce::ADSR::Parameters noRelease { 0.001f, 0.001f, 0.5f, 0.0f };
            voice->adsr.setParameters (noRelease);
            reference.adsr.setParameters (noRelease);
        }

        ASSERT_TRUE (voice->isVoiceActive());

        const int start = 3, n = 100;
        const auto buffer = render (n, start);

        int k = -1;
        for (int i = 0; i < n && k < 0; ++i)
        {
            const float expected = sentinel + reference.next();
            ASSERT_EQ (buffer.getSample (0, start + i), expected) << c.name << " sample " << i;
            if (! reference.adsr.isActive())
                k = i;
        }

        ASSERT_GE (k, 0) << c.name;
        if (c.endBySettings)
            EXPECT_EQ (k, 0);
        else
            EXPECT_NEAR (k, 48, 2);

        for (int i = k + 1; i < n; ++i)
            ASSERT_EQ (buffer.getSample (0, start + i), sentinel) << c.name << " sample " << i << " touched";

        EXPECT_FALSE (voice->isVoiceActive()) << c.name;
        EXPECT_EQ (voice->getAngleDelta(), 0.0);
        // Samples 0 to k moved the phase, nothing after.
        EXPECT_EQ (voice->getCurrentAngle(), reference.angle);
    }
}

// The processor gives every voice the envelope settings before every block,
// releasing voices included. A release still lasts its set time, falling
// from the level the note had at its note-off, whatever the sustain level; a
// new release time takes the envelope from where it is to 0 in that time.
TEST_F (VoiceTest, ReleaseLastsItsSetTimeWithTheSettingsGivenEveryBlock)
{
    // Released at sample 1024 of a 0.1 s decay, so well above the sustain level.
    struct Case { const char* name; float sustain; float release; int changeAfter; float newRelease; };
    const Case cases[] = {
        { "sustain 0", 0.0f, 0.05f, -1, 0.0f },
        { "sustain 0.001", 0.001f, 0.05f, -1, 0.0f },
        { "sustain 0.05", 0.05f, 0.05f, -1, 0.0f },
        { "sustain 0.5", 0.5f, 0.05f, -1, 0.0f },
        { "release shortened part-way", 0.05f, 0.2f, 1280, 0.02f },
        { "release lengthened part-way", 0.0f, 0.02f, 320, 0.1f },
    };

    constexpr int blockSize = 64, noteOffAt = 1024;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ADSR::Parameters settings { 0.001f, 0.1f, c.sustain, c.release };
        voice->waveformIndex = 2; // square: each sample's size is the envelope's value x 0.3

        // The envelope of each rendered sample, counted from the note-off.
        std::vector<float> released;
        float levelAtNoteOff = 0.0f;
        juce::AudioBuffer<float> block (1, blockSize);
        synth.noteOn (1, 69, 1.0f);

        for (int done = -noteOffAt; voice->isVoiceActive() && done < 20 * noteOffAt; done += blockSize)
        {
            if (done == 0)
                synth.noteOff (1, 69, 0.0f, true);
            if (done == c.changeAfter)
                settings.release = c.newRelease;

            voice->adsr.setParameters (settings);
            block.clear();
            voice->renderNextBlock (block, 0, blockSize);

            for (int i = 0; i < blockSize; ++i)
            {
                const float envelope = std::abs (block.getSample (0, i)) / ZelkSynthVoice::voiceOutputGain;
                if (done < 0)
                    levelAtNoteOff = envelope;
                else
                    released.push_back (envelope);
            }
        }

        EXPECT_GT (levelAtNoteOff, 0.75f);
        if (voice->isVoiceActive())
        {
            ADD_FAILURE() << "still sounding " << released.size() << " samples after the note-off";
            synth.noteOff (1, 69, 0.0f, false);
            continue;
        }

        // The voice frees itself on the sample where its envelope reaches 0.
        auto lastSample = (int) released.size() - 1;
        while (lastSample > 0 && released[(size_t) lastSample] == 0.0f)
            --lastSample;

        const bool changed = c.changeAfter >= 0;
        if (changed && (int) released.size() <= c.changeAfter)
        {
            ADD_FAILURE() << "ended " << lastSample + 1 << " samples after the note-off, before the change";
            continue;
        }

        const int fallFrom = changed ? c.changeAfter : 0;
        const float fallTime = changed ? c.newRelease : c.release;
        const float levelAtStart = changed ? released[(size_t) fallFrom - 1] : levelAtNoteOff;
        const double fallSamples = fallTime * rate;

        EXPECT_NEAR (lastSample + 1 - fallFrom, fallSamples, std::max (2.0, fallSamples * 5.0e-4));
        // A straight fall from that level: half of it is left half-way.
        const auto halfWay = (size_t) (fallFrom + fallSamples / 2);
        if (halfWay < released.size())
        {
            EXPECT_NEAR (released[halfWay], levelAtStart / 2, 0.01f);
        }
    }
}

TEST_F (VoiceTest, StopWithTailOffKeepsSoundingUntilTheEnvelopeEnds)
{
    synth.noteOn (1, 69, 1.0f);
    render (300);
    const double delta = voice->getAngleDelta();

    synth.noteOff (1, 69, 0.0f, true);
    EXPECT_TRUE (voice->isVoiceActive());
    EXPECT_EQ (voice->getAngleDelta(), delta);
    EXPECT_EQ (voice->getCurrentlyPlayingNote(), 69);

    const auto tail = render (20);
    EXPECT_NE (tail.getSample (0, 10), sentinel);
    EXPECT_TRUE (voice->isVoiceActive());

    render (100);
    EXPECT_FALSE (voice->isVoiceActive());
    EXPECT_EQ (voice->getAngleDelta(), 0.0);
}

TEST_F (VoiceTest, StopWithoutTailOffFreesAtOnceAndRendersNothing)
{
    synth.noteOn (1, 69, 1.0f);
    render (300);
    const double angle = voice->getCurrentAngle();

    synth.noteOff (1, 69, 0.0f, false);
    EXPECT_FALSE (voice->isVoiceActive());
    EXPECT_EQ (voice->getAngleDelta(), 0.0);
    EXPECT_FALSE (voice->adsr.isActive());

    const auto buffer = render (64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (0, i), sentinel);
    EXPECT_EQ (voice->getCurrentAngle(), angle);
}

TEST_F (VoiceTest, NoteStartingOnAReleasingVoiceRestartsPhaseEnvelopeAndVelocity)
{
    voice->waveformIndex = 1;
    synth.noteOn (1, 60, 1.0f);
    render (300);
    synth.noteOff (1, 60, 0.0f, true);
    render (10);
    ASSERT_TRUE (voice->adsr.isActive());

    voice->startNote (64, 0.5f, nullptr, 8192);
    EXPECT_EQ (voice->getCurrentAngle(), 0.0);
    EXPECT_EQ (voice->getLevel(), 0.5f);

    // The same samples as a voice that never played before.
    ReferenceVoice fresh (rate, shortEnvelope, 64, 0.5f, 1);
    const auto buffer = render (100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (buffer.getSample (0, i), sentinel + fresh.next()) << i;
}

TEST_F (VoiceTest, WaveformSwitchKeepsThePhaseRunning)
{
    voice->waveformIndex = 0;
    synth.noteOn (1, 69, 1.0f);
    ReferenceVoice reference (rate, shortEnvelope, 69, 1.0f, 0);

    render (150);
    for (int i = 0; i < 150; ++i)
        reference.next();

    voice->waveformIndex = 2;
    reference.waveform = 2;
    const double angleAtSwitch = voice->getCurrentAngle();
    EXPECT_EQ (angleAtSwitch, reference.angle);

    const auto buffer = render (150);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ (buffer.getSample (0, i), sentinel + reference.next()) << i;
}

TEST_F (VoiceTest, UnknownWaveformIsSilentButTheNoteStillEnds)
{
    for (int waveform : { 4, -1 })
    {
        voice->waveformIndex = waveform;
        synth.noteOn (1, 69, 1.0f);

        auto buffer = render (200);
        synth.noteOff (1, 69, 0.0f, true);
        buffer = render (200);

        EXPECT_FALSE (voice->isVoiceActive()) << waveform;
        EXPECT_GT (voice->getCurrentAngle(), 0.0);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ (buffer.getSample (0, i), sentinel) << waveform;
    }
}

TEST_F (VoiceTest, NothingMovesForAFreeVoiceOrAnEmptyStretch)
{
    // A free voice.
    const auto idle = render (32);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ (idle.getSample (0, i), sentinel);
    EXPECT_EQ (voice->getCurrentAngle(), 0.0);

    // A sounding voice with no samples to render.
    synth.noteOn (1, 69, 1.0f);
    render (10);
    const double angle = voice->getCurrentAngle();
    render (0);
    EXPECT_EQ (voice->getCurrentAngle(), angle);

    // No channels: nothing is written, but the note moves on.
    juce::AudioBuffer<float> noChannels (0, 64);
    voice->renderNextBlock (noChannels, 0, 64);
    EXPECT_NEAR (voice->getCurrentAngle(), angle + 64 * voice->getAngleDelta(), 1e-9);
}

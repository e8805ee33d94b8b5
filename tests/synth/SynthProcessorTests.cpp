/*
 * Drives the synth processor through its public block, prepare and parameter calls, and checks
 * what comes out: host-facing answers, bus layouts, the six parameters, the audio and MIDI of each
 * block, voice allocation, sample-rate handling and real-time behaviour. The fixture makes a fresh
 * processor for each test. Its process helpers hand processBlock a stereo buffer prefilled with a
 * nonzero value, so a block that skips clearing cannot pass as silent. Parameters are set by raw
 * value through the tree's own parameters, the same route a host's automation takes. Voices are
 * reached through the synthesiser and cast to the processor's voice type so their envelope,
 * waveform index and phase step can be read.
 */
#include "AllocationCounter.h"
#include "SynthProcessor.h"
#include "SynthVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace
{
// Used to build expected phase steps, which are 2π times frequency over rate, in radians per
// sample.
constexpr double pi = 3.141592653589793;

// Converts a raw value through the parameter's own range to 0..1 and sets it with host
// notification, so it travels the same path as automation.
void setRaw (ZelkSynthAudioProcessor& p, const char* id, float raw)
{
    // getParameter returns null for an unknown id; every caller here passes one of the six ids.
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

// Reads the atomic raw value the tree keeps for the id, in the parameter's own units, such as
// seconds for attack.
float getRaw (ZelkSynthAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// Builds channel-1 note-ons, all at the same sample position; a velocity of 1.0 is full scale.
juce::MidiBuffer notesOn (std::initializer_list<int> notes, int position = 0, float velocity = 1.0f)
{
    juce::MidiBuffer midi;
    for (int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), position);
    return midi;
}

juce::MidiBuffer notesOff (std::initializer_list<int> notes, int position = 0)
{
    juce::MidiBuffer midi;
    for (int note : notes)
        midi.addEvent (juce::MidiMessage::noteOff (1, note), position);
    return midi;
}

// Flattens a MIDI buffer into (sample position, raw bytes) pairs, so a test can compare a buffer
// before and after processBlock and catch any event that was added, removed, moved or altered.
std::vector<std::pair<int, std::vector<juce::uint8>>> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<std::pair<int, std::vector<juce::uint8>>> events;
    for (const auto meta : midi)
        events.emplace_back (meta.samplePosition, std::vector<juce::uint8> (meta.data, meta.data + meta.numBytes));
    return events;
}

class SynthProcessorTest : public ::testing::Test
{
protected:
    // Tests that loop over cases replace this processor themselves to start each case from a fresh
    // state.
    void SetUp() override { processor = std::make_unique<ZelkSynthAudioProcessor>(); }

    // The buffer comes in full of garbage: the block must clear it first.
    juce::AudioBuffer<float> process (juce::MidiBuffer& midi, int numSamples = 512)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 7.0f, numSamples);
        // The MIDI buffer is passed by reference, so callers can check afterwards that the block
        // left it as it was.
        processor->processBlock (buffer, midi);
        return buffer;
    }

    juce::AudioBuffer<float> process (int numSamples = 512)
    {
        juce::MidiBuffer none;
        return process (none, numSamples);
    }

    // Returns null for a voice that is not the processor's own type, such as a voice a test adds
    // itself.
    ZelkSynthVoice* voice (int i) const { return dynamic_cast<ZelkSynthVoice*> (processor->synth.getVoice (i)); }

    // Collects the notes of active voices in a multiset, so a note held by two voices counts twice
    // and would fail the comparisons.
    std::multiset<int> playingNotes() const
    {
        std::multiset<int> notes;
        for (int i = 0; i < processor->synth.getNumVoices(); ++i)
            if (auto* v = processor->synth.getVoice (i); v->isVoiceActive())
                notes.insert (v->getCurrentlyPlayingNote());
        return notes;
    }

    std::unique_ptr<ZelkSynthAudioProcessor> processor;
};

// Compares exactly with 0.0f, so any leftover of the prefilled 7.0 or any tiny tail makes the
// buffer count as sounding.
bool isSilent (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (b.getSample (ch, i) != 0.0f)
                return false;
    return true;
}
} // namespace

// Checks the host-facing answers of a fresh instance, its bus and voice setup, and the values the
// build hands the plug-in wrapper.
TEST_F (SynthProcessorTest, NewInstanceAnswers)
{
    auto& p = *processor;
    EXPECT_EQ (p.getName(), "Zelk Synth (Beta)");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (5), "");
    // Program calls are no-ops: with a single program, switching to 2 and renaming 0 leave program
    // 0 current and unnamed.
    p.setCurrentProgram (2);
    p.changeProgramName (0, "name");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");

    // There is no input bus, and one stereo output is enabled by default.
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());

    // Eight voices of the processor's own type, one sound, and note stealing turned on, which the
    // ninth-note test relies on.
    ASSERT_EQ (p.synth.getNumVoices(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NE (voice (i), nullptr);
    ASSERT_EQ (p.synth.getNumSounds(), 1);
    EXPECT_NE (dynamic_cast<ZelkSynthSound*> (p.synth.getSound (0).get()), nullptr);
    EXPECT_TRUE (p.synth.isNoteStealingEnabled());

    // What the build tells the plug-in wrapper.
    EXPECT_STREQ (JucePlugin_Name, "Zelk Synth (Beta)");
    EXPECT_STREQ (JucePlugin_Manufacturer, "Tabrel");
    EXPECT_STREQ (JucePlugin_VersionString, "0.1.1");
    EXPECT_EQ (JucePlugin_IsSynth, 1);
    EXPECT_EQ (JucePlugin_WantsMidiInput, 1);
    EXPECT_EQ (JucePlugin_ProducesMidiOutput, 0);
    EXPECT_STREQ (JucePlugin_Vst3Category, "Instrument|Synth");
}

TEST_F (SynthProcessorTest, CreatesAnEditorForItself)
{
    // The unique_ptr deletes the editor before the fixture's processor goes away.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, processor.get());
}

TEST_F (SynthProcessorTest, AcceptsOnlyAStereoMainOutput)
{
    using Set = juce::AudioChannelSet;
    struct Case { std::vector<Set> inputs, outputs; bool accepted; };
    // Input sets never change the answer; only the first output set decides. discreteChannels (2)
    // has two channels but is refused, so the check compares against the stereo set itself, not
    // the channel count.
    const Case cases[] = {
        { {}, { Set::stereo() }, true },
        { { Set::mono() }, { Set::stereo() }, true },
        { { Set::stereo() }, { Set::stereo() }, true },
        { {}, { Set::stereo(), Set::mono() }, true }, // only the main output counts
        { {}, { Set::mono() }, false },
        { {}, { Set::disabled() }, false },
        { {}, {}, false },
        { {}, { Set::createLCR() }, false },
        { {}, { Set::quadraphonic() }, false },
        { {}, { Set::discreteChannels (2) }, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : c.inputs)
            layout.inputBuses.add (s);
        for (const auto& s : c.outputs)
            layout.outputBuses.add (s);
        // The streamed text names the main output set and the input count, so a failing case can
        // be told apart from the others.
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.accepted)
            << layout.getMainOutputChannelSet().getDescription() << " with " << c.inputs.size() << " inputs";
    }
}

TEST_F (SynthProcessorTest, ParametersInOrderWithRangesDefaultsAndTexts)
{
    struct Case
    {
        const char* id; const char* name;
        float defaultRaw; float defaultNormalised; const char* defaultText;
        float rawAt0, rawAtHalf, rawAt1;
    };
    // Rows follow the processor's parameter order. The midpoints show which ranges are skewed:
    // attack spans 0.001..2 s, yet its middle is 0.354 s rather than about 1 s, so half of the
    // travel covers short times. Waveform's middle is 1.5 on a 0..3 choice, which lands on step 2.
    const Case cases[] = {
        { "waveform", "Waveform", 0.0f, 0.0f, "Sine", 0.0f, 2.0f, 3.0f },
        { "attack", "Attack (s)", 0.01f, 0.1152f, "0.010", 0.001f, 0.354f, 2.0f },
        { "decay", "Decay (s)", 0.1f, 0.3006f, "0.100", 0.001f, 0.354f, 2.0f },
        { "sustain", "Sustain", 0.8f, 0.8f, "0.8000000", 0.0f, 0.5f, 1.0f },
        { "release", "Release (s)", 0.2f, 0.3379f, "0.200", 0.001f, 0.531f, 3.0f },
        { "masterVolume", "Master Volume", 0.8f, 0.8f, "0.8000000", 0.0f, 0.5f, 1.0f },
    };

    const auto& params = processor->getParameters();
    // There are exactly six parameters, and the indexed loop below assumes the table follows their
    // order.
    ASSERT_EQ (params.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        const auto& c = cases[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), c.id);
        EXPECT_EQ (param->getName (100), c.name);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FLOAT_EQ (getRaw (*processor, c.id), c.defaultRaw) << c.id;
        // The 1e-4 tolerance is needed because the table holds the normalised defaults of skewed
        // ranges to four places.
        EXPECT_NEAR (param->getValue(), c.defaultNormalised, 1e-4) << c.id;
        EXPECT_NEAR (param->getDefaultValue(), c.defaultNormalised, 1e-4) << c.id;
        // Texts differ by kind: the time parameters show three decimals, and the linear 0..1
        // parameters show the full float.
        EXPECT_EQ (param->getCurrentValueAsText(), c.defaultText) << c.id;
        EXPECT_NEAR (param->convertFrom0to1 (0.0f), c.rawAt0, 1e-6) << c.id;
        EXPECT_NEAR (param->convertFrom0to1 (0.5f), c.rawAtHalf, 1e-6) << c.id;
        EXPECT_NEAR (param->convertFrom0to1 (1.0f), c.rawAt1, 1e-6) << c.id;
    }

    // Choice steps in normalised terms: with four choices 0..3, a value of 1/3 lands on index 1
    // and 1.0 lands on index 3.
    auto* waveform = processor->apvts.getParameter ("waveform");
    waveform->setValueNotifyingHost (1.0f / 3.0f);
    EXPECT_EQ (getRaw (*processor, "waveform"), 1.0f);
    EXPECT_EQ (waveform->getCurrentValueAsText(), "Saw");
    waveform->setValueNotifyingHost (1.0f);
    EXPECT_EQ (getRaw (*processor, "waveform"), 3.0f);
    EXPECT_EQ (waveform->getCurrentValueAsText(), "Triangle");
}

// Non-note MIDI makes no sound, and the block leaves the buffer's events as they came, both with
// notes and without.
TEST_F (SynthProcessorTest, SilentWithoutNotesAndMidiComesBackUnchanged)
{
    processor->prepareToPlay (48000.0, 512);
    setRaw (*processor, "masterVolume", 1.0f);

    juce::MidiBuffer midi;
    // A volume controller on channel 1, and a note-off on channel 2 for a note that never started.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 3);
    midi.addEvent (juce::MidiMessage::noteOff (2, 50), 10);
    const auto before = eventsOf (midi);
    EXPECT_TRUE (isSilent (process (midi)));
    EXPECT_EQ (eventsOf (midi), before);

    // Notes start at position 100 and one is released at 400 in the same block; the output must
    // sound and the events must remain.
    auto notes = notesOn ({ 60, 67 }, 100);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60), 400);
    const auto noteEvents = eventsOf (notes);
    EXPECT_FALSE (isSilent (process (notes)));
    EXPECT_EQ (eventsOf (notes), noteEvents);
}

TEST_F (SynthProcessorTest, NoteStartingInABlockUsesThatBlocksSettings)
{
    processor->prepareToPlay (48000.0, 512);
    setRaw (*processor, "waveform", 2.0f); // square: +1 through the first half cycle
    setRaw (*processor, "attack", 2.0f);
    setRaw (*processor, "masterVolume", 1.0f);

    // The note starts at position 0, so the envelope starts on the first sample of the 64-sample
    // block.
    auto midi = notesOn ({ 69 }, 0);
    const auto out = process (midi, 64);

    // A 2 s attack from the first sample on: the envelope climbs 1/96000 a sample.
    for (int i = 0; i < 64; ++i)
    {
        // The square is +1 at the start of its cycle, so each sample is 0.3 times the envelope
        // after i+1 steps: i = 0 gives 0.3/96000, about 3.1e-6, and i = 63 gives 0.3·64/96000 =
        // 2.0e-4. A note started with the default 0.01 s attack (480 samples) would climb 200
        // times faster.
        const double expected = 0.3 * (i + 1) / 96000.0;
        ASSERT_NEAR (std::abs (out.getSample (0, i)), expected, expected * 1e-3) << i;
        // Both channels carry identical samples.
        ASSERT_EQ (out.getSample (1, i), out.getSample (0, i));
    }
}

TEST_F (SynthProcessorTest, VoicesGetSettingsBeforeRenderingAndVolumeIsReadAfter)
{
    // A voice of another kind, rendered along with ours: it sees what our
    // voices hold while the block renders, then turns the volume down.
    struct ProbeVoice : juce::SynthesiserVoice
    {
        ProbeVoice (ZelkSynthAudioProcessor& p, ZelkSynthVoice& v) : processor (p), watched (v) {}
        // It accepts no sound, so it never takes a note, yet the synthesiser still calls its
        // render method on every block.
        bool canPlaySound (juce::SynthesiserSound*) override { return false; }
        void startNote (int, float, juce::SynthesiserSound*, int) override {}
        void stopNote (float, bool) override {}
        void pitchWheelMoved (int) override {}
        void controllerMoved (int, int) override {}
        void renderNextBlock (juce::AudioBuffer<float>&, int, int) override
        {
            // Read during rendering, these values show what the watched voice held at that moment.
            waveformSeen = watched.waveformIndex;
            attackSeen = watched.adsr.getParameters().attack;
            // The volume is changed mid-block, after the processor's voices have been handed their
            // settings; the comparison below shows when the processor reads the volume.
            setRaw (processor, "masterVolume", 0.25f);
        }
        using juce::SynthesiserVoice::renderNextBlock;

        ZelkSynthAudioProcessor& processor;
        ZelkSynthVoice& watched;
        int waveformSeen = -1;
        float attackSeen = -1.0f;
    };

    // The synthesiser takes ownership of the added voice, so the raw pointer stays valid for as
    // long as the processor lives.
    auto* probe = new ProbeVoice (*processor, *voice (0));
    processor->synth.addVoice (probe);

    // A second processor with the same settings, but with volume 0.25 from the start, produces the
    // expected output.
    ZelkSynthAudioProcessor twin;
    for (auto* p : { processor.get(), &twin })
    {
        p->prepareToPlay (48000.0, 512);
        setRaw (*p, "waveform", 3.0f);
        setRaw (*p, "attack", 0.5f);
    }
    setRaw (*processor, "masterVolume", 1.0f);
    setRaw (twin, "masterVolume", 0.25f);

    auto midi = notesOn ({ 62 }, 17);
    // A copy for the twin, so both processors see the same events.
    auto twinMidi = midi;
    const auto out = process (midi);

    // Waveform 3 and attack 0.5 s reached the watched voice before the render pass reached the
    // probe.
    EXPECT_EQ (probe->waveformSeen, 3);
    EXPECT_FLOAT_EQ (probe->attackSeen, 0.5f);

    // The whole block is scaled by the volume as it stood after rendering.
    juce::AudioBuffer<float> expected (2, 512);
    // The twin's buffer starts cleared while the processor's starts at 7.0, so a match also shows
    // that the block clears its buffer.
    expected.clear();
    twin.processBlock (expected, twinMidi);
    ASSERT_FALSE (isSilent (expected));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << ch << ":" << i;
}

// After the note-off, note 64 is releasing over 3 s while 60 is held; the new settings must reach
// both voices and the six idle ones too.
TEST_F (SynthProcessorTest, SettingsReachEveryVoiceReleasingOnesIncluded)
{
    processor->prepareToPlay (48000.0, 512);
    setRaw (*processor, "release", 3.0f);
    auto on = notesOn ({ 60, 64 });
    process (on);
    auto off = notesOff ({ 64 });
    process (off);

    setRaw (*processor, "waveform", 1.0f);
    setRaw (*processor, "attack", 0.5f);
    setRaw (*processor, "decay", 0.25f);
    setRaw (*processor, "sustain", 0.6f);
    setRaw (*processor, "release", 1.5f);
    process (128);

    // Both notes still play after 128 samples, so the settings reached a releasing voice, not only
    // held or idle ones.
    EXPECT_EQ (playingNotes(), (std::multiset<int> { 60, 64 }));
    for (int i = 0; i < 8; ++i)
    {
        const auto params = voice (i)->adsr.getParameters();
        EXPECT_EQ (voice (i)->waveformIndex, 1) << i;
        EXPECT_FLOAT_EQ (params.attack, 0.5f);
        EXPECT_FLOAT_EQ (params.decay, 0.25f);
        EXPECT_FLOAT_EQ (params.sustain, 0.6f);
        EXPECT_FLOAT_EQ (params.release, 1.5f);
    }
}

// A block of zero samples still hands settings to the voices, starts the note, and leaves the MIDI
// as it came.
TEST_F (SynthProcessorTest, ZeroSampleBlockStillDeliversSettingsAndMidi)
{
    processor->prepareToPlay (48000.0, 512);
    setRaw (*processor, "waveform", 2.0f);

    auto midi = notesOn ({ 60 });
    const auto events = eventsOf (midi);
    // Two channels of zero length.
    juce::AudioBuffer<float> empty (2, 0);
    processor->processBlock (empty, midi);

    EXPECT_EQ (eventsOf (midi), events);
    EXPECT_EQ (playingNotes(), (std::multiset<int> { 60 }));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (voice (i)->waveformIndex, 2);
}

TEST_F (SynthProcessorTest, ZeroVolumeIsSilentWhileNotesRunTheirCourse)
{
    processor->prepareToPlay (48000.0, 512);
    setRaw (*processor, "masterVolume", 0.0f);
    // A 0.01 s release is 480 samples at 48 kHz, so four blocks of 512 after the note-off outlast
    // it.
    setRaw (*processor, "release", 0.01f);

    auto on = notesOn ({ 69 });
    EXPECT_TRUE (isSilent (process (on)));
    // The output is silent, yet the voice is active: volume scales the output but does not affect
    // note handling.
    EXPECT_EQ (playingNotes().size(), 1u);

    auto off = notesOff ({ 69 });
    for (int block = 0; block < 4; ++block)
        EXPECT_TRUE (isSilent (block == 0 ? process (off) : process()));
    EXPECT_TRUE (playingNotes().empty());
}

TEST_F (SynthProcessorTest, EightVoicesAndANinthNoteStealsOne)
{
    processor->prepareToPlay (48000.0, 512);

    auto eight = notesOn ({ 60, 61, 62, 63, 64, 65, 66, 67 });
    process (eight);
    EXPECT_EQ (playingNotes().size(), 8u);

    auto ninth = notesOn ({ 72 });
    process (ninth);
    const auto notes = playingNotes();
    EXPECT_EQ (notes.size(), 8u);
    // The new note takes a voice; which old note lost its voice is left open.
    EXPECT_EQ (notes.count (72), 1u);
}

TEST_F (SynthProcessorTest, PrepareAtTheSameRateKeepsNotesAnotherRateCutsThem)
{
    processor->prepareToPlay (48000.0, 512);
    auto on = notesOn ({ 60, 69 });
    process (on);

    // Same rate with a new block size: the held notes keep playing.
    processor->prepareToPlay (48000.0, 1024);
    EXPECT_EQ (playingNotes(), (std::multiset<int> { 60, 69 }));
    EXPECT_FALSE (isSilent (process()));

    // A different rate stops every voice at once, so the next block is silent.
    processor->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (playingNotes().empty());
    EXPECT_TRUE (isSilent (process()));

    auto again = notesOn ({ 69 });
    process (again);
    bool found = false;
    for (int i = 0; i < 8; ++i)
        if (voice (i)->isVoiceActive())
        {
            // Note 69 is 440 Hz, so its step is 2π·440/44100, about 0.0627 radians per sample,
            // computed with the new rate.
            EXPECT_NEAR (voice (i)->getAngleDelta(), 2.0 * pi * 440.0 / 44100.0, 1e-12);
            found = true;
        }
    EXPECT_TRUE (found);
}

// Calls releaseResources mid-note; the next block must match a twin processor that never released.
TEST_F (SynthProcessorTest, ReleaseResourcesChangesNothingAudible)
{
    ZelkSynthAudioProcessor twin;
    auto* other = &twin;
    for (auto* p : { processor.get(), other })
        p->prepareToPlay (48000.0, 512);

    auto midiA = notesOn ({ 64 }), midiB = notesOn ({ 64 });
    process (midiA);
    juce::AudioBuffer<float> reference (2, 512);
    twin.processBlock (reference, midiB);

    processor->releaseResources();
    const auto out = process();
    juce::MidiBuffer none;
    // The twin's second block reuses the reference buffer, so reference then holds that second
    // block.
    twin.processBlock (reference, none);

    ASSERT_FALSE (isSilent (out));
    // Only channel 0 is compared.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (out.getSample (0, i), reference.getSample (0, i)) << i;
}

// Whatever rate a host passes, every sample stays finite and every note ends.
// A rate the voices cannot play at is refused: the synth keeps its last good
// rate, and without one stays silent. The longest release (3 s) is the
// hardest case for the envelope at high rates.
TEST_F (SynthProcessorTest, RatesTheVoicesCannotPlayAtAreRefused)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* name; std::optional<double> rate; bool accepted; };
    // Each rate is tried on a fresh processor and, unless the case is never prepared, again after
    // a good rate with a held note. The accepted bounds are 1.0 and 4.0e6.
    const Case cases[] = {
        { "never prepared", std::nullopt, false },
        { "zero", 0.0, false },
        { "negative", -1.0, false },
        { "NaN", std::numeric_limits<double>::quiet_NaN(), false },
        { "+inf", inf, false },
        { "-inf", -inf, false },
        { "denormal", std::numeric_limits<double>::denorm_min(), false },
        { "tiny: the phase overflows", 1.0e-300, false },
        { "high: envelope steps vanish in its float", 1.0e7, false },
        { "huge", 1.0e308, false },
        { "lowest accepted", 1.0, true },
        { "highest accepted", 4.0e6, true },
    };

    constexpr double goodRate = 48000.0;
    constexpr int blockSize = 4096;

    for (const auto& c : cases)
    {
        for (bool afterGoodRate : { false, true })
        {
            // With no rate there is nothing to try after a good one.
            if (! c.rate && afterGoodRate)
                continue;

            SCOPED_TRACE (juce::String (c.name) + (afterGoodRate ? ", after a good rate" : ""));
            // A fresh processor for each run, so no earlier run's rate carries over.
            processor = std::make_unique<ZelkSynthAudioProcessor>();
            // A 3 s release, the longest, so the envelope takes the most steps at high rates.
            setRaw (*processor, "release", 3.0f);
            setRaw (*processor, "masterVolume", 1.0f);

            if (afterGoodRate)
            {
                processor->prepareToPlay (goodRate, blockSize);
                auto held = notesOn ({ 60 });
                process (held, blockSize);
            }

            if (c.rate)
                processor->prepareToPlay (*c.rate, blockSize);

            // A refused rate leaves a sounding note alone; a new good one cuts it.
            if (afterGoodRate)
            {
                // An accepted rate cuts the held note 60; a refused one leaves it playing.
                EXPECT_EQ (playingNotes(), (c.accepted ? std::multiset<int> {} : std::multiset<int> { 60 }));
            }

            // What the synth should play at: this rate if accepted, else the last good one, if any.
            const auto rate = c.accepted ? c.rate : afterGoodRate ? std::optional<double> (goodRate) : std::nullopt;
            // Notes are held for at least two blocks and at least 0.15 s, enough for the default
            // 0.01 s attack and 0.1 s decay. At 48000, 0.15 s is 7200 samples, so 8192 wins; at
            // 4e6 it is 600000.
            const int heldSamples = std::max (2 * blockSize, rate ? (int) (0.15 * *rate) : 0);
            // The release loop may run up to 4 s of samples, beyond the 3 s release: at 48000 that
            // is 192000 samples, about 47 blocks of 4096. It stops early once no note plays.
            const double releaseSamples = rate ? 4.0 * *rate : 0.0;

            bool finite = true, silent = true;
            // Plays one block, checks that the MIDI came back unchanged, and folds its samples
            // into the finite and silent flags for the whole run.
            const auto play = [&] (juce::MidiBuffer& midi)
            {
                const auto events = eventsOf (midi);
                const auto out = process (midi, blockSize);
                EXPECT_EQ (eventsOf (midi), events);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        finite = finite && std::isfinite (out.getSample (ch, i));
                        silent = silent && out.getSample (ch, i) == 0.0f;
                    }
            };

            // Notes 0 and 127 are the two ends of the MIDI range.
            auto on = notesOn ({ 0, 69, 127 });
            play (on);

            int tuned = 0;
            for (int i = 0; i < 8; ++i)
                if (voice (i)->isVoiceActive() && voice (i)->getCurrentlyPlayingNote() == 69)
                {
                    // Only note 69 is checked: its step is 2π·440/rate, about 0.0576 at 48000.
                    EXPECT_DOUBLE_EQ (voice (i)->getAngleDelta(), rate ? 2.0 * pi * 440.0 / *rate : 0.0);
                    ++tuned;
                }
            // Exactly one voice plays 69 when a rate is in force, and none when the synth has no
            // rate.
            EXPECT_EQ (tuned, rate ? 1 : 0);

            juce::MidiBuffer none;
            for (int done = blockSize; done < heldSamples; done += blockSize)
                play (none);

            // The note-off includes 60, the note held from before the new rate, in case it still
            // sounds.
            auto off = notesOff ({ 0, 60, 69, 127 });
            play (off);
            for (double done = blockSize; done < releaseSamples && ! playingNotes().empty(); done += blockSize)
                play (none);

            EXPECT_TRUE (finite);
            // Sound is expected exactly when a rate is in force.
            EXPECT_EQ (silent, ! rate.has_value());
            // Every note, including the held 60, must have ended within the release budget.
            EXPECT_TRUE (playingNotes().empty());
        }
    }
}

// Attack and release times hold at every playback rate, not only at 44.1 kHz.
TEST_F (SynthProcessorTest, EnvelopeTimesFollowThePlaybackRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        processor = std::make_unique<ZelkSynthAudioProcessor>();
        processor->prepareToPlay (rate, 512);
        setRaw (*processor, "waveform", 2.0f); // square: never 0 while the envelope is open
        setRaw (*processor, "attack", 0.05f);
        setRaw (*processor, "sustain", 1.0f);
        setRaw (*processor, "release", 0.2f);
        setRaw (*processor, "masterVolume", 1.0f);

        std::vector<float> held;
        auto on = notesOn ({ 57 });
        // Gathers at least 0.1 s of channel 0, starting with the note-on block: 4410 samples at
        // 44100, so 9 blocks.
        for (int block = 0; held.size() < (size_t) (0.1 * rate); ++block)
        {
            const auto out = block == 0 ? process (on) : process();
            held.insert (held.end(), out.getReadPointer (0), out.getReadPointer (0) + 512);
        }

        int attackSamples = -1;
        // With sustain at 1.0, the square reads exactly 0.3 once the envelope is full, so the
        // first such sample ends the attack; at 48000 it should fall near sample 2400.
        for (size_t i = 0; i < held.size() && attackSamples < 0; ++i)
            if (std::abs (held[i]) == 0.3f)
                attackSamples = (int) i + 1;
        // The envelope sums its float steps, which drifts by a few samples over tens of thousands.
        const auto tolerance = [] (double samples) { return std::max (2.0, samples * 5.0e-4); };
        // At 48000 the tolerance would be 2400·5e-4 = 1.2 samples, so the 2-sample floor applies.
        EXPECT_NEAR (attackSamples, 0.05 * rate, tolerance (0.05 * rate)) << rate;

        std::vector<float> tail;
        auto off = notesOff ({ 57 });
        // Collects blocks from the note-off until the voice ends, for at most 200 blocks (102400
        // samples).
        for (int block = 0; ! playingNotes().empty() && block < 200; ++block)
        {
            const auto out = block == 0 ? process (off) : process();
            tail.insert (tail.end(), out.getReadPointer (0), out.getReadPointer (0) + 512);
        }

        ASSERT_TRUE (playingNotes().empty()) << rate;
        int lastSounding = -1;
        for (size_t i = 0; i < tail.size(); ++i)
            if (tail[i] != 0.0f)
                lastSounding = (int) i;
        // The last nonzero sample marks the end of the release: 0.2 s at 48000 is 9600 samples,
        // within ±4.8.
        EXPECT_NEAR (lastSounding + 1, 0.2 * rate, tolerance (0.2 * rate)) << rate;
    }
}

// With notes starting, stealing, sustaining and releasing: no allocation in
// the block path, and nothing but finite, normal numbers (or zero) out of it.
TEST_F (SynthProcessorTest, BlockPathIsRealTimeSafeAndNumericallyClean)
{
    // Runs every waveform index 0..3, each on a fresh processor.
    for (int waveform = 0; waveform < 4; ++waveform)
    {
        processor = std::make_unique<ZelkSynthAudioProcessor>();
        processor->prepareToPlay (48000.0, 512);
        setRaw (*processor, "waveform", (float) waveform);
        setRaw (*processor, "attack", 0.001f);
        setRaw (*processor, "release", 0.03f);
        setRaw (*processor, "masterVolume", 1.0f);

        constexpr int numBlocks = 12;
        // Twelve blocks of MIDI. Nine notes (40..80 in steps of 5) start in block 0 at positions
        // 0, 37, …, 296 with velocities 0.2 to 1.0, and all stop in block 3 at 3, 53, …, 403. Note
        // 100 starts at 500 in block 4 and stops at 0 in block 5. The 0.03 s release is 1440
        // samples, so the six remaining blocks (3072 samples) let every voice end.
        std::vector<juce::MidiBuffer> midi (numBlocks);
        for (int note = 0; note < 9; ++note) // nine notes: one steals a voice
            midi[0].addEvent (juce::MidiMessage::noteOn (1, 40 + 5 * note, 0.2f + 0.1f * (float) note), 37 * note);
        for (int note = 0; note < 9; ++note)
            midi[3].addEvent (juce::MidiMessage::noteOff (1, 40 + 5 * note), 50 * note + 3);
        midi[4].addEvent (juce::MidiMessage::noteOn (1, 100, 1.0f), 500);
        midi[5].addEvent (juce::MidiMessage::noteOff (1, 100), 0);

        // One buffer is reused across blocks, as a host would do.
        juce::AudioBuffer<float> buffer (2, 512);
        float loudest = 0.0f;

        for (int block = 0; block < numBlocks; ++block)
        {
            std::size_t allocations = 0;
            {
                // Only processBlock runs inside this scope, so the count covers that call alone,
                // and the assertion runs after the counter is gone.
                const ScopedAllocationCounter counter;
                processor->processBlock (buffer, midi[(size_t) block]);
                allocations = counter.count();
            }
            EXPECT_EQ (allocations, 0u) << "waveform " << waveform << " block " << block;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const float x = buffer.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (x)) << waveform << " block " << block;
                    // Subnormals fail here: only exact zero or normal floats pass.
                    ASSERT_TRUE (x == 0.0f || std::fpclassify (x) == FP_NORMAL) << waveform << " block " << block << ": " << x;
                    loudest = std::max (loudest, std::abs (x));
                }
        }

        // The output must rise above 0.1 at some point, so a path that outputs nothing cannot
        // pass.
        EXPECT_GT (loudest, 0.1f) << waveform;
        EXPECT_TRUE (playingNotes().empty()) << waveform;
    }
}

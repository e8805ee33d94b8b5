// "Zelk Synth (Beta)" as a DAW sees it: loaded from its built VST3 bundle
// through JUCE's own VST3 hosting, played from MIDI, its audio measured.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
class SynthHost : public host::BundleTest
{
protected:
    SynthHost() : BundleTest (ZELK_SYNTH_BUNDLE) {}
};

// Index of the first and of the last sample that is not zero; -1 if none.
int firstSound (const float* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        if (samples[i] != 0.0f)
            return i;
    return -1;
}

int lastSound (const float* samples, int numSamples)
{
    for (int i = numSamples - 1; i >= 0; --i)
        if (samples[i] != 0.0f)
            return i;
    return -1;
}
} // namespace

TEST_F (SynthHost, ScanReadsNameVendorVersionAndInstrumentCategory)
{
    const auto found = host::scanBundle (ZELK_SYNTH_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    const auto& description = *found[0];

    EXPECT_EQ (description.name, "Zelk Synth (Beta)");
    EXPECT_EQ (description.manufacturerName, "Tabrel");
    EXPECT_EQ (description.version, "0.1.1");
    EXPECT_EQ (description.category, "Instrument|Synth");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Zelk Synth (Beta)");
}

TEST_F (SynthHost, OneStereoOutputAndMidiInputOnly)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    plugin->releaseResources();

    for (const auto& [set, accepted] : { std::pair { juce::AudioChannelSet::stereo(), true },
                                         std::pair { juce::AudioChannelSet::mono(), false } })
    {
        SCOPED_TRACE (set.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), accepted);
    }
}

TEST_F (SynthHost, HostListsTheSixParametersThenBypassThenTheFrameworksMidiControllers)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    juce::StringArray expected { "Waveform", "Attack (s)", "Decay (s)", "Sustain", "Release (s)", "Master Volume", "Bypass" };

    for (int channel = 0; channel < 16; ++channel)
        for (int controller = 0; controller < 130; ++controller)
            expected.add ("MIDI CC " + juce::String (channel) + "|" + juce::String (controller));

    const auto names = host::parameterNames (*plugin);
    ASSERT_EQ (names.size(), 7 + 16 * 130);
    EXPECT_EQ (names, expected);

    const auto& parameters = plugin->getParameters();
    EXPECT_EQ (plugin->getBypassParameter(), parameters[6]);

    // Normalised defaults as the host sees them; only our seven can be automated.
    const float defaults[] = { 0.0f, 0.1152f, 0.3006f, 0.8f, 0.3379f, 0.8f, 0.0f };

    for (int i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (parameters[i]->isAutomatable(), i < 7);

        if (i < 7)
        {
            EXPECT_NEAR (parameters[i]->getValue(), defaults[i], 1.0e-4f);
        }
    }
}

// Note 69 at full velocity, held for a second: a 440 Hz sine at the sustain
// level 0.3 x velocity 1.0 x sustain 0.8 x master 0.8, the same on both
// channels, from the note-on's sample on; after the note-off it fades out
// and is silent within the release time of 0.2 s.
TEST_F (SynthHost, NoteSixtyNinePlaysA440HzToneAtTheExpectedLevelAndReleasesToSilence)
{
    const struct { double sampleRate; int blockSize; int noteOnAt; } cases[] = {
        { 44100.0,  512,  100 },
        { 48000.0,  480, 1000 },
        { 48000.0, 1024,    0 },
    };

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize);
        SCOPED_TRACE (label);

        auto plugin = load (c.sampleRate, c.blockSize);
        ASSERT_NE (plugin, nullptr);

        const int rate = (int) c.sampleRate;
        const int noteOffAt = c.noteOnAt + rate;
        const int releaseSamples = (int) std::ceil (0.2 * c.sampleRate);
        const int total = noteOffAt + rate / 2;

        const std::vector<host::TimedMidi> notes {
            { c.noteOnAt, juce::MidiMessage::noteOn (1, 69, 1.0f) },
            { noteOffAt, juce::MidiMessage::noteOff (1, 69) },
        };

        const auto run = host::runInBlocks (*plugin, nullptr, notes, total, c.blockSize);
        ASSERT_EQ (run.output.getNumChannels(), 2);
        const float* left = run.output.getReadPointer (0);
        const float* right = run.output.getReadPointer (1);

        EXPECT_EQ (std::memcmp (left, right, sizeof (float) * (size_t) total), 0) << "channels differ";
        EXPECT_TRUE (run.midi.empty());

        // The sine starts at phase 0 on the note-on's sample, so sound begins one later.
        EXPECT_EQ (firstSound (left, total), c.noteOnAt + 1);

        // Sustain: from 0.3 s after the note-on (attack 0.01 s and decay 0.1 s are over).
        const int sustainStart = c.noteOnAt + (int) (0.3 * c.sampleRate);
        const int sustainLength = noteOffAt - sustainStart;
        const double frequency = host::measureFrequency (left + sustainStart, sustainLength, c.sampleRate);
        const double amplitude = host::rms (left + sustainStart, sustainLength) * std::sqrt (2.0);

        EXPECT_NEAR (frequency, 440.0, 1.0);
        EXPECT_NEAR (amplitude, 0.3 * 1.0 * 0.8 * 0.8, 0.192 * 0.005);
        testing::Test::RecordProperty (("sustain " + label).toStdString(),
                                       (juce::String (frequency, 4) + " Hz " + juce::String (amplitude, 5)).toStdString());

        // Release: still audible three quarters of the way through, silent at its end.
        const int cycles = (int) std::round (2.0 * c.sampleRate / 440.0);
        const double lateInRelease = host::rms (left + noteOffAt + releaseSamples * 3 / 4, cycles) * std::sqrt (2.0);
        EXPECT_GT (lateInRelease, 0.1 * amplitude);
        EXPECT_LT (lateInRelease, 0.5 * amplitude);

        const int last = lastSound (left, total);
        EXPECT_GT (last, noteOffAt);
        EXPECT_LE (last, noteOffAt + releaseSamples);
        testing::Test::RecordProperty (("release samples " + label).toStdString(), last - noteOffAt);
    }
}

// A host that prepares the plug-in with a rate of 0 or NaN: JUCE's hosting
// hands it to setupProcessing and the wrapper's setActive passes it on to the
// processor. Whatever the host then plays must come out finite: silence when
// the plug-in never had a good rate, the old tuning when it had one.
TEST_F (SynthHost, UnplayableRateFromTheHostNeverGivesInfinitiesOrNaNs)
{
    const struct { double rate; bool afterAGoodRate; } cases[] = {
        { 0.0, false },
        { std::numeric_limits<double>::quiet_NaN(), false },
        { 0.0, true },
        { std::numeric_limits<double>::quiet_NaN(), true },
    };

    const double goodRate = 48000.0;
    const int blockSize = 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.afterAGoodRate ? " after 48000 Hz" : ""));

        auto plugin = c.afterAGoodRate ? load (goodRate, blockSize) : load (c.rate, blockSize);
        ASSERT_NE (plugin, nullptr);

        if (c.afterAGoodRate)
            plugin->prepareToPlay (c.rate, blockSize);

        const int total = (int) goodRate;
        const auto run = host::runInBlocks (*plugin, nullptr,
                                            { { 0, juce::MidiMessage::noteOn (1, 69, 1.0f) },
                                              { total / 2, juce::MidiMessage::noteOff (1, 69) } },
                                            total, blockSize);

        int nonFinite = 0;
        for (int ch = 0; ch < run.output.getNumChannels(); ++ch)
            for (int i = 0; i < total; ++i)
                nonFinite += std::isfinite (run.output.getSample (ch, i)) ? 0 : 1;
        EXPECT_EQ (nonFinite, 0);

        const float* left = run.output.getReadPointer (0);
        if (c.afterAGoodRate)
            EXPECT_NEAR (host::measureFrequency (left + total / 4, total / 4, goodRate), 440.0, 1.0);
        else
            EXPECT_EQ (firstSound (left, total), -1);
    }
}

// The state goes out through the host and into a new instance, which then
// plays by it: a square wave, whose RMS is its amplitude, at the restored
// sustain and master volume.
TEST_F (SynthHost, StateSavedThroughTheHostRestoresEveryParameterInANewInstance)
{
    const double sampleRate = 44100.0;
    const int blockSize = 512;

    auto original = load (sampleRate, blockSize);
    ASSERT_NE (original, nullptr);

    const std::vector<host::ParameterSetting> settings {
        { "Waveform",      2.0f / 3.0f },   // Square
        { "Attack (s)",    0.2f },
        { "Decay (s)",     0.35f },
        { "Sustain",       0.6f },
        { "Release (s)",   0.45f },
        { "Master Volume", 0.5f },
    };

    ASSERT_NO_FATAL_FAILURE (setParameters (*original, settings, blockSize));

    juce::StringArray texts;
    for (const auto& s : settings)
        texts.add (host::findParameter (*original, s.name)->getCurrentValueAsText());

    std::unique_ptr<juce::AudioPluginInstance> restored;
    ASSERT_NO_FATAL_FAILURE (restoreInNewInstance (original, restored, sampleRate, blockSize));

    for (size_t i = 0; i < std::size (settings); ++i)
    {
        SCOPED_TRACE (settings[i].name);
        auto* parameter = host::findParameter (*restored, settings[i].name);
        ASSERT_NE (parameter, nullptr);
        // The times sit on a 1 ms grid, so their normalised values may move a little.
        EXPECT_NEAR (parameter->getValue(), settings[i].normalised, 2.0e-3f);
        EXPECT_EQ (parameter->getCurrentValueAsText(), texts[(int) i]);
    }

    EXPECT_EQ (texts[0], "Square");

    const int total = (int) sampleRate * 2;
    const auto run = host::runInBlocks (*restored, nullptr, { { 0, juce::MidiMessage::noteOn (1, 69, 1.0f) } },
                                        total, blockSize);
    const int sustainStart = (int) sampleRate;
    EXPECT_NEAR (host::rms (run.output.getReadPointer (0) + sustainStart, total - sustainStart), 0.3 * 0.6 * 0.5, 0.09 * 0.005);
    EXPECT_NEAR (host::measureFrequency (run.output.getReadPointer (0) + sustainStart, total - sustainStart, sampleRate), 440.0, 1.0);
}

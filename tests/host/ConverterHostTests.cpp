// "Zelk (Beta)" as a DAW sees it: loaded from its built VST3 bundle through
// JUCE's own VST3 hosting, driven block by block, its MIDI read back.
#include "PluginHost.h"
#include "HangGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using host::analysisInstant;

// Velocity from a window level: -40 dBFS and below map to 1, 0 dBFS to 127.
int velocityFromLevel (double level)
{
    const double db = level > 0.0 ? juce::jmax (-60.0, 20.0 * std::log10 (level)) : -60.0;
    const double v = juce::jlimit (0.0, 1.0, (db + 40.0) / 40.0);
    return 1 + juce::jlimit (0, 126, juce::roundToInt (v * 126.0));
}

double windowLevel (const std::vector<float>& signal, double sampleRate, int k)
{
    const int n = host::analysisWindow (sampleRate);
    const auto end = analysisInstant (sampleRate, k) + 1;
    return host::rms (signal.data() + end - n, n);
}

class ConverterHost : public host::BundleTest
{
protected:
    ConverterHost() : BundleTest (ZELK_CONVERTER_BUNDLE) {}
};
} // namespace

TEST_F (ConverterHost, ScanReadsNameVendorVersionAndCategory)
{
    const auto found = host::scanBundle (ZELK_CONVERTER_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    const auto& description = *found[0];

    EXPECT_EQ (description.name, "Zelk (Beta)");
    EXPECT_EQ (description.manufacturerName, "Tabrel");
    EXPECT_EQ (description.version, "0.1.1");
    EXPECT_EQ (description.category, "Fx|Analyzer|Tools");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Zelk (Beta)");
}

TEST_F (ConverterHost, BusesAreStereoInputAndOutputAndOnlyMatchingMonoOrStereoIsAccepted)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->producesMidi());
    EXPECT_FALSE (plugin->acceptsMidi());

    // A host changes layouts only while the plug-in is not playing.
    plugin->releaseResources();

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const struct { juce::AudioChannelSet in, out; bool accepted; } layouts[] = {
        { mono,   mono,   true },
        { stereo, stereo, true },
        { mono,   stereo, false },
        { stereo, mono,   false },
    };

    for (const auto& l : layouts)
    {
        SCOPED_TRACE (l.in.getDescription() + " in, " + l.out.getDescription() + " out");
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.outputBuses.add (l.out);

        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), l.accepted);
        EXPECT_EQ (plugin->setBusesLayout (layout), l.accepted);

        if (l.accepted)
        {
            EXPECT_EQ (plugin->getMainBusNumInputChannels(), l.in.size());
            EXPECT_EQ (plugin->getMainBusNumOutputChannels(), l.out.size());
        }
    }

    // A refused layout leaves the last accepted one in place.
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
}

TEST_F (ConverterHost, HostListsTheSixParametersThenBypassWithTheirDefaults)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const juce::StringArray expected { "Sensitivity", "Gate Threshold (dB)", "Transpose (st)", "MIDI Channel",
                                       "Fixed Velocity", "Fixed Velocity Value", "Bypass" };
    EXPECT_EQ (host::parameterNames (*plugin), expected);

    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 7);
    EXPECT_EQ (plugin->getBypassParameter(), parameters[6]);

    // Normalised defaults as the host sees them.
    const float defaults[] = { 0.5f, 0.4f, 0.5f, 0.0f, 0.0f, 99.0f / 126.0f, 0.0f };

    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (parameters[i]->getName (64));
        EXPECT_NEAR (parameters[i]->getValue(), defaults[i], 1.0e-6f);
        EXPECT_TRUE (parameters[i]->isAutomatable());
    }
}

// A held tone from the very first sample: the first analysis already sees a
// full window of it, so with the default sensitivity the note starts at the
// second analysis. The tone ends right after analysis 10; the next three
// windows still hold 3/4, 1/2 and 1/4 of it, which high notes keep well
// pitched, and from analysis 14 on the window is silent: the note-off falls on
// the fourth silent analysis, 17.
TEST_F (ConverterHost, HeldToneGivesNoteOnAndOffAtTheAnalysisInstantsWithAudioUntouched)
{
    const struct { double sampleRate; int blockSize; int channels; int note; } cases[] = {
        { 44100.0,   64, 2, 79 },
        { 44100.0,  441, 2, 81 },
        { 44100.0,  512, 1, 84 },
        { 44100.0, 1024, 2, 79 },
        { 48000.0,   64, 2, 84 },
        { 48000.0,  480, 2, 79 },
        { 48000.0,  512, 2, 81 },
        { 48000.0, 1024, 1, 81 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize) + ", "
                      + juce::String (c.channels) + " channel(s), note " + juce::String (c.note));

        auto plugin = load (c.sampleRate, c.blockSize);
        ASSERT_NE (plugin, nullptr);

        if (c.channels == 1)
        {
            plugin->releaseResources();
            juce::AudioProcessor::BusesLayout monoLayout;
            monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
            monoLayout.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (plugin->setBusesLayout (monoLayout));
            plugin->prepareToPlay (c.sampleRate, c.blockSize);
        }

        const int window = host::analysisWindow (c.sampleRate);
        const int toneLength = (int) analysisInstant (c.sampleRate, 10) + 1;
        const int total = toneLength + window + 6 * (window / 4);

        std::vector<float> signal ((size_t) total, 0.0f);
        host::addTone (signal, { host::noteFrequency (c.note), 0, toneLength }, c.sampleRate);

        const auto run = host::runInBlocks (*plugin, &signal, {}, total, c.blockSize);

        ASSERT_EQ (run.midi.size(), 2u);
        const auto& on = run.midi[0];
        const auto& off = run.midi[1];

        EXPECT_TRUE (on.message.isNoteOn());
        EXPECT_EQ (on.message.getChannel(), 1);
        EXPECT_EQ (on.message.getNoteNumber(), c.note);
        EXPECT_EQ (on.position, analysisInstant (c.sampleRate, 1));

        // The louder of the two windows that confirmed the note sets its velocity.
        const double level = juce::jmax (windowLevel (signal, c.sampleRate, 0), windowLevel (signal, c.sampleRate, 1));
        EXPECT_NEAR (on.message.getVelocity(), velocityFromLevel (level), 1);

        EXPECT_TRUE (off.message.isNoteOff());
        EXPECT_EQ (off.message.getChannel(), 1);
        EXPECT_EQ (off.message.getNoteNumber(), c.note);
        EXPECT_EQ (off.position, analysisInstant (c.sampleRate, 17));

        ASSERT_EQ (run.output.getNumChannels(), c.channels);

        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (std::memcmp (run.output.getReadPointer (ch), signal.data(), sizeof (float) * (size_t) total), 0)
                << "channel " << ch << " differs from the input";
    }
}

// At 60 Hz and below the converter's window is two samples, analysed at every
// sample once full: it holds no pitch, so no note comes, and every block
// returns with the audio untouched.
TEST_F (ConverterHost, RatesOfSixtyHertzAndBelowProcessBlocksAndReturn)
{
    const struct { double sampleRate; int blockSize; } cases[] = {
        { 60.0, 512 }, { 30.0, 32 }, { 1.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, blocks of " + juce::String (c.blockSize));
        auto plugin = load (c.sampleRate, c.blockSize);
        ASSERT_NE (plugin, nullptr);

        const int total = 2 * 512 + 7;
        std::vector<float> signal ((size_t) total, 0.0f);
        host::addTone (signal, { c.sampleRate / 4.0, 0, total }, c.sampleRate);

        host::BlockRun run;
        failIfItHangs ("the bundle's processing at 60 Hz or below",
                       [&] { run = host::runInBlocks (*plugin, &signal, {}, total, c.blockSize); });

        EXPECT_TRUE (run.midi.empty());
        ASSERT_EQ (run.output.getNumChannels(), 2);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (signal.begin(), signal.end(), run.output.getReadPointer (ch))) << "channel " << ch;
    }
}

// The state goes out through the host and into a new instance, which then
// plays by it: a transposed note on the restored channel with the fixed velocity.
TEST_F (ConverterHost, StateSavedThroughTheHostRestoresEveryParameterInANewInstance)
{
    const double sampleRate = 44100.0;
    const int blockSize = 512;

    auto original = load (sampleRate, blockSize);
    ASSERT_NE (original, nullptr);

    const std::vector<host::ParameterSetting> settings {
        { "Sensitivity",          0.25f },            // four agreeing analyses start a note
        { "Gate Threshold (dB)",  0.8f },             // -20 dB
        { "Transpose (st)",       31.0f / 48.0f },    // +7
        { "MIDI Channel",         4.0f / 15.0f },     // channel 5
        { "Fixed Velocity",       1.0f },
        { "Fixed Velocity Value", 63.0f / 126.0f },   // 64
    };

    ASSERT_NO_FATAL_FAILURE (setParameters (*original, settings, blockSize));

    std::unique_ptr<juce::AudioPluginInstance> restored;
    ASSERT_NO_FATAL_FAILURE (restoreInNewInstance (original, restored, sampleRate, blockSize));

    for (const auto& s : settings)
    {
        SCOPED_TRACE (s.name);
        auto* parameter = host::findParameter (*restored, s.name);
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->getValue(), s.normalised, 1.0e-6f);
    }

    const int note = 72;
    const int total = (int) analysisInstant (sampleRate, 8);
    std::vector<float> signal ((size_t) total, 0.0f);
    host::addTone (signal, { host::noteFrequency (note), 0, total }, sampleRate);

    const auto run = host::runInBlocks (*restored, &signal, {}, total, blockSize);

    ASSERT_EQ (run.midi.size(), 1u);
    const auto& on = run.midi[0].message;
    EXPECT_TRUE (on.isNoteOn());
    EXPECT_EQ (on.getChannel(), 5);
    EXPECT_EQ (on.getNoteNumber(), note + 7);
    EXPECT_EQ (on.getVelocity(), 64);
    EXPECT_EQ (run.midi[0].position, analysisInstant (sampleRate, 3));
}

// The host deactivates and reactivates the converter while a note sounds, as a
// DAW does when its audio settings change: the host's stream must still be a
// clean line of note-ons each followed by its note-off.
TEST_F (ConverterHost, ReactivationMidNoteKeepsTheHostsNotesPaired)
{
    const double sampleRate = 44100.0;
    const int blockSize = 256;

    auto plugin = load (sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    const int toneLength = (int) analysisInstant (sampleRate, 4);
    std::vector<float> tone ((size_t) toneLength, 0.0f);
    host::addTone (tone, { host::noteFrequency (69), 0, toneLength }, sampleRate);

    std::vector<juce::MidiMessage> stream;
    auto play = [&] (const std::vector<float>& signal)
    {
        for (auto& event : host::runInBlocks (*plugin, &signal, {}, (int) signal.size(), blockSize).midi)
            stream.push_back (event.message);
    };

    for (int reactivation = 0; reactivation < 2; ++reactivation)
    {
        play (tone);
        plugin->releaseResources();
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    play (tone);
    play (std::vector<float> ((size_t) analysisInstant (sampleRate, 8), 0.0f));

    ASSERT_EQ (stream.size(), 6u);

    for (size_t i = 0; i < stream.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (stream[i].isNoteOn(), i % 2 == 0);
        EXPECT_EQ (stream[i].isNoteOff(), i % 2 == 1);
        EXPECT_EQ (stream[i].getNoteNumber(), 69);
        EXPECT_EQ (stream[i].getChannel(), 1);
    }
}

/*
 * Tests the converter processor through ConverterFixture. Each test prepares the processor, feeds
 * it harmonic tones, silence or noise with play or processBlock, then compares the MIDI given back
 * to the host with what the port log recorded. The constants mark where analyses fall at 44.1 and
 * 48 kHz: the first once 2048 samples have arrived, then one every 512, and many timing checks use
 * them. The tests cover the processor's fixed answers, bus and parameter layout, note timing
 * across block sizes, and note-offs on prepare, release, bypass and destruction. They also cover
 * per-block parameters, rates of 60 Hz and below, and blocks that allocate nothing.
 */
#include "AllocationCounter.h"
#include "ConverterFixture.h"
#include "HangGuard.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int firstAnalysis = 2047; // the sample that fills the 2048-sample window at 44.1 and 48 kHz
constexpr int hop = 512;

// For example 2047, 2559 and 3071 are analysis instants, while 2560 is not, since (2560 - 2047) %
// 512 = 1.
bool isAnalysisInstant (int position) { return position >= firstAnalysis && (position - firstAnalysis) % hop == 0; }
} // namespace

using ProcessorTest = ConverterFixture;

TEST_F (ProcessorTest, NewInstanceAnswers)
{
    auto& p = *processor;
    EXPECT_EQ (p.getName(), "Zelk (Beta)");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    // There is one program, with an empty name. The calls below are expected to change neither its
    // index nor its name.
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (7), "");
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_FALSE (p.hasPitch.load());
    EXPECT_EQ (p.currentFrequency.load(), 0.0);
    // -1 means that no MIDI output device is open.
    EXPECT_EQ (p.getMidiOutputDeviceIndex(), -1);

    p.setCurrentProgram (3);
    p.changeProgramName (0, "anything");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (ProcessorTest, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Only matching mono or matching stereo pass. discreteChannels (1) and (2) are refused because
    // JUCE's discrete channel types differ from mono and stereo.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::discreteChannels (1), Set::discreteChannels (1), false },
        { Set::discreteChannels (2), Set::discreteChannels (2), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout with no input bus at all is refused too.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor->isBusesLayoutSupported (noInputBus));

    // A refused layout leaves the current one in place.
    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (Set::mono());
    monoToStereo.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor->setBusesLayout (monoToStereo));
    // After the refused change the default stereo layout still has two inputs.
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
}

TEST_F (ProcessorTest, ParametersInOrderWithRangesAndDefaults)
{
    struct Row { const char* id; const char* name; float defaultRaw; float normalisedDefault; float rawAt0; float rawAtHalf; float rawAt1; };
    // Normalised values map linearly. gateThresholdDb spans -60 to -10, so -40 sits at 20 / 50 =
    // 0.4 and 0.5 gives -35. fixedVelocityValue spans 1 to 127, so 100 sits at 99 / 126.
    // fixedVelocity already reads 1 at 0.5.
    const Row rows[] = {
        { "sensitivity", "Sensitivity", 0.5f, 0.5f, 0.0f, 0.5f, 1.0f },
        { "gateThresholdDb", "Gate Threshold (dB)", -40.0f, 0.4f, -60.0f, -35.0f, -10.0f },
        { "transpose", "Transpose (st)", 0.0f, 0.5f, -24.0f, 0.0f, 24.0f },
        { "midiChannel", "MIDI Channel", 1.0f, 0.0f, 1.0f, 8.0f, 16.0f }, // 8.5 falls to 8 in the framework
        { "fixedVelocity", "Fixed Velocity", 0.0f, 0.0f, 0.0f, 1.0f, 1.0f },
        { "fixedVelocityValue", "Fixed Velocity Value", 100.0f, 99.0f / 126.0f, 1.0f, 64.0f, 127.0f },
    };

    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), 6);

    // Parameters are matched by index, so the order of IDs is checked as well.
    for (int i = 0; i < 6; ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (processor->apvts.getRawParameterValue (row.id)->load(), row.defaultRaw) << row.id;
        EXPECT_NEAR (p->getDefaultValue(), row.normalisedDefault, 1e-6) << row.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (0.0f), row.rawAt0) << row.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (0.5f), row.rawAtHalf) << row.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (1.0f), row.rawAt1) << row.id;
    }

    // Sensitivity prints with seven decimals, transpose as a whole number.
    EXPECT_EQ (params[0]->getCurrentValueAsText(), "0.5000000");
    EXPECT_EQ (params[2]->getCurrentValueAsText(), "0");
}

TEST_F (ProcessorTest, SungToneBecomesOneNoteAtTheAnalysisInstants)
{
    const double rate = 44100.0;
    auto signal = harmonicTone (440.0, rate, 20000);
    // 20000 samples of A4 and then 10000 of silence, so the signal should give exactly one note-on
    // and one note-off.
    signal.resize (30000, 0.0f); // then silence

    // The sizes include 480, which does not divide the 512 hop. Event positions must come from the
    // analysis instants, whatever the block boundaries.
    for (int blockSize : { 64, 256, 480, 512, 1024 })
    {
        // A new processor for each block size, so no note or analysis state carries over.
        // Resetting samplesPlayed counts positions from the start of the signal.
        makeProcessor ({});
        processor->prepareToPlay (rate, blockSize);
        samplesPlayed = 0;
        const auto events = play (signal, blockSize);

        ASSERT_EQ (events.size(), 2u) << "block " << blockSize;
        // Default sensitivity confirms a note at the second agreeing analysis.
        EXPECT_EQ (events[0].position, firstAnalysis + hop);
        EXPECT_EQ (events[0].bytes[0], 0x90);
        EXPECT_EQ (events[0].bytes[1], 69);
        EXPECT_EQ (events[1].bytes[0], 0x80);
        EXPECT_EQ (events[1].bytes[1], 69);
        // The note-off falls on an analysis instant after the tone ends, and no later than one
        // window plus four hops past sample 20000.
        EXPECT_TRUE (isAnalysisInstant (events[1].position)) << events[1].position;
        EXPECT_GT (events[1].position, 20000);
        EXPECT_LE (events[1].position, 20000 + 2048 + 4 * hop);
    }
}

TEST_F (ProcessorTest, BlockOf1024HoldsTwoAnalysesAndPublishesTheLast)
{
    // With blocks of 1024 the second block analyses at 1023, later ones at 511 and 1023.
    processor->prepareToPlay (44100.0, 1024);
    const auto tone = harmonicTone (440.0, 44100.0, 1024 * 6);

    PitchDetector reference;
    // A separate detector, prepared at the same rate, gives the indices and results the processor
    // should publish for each block.
    reference.prepare (44100.0, 60.0);

    for (int block = 0; block < 6; ++block)
    {
        std::vector<int> indices;
        PitchResult last;
        // The callback gets each result with its index in the block. Only the last result of a
        // block is kept, since only the last is expected to be published.
        reference.processSamples (tone.data() + block * 1024, 1024, [&] (const PitchResult& r, int i) { indices.push_back (i); last = r; });

        samplesPlayed = block * 1024;
        // samplesPlayed is set to the slice's start, and the note-on below is matched at a
        // position counted from the start of the tone.
        const std::vector<float> slice (tone.begin() + block * 1024, tone.begin() + (block + 1) * 1024);
        const auto events = play (slice, 1024);

        // Absolute sample 2047 is index 1023 of block 1. From block 2 on, the instants 2559 and
        // 3071 fall at 511 and 1023.
        const std::vector<int> expected = block == 0 ? std::vector<int> {} : block == 1 ? std::vector<int> { 1023 } : std::vector<int> { 511, 1023 };
        EXPECT_EQ (indices, expected) << "block " << block;

        if (! indices.empty())
        {
            EXPECT_EQ (processor->currentFrequency.load(), last.frequency);
            EXPECT_EQ (processor->hasPitch.load(), last.valid);
        }

        if (block == 2) // the second analysis confirms the note at index 511
        {
            ASSERT_EQ (events.size(), 1u);
            // The velocity byte is copied from the event itself; only timing, channel and note are
            // checked here.
            EXPECT_EQ (events[0], noteOnAt (2 * 1024 + 511, 1, 69, events[0].bytes[2]));
        }
    }
    EXPECT_NEAR (processor->currentFrequency.load(), 440.0, 1.0);
}

TEST_F (ProcessorTest, IncomingMidiIsDroppedAndAudioPassesUnchanged)
{
    processor->prepareToPlay (48000.0, 512);
    // A port is open, so any MIDI sent to it would show in the log. The seed makes the noise the
    // same on every run.
    processor->setMidiOutputDevice (0);
    juce::Random random (7);

    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        const juce::AudioBuffer<float> original (buffer);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 10), 100);
        processor->processBlock (buffer, midi);

        // Random noise is not expected to produce notes, so the buffer must be empty: both
        // incoming events are gone and nothing was added.
        EXPECT_TRUE (midi.isEmpty());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), 512 * sizeof (float)), 0);
    }

    EXPECT_TRUE (log->sentMessages().empty());
}

TEST_F (ProcessorTest, MixIsTheAverageOfAllInputChannels)
{
    // Opposite signals on the two channels cancel in the mix: nothing to hear.
    processor->prepareToPlay (44100.0, 512);
    const auto tone = harmonicTone (440.0, 44100.0, 512 * 20);
    juce::MidiBuffer midi;
    std::vector<MidiEvent> events;

    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, tone[(size_t) (block * 512 + i)]);
            // The second channel is the negated first, so their average is zero at every sample.
            // No notes and no pitch are expected.
            buffer.setSample (1, i, -tone[(size_t) (block * 512 + i)]);
        }
        processor->processBlock (buffer, midi);
        for (auto& e : eventsOf (midi))
            events.push_back (e);
    }

    EXPECT_TRUE (events.empty());
    EXPECT_FALSE (processor->hasPitch.load());

    // The same tone on one channel of a mono layout is found.
    makeProcessor ({});
    // A fresh processor gets the same tone as a single channel and does produce events. So the
    // silence above came from the cancelling, not from the tone.
    processor->prepareToPlay (44100.0, 512);
    samplesPlayed = 0;
    EXPECT_FALSE (play (tone, 512, 1).empty());
}

TEST_F (ProcessorTest, BlockWithoutChannelsAnalysesSilence)
{
    processor->prepareToPlay (44100.0, 512);
    play (harmonicTone (440.0, 44100.0, 4096), 512);
    ASSERT_TRUE (processor->hasPitch.load());

    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        // Eight blocks of 512 with no channels make 4096 samples, which spans several analyses.
        // The analyses see silence and clear the read-out to no pitch at 0 Hz.
        juce::AudioBuffer<float> none (0, 512);
        processor->processBlock (none, midi);
    }

    EXPECT_FALSE (processor->hasPitch.load());
    EXPECT_EQ (processor->currentFrequency.load(), 0.0);
}

TEST_F (ProcessorTest, PrepareEndsTheSoundingNoteInTheNextBlock)
{
    processor->setMidiOutputDevice (1);
    processor->prepareToPlay (44100.0, 512);
    const auto events = play (harmonicTone (440.0, 44100.0, 8192), 512);
    ASSERT_EQ (events.size(), 1u);
    // The log is cleared while the note sounds, so the next check shows that prepareToPlay itself
    // sends nothing to the port.
    log->clear();

    processor->prepareToPlay (48000.0, 512);

    // Even a block of zero samples handles the pending reset.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor->processBlock (empty, midi);

    // One note-off goes to the host at position 0 and one to the port, both from this block.
    EXPECT_EQ (eventsOf (midi), (std::vector<MidiEvent> { noteOffAt (0, 1, 69) }));
    ASSERT_EQ (log->sentMessages().size(), 1u);
    EXPECT_TRUE (log->sentMessages()[0].isNoteOff());

    // Nothing more: the note is gone and no analysis ran.
    processor->processBlock (empty, midi);
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (ProcessorTest, BypassFlushesToHostAndPortAndKeepsTheReadout)
{
    processor->setMidiOutputDevice (0);
    processor->prepareToPlay (44100.0, 512);
    ASSERT_EQ (play (harmonicTone (440.0, 44100.0, 8192), 512).size(), 1u);
    const double frequency = processor->currentFrequency.load();
    log->clear();

    juce::AudioBuffer<float> buffer (2, 512);
    // Bypass still flushes the held note to host and port at position 0 and drops the incoming
    // note-on. It leaves the audio sample untouched and keeps the read-out from before.
    buffer.setSample (0, 10, 0.25f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 1), 5);
    processor->processBlockBypassed (buffer, midi);

    EXPECT_EQ (eventsOf (midi), (std::vector<MidiEvent> { noteOffAt (0, 1, 69) }));
    EXPECT_EQ (log->sentMessages().size(), 1u);
    EXPECT_EQ (buffer.getSample (0, 10), 0.25f);
    EXPECT_TRUE (processor->hasPitch.load());
    EXPECT_EQ (processor->currentFrequency.load(), frequency);

    // A second bypassed block has no note left to end.
    processor->processBlockBypassed (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
}

// Deactivating mid-note: the port gets the note-off at once, the host with the
// next block it has processed, whichever kind that is, and neither gets it twice.
TEST_F (ProcessorTest, ReleaseResourcesEndsTheNoteOnThePortNowAndForTheHostInTheNextBlock)
{
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "next block bypassed" : "next block processed");
        // Each pass builds its own processor with one port and a sounding A4.
        makeProcessor ({ { "Port A", "id-a" } });
        processor->setMidiOutputDevice (0);
        processor->prepareToPlay (44100.0, 512);
        ASSERT_EQ (play (harmonicTone (440.0, 44100.0, 8192), 512).size(), 1u);
        log->clear();

        // The port gets its note-off during releaseResources itself.
        processor->releaseResources();

        const auto sent = log->sentMessages();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_TRUE (sent[0].isNoteOff());
        EXPECT_EQ (sent[0].getNoteNumber(), 69);
        log->clear();

        processor->prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 1), 0); // dropped as ever

        if (bypassed)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);

        // After the new prepare the host gets the same note-off at position 0. The port gets
        // nothing, because it already had its note-off.
        EXPECT_EQ (eventsOf (midi), (std::vector<MidiEvent> { noteOffAt (0, 1, 69) }));
        EXPECT_TRUE (log->sentMessages().empty());

        // Further blocks of either kind stay empty, so neither path sends the note-off twice.
        processor->processBlock (buffer, midi);
        processor->processBlockBypassed (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_TRUE (log->sentMessages().empty());
    }
}

// The host's and the port's streams stay lines of paired notes across any
// number of deactivations, wherever they fall.
TEST_F (ProcessorTest, NotesStayPairedAcrossDeactivationsMidNote)
{
    processor->setMidiOutputDevice (0);
    processor->prepareToPlay (44100.0, 256);

    std::vector<MidiEvent> host;
    const auto tone = harmonicTone (440.0, 44100.0, 256 * 40);

    for (int round = 0; round < 3; ++round)
    {
        // Each round plays 40 blocks of tone, enough to start a note, then deactivates mid-note.
        // The host's note-off for that note comes in the first block of the next play.
        for (auto& e : play (tone, 256))
            host.push_back (e);

        processor->releaseResources();
        processor->prepareToPlay (44100.0, 256);
    }

    // The final silence carries the host's note-off left over from the third release.
    for (auto& e : play (std::vector<float> (256 * 40, 0.0f), 256))
        host.push_back (e);

    auto expectPaired = [] (const std::vector<std::vector<juce::uint8>>& stream)
    {
        // Three notes, each an on followed by an off, on both streams.
        ASSERT_EQ (stream.size(), 6u);

        for (size_t i = 0; i < stream.size(); ++i)
            EXPECT_EQ (stream[i], (i % 2 == 0 ? noteOnAt (0, 1, 69, stream[i][2]) : noteOffAt (0, 1, 69)).bytes) << i;
    };

    std::vector<std::vector<juce::uint8>> hostBytes, portBytes;
    for (auto& e : host)
        hostBytes.push_back (e.bytes);
    for (auto& m : log->sentMessages())
        portBytes.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());

    expectPaired (hostBytes);
    expectPaired (portBytes);
}

TEST_F (ProcessorTest, DestructionEndsTheNoteSoundingOnThePortThenClosesIt)
{
    processor->setMidiOutputDevice (0);
    processor->prepareToPlay (44100.0, 512);
    ASSERT_EQ (play (harmonicTone (440.0, 44100.0, 8192), 512).size(), 1u);
    log->clear();

    // Destroying the processor sends the note-off for the sounding note to the port and then
    // closes the port.
    processor.reset();

    const auto events = log->all();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].kind, FakePortEvent::Kind::send);
    EXPECT_TRUE (events[0].message.isNoteOff());
    EXPECT_EQ (events[0].message.getNoteNumber(), 69);
    EXPECT_EQ (events[1].kind, FakePortEvent::Kind::close);

    // With no note sounding, only the close.
    makeProcessor ({ { "Port A", "id-a" } });
    processor->setMidiOutputDevice (0);
    log->clear();
    processor.reset();
    ASSERT_EQ (log->all().size(), 1u);
    EXPECT_EQ (log->all()[0].kind, FakePortEvent::Kind::close);
}

TEST_F (ProcessorTest, ParametersTakeEffectPerBlock)
{
    struct Case { const char* id; float value; int expectedNote; int expectedChannel; int expectedVelocity; };
    // Each case sets one parameter on a fresh processor before prepare. A transpose of 12 or -24
    // moves A4 (69) to 81 or 45, and channel 16 gives status 0x9F.
    const Case cases[] = {
        { "transpose", 12.0f, 81, 1, -1 },
        { "transpose", -24.0f, 45, 1, -1 },
        { "midiChannel", 16.0f, 69, 16, -1 },
        { "fixedVelocityValue", 5.0f, 69, 1, -1 }, // ignored while fixed velocity is off
    };

    for (const auto& c : cases)
    {
        makeProcessor ({});
        setParameter (c.id, c.value);
        processor->prepareToPlay (44100.0, 512);
        samplesPlayed = 0;
        const auto events = play (harmonicTone (440.0, 44100.0, 8192), 512);
        ASSERT_EQ (events.size(), 1u) << c.id;
        EXPECT_EQ (events[0].bytes[0], 0x90 | (c.expectedChannel - 1)) << c.id;
        EXPECT_EQ (events[0].bytes[1], c.expectedNote) << c.id;
        // Fixed velocity is off in every case, so no note-on may carry the 5 written to
        // fixedVelocityValue.
        EXPECT_NE (events[0].bytes[2], 5) << c.id;
    }

    makeProcessor ({});
    setParameter ("fixedVelocity", 1.0f);
    setParameter ("fixedVelocityValue", 5.0f);
    processor->prepareToPlay (44100.0, 512);
    samplesPlayed = 0;
    const auto fixed = play (harmonicTone (440.0, 44100.0, 8192), 512);
    ASSERT_EQ (fixed.size(), 1u);
    // With fixedVelocity on, the note-on carries exactly the value 5.
    EXPECT_EQ (fixed[0].bytes[2], 5);
}

TEST_F (ProcessorTest, GateAboveTheToneKeepsNotesAwayButTheReadoutShowsThePitch)
{
    setParameter ("gateThresholdDb", -10.0f);
    processor->prepareToPlay (44100.0, 512);
    // The gate at -10 dB is above this quiet tone, so no notes start. The pitch read-out is still
    // published and stays near 440 Hz.
    EXPECT_TRUE (play (harmonicTone (440.0, 44100.0, 8192, 0.05f), 512).empty());
    EXPECT_TRUE (processor->hasPitch.load());
    EXPECT_NEAR (processor->currentFrequency.load(), 440.0, 1.0);
}

TEST_F (ProcessorTest, ChannelChangeWhileANoteSounds)
{
    processor->prepareToPlay (44100.0, 512);
    auto signal = harmonicTone (440.0, 44100.0, 8192);
    ASSERT_EQ (play (signal, 512).size(), 1u);

    setParameter ("midiChannel", 2.0f);
    // The channel changes while A4 sounds, and the new tone is 440·2^(1/12) Hz, A#4 (70). The old
    // note ends on channel 1 (0x80, velocity 0) and the new one starts on channel 2 (0x91) at the
    // same position.
    const auto next = play (harmonicTone (466.1637615, 44100.0, 8192), 512);
    ASSERT_EQ (next.size(), 2u);
    EXPECT_EQ (next[0].bytes, (std::vector<juce::uint8> { 0x80, 69, 0 }));
    EXPECT_EQ (next[1].bytes[0], 0x91);
    EXPECT_EQ (next[1].bytes[1], 70);
    EXPECT_EQ (next[0].position, next[1].position);
}

// At 60 Hz and below the window is two samples long and there is no hop: once
// it is full, every sample is analysed, whatever the block sizes. Such a
// window holds no pitch, so no note starts; a note that sounded before the
// change of rate ends at position 0 of the first block. Every analysis
// overwrites the published values: marking them before a block shows whether
// the block held one.
TEST_F (ProcessorTest, RatesOfSixtyHertzAndBelowAnalyseEverySampleOnceTheWindowIsFull)
{
    // The last is the smallest rate that the detector takes.
    const double rates[] = { 60.0, 30.0, 1.0, 31 * std::numeric_limits<double>::denorm_min() };

    // After prepareToPlay: the first sample does not fill the window, the second does.
    const struct { int size; bool analysed; } blocks[] = {
        { 1, false }, { 0, false }, { 1, true }, { 1, true }, { 3, true }, { 32, true }, { 512, true }, { 1500, true },
    };

    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        makeProcessor ({ { "Port A", "id-a" } });
        processor->setMidiOutputDevice (0);
        processor->prepareToPlay (44100.0, 512);
        // At each rate an A4 is first started at 44.1 kHz, so the low-rate prepare has a note to
        // end.
        ASSERT_EQ (play (harmonicTone (440.0, 44100.0, 8192), 512).size(), 1u);
        log->clear();

        processor->prepareToPlay (rate, 512);
        std::vector<MidiEvent> events;
        int position = 0;

        // failIfItHangs fails the test if processBlock never returns at these rates.
        failIfItHangs ("processBlock at 60 Hz or below", [&]
        {
            for (const auto& block : blocks)
            {
                SCOPED_TRACE (testing::Message() << "block of " << block.size << " at " << position);
                processor->hasPitch = true;
                processor->currentFrequency = -1.0;

                juce::AudioBuffer<float> buffer (2, block.size);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block.size; ++i)
                        buffer.setSample (ch, i, (position + i) % 2 == 0 ? 0.5f : -0.5f);
                const juce::AudioBuffer<float> input (buffer);

                juce::MidiBuffer midi;
                processor->processBlock (buffer, midi);

                EXPECT_EQ (processor->hasPitch.load(), ! block.analysed);
                // An analysed block publishes no pitch at 0 Hz. A block that was not analysed
                // leaves the -1 marker in place.
                EXPECT_EQ (processor->currentFrequency.load(), block.analysed ? 0.0 : -1.0);
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_TRUE (std::equal (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block.size, input.getReadPointer (ch)));

                for (auto& e : eventsOf (midi, position))
                    events.push_back (e);

                position += block.size;
            }
        });

        // The only host event is the note-off from before the rate change, at the very first
        // position.
        EXPECT_EQ (events, (std::vector<MidiEvent> { noteOffAt (0, 1, 69) }));
        ASSERT_EQ (log->sentMessages().size(), 1u);
        EXPECT_TRUE (log->sentMessages()[0].isNoteOff());
    }
}

TEST_F (ProcessorTest, BlockLongerThanPreparedIsProcessedWhole)
{
    processor->prepareToPlay (44100.0, 256);
    // One 4096-sample block, sixteen times the prepared 256. The note still starts at the second
    // agreeing analysis, 2559.
    const auto events = play (harmonicTone (440.0, 44100.0, 8192), 4096);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].position, firstAnalysis + hop);
}

// At 192 kHz the detector keeps its largest buffers; several windows pass, so
// every one of them is reused.
TEST_F (ProcessorTest, BlocksUpToThePreparedSizeAllocateNothing)
{
    struct Case { double rate; int preparedSize; std::vector<int> blocks; };
    // At 44.1 kHz the blocks are 512 and 300. At 192 kHz they cycle through sizes including 1 and
    // 0. None is larger than the prepared 512.
    const Case cases[] = {
        { 44100.0, 512, { 512, 300, 300 } },
        { 192000.0, 512, { 32, 1, 511, 64, 0, 512 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        processor->prepareToPlay (c.rate, c.preparedSize);
        auto signal = harmonicTone (440.0, c.rate, (int) c.rate / 2);
        // Half a second of tone and then a quarter second of silence, so notes start and end
        // within the counted blocks.
        signal.resize (signal.size() + (size_t) c.rate / 4, 0.0f);

        juce::MidiBuffer midi;
        // Room for 1024 events is reserved up front, so adding events inside the counted section
        // needs no allocation.
        midi.ensureSize (1024);
        int notes = 0;
        std::size_t allocations = 0;

        for (size_t block = 0, start = 0; start < signal.size(); ++block)
        {
            const int n = (int) std::min ((size_t) c.blocks[block % c.blocks.size()], signal.size() - start);
            juce::AudioBuffer<float> buffer (2, c.preparedSize);
            // The buffer is allocated at the prepared size and then shrunk without reallocating,
            // outside the counter. Only the processor calls are counted.
            buffer.setSize (2, n, true, false, true);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, signal.data() + start, n);
            start += (size_t) n;

            {
                const ScopedAllocationCounter counter;
                processor->processBlock (buffer, midi);
                notes += midi.getNumEvents();

                // Every fiftieth block is also run bypassed, so the bypass path is counted too.
                if (block % 50 == 49)
                    processor->processBlockBypassed (buffer, midi);

                allocations += counter.count();
            }
        }

        // At least one note shows that the counted blocks produced MIDI and did not only pass
        // silence.
        EXPECT_GT (notes, 0);
        EXPECT_EQ (allocations, 0u);
    }
}

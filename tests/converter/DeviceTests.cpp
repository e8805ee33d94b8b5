/*
 * Tests how the processor picks, reopens and closes its MIDI output port, and what reaches that
 * port. The fixture's `ports->devices` is the port list the processor sees, and `log` records
 * every open, send and close with a handle number, which the tests read back in order. Handles
 * count up from 1 in order of opening, as the expectations show. The cases cover selection by
 * index among duplicate names, refusing ports and out-of-range indices, the saved identifier,
 * sends within one block, a selector thread racing the audio thread, and a note still sounding
 * when the port changes.
 */
#include "ConverterFixture.h"

#include <thread>

namespace
{
using Kind = FakePortEvent::Kind;

// Reduces the log to kind and handle pairs, so that a whole sequence of opens and closes can be
// compared in one expectation.
std::vector<std::pair<Kind, int>> kindsAndHandles (const FakePortLog& log)
{
    std::vector<std::pair<Kind, int>> result;
    for (auto& e : log.all())
        result.emplace_back (e.kind, e.handle);
    return result;
}

// Reads the identifier the processor would save by round-tripping its state through binary XML.
// "<no state>" marks state that failed to parse, so it cannot be mistaken for the empty identifier
// saved when no port is open.
juce::String savedIdentifier (ZelkAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? xml->getStringAttribute ("midiOutputDeviceIdentifier") : juce::String ("<no state>");
}
} // namespace

struct DeviceTest : public ConverterFixture
{
    void SetUp() override
    {
        // Two ports share the name "Port A" but differ in identifier, and the middle one is set to
        // refuse opening.
        makeProcessor ({ { "Port A", "id-a" }, { "Refuser", "id-r", true }, { "Port A", "id-a2" } });
    }
};

TEST_F (DeviceTest, NamesAreListedInOrderWithDuplicates)
{
    EXPECT_EQ (processor->getMidiOutputDeviceNames(), (juce::StringArray { "Port A", "Refuser", "Port A" }));
    ports->devices.clear();
    EXPECT_TRUE (processor->getMidiOutputDeviceNames().isEmpty());
}

TEST_F (DeviceTest, SelectionOutcomes)
{
    struct Case { int index; int expectedIndex; const char* expectedIdentifier; };
    const Case cases[] = {
        { 0, 0, "id-a" },
        { 2, 2, "id-a2" }, // the second port with the same name is its own port
        { 1, -1, "" },     // refuses to open
        { -1, -1, "" },
        { 3, -1, "" },     // one past the end
        { -7, -1, "" },
        { 1000, -1, "" },
    };

    for (const auto& c : cases)
    {
        // Every case starts with port 0 open and a cleared log, so the only close counted is the
        // one the case's own selection causes on "id-a". For index 0 that close is of the old
        // handle, after the port is reopened.
        processor->setMidiOutputDevice (0); // start from an open port each time
        log->clear();

        processor->setMidiOutputDevice (c.index);

        EXPECT_EQ (processor->getMidiOutputDeviceIndex(), c.expectedIndex) << c.index;
        EXPECT_EQ (savedIdentifier (*processor), c.expectedIdentifier) << c.index;

        // Whatever the outcome, the previous port is closed.
        const auto closes = log->of (Kind::close);
        // Exactly one close appears even for refused or out-of-range indices, so a failed
        // selection still leaves no port open.
        ASSERT_EQ (closes.size(), 1u) << c.index;
        EXPECT_EQ (closes[0].identifier, "id-a");
    }
}

TEST_F (DeviceTest, ReselectingTheOpenPortOpensASecondHandleBeforeClosingTheFirst)
{
    processor->setMidiOutputDevice (2);
    processor->setMidiOutputDevice (2);

    // The new handle opens before the old one closes, so a port that is selected again always has
    // an open handle.
    EXPECT_EQ (kindsAndHandles (*log), (std::vector<std::pair<Kind, int>> { { Kind::open, 1 }, { Kind::open, 2 }, { Kind::close, 1 } }));
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2);

    // If the second opening fails, nothing stays open.
    ports->devices[2].refusesToOpen = true;
    processor->setMidiOutputDevice (2);
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), -1);
    EXPECT_EQ (log->of (Kind::close).back().handle, 2);
}

TEST_F (DeviceTest, NoPortsMeansNothingOpens)
{
    ports->devices.clear();
    // With an empty list every index is out of range, and the log stays empty: no open or close is
    // recorded.
    for (int index : { -1, 0, 1 })
    {
        processor->setMidiOutputDevice (index);
        EXPECT_EQ (processor->getMidiOutputDeviceIndex(), -1);
    }
    EXPECT_TRUE (log->all().empty());
}

TEST_F (DeviceTest, PositionIsASnapshotWhenPortsComeAndGo)
{
    processor->setMidiOutputDevice (2);
    // Erasing the first port shifts the list, but the reported index, the saved identifier and the
    // open port stay as they were when the port was selected.
    ports->devices.erase (ports->devices.begin());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2);
    EXPECT_EQ (savedIdentifier (*processor), "id-a2");
    EXPECT_TRUE (log->of (Kind::close).empty());
}

TEST_F (DeviceTest, ABlocksMessagesReachThePortAtOnceInOrder)
{
    processor->setMidiOutputDevice (0);
    processor->prepareToPlay (44100.0, 8192);

    // One block long enough for a note to start and, after silence, end.
    auto signal = harmonicTone (440.0, 44100.0, 6000);
    signal.resize (16384, 0.0f);
    // The 6000 samples of tone, then silence up to 16384, are fed as a single block, so the
    // note-on and note-off come from one call and must reach the port during it.
    const auto events = play (signal, 16384);

    ASSERT_EQ (events.size(), 2u);
    const auto sent = log->sentMessages();
    ASSERT_EQ (sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (std::vector<juce::uint8> (sent[i].getRawData(), sent[i].getRawData() + sent[i].getRawDataSize()), events[i].bytes);
        EXPECT_EQ ((int) sent[i].getTimeStamp(), events[i].position); // the block's position, not a delay
    }
    EXPECT_TRUE (sent[0].isNoteOn());
    EXPECT_TRUE (sent[1].isNoteOff());
}

TEST_F (DeviceTest, SendsNeverReachAClosedPortWhileAnotherThreadSelects)
{
    processor->prepareToPlay (44100.0, 512);
    const auto tone = harmonicTone (440.0, 44100.0, 512 * 16);
    std::atomic<bool> done { false };

    std::thread selector ([&]
    {
        for (int i = 0; ! done; ++i)
        {
            // The thread cycles through indices 0, 1, 2, -1, 1, 2, 0, -1 and so on, mixing opens,
            // reopens and closes with state saves.
            processor->setMidiOutputDevice (i % 4 == 3 ? -1 : i % 3);
            juce::MemoryBlock block;
            processor->getStateInformation (block);
        }
    });

    // Audio thread: notes start and end all the time.
    juce::MidiBuffer midi;
    for (int round = 0; round < 1500; ++round)
    {
        juce::AudioBuffer<float> buffer (1, 512);
        // Sound is on for 12 blocks and off for 12, so notes keep starting and ending. The tone is
        // read in 16 blocks of 512 samples, wrapping round.
        const bool sound = (round / 12) % 2 == 0;
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, sound ? tone[(size_t) ((round % 16) * 512 + i)] : 0.0f);
        processor->processBlock (buffer, midi);
        if (round % 50 == 49)
            processor->processBlockBypassed (buffer, midi);
    }
    done = true;
    selector.join();

    // Every send went to a handle that was open at the time.
    std::map<int, bool> open;
    int sends = 0;
    // The log is replayed in order to know which handles are open at each send. A handle that was
    // never opened reads as false in the map, so a send to it fails too.
    for (auto& e : log->all())
    {
        if (e.kind == Kind::open) open[e.handle] = true;
        if (e.kind == Kind::close) open[e.handle] = false;
        if (e.kind == Kind::send)
        {
            ++sends;
            EXPECT_TRUE (open[e.handle]) << "send to closed handle " << e.handle;
        }
    }
    EXPECT_GT (sends, 0);
}

// A note sounds when the port changes: the old port gets its note-off before
// it closes, and the new one gets no stray note-off when the note ends later,
// but the whole pair of the next note.
using PortChangeTest = ConverterFixture;

TEST_F (PortChangeTest, NoteSoundingWhenThePortChangesEndsOnTheOldPortOnly)
{
    enum class Change { otherPort, none, samePortAgain, restoredState };
    const struct { Change change; const char* name; const char* newPort; } cases[] = {
        { Change::otherPort,     "another port",                  "id-b" },
        { Change::none,          "None",                          nullptr },
        { Change::samePortAgain, "the open port again",           "id-a" },
        { Change::restoredState, "a state naming another port",   "id-b" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        log->clear();
        // A fresh processor for each case: port A opens as handle 1, then 8192 samples of a 440 Hz
        // tone give only the note-on of MIDI note 69.
        makeProcessor ({ { "Port A", "id-a" }, { "Port B", "id-b" } });
        processor->setMidiOutputDevice (0);
        processor->prepareToPlay (44100.0, 512);
        ASSERT_EQ (play (harmonicTone (440.0, 44100.0, 8192), 512).size(), 1u);
        log->clear();

        switch (c.change)
        {
            case Change::otherPort:     processor->setMidiOutputDevice (1); break;
            case Change::none:          processor->setMidiOutputDevice (-1); break;
            case Change::samePortAgain: processor->setMidiOutputDevice (0); break;
            case Change::restoredState:
            {
                juce::XmlElement state ("PARAMETERS");
                state.setAttribute ("midiOutputDeviceIdentifier", "id-b");
                juce::MemoryBlock block;
                juce::AudioProcessor::copyXmlToBinary (state, block);
                // Loading a state that names "id-b" must change the port just as a selection does.
                processor->setStateInformation (block.getData(), (int) block.getSize());
                break;
            }
        }

        // The old handle (1): its note-off, then its close.
        std::vector<FakePortEvent> oldPort;
        // Filtering on handle 1 isolates the old opening, even when the new port is "id-a" opened
        // again under a new handle.
        for (auto& e : log->all())
            if (e.handle == 1)
                oldPort.push_back (e);

        ASSERT_EQ (oldPort.size(), 2u);
        EXPECT_EQ (oldPort[0].kind, FakePortEvent::Kind::send);
        EXPECT_TRUE (oldPort[0].message.isNoteOff());
        EXPECT_EQ (oldPort[0].message.getNoteNumber(), 69);
        EXPECT_EQ (oldPort[1].kind, FakePortEvent::Kind::close);
        log->clear();

        // The note ends for the host; the new port never had it.
        const auto ending = play (std::vector<float> (512 * 12, 0.0f), 512);
        ASSERT_EQ (ending.size(), 1u);
        EXPECT_EQ (ending[0].bytes, noteOffAt (0, 1, 69).bytes);
        EXPECT_TRUE (log->sentMessages().empty());

        // The next note reaches the new port whole.
        auto next = harmonicTone (523.25, 44100.0, 8192);
        next.resize (8192 + 512 * 12, 0.0f);
        // A 523.25 Hz tone followed by silence gives a whole note-on and note-off pair for MIDI
        // note 72.
        ASSERT_EQ (play (next, 512).size(), 2u);
        const auto sent = log->of (FakePortEvent::Kind::send);

        // With no port selected nothing is sent, so the checks on the new port do not apply.
        if (c.newPort == nullptr)
        {
            EXPECT_TRUE (sent.empty());
            continue;
        }

        ASSERT_EQ (sent.size(), 2u);
        EXPECT_TRUE (sent[0].message.isNoteOn());
        EXPECT_TRUE (sent[1].message.isNoteOff());
        EXPECT_EQ (sent[0].message.getNoteNumber(), 72);
        EXPECT_EQ (sent[1].message.getNoteNumber(), 72);
        EXPECT_EQ (sent[0].identifier, c.newPort);
        // Handle 2 is the opening made by the change, whichever port it names.
        EXPECT_EQ (sent[0].handle, 2);
    }
}

#include "ConverterFixture.h"

#include <thread>

namespace
{
using Kind = FakePortEvent::Kind;

std::vector<std::pair<Kind, int>> kindsAndHandles (const FakePortLog& log)
{
    std::vector<std::pair<Kind, int>> result;
    for (auto& e : log.all())
        result.emplace_back (e.kind, e.handle);
    return result;
}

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
        processor->setMidiOutputDevice (0); // start from an open port each time
        log->clear();

        processor->setMidiOutputDevice (c.index);

        EXPECT_EQ (processor->getMidiOutputDeviceIndex(), c.expectedIndex) << c.index;
        EXPECT_EQ (savedIdentifier (*processor), c.expectedIdentifier) << c.index;

        // Whatever the outcome, the previous port is closed.
        const auto closes = log->of (Kind::close);
        ASSERT_EQ (closes.size(), 1u) << c.index;
        EXPECT_EQ (closes[0].identifier, "id-a");
    }
}

TEST_F (DeviceTest, ReselectingTheOpenPortOpensASecondHandleBeforeClosingTheFirst)
{
    processor->setMidiOutputDevice (2);
    processor->setMidiOutputDevice (2);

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

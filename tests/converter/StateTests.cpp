#include "ConverterFixture.h"

namespace
{
juce::MemoryBlock saveState (ZelkAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// A state block around any text, with the length field set right.
juce::MemoryBlock blockAround (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::vector<float> rawValues (ZelkAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : { "sensitivity", "gateThresholdDb", "transpose", "midiChannel", "fixedVelocity", "fixedVelocityValue" })
        values.push_back (p.apvts.getRawParameterValue (id)->load());
    return values;
}

const char* const newInstanceText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS midiOutputDeviceIdentifier=\"\">"
    "<PARAM id=\"fixedVelocity\" value=\"0.0\"/>"
    "<PARAM id=\"fixedVelocityValue\" value=\"100.0\"/>"
    "<PARAM id=\"gateThresholdDb\" value=\"-40.0\"/>"
    "<PARAM id=\"midiChannel\" value=\"1.0\"/>"
    "<PARAM id=\"sensitivity\" value=\"0.5\"/>"
    "<PARAM id=\"transpose\" value=\"0.0\"/>"
    "</PARAMETERS>";
} // namespace

struct StateTest : public ConverterFixture
{
    void setSomeValues()
    {
        setParameter ("sensitivity", 0.8f);
        setParameter ("gateThresholdDb", -23.5f);
        setParameter ("transpose", -7.0f);
        setParameter ("midiChannel", 11.0f);
        setParameter ("fixedVelocity", 1.0f);
        setParameter ("fixedVelocityValue", 42.0f);
    }
};

TEST_F (StateTest, NewInstanceWritesTheExactBlock)
{
    const auto block = saveState (*processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::vector<juce::uint8> (bytes, bytes + 4), (std::vector<juce::uint8> { 0x56, 0x43, 0x32, 0x21 }));
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_EQ (textOf (block), newInstanceText);
}

TEST_F (StateTest, WritingReplacesWhatTheHostBlockHeld)
{
    juce::MemoryBlock block (5000, true);
    block.fillWith (0xAB);
    processor->getStateInformation (block);
    EXPECT_EQ (textOf (block), newInstanceText);
    EXPECT_EQ (block.getSize(), juce::String (newInstanceText).getNumBytesAsUTF8() + 9);
}

TEST_F (StateTest, RoundTripRestoresParametersAndReopensThePort)
{
    setSomeValues();
    processor->setMidiOutputDevice (1);
    const auto saved = saveState (*processor);
    const auto values = rawValues (*processor);

    makeProcessor ({ { "Other", "id-x" }, { "Port A", "id-a" }, { "Port B", "id-b" } });
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (rawValues (*processor), values);
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2); // found by identifier, at its new position
    EXPECT_EQ (saveState (*processor), saved);
}

TEST_F (StateTest, SavedPortThatIsMissingLeavesTheSelection)
{
    processor->setMidiOutputDevice (1);
    const auto saved = saveState (*processor);

    makeProcessor ({ { "Port A", "id-a" }, { "PORT B", "ID-B" } }); // letter case differs: no match
    processor->setMidiOutputDevice (0);
    log->clear();

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);
    EXPECT_TRUE (log->all().empty());

    // The next save names the port that is actually open.
    EXPECT_TRUE (textOf (saveState (*processor)).contains ("midiOutputDeviceIdentifier=\"id-a\""));

    // A state that names no port leaves the open one alone too.
    const auto none = blockAround ("<PARAMETERS midiOutputDeviceIdentifier=\"\"/>");
    processor->setStateInformation (none.getData(), (int) none.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);
}

TEST_F (StateTest, RestoringTheOpenPortOpensItAgainFirst)
{
    processor->setMidiOutputDevice (0);
    const auto saved = saveState (*processor);
    log->clear();

    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto events = log->all();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].kind, FakePortEvent::Kind::open);
    EXPECT_EQ (events[1].kind, FakePortEvent::Kind::close);
    EXPECT_NE (events[0].handle, events[1].handle);
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);
}

TEST_F (StateTest, PortThatFailsToOpenOnRestoreLeavesNoneOpen)
{
    processor->setMidiOutputDevice (1);
    const auto saved = saveState (*processor);
    ports->devices[1].refusesToOpen = true;
    processor->setMidiOutputDevice (0);

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), -1);
}

TEST_F (StateTest, LowerCaseRootIsAcceptedAndKept)
{
    const auto block = blockAround ("<parameters><PARAM id=\"transpose\" value=\"5.0\"/></parameters>");
    processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (processor->apvts.getRawParameterValue ("transpose")->load(), 5.0f);
    const auto text = textOf (saveState (*processor));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters ")) << text;

    // Later blocks in either case keep being accepted.
    const auto upper = blockAround ("<PARAMETERS><PARAM id=\"transpose\" value=\"-3.0\"/></PARAMETERS>");
    processor->setStateInformation (upper.getData(), (int) upper.getSize());
    EXPECT_EQ (processor->apvts.getRawParameterValue ("transpose")->load(), -3.0f);
}

TEST_F (StateTest, SynthBlockIsAcceptedAndItsChildrenKept)
{
    setParameter ("transpose", 4.0f);
    processor->setMidiOutputDevice (0);
    const auto before = rawValues (*processor);
    log->clear();

    const auto synth = blockAround ("<PARAMETERS><PARAM id=\"attack\" value=\"0.5\"/><PARAM id=\"waveform\" value=\"2.0\"/></PARAMETERS>");
    processor->setStateInformation (synth.getData(), (int) synth.getSize());

    EXPECT_EQ (rawValues (*processor), before);
    EXPECT_TRUE (log->all().empty());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);

    const auto text = textOf (saveState (*processor));
    EXPECT_TRUE (text.contains ("<PARAMETERS midiOutputDeviceIdentifier=\"id-a\"><PARAM id=\"attack\" value=\"0.5\"/><PARAM id=\"waveform\" value=\"2.0\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"transpose\" value=\"4.0\"/>")) << text;
}

TEST_F (StateTest, RefusedBlocksChangeNothing)
{
    setSomeValues();
    processor->setMidiOutputDevice (0);
    const auto good = saveState (*processor);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock b (good);
        auto* p = static_cast<juce::uint8*> (b.getData());
        p[4] = (juce::uint8) length; p[5] = (juce::uint8) (length >> 8); p[6] = (juce::uint8) (length >> 16); p[7] = (juce::uint8) (length >> 24);
        return b;
    };
    auto withMagic = [&] (char first)
    {
        juce::MemoryBlock b (good);
        static_cast<char*> (b.getData())[0] = first;
        return b;
    };

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (goodBytes, 8) },
        { "wrong magic", withMagic ('X') },
        { "length 0", withLength (0) },
        { "length 0x80000000", withLength (0x80000000u) },
        { "length 0xFFFFFFFF", withLength (0xFFFFFFFFu) },
        { "unparsable text", blockAround ("<PARAMETERS><PARAM") },
        { "empty text", blockAround ("") },
        { "not xml", blockAround ("hello") },
        { "other root tag", blockAround ("<STATE><PARAM id=\"transpose\" value=\"1.0\"/></STATE>") },
        { "zero byte first", blockAround (juce::String::fromUTF8 ("\0<PARAMETERS/>", 14)) },
    };

    // Open a different port and change the values, then check each block leaves them so.
    makeProcessor ({ { "Port A", "id-a" }, { "Port B", "id-b" } });
    setParameter ("transpose", 9.0f);
    processor->setMidiOutputDevice (1);
    const auto values = rawValues (*processor);
    const auto state = saveState (*processor);
    log->clear();

    for (const auto& c : cases)
    {
        processor->setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (rawValues (*processor), values) << c.what;
        EXPECT_EQ (saveState (*processor), state) << c.what;
        EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 1) << c.what;
    }

    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (saveState (*processor), state);
    EXPECT_TRUE (log->all().empty());
}

TEST_F (StateTest, LengthFieldAndZeroBytesBoundTheText)
{
    const juce::String text ("<PARAMETERS><PARAM id=\"transpose\" value=\"6.0\"/></PARAMETERS>");

    // A length beyond the data: read up to the data's end.
    auto longer = blockAround (text);
    static_cast<juce::uint8*> (longer.getData())[5] = 0x7F;
    processor->setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_EQ (processor->apvts.getRawParameterValue ("transpose")->load(), 6.0f);

    // Bytes after the text and a zero byte inside the text end it there.
    auto trailing = blockAround (text.replace ("6.0", "-2.0") + juce::String::fromUTF8 ("\0garbage<", 9));
    processor->setStateInformation (trailing.getData(), (int) trailing.getSize());
    EXPECT_EQ (processor->apvts.getRawParameterValue ("transpose")->load(), -2.0f);
}

TEST_F (StateTest, OddIdentifiersAreEscapedAndReadBackEqual)
{
    const juce::String odd = juce::String ("a&b\"c<d>e^f`g\x7fh") + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5")) + "\n\r\t";
    makeProcessor ({ { "Odd", odd } });
    processor->setMidiOutputDevice (0);
    ASSERT_EQ (processor->getMidiOutputDeviceIndex(), 0);

    const auto saved = saveState (*processor);
    const auto text = textOf (saved);
    EXPECT_TRUE (text.contains ("midiOutputDeviceIdentifier=\"a&amp;b&quot;c&lt;d&gt;e&#94;f&#96;g&#127;h&#233;&#8364;&#127925;&#10;&#13;&#9;\"")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\n\r"));

    processor->setMidiOutputDevice (-1);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);
    EXPECT_EQ (log->of (FakePortEvent::Kind::open).back().identifier, odd);
}

TEST_F (StateTest, ValuesOutsideTheRangesAreBroughtIntoThem)
{
    const auto block = blockAround ("<PARAMETERS><PARAM id=\"transpose\" value=\"1000\"/><PARAM id=\"midiChannel\" value=\"-5\"/>"
                                    "<PARAM id=\"sensitivity\" value=\"nan\"/><PARAM id=\"fixedVelocityValue\"/></PARAMETERS>");
    setParameter ("fixedVelocityValue", 3.0f);
    processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (processor->apvts.getRawParameterValue ("transpose")->load(), 24.0f);
    EXPECT_EQ (processor->apvts.getRawParameterValue ("midiChannel")->load(), 1.0f);
    const float s = processor->apvts.getRawParameterValue ("sensitivity")->load();
    EXPECT_TRUE (s >= 0.0f && s <= 1.0f) << s;
    EXPECT_EQ (processor->apvts.getRawParameterValue ("fixedVelocityValue")->load(), 100.0f); // no value: the default
}

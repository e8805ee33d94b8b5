/*
 * Checks that the processor saves its state as a framed block and reads such blocks back. The
 * frame is four fixed bytes, a little-endian length, UTF-8 XML text and a closing zero byte.
 * Reading a block restores the six parameters and reopens the MIDI output port found by
 * identifier. Each test saves or builds a block, passes it to setStateInformation, then compares
 * raw values, the port index, the fake port log and a fresh save. A refused block must leave all
 * of these as they were, and an accepted one must save to bytes that read back to the same bytes.
 */
#include "ConverterFixture.h"
#include "ParameterStateBlock.h"
#include "StateBlockText.h"

namespace
{
// Returns a new block holding what getStateInformation writes, so tests can compare whole saved
// states byte for byte with EXPECT_EQ.
juce::MemoryBlock saveState (ZelkAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Skips the eight header bytes (four magic, four length) and leaves out the last byte, which the
// first test checks is zero. The block must be at least nine bytes long, or the computed length is
// negative.
juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Reads the six parameters in a fixed order, so two snapshots compare element by element. The
// order differs from the alphabetical order the saved text uses.
std::vector<float> rawValues (ZelkAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : { "sensitivity", "gateThresholdDb", "transpose", "midiChannel", "fixedVelocity", "fixedVelocityValue" })
        values.push_back (p.apvts.getRawParameterValue (id)->load());
    return values;
}

// The exact text a fresh processor saves: one space after the declaration, an empty identifier
// attribute on the root, and PARAM children in id order with each default written to one decimal
// place.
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
    // Gives every parameter a value different from its default, such as transpose -7 and channel
    // 11, so a round trip that loses any of them changes rawValues.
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

    // Checking that the block has more than nine bytes guards the byte reads below, which need the
    // eight header bytes and the final zero byte.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::vector<juce::uint8> (bytes, bytes + 4), (std::vector<juce::uint8> { 0x56, 0x43, 0x32, 0x21 }));
    // The length field counts only the text bytes: the total size minus four magic bytes, four
    // length bytes and one terminator.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_EQ (textOf (block), newInstanceText);
}

TEST_F (StateTest, WritingReplacesWhatTheHostBlockHeld)
{
    // A 5000-byte block full of 0xAB stands for whatever the host passed in. The exact size check
    // below shows that the write replaces the contents rather than appending to them.
    juce::MemoryBlock block (5000, true);
    block.fillWith (0xAB);
    processor->getStateInformation (block);
    EXPECT_EQ (textOf (block), newInstanceText);
    // The size is the text's UTF-8 byte count plus the nine framing bytes.
    EXPECT_EQ (block.getSize(), juce::String (newInstanceText).getNumBytesAsUTF8() + 9);
}

TEST_F (StateTest, RoundTripRestoresParametersAndReopensThePort)
{
    setSomeValues();
    processor->setMidiOutputDevice (1);
    const auto saved = saveState (*processor);
    const auto values = rawValues (*processor);

    // The new list puts an extra entry first, so the saved port now sits at index 2. Matching by
    // position instead of by identifier would select the wrong port.
    makeProcessor ({ { "Other", "id-x" }, { "Port A", "id-a" }, { "Port B", "id-b" } });
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (rawValues (*processor), values);
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 2); // found by identifier, at its new position
    // Saving again gives identical bytes, so the restored identifier and values are written back
    // unchanged.
    EXPECT_EQ (saveState (*processor), saved);
}

TEST_F (StateTest, SavedPortThatIsMissingLeavesTheSelection)
{
    processor->setMidiOutputDevice (1);
    const auto saved = saveState (*processor);

    makeProcessor ({ { "Port A", "id-a" }, { "PORT B", "ID-B" } }); // letter case differs: no match
    // Port 0 is opened and the log cleared, so any change the restore makes shows up in the index
    // or as logged events.
    processor->setMidiOutputDevice (0);
    log->clear();

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);
    // The log is empty: a missing port neither closes the current one nor opens another.
    EXPECT_TRUE (log->all().empty());

    // The next save names the port that is actually open.
    EXPECT_TRUE (textOf (saveState (*processor)).contains ("midiOutputDeviceIdentifier=\"id-a\""));

    // A state that names no port leaves the open one alone too.
    const auto none = blockAround ("<PARAMETERS midiOutputDeviceIdentifier=\"\"/>");
    // An empty identifier attribute counts as naming no port, so nothing is opened or closed.
    processor->setStateInformation (none.getData(), (int) none.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);
}

TEST_F (StateTest, RestoringTheOpenPortOpensItAgainFirst)
{
    processor->setMidiOutputDevice (0);
    const auto saved = saveState (*processor);
    log->clear();

    // Even though the saved port is already open, the restore goes through a full reopen.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto events = log->all();
    // Exactly two events, in the order open then close. Different handles show that a fresh handle
    // is opened before the old one is closed, rather than the old one being reused.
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
    // The port is made to refuse opening only after its identifier was saved. Port 0 is opened so
    // there is a current port that the restore can lose.
    ports->devices[1].refusesToOpen = true;
    processor->setMidiOutputDevice (0);

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    // Index -1: after the saved port fails to open, neither it nor the previous port stays
    // selected.
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), -1);
}

TEST_F (StateTest, LowerCaseRootIsAcceptedAndKept)
{
    const auto block = blockAround ("<parameters><PARAM id=\"transpose\" value=\"5.0\"/></parameters>");
    // The lower-case root is accepted and its transpose value is applied.
    processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (processor->apvts.getRawParameterValue ("transpose")->load(), 5.0f);
    const auto text = textOf (saveState (*processor));
    // The save reuses the root tag exactly as read. The space after it comes from the identifier
    // attribute that the save adds.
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

    // Neither id matches one of the six parameters, so no value changes, yet both children stay in
    // the tree.
    const auto synth = blockAround ("<PARAMETERS><PARAM id=\"attack\" value=\"0.5\"/><PARAM id=\"waveform\" value=\"2.0\"/></PARAMETERS>");
    processor->setStateInformation (synth.getData(), (int) synth.getSize());

    EXPECT_EQ (rawValues (*processor), before);
    // This root has no identifier attribute, so the open port is left alone and nothing is logged.
    EXPECT_TRUE (log->all().empty());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);

    const auto text = textOf (saveState (*processor));
    // The unknown children are saved first, in the order they were read. The parameters' own PARAM
    // children follow them with current values, so transpose still saves as 4.0.
    EXPECT_TRUE (text.contains ("<PARAMETERS midiOutputDeviceIdentifier=\"id-a\"><PARAM id=\"attack\" value=\"0.5\"/><PARAM id=\"waveform\" value=\"2.0\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"transpose\" value=\"4.0\"/>")) << text;
}

TEST_F (StateTest, RefusedBlocksChangeNothing)
{
    setSomeValues();
    processor->setMidiOutputDevice (0);
    const auto good = saveState (*processor);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    // Writes the length into bytes 4 to 7 of a copy, lowest byte first, to match the little-endian
    // field.
    auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock b (good);
        auto* p = static_cast<juce::uint8*> (b.getData());
        p[4] = (juce::uint8) length; p[5] = (juce::uint8) (length >> 8); p[6] = (juce::uint8) (length >> 16); p[7] = (juce::uint8) (length >> 24);
        return b;
    };
    // Changes only the first magic byte, so a reader that checked fewer bytes would still see a
    // partial match.
    auto withMagic = [&] (char first)
    {
        juce::MemoryBlock b (good);
        static_cast<char*> (b.getData())[0] = first;
        return b;
    };

    struct Case { const char* what; juce::MemoryBlock block; };
    // One block per check: too short to hold a header, wrong magic, a length of zero or one too
    // large to be real, and text that is unparsable, empty, not XML, under another root tag, or
    // starting with a zero byte that ends it before any tag.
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
    // These values and this port differ from those stored in the cases' blocks, so any block read
    // despite the checks would change them.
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

    // A null pointer with size zero is refused like the empty block. The log is still empty after
    // every case, so no refused block touches the port.
    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (saveState (*processor), state);
    EXPECT_TRUE (log->all().empty());
}

TEST_F (StateTest, LengthFieldAndZeroBytesBoundTheText)
{
    const juce::String text ("<PARAMETERS><PARAM id=\"transpose\" value=\"6.0\"/></PARAMETERS>");

    // A length beyond the data: read up to the data's end.
    auto longer = blockAround (text);
    // Byte 5 is the length's second byte, so 0x7F there adds 0x7F00, or 32512, to the length, far
    // past the data. Reading stops at the end of the data instead of refusing the block.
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
    // Combines characters that XML must escape, control characters, multi-byte UTF-8 and
    // line-break characters in one port identifier.
    const juce::String odd = juce::String ("a&b\"c<d>e^f`g\x7fh") + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5")) + "\n\r\t";
    makeProcessor ({ { "Odd", odd } });
    processor->setMidiOutputDevice (0);
    ASSERT_EQ (processor->getMidiOutputDeviceIndex(), 0);

    const auto saved = saveState (*processor);
    const auto text = textOf (saved);
    // Besides the standard XML entities, the writer turns the other marks, control characters,
    // non-ASCII characters and whitespace into decimal character references.
    EXPECT_TRUE (text.contains ("midiOutputDeviceIdentifier=\"a&amp;b&quot;c&lt;d&gt;e&#94;f&#96;g&#127;h&#233;&#8364;&#127925;&#10;&#13;&#9;\"")) << text;
    // Line breaks are escaped rather than written raw, so XML's attribute line-end normalisation
    // cannot change the identifier when it is read back.
    EXPECT_FALSE (text.containsAnyOf ("\n\r"));

    // Closing the port first forces the restore to open it by identifier. The last open event in
    // the log then shows that the whole identifier survived escaping and unescaping.
    processor->setMidiOutputDevice (-1);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 0);
    EXPECT_EQ (log->of (FakePortEvent::Kind::open).back().identifier, odd);
}

TEST_F (StateTest, ValuesOutsideTheRangesAreBroughtIntoThem)
{
    // The transpose and channel values are out of range, sensitivity is unparsable, and
    // fixedVelocityValue has no value attribute.
    const auto block = blockAround ("<PARAMETERS><PARAM id=\"transpose\" value=\"1000\"/><PARAM id=\"midiChannel\" value=\"-5\"/>"
                                    "<PARAM id=\"sensitivity\" value=\"nan\"/><PARAM id=\"fixedVelocityValue\"/></PARAMETERS>");
    // A value other than the default, so falling back to the default 100 can be told apart from
    // keeping the current value.
    setParameter ("fixedVelocityValue", 3.0f);
    processor->setStateInformation (block.getData(), (int) block.getSize());

    // 1000 is clamped to the transpose maximum of 24, and -5 to the lowest channel, 1.
    EXPECT_EQ (processor->apvts.getRawParameterValue ("transpose")->load(), 24.0f);
    EXPECT_EQ (processor->apvts.getRawParameterValue ("midiChannel")->load(), 1.0f);
    const float s = processor->apvts.getRawParameterValue ("sensitivity")->load();
    // Only the range is checked for the unparsable sensitivity, not a particular value.
    EXPECT_TRUE (s >= 0.0f && s <= 1.0f) << s;
    EXPECT_EQ (processor->apvts.getRawParameterValue ("fixedVelocityValue")->load(), 100.0f); // no value: the default
}

namespace
{
// Shorthand for one parameter's current raw value.
float raw (ZelkAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }
} // namespace

// Blocks that hung, crashed or misled the old reader: each is refused whole,
// or read with every bound value finite, in range and saved as it now stands.
TEST_F (StateTest, HostileBlocksAreRefusedOrSettled)
{
    // accepted says whether the block may change anything. values lists the raw values expected
    // after reading, and savedChild is text that the next save must contain.
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        bool accepted;
        std::vector<std::pair<const char*, float>> values = {};
        const char* savedChild = nullptr;
    };

    std::vector<Case> cases;
    // Every block from hostileBlocks is expected to be refused whole, so these cases carry no
    // values and no savedChild.
    for (const auto& [what, block] : hostileBlocks())
        cases.push_back ({ what, block, false });

    // Worked examples: " +7.6xyz" reads as 7.6 and snaps to channel 8, while NaN, -inf, an
    // overflowing exponent and "loud" each fall back to the default. When a parameter is named
    // twice, the last one counts and both children are rewritten with its value. A duplicated
    // attribute is refused.
    cases.insert (cases.end(), {
        { "attribute given twice", blockAround ("<PARAMETERS><PARAM id=\"sensitivity\" value=\"0\" value=\"7\"/></PARAMETERS>"), false },
        { "NaN under another tag", blockAround ("<PARAMETERS><X id=\"sensitivity\" value=\"nan\"/></PARAMETERS>"), true,
          { { "sensitivity", 0.5f } }, "<X id=\"sensitivity\" value=\"0.5\"/>" },
        { "infinity", blockAround ("<PARAMETERS><PARAM id=\"gateThresholdDb\" value=\"-inf\"/></PARAMETERS>"), true,
          { { "gateThresholdDb", -40.0f } }, "<PARAM id=\"gateThresholdDb\" value=\"-40.0\"/>" },
        { "exponent that overflows", blockAround ("<PARAMETERS><PARAM id=\"transpose\" value=\"1e9999999999\"/></PARAMETERS>"), true,
          { { "transpose", 0.0f } }, "<PARAM id=\"transpose\" value=\"0.0\"/>" },
        { "value above the range", blockAround ("<PARAMETERS><PARAM id=\"transpose\" value=\"1000\"/></PARAMETERS>"), true,
          { { "transpose", 24.0f } }, "<PARAM id=\"transpose\" value=\"24.0\"/>" },
        { "value between the steps", blockAround ("<PARAMETERS><PARAM id=\"midiChannel\" value=\" +7.6xyz\"/></PARAMETERS>"), true,
          { { "midiChannel", 8.0f } }, "<PARAM id=\"midiChannel\" value=\"8.0\"/>" },
        { "negative zero", blockAround ("<PARAMETERS><PARAM id=\"transpose\" value=\"-0.0\"/></PARAMETERS>"), true,
          { { "transpose", 0.0f } }, "<PARAM id=\"transpose\" value=\"0.0\"/>" },
        { "not a number", blockAround ("<PARAMETERS><PARAM id=\"fixedVelocityValue\" value=\"loud\"/></PARAMETERS>"), true,
          { { "fixedVelocityValue", 100.0f } }, "<PARAM id=\"fixedVelocityValue\" value=\"100.0\"/>" },
        { "no value", blockAround ("<PARAMETERS><PARAM id=\"fixedVelocity\"/></PARAMETERS>"), true,
          { { "fixedVelocity", 0.0f } }, "<PARAM id=\"fixedVelocity\" value=\"0.0\"/>" },
        { "one parameter named twice: the last counts", blockAround ("<PARAMETERS><PARAM id=\"transpose\" value=\"3\"/><Y id=\"transpose\" value=\"-2\"/></PARAMETERS>"), true,
          { { "transpose", -2.0f } }, "<PARAM id=\"transpose\" value=\"-2.0\"/><Y id=\"transpose\" value=\"-2.0\"/>" },
    });

    for (const auto& c : cases)
    {
        // Each case starts from a new processor with non-default values and port 1 open, so any
        // change the block makes is visible.
        makeProcessor ({ { "Port A", "id-a" }, { "Port B", "id-b" } });
        setSomeValues();
        processor->setMidiOutputDevice (1);
        const auto values = rawValues (*processor);
        const auto before = saveState (*processor);
        log->clear();

        processor->setStateInformation (c.block.getData(), (int) c.block.getSize());
        const auto after = saveState (*processor);

        EXPECT_EQ (processor->getMidiOutputDeviceIndex(), 1) << c.what;
        // Whether the block is accepted or refused, the port stays open and the log stays empty.
        EXPECT_TRUE (log->all().empty()) << c.what;

        if (! c.accepted)
        {
            EXPECT_EQ (rawValues (*processor), values) << c.what;
            EXPECT_EQ (after, before) << c.what;
            continue;
        }

        for (const auto& [id, value] : c.values)
            EXPECT_EQ (raw (*processor, id), value) << c.what << ": " << id;

        // getValue returns the normalised value, so every parameter, not only the listed ones,
        // must be finite and between 0 and 1.
        for (auto* p : processor->getParameters())
            EXPECT_TRUE (std::isfinite (p->getValue()) && p->getValue() >= 0.0f && p->getValue() <= 1.0f) << c.what;

        // The saved child carries the settled value; for example, the overflowing exponent saves
        // as transpose 0.0, under the child's own tag.
        EXPECT_TRUE (textOf (after).contains (c.savedChild)) << c.what << ": " << textOf (after);

        // Saving, loading and saving again gives the same bytes.
        processor->setStateInformation (after.getData(), (int) after.getSize());
        EXPECT_EQ (saveState (*processor), after) << c.what;
    }
}

// What JUCE's writer produces in any of its forms reads back; what it never
// writes is refused.
TEST_F (StateTest, OnlyWhatAStateCanBeIsRead)
{
    // Builds the same one-child tree and lets JUCE's writer render it in the requested format, so
    // each accepted form is one that writer can produce.
    auto written = [] (juce::XmlElement::TextFormat format)
    {
        juce::XmlElement root ("PARAMETERS");
        root.setAttribute ("midiOutputDeviceIdentifier", "id-b");
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", "transpose");
        child->setAttribute ("value", 5.0);
        return root.toString (format);
    };

    struct Case { const char* what; juce::String text; bool accepted; };
    // The accepted texts give transpose 5 through different writer forms, character references or
    // padding whitespace. Each refused text adds one construct the writer never emits.
    const Case cases[] = {
        { "multi-line form", written ({}), true },
        { "single-line form", written (juce::XmlElement::TextFormat().singleLine()), true },
        { "no declaration", written (juce::XmlElement::TextFormat().withoutHeader()), true },
        { "character references", "<PARAMETERS midiOutputDeviceIdentifier=\"&#105;&#x64;-b\"><PARAM id=\"transpose\" value=\"&#53;\"/></PARAMETERS>", true },
        { "whitespace inside a child", "<PARAMETERS>\r\n <PARAM id=\"transpose\" value=\"5\">\n</PARAM>\t</PARAMETERS>\n", true },
        { "text in the root", "<PARAMETERS>5<PARAM id=\"transpose\" value=\"5\"/></PARAMETERS>", false },
        { "text in a child", "<PARAMETERS><PARAM id=\"transpose\" value=\"5\">5</PARAM></PARAMETERS>", false },
        { "grandchild", "<PARAMETERS><PARAM id=\"transpose\" value=\"5\"><X/></PARAM></PARAMETERS>", false },
        { "comment", "<PARAMETERS><!-- x --><PARAM id=\"transpose\" value=\"5\"/></PARAMETERS>", false },
        { "comment after the root", "<PARAMETERS><PARAM id=\"transpose\" value=\"5\"/></PARAMETERS><!-- x -->", false },
        { "CDATA", "<PARAMETERS><![CDATA[ ]]><PARAM id=\"transpose\" value=\"5\"/></PARAMETERS>", false },
        { "DTD", "<!DOCTYPE PARAMETERS [<!ENTITY t \"5\">]><PARAMETERS><PARAM id=\"transpose\" value=\"&t;\"/></PARAMETERS>", false },
        { "unknown entity", "<PARAMETERS><PARAM id=\"transpose\" value=\"&t;\"/></PARAMETERS>", false },
        { "binary attribute", "<PARAMETERS><PARAM id=\"transpose\" value=\"5\" base64:x=\"AA==\"/></PARAMETERS>", false },
        { "second root", "<PARAMETERS/><PARAMETERS><PARAM id=\"transpose\" value=\"5\"/></PARAMETERS>", false },
        { "unclosed", "<PARAMETERS><PARAM id=\"transpose\" value=\"5\"/>", false },
        { "root tag with a non-ASCII letter", juce::String::fromUTF8 ("<PARAMETER\xc5\xbf><PARAM id=\"transpose\" value=\"5\"/></PARAMETER\xc5\xbf>"), false },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh processor, so before is the default save and a refused case must
        // match it exactly.
        makeProcessor ({ { "Port A", "id-a" }, { "Port B", "id-b" } });
        const auto before = saveState (*processor);

        const auto block = blockAround (c.text);
        processor->setStateInformation (block.getData(), (int) block.getSize());

        if (c.accepted)
        {
            EXPECT_EQ (raw (*processor, "transpose"), 5.0f) << c.what;
            // The value saves as 5.0 whatever form it was read in, for example &#53; or 5.
            EXPECT_TRUE (textOf (saveState (*processor)).contains ("<PARAM id=\"transpose\" value=\"5.0\"/>")) << c.what;
        }
        else
        {
            EXPECT_EQ (saveState (*processor), before) << c.what;
        }
    }
}

// A block within the bounds reads; one step past any of them is refused. Every
// tree within them saves to a block that reads again.
TEST_F (StateTest, BlocksBeyondTheBoundsAreRefused)
{
    using namespace ParameterStateBlock;

    auto repeat = [] (const juce::String& s, int n) { return juce::String::repeatedString (s, n); };
    // Builds n empty C elements, each with a distinct id.
    auto childrenOf = [&] (int n) { juce::String s; for (int i = 0; i < n; ++i) s << "<C id=\"c" << i << "\"/>"; return s; };
    // Builds n empty attributes named a0, a1 and so on, each with a leading space.
    auto attributesOf = [&] (int n) { juce::String s; for (int i = 0; i < n; ++i) s << " a" << i << "=\"\""; return s; };
    // Returns a name exactly n bytes long: one n followed by n-1 x's.
    const auto name = [&] (int n) { return "n" + repeat ("x", n - 1); };
    // All six parameters are present, so a save adds no children. Only transpose has a value,
    // which the accepted cases check.
    const auto params = juce::String ("<PARAM id=\"fixedVelocity\"/><PARAM id=\"fixedVelocityValue\"/><PARAM id=\"gateThresholdDb\"/>"
                                      "<PARAM id=\"midiChannel\"/><PARAM id=\"sensitivity\"/><PARAM id=\"transpose\" value=\"5\"/>");
    auto root = [&] (const juce::String& attributes, const juce::String& children) { return "<PARAMETERS" + attributes + ">" + children + "</PARAMETERS>"; };
    // Splits the total number of value bytes across C elements of at most 1000 bytes each; for
    // example, 2500 gives values of 1000, 1000 and 500.
    auto bigValues = [&] (int total) { juce::String s; for (int i = 0; total > 0; ++i, total -= 1000) s << "<C v=\"" << repeat ("v", juce::jmin (1000, total)) << "\"/>"; return s; };
    // Inserts spaces after the root's opening tag until the text is exactly textLength characters
    // long. This relies on the rest being ASCII, so characters and bytes match.
    const auto padding = [&] (int textLength, const juce::String& rest) { return rest.replace ("<PARAMETERS>", "<PARAMETERS>" + repeat (" ", textLength - rest.length())); };
    // The port identifier attribute that a save adds to the root.
    const auto identifier = juce::String (" midiOutputDeviceIdentifier=\"\"");
    // The six parameters' ids and their values as saved take 99 of the budget's bytes.
    const auto valueBudget = (int) limits::allValueBytes - 99;

    struct Case { const char* what; juce::String text; bool accepted; };
    // The bounds apply to the tree as it would be saved. The third case reads one PARAM plus
    // children-5 others, which is under the limit. A save would add the five missing parameters,
    // giving children+1, so the block is refused. Likewise, a root with the full attribute count
    // leaves no room for the identifier. The longest value counts decoded bytes, since each &amp;
    // becomes one byte.
    const Case cases[] = {
        { "children up to the limit", root ({}, params + childrenOf (limits::children - 6)), true },
        { "one child too many", root ({}, params + childrenOf (limits::children - 5)), false },
        { "children added for missing parameters count", root ({}, "<PARAM id=\"transpose\" value=\"5\"/>" + childrenOf (limits::children - 5)), false },
        { "attributes up to the limit", root ({}, params + "<C" + attributesOf (limits::attributes) + "/>"), true },
        { "one attribute too many", root ({}, params + "<C" + attributesOf (limits::attributes + 1) + "/>"), false },
        { "root attributes with the port's own", root (attributesOf (limits::attributes - 1) + identifier, params), true },
        { "root attributes leaving no room for the port's", root (attributesOf (limits::attributes), params), false },
        { "longest name", root ({}, params + "<" + name ((int) limits::nameBytes) + " " + name ((int) limits::nameBytes) + "=\"\"/>"), true },
        { "tag name too long", root ({}, params + "<" + name ((int) limits::nameBytes + 1) + "/>"), false },
        { "attribute name too long", root ({}, params + "<C " + name ((int) limits::nameBytes + 1) + "=\"\"/>"), false },
        { "longest value", root ({}, params + "<C v=\"" + repeat ("&amp;", (int) limits::valueBytes) + "\"/>"), true },
        { "value too long", root ({}, params + "<C v=\"" + repeat ("v", (int) limits::valueBytes + 1) + "\"/>"), false },
        { "values up to the budget", root ({}, params + bigValues (valueBudget)), true },
        { "values beyond the budget", root ({}, params + bigValues (valueBudget + 1)), false },
        { "longest text", padding ((int) limits::textBytes, root ({}, params)), true },
        { "text too long", padding ((int) limits::textBytes + 1, root ({}, params)), false },
    };

    for (const auto& c : cases)
    {
        makeProcessor ({ { "Port A", "id-a" }, { "Port B", "id-b" } });
        // Port 1 is open, so the before state differs from anything the test blocks would produce.
        processor->setMidiOutputDevice (1);
        const auto before = saveState (*processor);

        const auto block = blockAround (c.text);
        processor->setStateInformation (block.getData(), (int) block.getSize());
        const auto after = saveState (*processor);

        if (! c.accepted)
        {
            EXPECT_EQ (after, before) << c.what;
            continue;
        }

        EXPECT_EQ (raw (*processor, "transpose"), 5.0f) << c.what;
        // Setting transpose to -1 before reading the saved block shows that the 5 comes from that
        // block.
        setParameter ("transpose", -1.0f);
        processor->setStateInformation (after.getData(), (int) after.getSize());
        EXPECT_EQ (raw (*processor, "transpose"), 5.0f) << c.what;
        // The saved form stays within the bounds too: it reads again and saves to the same bytes.
        EXPECT_EQ (saveState (*processor), after) << c.what;
    }
}

/*
 * Checks that the synth's state round-trips through getStateInformation and setStateInformation.
 * It also checks that setStateInformation refuses malformed blocks outright while settling odd
 * values in readable ones. Blocks are built from XML with JUCE's binary wrapper, written byte by
 * byte, or taken from hostileBlocks and blockAround. A refused block is judged by comparing the
 * whole state, or the saved bytes, before and after loading; a readable one is saved again and
 * must give the same bytes when reloaded and saved.
 */
#include "StateBlockText.h"
#include "SynthProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The six parameter ids in processor order.
const char* const ids[] = { "waveform", "attack", "decay", "sustain", "release", "masterVolume" };

void setRaw (ZelkSynthAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

float getRaw (ZelkSynthAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// A set of values, none of them a default.
void setNonDefaults (ZelkSynthAudioProcessor& p)
{
    // The refused-block tests look for this 1.25 s attack afterwards to show nothing changed.
    setRaw (p, "waveform", 2.0f);
    setRaw (p, "attack", 1.25f);
    setRaw (p, "decay", 0.042f);
    setRaw (p, "sustain", 0.33f);
    setRaw (p, "release", 2.5f);
    setRaw (p, "masterVolume", 0.61f);
}

// Wraps XML in the same binary header a saved state has, so a test can feed any tree to
// setStateInformation.
juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// A minimal state: the given root tag holding one PARAM for attack, with every other parameter
// absent.
juce::XmlElement synthTree (const juce::String& rootTag, float attack)
{
    juce::XmlElement root (rootTag);
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "attack");
    param->setAttribute ("value", attack);
    return root;
}

// Reads four bytes at the offset through memcpy, so any alignment works, and turns the
// little-endian value into host order; swapIfBigEndian does nothing on little-endian hosts.
std::uint32_t readLittleEndian (const juce::MemoryBlock& b, size_t offset)
{
    std::uint32_t v = 0;
    std::memcpy (&v, static_cast<const char*> (b.getData()) + offset, 4);
    return juce::ByteOrder::swapIfBigEndian (v);
}

// The inverse of readLittleEndian; the block must already hold offset + 4 bytes.
void writeLittleEndian (juce::MemoryBlock& b, size_t offset, std::uint32_t v)
{
    v = juce::ByteOrder::swapIfBigEndian (v);
    std::memcpy (static_cast<char*> (b.getData()) + offset, &v, 4);
}
} // namespace

TEST (SynthState, SavedBlockRestoresAllSixParameters)
{
    ZelkSynthAudioProcessor source;
    setNonDefaults (source);

    juce::MemoryBlock block;
    block.setSize (1000, true); // whatever the host's block held goes
    source.getStateInformation (block);

    // An 8-byte header plus a closing zero makes 9 bytes, and any text makes more.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    // The length field counts only the text: the total minus 4 bytes of magic, 4 of length and 1
    // closing zero.
    EXPECT_EQ (readLittleEndian (block, 4), block.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    // The text starts after the 8-byte header and runs to the closing zero.
    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8));
    // The declaration and the root share one line, separated by a space, and attack is the first
    // child.
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="attack" value=")")) << text;
    // There are no line breaks anywhere in the saved text.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // Children come sorted by id, not in processor order, which is why waveform comes last.
    const char* const inIdOrder[] = { "attack", "decay", "masterVolume", "release", "sustain", "waveform" };
    ASSERT_EQ (xml->getNumChildElements(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (xml->getChildElement (i)->getStringAttribute ("id"), inIdOrder[i]);

    // A second processor loaded from the block must match the source exactly on all six
    // parameters.
    ZelkSynthAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    for (const auto* id : ids)
        EXPECT_EQ (getRaw (restored, id), getRaw (source, id)) << id;
}

TEST (SynthState, LowerCaseRootIsAcceptedAndKept)
{
    ZelkSynthAudioProcessor p;

    const auto lower = blockOf (synthTree ("parameters", 0.5f));
    p.setStateInformation (lower.getData(), (int) lower.getSize());
    EXPECT_FLOAT_EQ (getRaw (p, "attack"), 0.5f);
    // The loaded tree keeps the lower-case root, and so does the next save.
    EXPECT_EQ (p.apvts.state.getType().toString(), "parameters");

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "parameters");

    // Either spelling keeps being accepted.
    const auto upper = blockOf (synthTree ("PARAMETERS", 0.75f));
    p.setStateInformation (upper.getData(), (int) upper.getSize());
    EXPECT_FLOAT_EQ (getRaw (p, "attack"), 0.75f);
    p.setStateInformation (lower.getData(), (int) lower.getSize());
    EXPECT_FLOAT_EQ (getRaw (p, "attack"), 0.5f);
}

// Of the block's three PARAM ids, only release matches one of the six, and the root attribute is
// kept on the state tree as a property.
TEST (SynthState, ConverterBlockIsTakenOverWithoutReadingItsDevice)
{
    juce::XmlElement root ("PARAMETERS");
    root.setAttribute ("midiOutputDeviceIdentifier", "port-7");
    for (auto [id, value] : { std::pair { "sensitivity", 0.5 }, std::pair { "release", 1.5 }, std::pair { "transpose", 3.0 } })
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    const auto block = blockOf (root);

    ZelkSynthAudioProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (getRaw (p, "release"), 1.5f);
    // Parameters the block lacks keep their values.
    EXPECT_FLOAT_EQ (getRaw (p, "attack"), 0.01f);
    EXPECT_FLOAT_EQ (getRaw (p, "masterVolume"), 0.8f);
    EXPECT_EQ (p.apvts.state.getProperty ("midiOutputDeviceIdentifier").toString(), "port-7");
}

TEST (SynthState, RefusedBlocksChangeNothing)
{
    ZelkSynthAudioProcessor source;
    juce::MemoryBlock valid;
    source.getStateInformation (valid);

    // Copies the valid block with its length field overwritten, while the size passed stays the
    // whole block, so the field and the size disagree.
    auto withLength = [&valid] (std::uint32_t length)
    {
        auto b = valid;
        writeLittleEndian (b, 4, length);
        return b;
    };
    // The magic, a length of L, the bytes of the text and a closing zero.
    auto withText = [] (const char* text, int length)
    {
        // writeInt writes little-endian, matching the header layout the reader expects.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (length);
        out.write (text, (size_t) length);
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    auto whole = [] (const juce::MemoryBlock& b) { return (int) b.getSize(); };

    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[0] = 'W';
    const auto notXml = withText ("this is not xml at all", 22);
    const auto cutShort = withText (R"(<?xml version="1.0"?> <PARAMETERS><PARAM id="attack" value="1.0")", 60);
    // A length of 15 covers the leading zero and the 14 characters after it, so the text read as a
    // C string is empty.
    const auto zeroFirst = withText ("\0<PARAMETERS/>", 15);
    // Well-formed, but the root tag is neither spelling of PARAMETERS.
    const auto otherRoot = blockOf (synthTree ("STATE", 1.0f));

    struct Case { const char* name; juce::MemoryBlock block; int size; };
    const Case cases[] = {
        { "empty", {}, 0 },
        { "eight bytes", valid, 8 },
        { "negative size", valid, -5 },
        { "wrong magic", wrongMagic, whole (wrongMagic) },
        { "length 0", withLength (0), whole (valid) },
        { "length -1", withLength (0xffffffffu), whole (valid) },
        { "length with top bit", withLength (0x80000010u), whole (valid) },
        { "not xml", notXml, whole (notXml) },
        { "cut short", cutShort, whole (cutShort) },
        { "text starts with zero", zeroFirst, whole (zeroFirst) },
        { "other root tag", otherRoot, whole (otherRoot) },
    };

    for (const auto& c : cases)
    {
        ZelkSynthAudioProcessor p;
        setNonDefaults (p);
        // A snapshot of the whole tree to compare against, not just one value.
        const auto before = p.apvts.copyState();

        // An empty case passes a null pointer with size 0.
        p.setStateInformation (c.block.getSize() > 0 ? c.block.getData() : nullptr, c.size);

        EXPECT_TRUE (p.apvts.copyState().isEquivalentTo (before)) << c.name;
        // The root type stays upper case, so no block swapped it.
        EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMETERS") << c.name;
        EXPECT_FLOAT_EQ (getRaw (p, "attack"), 1.25f) << c.name;
    }
}

// Blocks that hung, crashed or misled the old reader: each is refused whole,
// or read with every bound value finite, in range and saved as it now stands.
TEST (SynthState, HostileBlocksAreRefusedOrSettled)
{
    // Saved bytes stand for the whole state here: equal bytes mean nothing changed.
    auto save = [] (ZelkSynthAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        bool accepted;
        const char* id = nullptr;
        float value = 0.0f;
        const char* savedChild = nullptr;
    };

    std::vector<Case> cases;
    // Every named block from hostileBlocks is expected to be refused.
    for (const auto& [what, block] : hostileBlocks())
        cases.push_back ({ what, block, false });

    // Readable cases settle their values: 10 for release clamps to 3.0, 2.7 for waveform goes to
    // choice 3, and NaN, an overflowing exponent or plain text give the default. An attribute
    // given twice refuses the whole block.
    cases.insert (cases.end(), {
        { "attribute given twice", blockAround ("<PARAMETERS><PARAM id=\"attack\" value=\"0\" value=\"7\"/></PARAMETERS>"), false },
        { "NaN under another tag", blockAround ("<PARAMETERS><X id=\"attack\" value=\"nan\"/></PARAMETERS>"), true, "attack", -1.0f, "<X id=\"attack\" value=\"0.01" },
        { "exponent that overflows", blockAround ("<PARAMETERS><PARAM id=\"masterVolume\" value=\"1e9999999999\"/></PARAMETERS>"), true,
          "masterVolume", 0.8f, "<PARAM id=\"masterVolume\" value=\"0.8" },
        { "value above the range", blockAround ("<PARAMETERS><PARAM id=\"release\" value=\"10\"/></PARAMETERS>"), true,
          "release", 3.0f, "<PARAM id=\"release\" value=\"3.0\"/>" },
        { "choice between the steps", blockAround ("<PARAMETERS><PARAM id=\"waveform\" value=\"2.7\"/></PARAMETERS>"), true,
          "waveform", 3.0f, "<PARAM id=\"waveform\" value=\"3.0\"/>" },
        { "not a number", blockAround ("<PARAMETERS><PARAM id=\"sustain\" value=\"half\"/></PARAMETERS>"), true,
          "sustain", 0.8f, "<PARAM id=\"sustain\" value=\"0.8" },
    });

    for (const auto& c : cases)
    {
        ZelkSynthAudioProcessor p;
        setNonDefaults (p);
        const auto before = save (p);

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        const auto after = save (p);

        if (! c.accepted)
        {
            EXPECT_EQ (after, before) << c.what;
            continue;
        }

        // -1: the default, which the framework need not hit exactly.
        if (c.value >= 0.0f)
            EXPECT_EQ (getRaw (p, c.id), c.value) << c.what;
        else
            EXPECT_FLOAT_EQ (getRaw (p, c.id), p.apvts.getParameter (c.id)->convertFrom0to1 (p.apvts.getParameter (c.id)->getDefaultValue())) << c.what;

        // Every parameter, not only the one the block set, must stay finite and within 0..1
        // normalised.
        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue()) && param->getValue() >= 0.0f && param->getValue() <= 1.0f) << c.what;

        // Text after the 8-byte header; savedChild shows that the settled value is the one that
        // gets saved.
        const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (after.getData()) + 8));
        EXPECT_TRUE (text.contains (c.savedChild)) << c.what << ": " << text;

        // Saving, loading and saving again gives the same bytes.
        p.setStateInformation (after.getData(), (int) after.getSize());
        EXPECT_EQ (save (p), after) << c.what;
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A saved-state block around any text, with the length field set right:
// "VC2!", the text's length in bytes, the text, one zero byte.
inline juce::MemoryBlock blockAround (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

struct NamedBlock
{
    const char* what;
    juce::MemoryBlock block;
};

// Blocks that hung, crashed or misled the framework's XML reader; the state
// reader refuses each whole, whichever plug-in reads it.
inline std::vector<NamedBlock> hostileBlocks()
{
    auto hex = [] (const char* text)
    {
        juce::MemoryBlock block;
        block.loadFromHexString (text);
        return block;
    };

    return {
        { "processing instruction then text", hex ("564332210d0000003c613e3c3f783f3e793c2f613e00") },
        { "processing instruction in the root", blockAround ("<PARAMETERS><?x?>y</PARAMETERS>") },
        { "lone 0xFF after a tag", hex ("56433221040000003c733eff00") },
        { "lone 0xFF in the root", blockAround ("<PARAMETERS>" + juce::String::fromUTF8 ("\xff", 1)) },
        { "overlong UTF-8 in a tag", blockAround (juce::String::fromUTF8 ("<PARAMETERS><a\xc1\x88/></PARAMETERS>")) },
    };
}

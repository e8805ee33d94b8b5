#pragma once

#include <juce_core/juce_core.h>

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

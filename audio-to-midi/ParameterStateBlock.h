#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The saved state of both plug-ins: the parameter state tree as single-line
// XML inside the framework's binary block ("VC2!", length, text, zero byte).
namespace ParameterStateBlock
{
// Writes the tree into the destination, replacing whatever it held.
void write (const juce::ValueTree& state, juce::MemoryBlock& destination);

// Accepts the block when the framework's reader takes it and its root tag is
// the state tree's current type in any letter case; then the parameters are
// replaced from it. Returns the restored tree, or an invalid tree when the
// block was refused (and nothing changed).
juce::ValueTree restore (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes);
} // namespace ParameterStateBlock

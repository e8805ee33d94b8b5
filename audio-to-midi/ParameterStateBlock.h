#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>

// The saved state of both plug-ins: the parameter state tree as single-line
// XML inside the framework's binary block ("VC2!", length, text, zero byte).
namespace ParameterStateBlock
{
// What a block may hold. A real block is a root with a dozen children at most;
// these bounds keep a restore of any bytes small and quick, and every tree they
// let in is written back within them, so a saved block always reads again.
namespace limits
{
constexpr size_t textBytes = 256 * 1024;     // XML text, up to its first zero byte
constexpr int children = 64;                 // root's children, counting those added for missing parameters
constexpr int attributes = 16;               // per element
constexpr size_t nameBytes = 64;             // tag and attribute names
constexpr size_t valueBytes = 4096;          // one attribute value, decoded
constexpr size_t allValueBytes = 16 * 1024;  // all values, decoded, but the plug-in's own root property
} // namespace limits

// Writes the tree into the destination, replacing whatever it held.
void write (const juce::ValueTree& state, juce::MemoryBlock& destination);

// Reads the block into the tree that a restore would put in place, without
// changing anything; an invalid tree when the block is refused. Any bytes are
// safe here. Every child whose "id" names a parameter holds the value that the
// parameter will have, and each parameter the block does not name gets a child
// with its current value. ownRootProperty is a root property that the plug-in
// sets on every save; it is left out of the value budget.
juce::ValueTree read (const juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes,
                      const juce::Identifier& ownRootProperty = {});

// Reads the block as above and, when it is accepted, replaces the parameter
// state with it. Returns the restored tree, or an invalid tree when the block
// was refused (and nothing changed).
juce::ValueTree restore (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes,
                         const juce::Identifier& ownRootProperty = {});
} // namespace ParameterStateBlock

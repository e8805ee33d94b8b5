#include "ParameterStateBlock.h"

namespace ParameterStateBlock
{
void write (const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

juce::ValueTree restore (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);
    apvts.replaceState (tree);
    return tree;
}
} // namespace ParameterStateBlock

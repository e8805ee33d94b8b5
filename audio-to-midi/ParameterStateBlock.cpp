#include "ParameterStateBlock.h"

#include <cmath>

namespace ParameterStateBlock
{
namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// Makes the restored tree say what the parameters end up as: a value that is no
// number counts as missing (the parameter's default), and a parameter that the
// tree does not name keeps its current value, in a child appended in ID order.
void completeRestoredTree (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : tree)
    {
        if (child.hasType (paramType) && child.hasProperty (valueProperty)
            && ! std::isfinite ((double) child.getProperty (valueProperty)))
            child.removeProperty (valueProperty, nullptr);
    }

    juce::StringArray ids;

    for (auto* parameter : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());

    ids.sort (false);

    for (const auto& id : ids)
    {
        if (tree.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, (double) apvts.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}
} // namespace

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
    completeRestoredTree (tree, apvts);
    apvts.replaceState (tree);
    return tree;
}
} // namespace ParameterStateBlock

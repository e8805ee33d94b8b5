// The bytes that a host hands IComponent::setState, whatever they hold. JUCE's
// hosting keeps them base64 in a state of its own and passes them on as they
// are, so a test can give either plug-in any component state at all.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState, bytes;
    plugin.getStateInformation (hostState);

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            bytes.fromBase64Encoding (component->getAllSubText());

    return bytes;
}

void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// A component state as the wrapper writes it: the plug-in's own block, eight
// zero bytes, the wrapper's private data, its size, and "JUCEPrivateData".
struct ComponentState
{
    juce::MemoryBlock block;
    juce::MemoryBlock privateData;

    static ComponentState split (const juce::MemoryBlock& bytes)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto blockSize = (size_t) juce::ByteOrder::littleEndianInt (data + 4) + 9;
        const auto trailer = std::strlen ("JUCEPrivateData") + sizeof (juce::uint64);
        const auto privateStart = blockSize + sizeof (juce::uint64);

        ComponentState s;
        s.block.append (data, blockSize);
        s.privateData.append (data + privateStart, bytes.getSize() - privateStart - trailer);
        return s;
    }

    juce::MemoryBlock join (juce::uint64 statedPrivateSize) const
    {
        juce::MemoryOutputStream out;
        out.write (block.getData(), block.getSize());
        out.writeInt64 (0);
        out.write (privateData.getData(), privateData.getSize());
        out.writeInt64 ((juce::int64) statedPrivateSize);
        out << "JUCEPrivateData";
        return out.getMemoryBlock();
    }

    juce::MemoryBlock join() const { return join (privateData.getSize()); }
};

struct Bundle
{
    const char* path;
    host::ParameterSetting setting; // moved away from its default before the save
};

const Bundle bundles[] = {
    { ZELK_CONVERTER_BUNDLE, { "Transpose (st)", 31.0f / 48.0f } },
    { ZELK_SYNTH_BUNDLE,     { "Attack (s)", 0.75f } },
};
} // namespace

// The wrapper's trailer as it was written, and every way of getting it wrong:
// a wrong size must never make the plug-in read outside the host's bytes, and
// private data other than the wrapper's own is not read.
TEST (ComponentStateHost, DamagedTrailersAndForeignPrivateDataAreRefusedOrIgnored)
{
    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.path);

        auto original = host::loadPlugin (bundle.path, 44100.0, 512);
        ASSERT_NE (original, nullptr);
        auto* parameter = host::findParameter (*original, bundle.setting.name);
        auto* bypass = host::findParameter (*original, "Bypass");
        ASSERT_NE (parameter, nullptr);
        ASSERT_NE (bypass, nullptr);
        parameter->setValueNotifyingHost (bundle.setting.normalised);
        bypass->setValueNotifyingHost (1.0f);
        host::runInBlocks (*original, nullptr, {}, 512, 512);

        const auto saved = componentState (*original);
        ASSERT_GT (saved.getSize(), 32u);
        const auto parts = ComponentState::split (saved);
        ASSERT_EQ (parts.join(), saved) << "the wrapper no longer writes its trailer this way";

        // The size of a whole state, for sizes stated against it.
        const auto whole = (juce::uint64) saved.getSize();
        const auto fits = whole - std::strlen ("JUCEPrivateData") - 2 * sizeof (juce::uint64);

        // A tree that says it has 2^31 - 1 children: the binary reader would
        // try to make room for all of them.
        juce::MemoryBlock hugeTree;
        {
            juce::MemoryOutputStream out (hugeTree, false);
            out.writeString ("JUCEPrivateData");
            out.writeCompressedInt (0);
            out.writeCompressedInt (0x7fffffff);
        }

        enum class Outcome { restoredWithBypass, restoredWithoutBypass, unchanged };

        struct Case
        {
            const char* name;
            juce::MemoryBlock bytes;
            Outcome outcome;
        };

        auto withPrivateData = [&] (const juce::MemoryBlock& privateData)
        {
            auto p = parts;
            // Not assignment: JUCE's copy of an empty block hands memcpy a null pointer.
            p.privateData.replaceAll (privateData.getData(), privateData.getSize());
            return p.join();
        };

        auto withTail = [&] (const juce::MemoryBlock& bytes, std::initializer_list<juce::uint8> tail)
        {
            auto b = bytes;
            for (auto byte : tail)
                b.append (&byte, 1);
            return b;
        };

        // Just a stated size and the identifier: no room for the zero bytes before them.
        juce::MemoryBlock bareTrailer;
        {
            juce::MemoryOutputStream out (bareTrailer, false);
            out.writeInt64 (1);
            out << "JUCEPrivateData";
        }

        const Case cases[] = {
            { "as saved",                              saved,                                  Outcome::restoredWithBypass },
            { "no trailer",                            parts.block,                            Outcome::restoredWithoutBypass },
            { "stated size 2^64 - 1",                  parts.join (~(juce::uint64) 0),         Outcome::unchanged },
            { "stated size 2^63",                      parts.join ((juce::uint64) 1 << 63),    Outcome::unchanged },
            { "stated size one more than fits",        parts.join (fits + 1),                  Outcome::unchanged },
            { "stated size the whole state",           parts.join (whole),                     Outcome::unchanged },
            { "a bare trailer",                        bareTrailer,                            Outcome::unchanged },
            { "private data of another form",          withPrivateData (hugeTree),             Outcome::restoredWithoutBypass },
            { "no private data",                       withPrivateData ({}),                   Outcome::restoredWithoutBypass },
            { "a UTF-8 lead byte last",                withTail (parts.block, { 0xf0 }),       Outcome::restoredWithoutBypass },
            { "a lead byte at the end of the trailer", withTail (saved, { 0xf4 }),             Outcome::restoredWithoutBypass },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);

            auto plugin = host::loadPlugin (bundle.path, 44100.0, 512);
            ASSERT_NE (plugin, nullptr);
            const auto before = componentState (*plugin);

            setComponentState (*plugin, c.bytes);

            if (c.outcome == Outcome::unchanged)
            {
                EXPECT_EQ (componentState (*plugin), before);
                continue;
            }

            // Within the step to which the parameter snaps the value.
            EXPECT_NEAR (host::findParameter (*plugin, bundle.setting.name)->getValue(), bundle.setting.normalised, 1.0e-4f);
            EXPECT_EQ (host::findParameter (*plugin, "Bypass")->getValue() >= 0.5f, c.outcome == Outcome::restoredWithBypass);
        }
    }
}

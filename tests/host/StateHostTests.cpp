// The bytes that a host hands IComponent::setState, whatever they hold. JUCE's
// hosting keeps them base64 in a state of its own and passes them on as they
// are, so a test can give either plug-in any component state at all.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

// The wrapper's private data in the one form it writes: the bypass switch alone.
juce::MemoryBlock privateDataSaying (bool bypassed)
{
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", bypassed, nullptr);

    juce::MemoryOutputStream out;
    privateData.writeToStream (out);
    return out.getMemoryBlock();
}

std::vector<float> parameterValues (const juce::AudioProcessor& plugin)
{
    std::vector<float> values;

    for (auto* parameter : plugin.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

bool isBypassed (const juce::AudioProcessor& plugin)
{
    return host::findParameter (plugin, "Bypass")->getValue() >= 0.5f;
}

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

// Every way of getting the wrapper's trailer wrong, and blocks that the plug-in
// refuses behind a good trailer. A wrong size must never make the plug-in read
// outside the host's bytes, private data other than the wrapper's own is not
// read, and a state that is refused, by the wrapper or by the plug-in, changes
// nothing at all: not the parameters, not the bypass its trailer names, not the
// next saved state. Each state is restored into a new instance and into one
// that is bypassed with the parameter elsewhere, its trailer always naming the
// bypass that the instance does not have.
TEST (ComponentStateHost, RefusedStatesChangeNothingAndAcceptedOnesBringTheirBypass)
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
        ASSERT_EQ (parts.privateData, privateDataSaying (true)) << "the wrapper no longer writes its private data this way";

        // A tree that says it has 2^31 - 1 children: the binary reader would
        // try to make room for all of them.
        juce::MemoryBlock hugeTree;
        {
            juce::MemoryOutputStream out (hugeTree, false);
            out.writeString ("JUCEPrivateData");
            out.writeCompressedInt (0);
            out.writeCompressedInt (0x7fffffff);
        }

        // Just a stated size and the identifier: no room for the zero bytes before them.
        juce::MemoryBlock bareTrailer;
        {
            juce::MemoryOutputStream out (bareTrailer, false);
            out.writeInt64 (1);
            out << "JUCEPrivateData";
        }

        // The saved block as the plug-in refuses it, each time with the moved
        // parameter in it, so that taking it would show.
        auto wrongMagic = parts.block;
        wrongMagic[0] = 'W';
        auto zeroLength = parts.block;
        std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
        juce::MemoryBlock otherRoot;
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (parts.block.getData(), (int) parts.block.getSize());
            ASSERT_NE (xml, nullptr);
            xml->setTagName ("SETTINGS");
            juce::AudioProcessor::copyXmlToBinary (*xml, otherRoot);
        }

        enum class Outcome { restoredWithTrailersBypass, restoredKeepingBypass, unchanged };

        struct Case
        {
            const char* name;
            juce::MemoryBlock bytes;
            Outcome outcome;
        };

        // The cases with a trailer whose private data names the given bypass.
        auto casesWith = [&] (bool trailerBypassed) -> std::vector<Case>
        {
            auto named = parts;
            named.privateData = privateDataSaying (trailerBypassed);

            // Not assignment: JUCE's copy of an empty block hands memcpy a null pointer.
            auto withPrivateData = [&] (const juce::MemoryBlock& privateData)
            {
                auto p = named;
                p.privateData.replaceAll (privateData.getData(), privateData.getSize());
                return p.join();
            };

            auto withBlock = [&] (const juce::MemoryBlock& block)
            {
                auto p = named;
                p.block.replaceAll (block.getData(), block.getSize());
                return p.join();
            };

            auto withTail = [&] (const juce::MemoryBlock& bytes, std::initializer_list<juce::uint8> tail)
            {
                auto b = bytes;
                for (auto byte : tail)
                    b.append (&byte, 1);
                return b;
            };

            const auto good = named.join();

            // The size of a whole state, for sizes stated against it.
            const auto whole = (juce::uint64) good.getSize();
            const auto fits = whole - std::strlen ("JUCEPrivateData") - 2 * sizeof (juce::uint64);

            return {
                { "as saved",                              good,                                  Outcome::restoredWithTrailersBypass },
                { "no trailer",                            parts.block,                           Outcome::restoredKeepingBypass },
                { "stated size 2^64 - 1",                  named.join (~(juce::uint64) 0),        Outcome::unchanged },
                { "stated size 2^63",                      named.join ((juce::uint64) 1 << 63),   Outcome::unchanged },
                { "stated size one more than fits",        named.join (fits + 1),                 Outcome::unchanged },
                { "stated size the whole state",           named.join (whole),                    Outcome::unchanged },
                { "a bare trailer",                        bareTrailer,                           Outcome::unchanged },
                { "private data of another form",          withPrivateData (hugeTree),            Outcome::restoredKeepingBypass },
                { "no private data",                       withPrivateData ({}),                  Outcome::restoredKeepingBypass },
                { "a UTF-8 lead byte last",                withTail (parts.block, { 0xf0 }),      Outcome::restoredKeepingBypass },
                { "a lead byte at the end of the trailer", withTail (good, { 0xf4 }),             Outcome::restoredKeepingBypass },
                { "a block with a wrong magic",            withBlock (wrongMagic),                Outcome::unchanged },
                { "a block with a length field of 0",      withBlock (zeroLength),                Outcome::unchanged },
                { "a block with another root",             withBlock (otherRoot),                 Outcome::unchanged },
                { "the trailer alone",                     withBlock ({}),                        Outcome::unchanged },
            };
        };

        struct Prior
        {
            const char* name;
            bool bypassed;
            float parameter; // negative: left at its default
        };

        const Prior priors[] = {
            { "into a new instance",                           false, -1.0f },
            { "into a bypassed instance, parameter elsewhere", true,  0.25f },
        };

        for (const auto& prior : priors)
        {
            SCOPED_TRACE (prior.name);

            for (const auto& c : casesWith (! prior.bypassed))
            {
                SCOPED_TRACE (c.name);

                auto plugin = host::loadPlugin (bundle.path, 44100.0, 512);
                ASSERT_NE (plugin, nullptr);

                if (prior.parameter >= 0.0f)
                    host::findParameter (*plugin, bundle.setting.name)->setValueNotifyingHost (prior.parameter);

                host::findParameter (*plugin, "Bypass")->setValueNotifyingHost (prior.bypassed ? 1.0f : 0.0f);
                host::runInBlocks (*plugin, nullptr, {}, 512, 512);

                // The host shows the values it set until a restore makes it ask the
                // plug-in, which holds them snapped to each parameter's step.
                const auto before = componentState (*plugin);
                setComponentState (*plugin, before);
                ASSERT_EQ (isBypassed (*plugin), prior.bypassed);
                const auto valuesBefore = parameterValues (*plugin);

                setComponentState (*plugin, c.bytes);

                if (c.outcome == Outcome::unchanged)
                {
                    EXPECT_EQ (isBypassed (*plugin), prior.bypassed) << "the bypass changed";

                    juce::StringArray changed;
                    const auto values = parameterValues (*plugin);

                    for (size_t i = 0; i < values.size(); ++i)
                        if (values[i] != valuesBefore[i])
                            changed.add (plugin->getParameters()[(int) i]->getName (128));

                    EXPECT_TRUE (changed.isEmpty()) << "parameters changed: " << changed.joinIntoString (", ");

                    const auto after = componentState (*plugin);
                    EXPECT_TRUE (after == before)
                        << "the next state differs: its block "
                        << (ComponentState::split (after).block == ComponentState::split (before).block ? "is the same" : "differs")
                        << ", its private data "
                        << (ComponentState::split (after).privateData == ComponentState::split (before).privateData ? "is the same" : "differs");
                    continue;
                }

                // Within the step to which the parameter snaps the value.
                EXPECT_NEAR (host::findParameter (*plugin, bundle.setting.name)->getValue(), bundle.setting.normalised, 1.0e-4f);
                EXPECT_EQ (isBypassed (*plugin), c.outcome == Outcome::restoredWithTrailersBypass ? ! prior.bypassed : prior.bypassed);
            }
        }
    }
}

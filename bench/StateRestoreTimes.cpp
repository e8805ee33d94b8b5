// Times setStateInformation on every block given (files, or folders of them,
// e.g. a fuzz corpus) and on blocks at the reader's bounds, each into a new
// instance, and prints the slowest. Built once per plug-in.

#include "ParameterStateBlock.h"
#include "StateBlockText.h"

#if ZELK_TIME_CONVERTER
 #include "FakeMidiOutputPorts.h"
 #include "PluginProcessor.h"
#else
 #include "SynthProcessor.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
#if ZELK_TIME_CONVERTER
// Makes a fresh processor of the plug-in this binary is built for; the converter gets fake MIDI
// output ports with two fixed devices instead of the machine's own.
std::unique_ptr<juce::AudioProcessor> makeProcessor()
{
    return std::make_unique<ZelkAudioProcessor> (std::make_unique<FakeMidiOutputPorts> (
        std::vector<FakeMidiOutputPorts::Device> { { "Port A", "id-a" }, { "Port B", "id-b" } }));
}
#else
std::unique_ptr<juce::AudioProcessor> makeProcessor() { return std::make_unique<ZelkSynthAudioProcessor>(); }
#endif

// One input to time: the name is only printed, and the bytes go to setStateInformation unchanged.
struct Block
{
    juce::String name;
    juce::MemoryBlock bytes;
};

// Blocks at and just past the bounds, the costliest a restore can meet.
std::vector<Block> blocksAtTheBounds()
{
    using namespace ParameterStateBlock;
    const auto big = (int) limits::textBytes;
    std::vector<Block> blocks;

    juce::String padded ("<PARAMETERS>");
    // "<PARAMETERS>" is 12 bytes and "</PARAMETERS>" 13, so big - 25 spaces make the text exactly
    // big bytes; the block at 175 adds one space to go one past.
    padded << juce::String::repeatedString (" ", big - 25) << "</PARAMETERS>";
    blocks.push_back ({ "whitespace to the text limit", blockAround (padded) });

    juce::String full ("<PARAMETERS>");
    for (int c = 0; c < limits::children; ++c)
    {
        full << "<C";
        for (int a = 0; a < limits::attributes; ++a)
            full << " a" << a << "=\"" << juce::String::repeatedString ("&#127925;", 4) << "\"";
        full << "/>";
    }
    blocks.push_back ({ "every child with every attribute", blockAround (full + "</PARAMETERS>") });

    juce::String budget ("<PARAMETERS>");
    // 15 children, each with 1000 six-byte "&quot;" escapes that unescape to one character each:
    // 15000 characters of values.
    for (int c = 0; c < 15; ++c)
        budget << "<C v=\"" << juce::String::repeatedString ("&quot;", 1000) << "\"/>";
    blocks.push_back ({ "value budget of escaped quotes", blockAround (budget + "</PARAMETERS>") });

    juce::String same ("<PARAMETERS>");
    for (int c = 0; c < limits::children; ++c)
        same << "<PARAM id=\"" << (ZELK_TIME_CONVERTER ? "transpose" : "attack") << "\" value=\"" << (c % 7) * 0.3 << "\"/>";
    blocks.push_back ({ "every child naming one parameter", blockAround (same + "</PARAMETERS>") });

    // big / 3 unclosed three-byte tags, about big bytes of nesting, with no PARAMETERS root.
    blocks.push_back ({ "nesting to the text limit", blockAround (juce::String::repeatedString ("<a>", big / 3)) });
    // Each empty attribute is 5 bytes; leaving out 10 of them keeps 50 bytes of slack, enough for
    // the 29 bytes of surrounding tags.
    blocks.push_back ({ "attributes past the limit", blockAround ("<PARAMETERS><C" + juce::String::repeatedString (" a=\"\"", big / 5 - 10) + "/></PARAMETERS>") });
    // Same sizing with four-byte "<C/>" children: 40 bytes of slack for 25 bytes of tags.
    blocks.push_back ({ "children past the limit", blockAround ("<PARAMETERS>" + juce::String::repeatedString ("<C/>", big / 4 - 10) + "</PARAMETERS>") });
    blocks.push_back ({ "text past the limit", blockAround (padded + " ") });
    return blocks;
}

void addFile (const juce::File& file, std::vector<Block>& blocks)
{
    juce::MemoryBlock bytes;
    if (file.loadFileAsData (bytes))
        blocks.push_back ({ file.getFileName(), bytes });
}

// Best of five runs. Each run gets a new processor with every parameter first set to 0.3, so
// restores start from the same state and only setStateInformation is timed.
double restoreSeconds (const Block& block)
{
    // Far above any real time, so the first run always replaces it.
    double best = 1.0e9;

    for (int run = 0; run < 5; ++run)
    {
        auto processor = makeProcessor();
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost (0.3f);

        const auto start = std::chrono::steady_clock::now();
        processor->setStateInformation (block.bytes.getData(), (int) block.bytes.getSize());
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    return best;
}
} // namespace

int main (int argc, char** argv)
{
    // Held for all of main, before any processor is created.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    auto blocks = blocksAtTheBounds();

    for (int i = 1; i < argc; ++i)
    {
        // Arguments resolve against the working directory. A folder adds only its direct files,
        // not subfolders, and unreadable files are skipped.
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));

        if (path.isDirectory())
            for (const auto& file : path.findChildFiles (juce::File::findFiles, false))
                addFile (file, blocks);
        else
            addFile (path, blocks);
    }

    // Holds pointers into blocks, which stays unchanged from here on.
    std::vector<std::pair<double, const Block*>> times;
    for (const auto& block : blocks)
        times.emplace_back (restoreSeconds (block), &block);

    std::sort (times.begin(), times.end(), [] (auto& a, auto& b) { return a.first > b.first; });

    std::printf ("%d blocks restored (best of 5 each); the slowest:\n", (int) times.size());
    // Slowest first after the sort, at most ten lines.
    for (size_t i = 0; i < std::min<size_t> (10, times.size()); ++i)
        std::printf ("  %8.3f ms  %7d bytes  %s\n", times[i].first * 1000.0, (int) times[i].second->bytes.getSize(),
                     times[i].second->name.toRawUTF8());
}

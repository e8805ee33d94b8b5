/*
 * Finds the library inside a built VST3 bundle, scans and loads the bundle through JUCE's
 * VST3PluginFormat, and drives a loaded plug-in block by block, collecting its audio and MIDI
 * output. loadPlugin builds on scanBundle, which on Windows builds on libraryInBundle. The
 * measurement helpers, analysisWindow, analysisInstant, measureFrequency and rms, are plain
 * arithmetic on sample arrays. BundleTest ties these together for one bundle path: load goes
 * through loadPlugin, and setParameters goes through findParameter and then one runInBlocks call.
 */
#include "PluginHost.h"

#include <cmath>
#include <utility>

namespace host
{
juce::File libraryInBundle (const juce::String& bundlePath)
{
    const juce::File bundle (bundlePath);
   #if JUCE_WINDOWS
    // The library takes the bundle's own file name: Zelk.vst3 gives Contents/x86_64-win/Zelk.vst3.
    return bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName());
   #else
    // Zelk.vst3 gives Contents/x86_64-linux/Zelk.so.
    return bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
   #endif
}

juce::OwnedArray<juce::PluginDescription> scanBundle (const juce::String& bundlePath)
{
   #if JUCE_WINDOWS
    // JUCE 7.0.5's VST3 hosting on Windows takes the DLL, not the bundle folder.
    const auto pluginFile = libraryInBundle (bundlePath).getFullPathName();
   #else
    const auto& pluginFile = bundlePath;
   #endif

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // Appends one description per plug-in class found; a bundle that does not load leaves the
    // array empty.
    format.findAllTypesForFile (found, pluginFile);
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& bundlePath,
                                                       double sampleRate, int blockSize)
{
    auto found = scanBundle (bundlePath);

    // With no description, or more than one, there is no single plug-in to load.
    if (found.size() != 1)
        return nullptr;

    juce::VST3PluginFormat format;
    juce::String error;
    // The error text is dropped, so a failure shows only as a null instance.
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);

    return instance;
}

juce::StringArray parameterNames (const juce::AudioProcessor& plugin)
{
    juce::StringArray names;

    // Names are cut to 128 characters, the same limit findParameter compares at.
    for (auto* parameter : plugin.getParameters())
        names.add (parameter->getName (128));

    return names;
}

juce::AudioProcessorParameter* findParameter (const juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (128) == name)
            return parameter;

    return nullptr;
}

BlockRun runInBlocks (juce::AudioPluginInstance& plugin, const std::vector<float>* input,
                      const std::vector<TimedMidi>& midiIn, int numSamples, int blockSize)
{
    const int numInputs = plugin.getTotalNumInputChannels();
    const int numOutputs = plugin.getTotalNumOutputChannels();

    BlockRun run;
    run.output.setSize (numOutputs, numSamples);
    run.output.clear();

    // One buffer serves in place as both input and output, so it needs the larger channel count: 1
    // input and 2 outputs gives 2 channels.
    juce::AudioBuffer<float> block (juce::jmax (numInputs, numOutputs), blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = juce::jmin (blockSize, numSamples - start);
        // Shrinks to n for the last, shorter block without reallocating. With 1000 samples in
        // blocks of 512, the blocks are 512 and 488 long.
        block.setSize (block.getNumChannels(), n, false, false, true);
        // Cleared so that channels beyond the input, and runs with no input, start silent.
        block.clear();

        if (input != nullptr)
            for (int ch = 0; ch < numInputs; ++ch)
                block.copyFrom (ch, 0, input->data() + start, n);

        midi.clear();

        // The whole list is scanned for every block, and an event is placed at its offset inside
        // the block. Events outside 0 to numSamples are never delivered.
        for (const auto& event : midiIn)
            if (event.position >= start && event.position < start + n)
                midi.addEvent (event.message, (int) (event.position - start));

        // processBlock rewrites both the buffer and midi, so afterwards midi holds the plug-in's
        // output.
        plugin.processBlock (block, midi);

        for (int ch = 0; ch < numOutputs; ++ch)
            run.output.copyFrom (ch, start, block, ch, 0, n);

        for (const auto metadata : midi)
            run.midi.push_back ({ start + metadata.samplePosition, metadata.getMessage() });
    }

    return run;
}

int analysisWindow (double sampleRate)
{
    // At 44100 Hz the period is 735, and 2 × 735 = 1470 rounds up to 2048. At 48000 Hz the period
    // is 800, and 1600 also rounds up to 2048.
    const int period = (int) std::ceil (sampleRate / 60.0);
    int n = 1;
    while (n < 2 * period)
        n *= 2;
    return n;
}

juce::int64 analysisInstant (double sampleRate, int k)
{
    const int n = analysisWindow (sampleRate);
    // The first analysis falls on the window's last sample, 2047, then one follows every quarter
    // window: 2559, 3071 and so on.
    return n - 1 + (juce::int64) k * (n / 4);
}

double measureFrequency (const float* samples, int numSamples, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = 1; i < numSamples; ++i)
    {
        const double a = samples[i - 1], b = samples[i];

        // Only rising crossings are counted. With a = -0.25 and b = 0.75, the crossing falls 0.25
        // of a sample after i - 1.
        if (a < 0.0 && b >= 0.0)
        {
            const double at = (i - 1) + a / (a - b);

            if (crossings == 0)
                first = at;

            last = at;
            ++crossings;
        }
    }

    if (crossings < 2)
        return 0.0;

    // The crossings span crossings - 1 whole periods. Three crossings at 10 and 210 give 2 periods
    // in 200 samples, which is 441 Hz at 44100 Hz.
    return (crossings - 1) * sampleRate / (last - first);
}

double rms (const float* samples, int numSamples)
{
    double sum = 0.0;

    for (int i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * samples[i];

    // An empty stretch gives 0.0 instead of dividing by zero.
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

BundleTest::BundleTest (juce::String path) : bundlePath (std::move (path)) {}

std::unique_ptr<juce::AudioPluginInstance> BundleTest::load (double sampleRate, int blockSize)
{
    auto plugin = loadPlugin (bundlePath, sampleRate, blockSize);
    // The check is non-fatal, so the null still comes back and the caller has to check it.
    EXPECT_NE (plugin, nullptr);
    return plugin;
}

void BundleTest::setParameters (juce::AudioPluginInstance& plugin, const std::vector<ParameterSetting>& settings,
                                int blockSize)
{
    for (const auto& s : settings)
    {
        auto* parameter = findParameter (plugin, s.name);
        ASSERT_NE (parameter, nullptr) << s.name;
        parameter->setValueNotifyingHost (s.normalised);
    }

    // While playing, changes reach the processor with the next block.
    runInBlocks (plugin, nullptr, {}, blockSize, blockSize);
}

void BundleTest::restoreInNewInstance (std::unique_ptr<juce::AudioPluginInstance>& original,
                                       std::unique_ptr<juce::AudioPluginInstance>& restored,
                                       double sampleRate, int blockSize)
{
    juce::MemoryBlock state;
    // The state is taken before the reset, and the original is destroyed before the new instance
    // loads, so the two never exist together.
    original->getStateInformation (state);
    original.reset();
    ASSERT_GT (state.getSize(), 0u);

    restored = load (sampleRate, blockSize);
    ASSERT_NE (restored, nullptr);
    // The restored instance has already been through prepareToPlay in load, so the state goes into
    // an instance that is ready to play.
    restored->setStateInformation (state.getData(), (int) state.getSize());
}
} // namespace host

#pragma once

// Shared helpers of the host tests: load a built VST3 bundle the way a DAW
// does, drive it block by block, and measure what comes out.

#include <juce_audio_processors/juce_audio_processors.h>

#include "SungTone.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace host
{
// The plug-in library inside a bundle: Contents/x86_64-win/NAME.vst3 on
// Windows, Contents/x86_64-linux/NAME.so on Linux.
juce::File libraryInBundle (const juce::String& bundlePath);

// The plug-in classes that a host's scan finds in a bundle.
juce::OwnedArray<juce::PluginDescription> scanBundle (const juce::String& bundlePath);

// A new instance of the bundle's one plug-in, prepared for playing (the
// host's prepareToPlay has run). Null when the bundle does not load.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& bundlePath,
                                                       double sampleRate, int blockSize);

// Names of every parameter that the host lists, in its order.
juce::StringArray parameterNames (const juce::AudioProcessor& plugin);

juce::AudioProcessorParameter* findParameter (const juce::AudioProcessor& plugin, const juce::String& name);

// A MIDI message at an absolute sample position (counted from prepareToPlay).
struct TimedMidi
{
    juce::int64 position;
    juce::MidiMessage message;
};

struct BlockRun
{
    juce::AudioBuffer<float> output; // every output channel over the whole run
    std::vector<TimedMidi> midi;     // the plug-in's MIDI output
};

// Drives the plug-in for numSamples samples in blocks of blockSize (the last
// one shorter). The input, when given, goes to every input channel; midiIn
// events go into the block that holds their position.
BlockRun runInBlocks (juce::AudioPluginInstance& plugin, const std::vector<float>* input,
                      const std::vector<TimedMidi>& midiIn, int numSamples, int blockSize);

// The converter's analysis window: the next power of two of two periods of
// its lowest frequency, 60 Hz; an analysis every quarter window once it is full.
int analysisWindow (double sampleRate);

// Sample at which the converter's analysis k (from 0) falls, counted from prepareToPlay.
juce::int64 analysisInstant (double sampleRate, int k);

// Frequency from the rising zero crossings of a stretch, each crossing placed
// by linear interpolation; 0.0 when there are fewer than two crossings.
double measureFrequency (const float* samples, int numSamples, double sampleRate);

double rms (const float* samples, int numSamples);

// A parameter value that a test sets through the host, by the name it lists.
struct ParameterSetting
{
    const char* name;
    float normalised;
};

// The tests of one built bundle.
class BundleTest : public testing::Test
{
protected:
    explicit BundleTest (juce::String bundlePath);

    // A new instance, prepared for playing; a (non-fatal) failure when the
    // bundle does not load.
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 44100.0, int blockSize = 512);

    // Sets each parameter through the host, then plays one block of silence so
    // the changes reach the processor. Fails fatally on a name the host does
    // not list.
    void setParameters (juce::AudioPluginInstance& plugin, const std::vector<ParameterSetting>& settings, int blockSize);

    // The state goes out through the host, `original` is closed, and a new
    // instance, put in `restored`, takes the state in. Fails fatally on an
    // empty state or a new instance that does not load.
    void restoreInNewInstance (std::unique_ptr<juce::AudioPluginInstance>& original,
                               std::unique_ptr<juce::AudioPluginInstance>& restored,
                               double sampleRate, int blockSize);

private:
    juce::String bundlePath;
};
} // namespace host

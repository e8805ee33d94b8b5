// The entry point of one build of the converter for the real-time benchmark.
// ZELK_REALTIME_ENTRY names it; ZELK_REALTIME_DETECTOR says which detector the
// build carries.
#include "RealtimeProcessor.h"

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <string>

namespace
{
struct Instance
{
    ZelkAudioProcessor processor;
    juce::MidiBuffer midi;
};

const char* kernelName (PitchDetector::Kernel k)
{
    switch (k)
    {
        case PitchDetector::Kernel::portable: return "portable";
        case PitchDetector::Kernel::sse2:     return "sse2";
        case PitchDetector::Kernel::avx2:     return "avx2";
    }

    return "?";
}

// The processor's parameter state wants a message manager of this build's JUCE.
// It goes with the last instance, before the process exits: at exit the order
// in which the two builds' statics go is not ours.
juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
int instances = 0;

void* create()
{
    if (instances++ == 0)
        juceInitialiser = new juce::ScopedJuceInitialiser_GUI();

    return new Instance();
}

void prepare (void* instance, double sampleRate, int blockSize)
{
    auto& i = *static_cast<Instance*> (instance);
    i.processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    i.processor.prepareToPlay (sampleRate, blockSize);
    i.midi.ensureSize (1024);
}

void process (void* instance, float* const* channels, int numChannels, int numSamples)
{
    auto& i = *static_cast<Instance*> (instance);
    juce::AudioBuffer<float> buffer (channels, numChannels, numSamples); // refers to the data
    i.processor.processBlock (buffer, i.midi);
}

void destroy (void* instance)
{
    delete static_cast<Instance*> (instance);

    if (--instances == 0)
    {
        delete juceInitialiser;
        juceInitialiser = nullptr;
    }
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const RealtimeProcessorApi* ZELK_REALTIME_ENTRY()
{
    static const std::string description = std::string (ZELK_REALTIME_DETECTOR) + ", "
                                         + kernelName (PitchDetector::fastestKernel()) + " kernel";
    static const RealtimeProcessorApi api { description.c_str(), create, prepare, process, destroy };
    return &api;
}

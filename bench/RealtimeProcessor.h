#pragma once

// What the real-time benchmark needs of one build of the converter. Each build
// lives in a shared library of its own, JUCE included, with everything hidden
// but its entry point, so that two builds of the same classes can sit in one
// process, as two plug-ins do in a host.
struct RealtimeProcessorApi
{
    const char* description;   // which detector and kernel the build runs
    void* (*create)();
    void (*prepare) (void* processor, double sampleRate, int blockSize);
    void (*process) (void* processor, float* const* channels, int numChannels, int numSamples);
    void (*destroy) (void* processor);
};

extern "C"
{
const RealtimeProcessorApi* zelkStreamingProcessor();
const RealtimeProcessorApi* zelkBatchProcessor();
}

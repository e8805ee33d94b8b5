#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

struct ZelkSynthSound : public juce::SynthesiserSound
{
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ZelkSynthAudioProcessor;

// Placeholder window until the synth's own editor lands.
class ZelkSynthAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit ZelkSynthAudioProcessorEditor (juce::AudioProcessor& p) : juce::GenericAudioProcessorEditor (p) {}
};

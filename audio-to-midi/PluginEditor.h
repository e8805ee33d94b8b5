#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Placeholder window until the converter's own editor lands.
class ZelkAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit ZelkAudioProcessorEditor (ZelkAudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (420, 490); }
};

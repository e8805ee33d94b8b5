#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Shapes a parameter slider the same way in both plug-in windows and adds it
// to its parent as a visible child.
void setupSlider (juce::Slider& slider, juce::Component& parent);

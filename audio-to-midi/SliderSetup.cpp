/*
 * Gives a slider a horizontal track with an editable 70-by-20 value box on its right.
 */
#include "SliderSetup.h"

void setupSlider (juce::Slider& slider, juce::Component& parent)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 20);
    parent.addAndMakeVisible (slider);
}

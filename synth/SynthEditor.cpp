/*
 * Builds the synth's window: a header, a waveform chooser and five sliders, each bound to one
 * parameter of the processor's apvts. The constructor sets up every widget first and makes the
 * attachments last, so each attachment finds its widget ready and sets it to the parameter's
 * current value. From then on the attachments keep widgets and parameters in step, and resized
 * only places the rows.
 */
#include "SynthEditor.h"

#include "SliderSetup.h"

ZelkSynthAudioProcessorEditor::ZelkSynthAudioProcessorEditor (ZelkSynthAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    titleLabel.setFont (juce::Font (22.0f, juce::Font::bold));
    subtitleLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (subtitleLabel);

    // Item i is choice i of "waveform": the attachment pairs them by position.
    waveformBox.addItemList ({ "Sine", "Saw", "Square", "Triangle" }, 1);
    addAndMakeVisible (waveformBox);
    addAndMakeVisible (waveformLabel);

    setupSlider (attackSlider, *this);
    setupSlider (decaySlider, *this);
    setupSlider (sustainSlider, *this);
    setupSlider (releaseSlider, *this);
    setupSlider (volumeSlider, *this);

    addAndMakeVisible (attackLabel);
    addAndMakeVisible (decayLabel);
    addAndMakeVisible (sustainLabel);
    addAndMakeVisible (releaseLabel);
    addAndMakeVisible (volumeLabel);

    auto& state = audioProcessor.apvts;
    // The box's items already exist here, so the attachment can select the item for the
    // parameter's current choice.
    waveformAttachment = std::make_unique<ComboBoxAttachment> (state, "waveform", waveformBox);
    attackAttachment = std::make_unique<SliderAttachment> (state, "attack", attackSlider);
    decayAttachment = std::make_unique<SliderAttachment> (state, "decay", decaySlider);
    sustainAttachment = std::make_unique<SliderAttachment> (state, "sustain", sustainSlider);
    releaseAttachment = std::make_unique<SliderAttachment> (state, "release", releaseSlider);
    // Each ID string must match one given in the processor's createParameterLayout.
    volumeAttachment = std::make_unique<SliderAttachment> (state, "masterVolume", volumeSlider);

    setResizable (true, true);
    // The window stays between 300 and 600 pixels on each side, and the 360 by 340 start lies
    // inside these limits.
    setResizeLimits (300, 300, 600, 600);
    setSize (360, 340);
}

ZelkSynthAudioProcessorEditor::~ZelkSynthAudioProcessorEditor() = default;

void ZelkSynthAudioProcessorEditor::resized()
{
    // At 360 by 340 the inner area is 328 by 308. It holds a 48-pixel header, a 12-pixel gap and
    // six 32-pixel rows, 252 in all. At the 300-pixel minimum the inner area is still 268 high, so
    // the rows fit.
    auto area = getLocalBounds().reduced (16);

    auto header = area.removeFromTop (48);
    titleLabel.setBounds (header.removeFromTop (28));
    subtitleLabel.setBounds (header);

    area.removeFromTop (12);

    auto layoutRow = [&area] (juce::Component& label, juce::Component& control)
    {
        auto row = area.removeFromTop (24);
        // Each label gets 100 pixels, and its control gets the rest, 228 at the default width.
        label.setBounds (row.removeFromLeft (100));
        control.setBounds (row);
        area.removeFromTop (8);
    };

    layoutRow (waveformLabel, waveformBox);
    layoutRow (attackLabel, attackSlider);
    layoutRow (decayLabel, decaySlider);
    layoutRow (sustainLabel, sustainSlider);
    layoutRow (releaseLabel, releaseSlider);
    layoutRow (volumeLabel, volumeSlider);
}

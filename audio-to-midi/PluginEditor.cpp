#include "PluginEditor.h"

#include "SliderSetup.h"

#include <cmath>

namespace
{
const char* const noteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// Item ids of the device chooser: "None", then device i as i + 2.
constexpr int noneItemId = 1;
constexpr int firstDeviceItemId = 2;

// 60 ticks of 50 ms: the device list is read again every 3 seconds.
constexpr int ticksPerDeviceRefresh = 60;
} // namespace

ZelkAudioProcessorEditor::ZelkAudioProcessorEditor (ZelkAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    titleLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    subtitleLabel.setFont (juce::Font (13.0f, juce::Font::plain));
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (subtitleLabel);

    noteLabel.setFont (juce::Font (40.0f, juce::Font::bold));
    noteLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (noteLabel);

    statusLabel.setJustificationType (juce::Justification::centred);
    statusLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    addAndMakeVisible (statusLabel);

    addAndMakeVisible (midiOutputBox);
    addAndMakeVisible (midiOutputLabel);

    // Runs only on a user's pick: every change the editor makes itself is silent.
    midiOutputBox.onChange = [this]
    {
        const int id = midiOutputBox.getSelectedId();
        audioProcessor.setMidiOutputDevice (id <= noneItemId ? -1 : id - firstDeviceItemId);
    };

    refreshMidiOutputDevices();

    setupSlider (sensitivitySlider, *this);
    setupSlider (gateThresholdSlider, *this);
    setupSlider (transposeSlider, *this);
    setupSlider (midiChannelSlider, *this);
    setupSlider (fixedVelocityValueSlider, *this);

    addAndMakeVisible (sensitivityLabel);
    addAndMakeVisible (gateThresholdLabel);
    addAndMakeVisible (transposeLabel);
    addAndMakeVisible (midiChannelLabel);
    addAndMakeVisible (fixedVelocityButton);

    auto& state = audioProcessor.apvts;
    sensitivityAttachment = std::make_unique<SliderAttachment> (state, "sensitivity", sensitivitySlider);
    gateThresholdAttachment = std::make_unique<SliderAttachment> (state, "gateThresholdDb", gateThresholdSlider);
    transposeAttachment = std::make_unique<SliderAttachment> (state, "transpose", transposeSlider);
    midiChannelAttachment = std::make_unique<SliderAttachment> (state, "midiChannel", midiChannelSlider);
    fixedVelocityValueAttachment = std::make_unique<SliderAttachment> (state, "fixedVelocityValue", fixedVelocityValueSlider);
    fixedVelocityAttachment = std::make_unique<ButtonAttachment> (state, "fixedVelocity", fixedVelocityButton);

    setResizable (true, true);
    setResizeLimits (360, 450, 700, 700);
    setSize (420, 490);

    startTimer (50);
}

ZelkAudioProcessorEditor::~ZelkAudioProcessorEditor()
{
    // First, so that no tick runs while the members go.
    stopTimer();
}

void ZelkAudioProcessorEditor::resized()
{
    auto area = getLocalBounds().reduced (16);

    auto header = area.removeFromTop (56);
    titleLabel.setBounds (header.removeFromTop (32));
    subtitleLabel.setBounds (header);

    area.removeFromTop (8);
    noteLabel.setBounds (area.removeFromTop (56));
    statusLabel.setBounds (area.removeFromTop (20));
    area.removeFromTop (16);

    auto layoutRow = [&area] (juce::Component& label, juce::Component& control)
    {
        auto row = area.removeFromTop (24);
        label.setBounds (row.removeFromLeft (140));
        control.setBounds (row);
        area.removeFromTop (8);
    };

    layoutRow (midiOutputLabel, midiOutputBox);
    area.removeFromTop (8); // the device row stands a little apart from the sliders

    layoutRow (sensitivityLabel, sensitivitySlider);
    layoutRow (gateThresholdLabel, gateThresholdSlider);
    layoutRow (transposeLabel, transposeSlider);
    layoutRow (midiChannelLabel, midiChannelSlider);

    auto lastRow = area.removeFromTop (24);
    fixedVelocityButton.setBounds (lastRow.removeFromLeft (140));
    fixedVelocityValueSlider.setBounds (lastRow);
}

void ZelkAudioProcessorEditor::timerCallback()
{
    if (++deviceRefreshCounter >= ticksPerDeviceRefresh)
    {
        deviceRefreshCounter = 0;
        refreshMidiOutputDevices();
    }

    if (audioProcessor.hasPitch.load())
    {
        // The flag and the frequency are published separately: the flag may
        // still be set while the frequency is already the 0 of a later
        // analysis, and a frequency that is not a positive finite number has no
        // note at all. Such a frequency reads as no pitch.
        const double f = audioProcessor.currentFrequency.load();

        if (std::isfinite (f) && f > 0.0)
        {
            const double m = std::log2 (f / 440.0) * 12.0 + 69.0;
            const long note = std::lround (m);

            if (note >= 0)
            {
                const int cents = (int) std::lround ((m - (double) note) * 100.0);

                noteLabel.setText (noteName ((int) note), juce::dontSendNotification);

                const double f2 = audioProcessor.currentFrequency.load();
                statusLabel.setText (juce::String (f2, 1, false) + " Hz  (" + (cents >= 0 ? "+" : "")
                                         + juce::String (cents) + "c)",
                                     juce::dontSendNotification);
                return;
            }
        }
    }

    noteLabel.setText ("--", juce::dontSendNotification);
    statusLabel.setText ("Listening...", juce::dontSendNotification);
}

juce::String ZelkAudioProcessorEditor::noteName (int noteNumber)
{
    if (noteNumber < 0)
        return "--";

    const int octave = noteNumber / 12 - 1;
    return juce::String (noteNames[noteNumber % 12]) + juce::String (octave);
}

void ZelkAudioProcessorEditor::refreshMidiOutputDevices()
{
    const auto names = audioProcessor.getMidiOutputDeviceNames();
    const int position = audioProcessor.getMidiOutputDeviceIndex();

    midiOutputBox.clear (juce::dontSendNotification);
    midiOutputBox.addItem ("None", noneItemId);

    // A device without a name gets no item; the ids after it keep their
    // positions so that id - 2 is always the device's position.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            midiOutputBox.addItem (names[i], i + firstDeviceItemId);

    midiOutputBox.setSelectedId (position < 0 ? noneItemId : position + firstDeviceItemId,
                                 juce::dontSendNotification);
}

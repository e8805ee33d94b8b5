#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The converter's window: live note read-out, MIDI output device chooser and
// the parameter controls. Widgets are bound to the parameters through
// attachments, so the window holds no parameter state of its own.
class ZelkAudioProcessorEditor : public juce::AudioProcessorEditor,
                                 public juce::Timer
{
public:
    explicit ZelkAudioProcessorEditor (ZelkAudioProcessor& p);
    ~ZelkAudioProcessorEditor() override;

    void resized() override;

    // Public so that tests can tick the editor by hand.
    void timerCallback() override;

    // "C4" for 60, "A4" for 69; "--" for a negative note, which has no name.
    static juce::String noteName (int noteNumber);

private:
    void refreshMidiOutputDevices();

    ZelkAudioProcessor& audioProcessor;
    int deviceRefreshCounter = 0;

    juce::Label titleLabel { {}, "Zelk" };
    juce::Label subtitleLabel { {}, "audio to MIDI" };
    juce::Label noteLabel { {}, "--" };
    juce::Label statusLabel { {}, "Listening..." };

    juce::ComboBox midiOutputBox;
    juce::Label midiOutputLabel { {}, "MIDI Output Device" };

    juce::Slider sensitivitySlider;
    juce::Label sensitivityLabel { {}, "Sensitivity" };
    juce::Slider gateThresholdSlider;
    juce::Label gateThresholdLabel { {}, "Gate Threshold (dB)" };
    juce::Slider transposeSlider;
    juce::Label transposeLabel { {}, "Transpose (st)" };
    juce::Slider midiChannelSlider;
    juce::Label midiChannelLabel { {}, "MIDI Channel" };

    juce::ToggleButton fixedVelocityButton { "Fixed Velocity" };
    juce::Slider fixedVelocityValueSlider;

    // Declared after the widgets so that they are destroyed first.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> sensitivityAttachment;
    std::unique_ptr<SliderAttachment> gateThresholdAttachment;
    std::unique_ptr<SliderAttachment> transposeAttachment;
    std::unique_ptr<SliderAttachment> midiChannelAttachment;
    std::unique_ptr<SliderAttachment> fixedVelocityValueAttachment;
    std::unique_ptr<ButtonAttachment> fixedVelocityAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelkAudioProcessorEditor)
};

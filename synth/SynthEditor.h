#pragma once

#include "SynthProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The synth's window: the waveform chooser and the envelope and volume
// sliders, each bound to its parameter; the window holds no state of its own.
class ZelkSynthAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit ZelkSynthAudioProcessorEditor (ZelkSynthAudioProcessor& p);
    ~ZelkSynthAudioProcessorEditor() override;

    void resized() override;

private:
    ZelkSynthAudioProcessor& audioProcessor;

    juce::Label titleLabel { {}, "Zelk Synth" };
    juce::Label subtitleLabel { {}, "plays Zelk's MIDI output" };

    juce::ComboBox waveformBox;
    juce::Label waveformLabel { {}, "Waveform" };

    juce::Slider attackSlider;
    juce::Slider decaySlider;
    juce::Slider sustainSlider;
    juce::Slider releaseSlider;
    juce::Slider volumeSlider;

    juce::Label attackLabel { {}, "Attack" };
    juce::Label decayLabel { {}, "Decay" };
    juce::Label sustainLabel { {}, "Sustain" };
    juce::Label releaseLabel { {}, "Release" };
    juce::Label volumeLabel { {}, "Volume" };

    // Declared after the widgets so that they are destroyed first.
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    std::unique_ptr<ComboBoxAttachment> waveformAttachment;
    std::unique_ptr<SliderAttachment> attackAttachment;
    std::unique_ptr<SliderAttachment> decayAttachment;
    std::unique_ptr<SliderAttachment> sustainAttachment;
    std::unique_ptr<SliderAttachment> releaseAttachment;
    std::unique_ptr<SliderAttachment> volumeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelkSynthAudioProcessorEditor)
};

#pragma once

#include "StateRestoreOutcome.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The instrument: eight voices of one oscillator sound, an envelope per voice
// and a master volume, played from the host's MIDI into a stereo output.
class ZelkSynthAudioProcessor : public juce::AudioProcessor, public StateRestoreOutcome
{
public:
    static constexpr int numVoices = 8;

    ZelkSynthAudioProcessor();
    ~ZelkSynthAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool lastStateTaken() const noexcept override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState apvts;

    // Owns the voices and the sound; public so that the voices can be inspected.
    juce::Synthesiser synth;

private:
    // Set by every setStateInformation, read by the wrapper right after it on the same thread.
    bool stateTaken = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelkSynthAudioProcessor)
};

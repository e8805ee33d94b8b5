#pragma once

#include "MidiOutputPorts.h"
#include "NoteTracker.h"
#include "PitchDetector.h"
#include "StateRestoreOutcome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// The converter: mono mix, pitch detector and note tracker; notes go to the
// host's MIDI output and to one system MIDI output port.
class ZelkAudioProcessor : public juce::AudioProcessor, public StateRestoreOutcome
{
public:
    ZelkAudioProcessor();
    explicit ZelkAudioProcessor (std::unique_ptr<MidiOutputPorts> ports);
    ~ZelkAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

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

    // System MIDI output port: select by position in the device list (any
    // position outside it selects none), list the names, report the position.
    void setMidiOutputDevice (int index);
    juce::StringArray getMidiOutputDeviceNames() const;
    int getMidiOutputDeviceIndex() const;

    // The saved state's root property that names the chosen port.
    static inline const juce::Identifier deviceIdentifierProperty { "midiOutputDeviceIdentifier" };

    juce::AudioProcessorValueTreeState apvts;

    // Published after every analysis for the editor's read-out.
    std::atomic<double> currentFrequency { 0.0 };
    std::atomic<bool> hasPitch { false };

private:
    void sendToMidiOutput (const juce::MidiMessage& message);
    void forwardToMidiOutput (const juce::MidiBuffer& midi);
    void endNoteSoundingOnPort();
    NoteTracker::Settings readSettings() const;

    PitchDetector pitchDetector;
    NoteTracker noteTracker;
    juce::AudioBuffer<float> monoBuffer;
    std::atomic<bool> resetRequested { true };

    // The port list outlives every port opened from it.
    std::unique_ptr<MidiOutputPorts> midiOutputPorts;

    juce::CriticalSection midiOutputLock;
    std::unique_ptr<MidiOutputPort> midiOutput;
    std::atomic<int> midiOutputIndex { -1 };
    juce::String midiOutputDeviceIdentifier;

    // Set by every setStateInformation, read by the wrapper right after it on the same thread.
    bool stateTaken = false;

    // The note last started on the open port and not yet ended there: a port
    // is never closed with it hanging, and gets no note-off for a note it never
    // started. Guarded by midiOutputLock, like the port.
    int portNoteChannel = 1;
    int portNote = -1;

    // Raw parameter values, looked up once at construction.
    std::atomic<float>* sensitivityValue = nullptr;
    std::atomic<float>* gateThresholdValue = nullptr;
    std::atomic<float>* transposeValue = nullptr;
    std::atomic<float>* midiChannelValue = nullptr;
    std::atomic<float>* fixedVelocityValue = nullptr;
    std::atomic<float>* fixedVelocityValueValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelkAudioProcessor)
};

#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// One open system MIDI output port. Deleting it closes the port.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

// The system's MIDI output ports: the list, and opening one by its identifier.
// The processor owns one of these; the default is backed by juce::MidiOutput,
// and tests substitute their own set of ports.
class MidiOutputPorts
{
public:
    virtual ~MidiOutputPorts() = default;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;
    // Returns null when the port cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) = 0;
};

std::unique_ptr<MidiOutputPorts> makeSystemMidiOutputPorts();

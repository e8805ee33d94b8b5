/*
 * Adapts juce::MidiOutput to the MidiOutputPorts interface. The device list passes straight
 * through. A successfully opened output is wrapped in a port that owns it, so deleting the port
 * closes the device.
 */
#include "MidiOutputPorts.h"

namespace
{
class SystemMidiOutputPort final : public MidiOutputPort
{
public:
    explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> o) : output (std::move (o)) {}

    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemMidiOutputPorts final : public MidiOutputPorts
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        return juce::MidiOutput::getAvailableDevices();
    }

    std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
    {
        if (auto output = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<SystemMidiOutputPort> (std::move (output));

        // A device that fails to open gives null rather than a wrapper, so the port's output is
        // never null.
        return nullptr;
    }
};
} // namespace

std::unique_ptr<MidiOutputPorts> makeSystemMidiOutputPorts()
{
    return std::make_unique<SystemMidiOutputPorts>();
}

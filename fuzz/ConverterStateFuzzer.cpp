// Hands any bytes to the converter's setStateInformation: a refused block
// changes nothing (values, port, saved bytes); an accepted one leaves every
// value finite and in range and saves to a fixed point.

#include "FakeMidiOutputPorts.h"
#include "PluginProcessor.h"
#include "StateFuzzChecks.h"

namespace
{
std::vector<FakeMidiOutputPorts::Device> ports()
{
    return { { "Port A", "id-a" },
             { "Port B", "id-b" },
             { "Odd", juce::String (juce::CharPointer_UTF8 ("a&b\"c<d>e \xc3\xa9\xf0\x9f\x8e\xb5\n")) },
             { "Broken", "id-broken", true } };
}

struct Converter
{
    explicit Converter (int openPort)
    {
        StateFuzz::setNonDefaults (processor.apvts);
        processor.setMidiOutputDevice (openPort);
        log->clear();
    }

    std::shared_ptr<FakePortLog> log = std::make_shared<FakePortLog>();
    ZelkAudioProcessor processor { std::make_unique<FakeMidiOutputPorts> (ports(), log) };
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    StateFuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    return StateFuzz::checkRestore (data, size, ZelkAudioProcessor::deviceIdentifierProperty,
                                    [] (bool fresh) { return std::make_unique<Converter> (fresh ? -1 : 0); },
                                    [] (const Converter& converter)
                                    {
                                        FUZZ_CHECK (converter.processor.getMidiOutputDeviceIndex() == 0);
                                        FUZZ_CHECK (converter.log->all().empty());
                                    });
}

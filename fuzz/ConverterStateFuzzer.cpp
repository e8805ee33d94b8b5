// Hands any bytes to the converter's setStateInformation: a refused block
// changes nothing (values, port, saved bytes); an accepted one leaves every
// value finite and in range and saves to a fixed point.

#include "FakeMidiOutputPorts.h"
#include "ParameterStateBlock.h"
#include "PluginProcessor.h"
#include "StateFuzzChecks.h"

#include <climits>
#include <cstdint>

namespace
{
const juce::Identifier deviceIdentifierProperty { "midiOutputDeviceIdentifier" };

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
    if (size > INT_MAX)
        return -1;

    Converter converter (0);
    auto& processor = converter.processor;
    const auto values = StateFuzz::rawValues (processor.apvts);
    const auto before = StateFuzz::save (processor);
    const bool accepted = ParameterStateBlock::read (processor.apvts, data, (int) size, deviceIdentifierProperty).isValid();

    processor.setStateInformation (data, (int) size);

    if (! accepted)
    {
        FUZZ_CHECK (StateFuzz::rawValues (processor.apvts) == values);
        FUZZ_CHECK (processor.getMidiOutputDeviceIndex() == 0);
        FUZZ_CHECK (converter.log->all().empty());
        FUZZ_CHECK (StateFuzz::save (processor) == before);
        return 0;
    }

    StateFuzz::checkSettled (processor.apvts);

    // Save, load, save: the same bytes, in this instance and in a new one.
    const auto saved = StateFuzz::save (processor);
    FUZZ_CHECK (ParameterStateBlock::read (processor.apvts, saved.getData(), (int) saved.getSize(), deviceIdentifierProperty).isValid());

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (StateFuzz::save (processor) == saved);

    Converter fresh (-1);
    fresh.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    FUZZ_CHECK (StateFuzz::save (fresh.processor) == saved);
    return 0;
}

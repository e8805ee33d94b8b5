/*
 * Sets up a converter processor over fake MIDI output ports, then plays audio through it block by
 * block. The MIDI that the processor leaves in the host buffer is gathered as MidiEvent values,
 * with positions counted from the start of the signal. harmonicTone makes the input, and noteOnAt
 * and noteOffAt build the expected events, which are compared with ==. samplesPlayed carries over
 * between play calls, so the positions of a second call continue from where the first stopped.
 */
#pragma once

#include "FakeMidiOutputPorts.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// A harmonic tone like a sung note: a fundamental and a few weaker partials.
inline std::vector<float> harmonicTone (double frequency, double sampleRate, int numSamples, float amplitude = 0.3f)
{
    std::vector<float> out ((size_t) numSamples);
    const double partials[] = { 1.0, 0.5, 0.25, 0.125 };

    for (int i = 0; i < numSamples; ++i)
    {
        double v = 0.0;
        for (int k = 0; k < 4; ++k)
            v += partials[k] * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (k + 1) * i / sampleRate);
        // The partial weights add up to 1.875, so dividing by it keeps the peak at or below
        // `amplitude`.
        out[(size_t) i] = (float) (amplitude * v / 1.875);
    }

    return out;
}

struct MidiEvent
{
    int position;
    std::vector<juce::uint8> bytes;

    // Equality lets gtest compare whole event vectors, and the operator<< below prints them when a
    // check fails.
    bool operator== (const MidiEvent& o) const { return position == o.position && bytes == o.bytes; }
};

inline std::ostream& operator<< (std::ostream& os, const MidiEvent& e)
{
    os << "@" << e.position << ":";
    for (auto b : e.bytes)
        os << " " << std::hex << (int) b << std::dec;
    return os;
}

// `offset` turns positions within a block into positions within the whole signal.
inline std::vector<MidiEvent> eventsOf (const juce::MidiBuffer& midi, int offset = 0)
{
    std::vector<MidiEvent> result;
    for (const auto m : midi)
        result.push_back ({ m.samplePosition + offset, { m.data, m.data + m.numBytes } });
    return result;
}

inline MidiEvent noteOnAt (int position, int channel, int note, int velocity)
{
    // The channel is 1-based and goes in the status byte's low nibble: channel 1, note 60,
    // velocity 100 give 0x90 0x3c 0x64.
    return { position, { (juce::uint8) (0x90 | (channel - 1)), (juce::uint8) note, (juce::uint8) velocity } };
}

inline MidiEvent noteOffAt (int position, int channel, int note)
{
    return { position, { (juce::uint8) (0x80 | (channel - 1)), (juce::uint8) note, 0 } };
}

// A converter with a fake port set, and helpers to play signals through it.
struct ConverterFixture : public ::testing::Test
{
    // The log is shared, so the fixture can still read it after the ports move into the processor.
    std::shared_ptr<FakePortLog> log = std::make_shared<FakePortLog>();
    // Owned by the processor; it is valid only while `processor` lives, and makeProcessor replaces
    // both together.
    FakeMidiOutputPorts* ports = nullptr;
    std::unique_ptr<ZelkAudioProcessor> processor;

    void SetUp() override { makeProcessor ({ { "Port A", "id-a" }, { "Port B", "id-b" } }); }

    void makeProcessor (std::vector<FakeMidiOutputPorts::Device> devices)
    {
        auto p = std::make_unique<FakeMidiOutputPorts> (std::move (devices), log);
        // The raw pointer is taken before ownership moves into the processor.
        ports = p.get();
        processor = std::make_unique<ZelkAudioProcessor> (std::move (p));
    }

    void setParameter (const juce::String& id, float rawValue)
    {
        auto* param = processor->apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        // rawValue is in the parameter's own range; convertTo0to1 scales it, and listeners are
        // notified as for a host edit.
        param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
    }

    // Plays a mono signal on every channel in blocks of blockSize; returns the
    // host's MIDI of all blocks, with positions counted from the first sample.
    std::vector<MidiEvent> play (const std::vector<float>& signal, int blockSize, int numChannels = 2)
    {
        std::vector<MidiEvent> all;
        // The same buffer is passed for every block; the events read after each call are what
        // processBlock left in it.
        juce::MidiBuffer midi;

        for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
        {
            // The last block takes what remains: 1000 samples in blocks of 256 give 256, 256, 256
            // and 232.
            const int n = (int) std::min ((size_t) blockSize, signal.size() - start);
            juce::AudioBuffer<float> buffer (numChannels, n);

            for (int ch = 0; ch < numChannels; ++ch)
                buffer.copyFrom (ch, 0, signal.data() + start, n);

            processor->processBlock (buffer, midi);

            // The offset is read before this block's length is added, so it is the block's first
            // sample.
            for (auto& e : eventsOf (midi, (int) (samplesPlayed)))
                all.push_back (e);

            samplesPlayed += n;
        }

        return all;
    }

    // This value is never reset by play.
    long samplesPlayed = 0;
};

#pragma once

// A sung-like test tone in the standard library only, for the tests that
// drive a built bundle with or without JUCE on the host side.

#include <cmath>
#include <iterator>
#include <vector>

namespace host
{
// Equal-tempered frequency of a MIDI note, A4 = note 69 = 440 Hz.
inline double noteFrequency (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// A fundamental with a few falling partials and a gentle vibrato, added into
// signal from startSample for numSamples.
struct Tone
{
    double frequency;
    int startSample;
    int numSamples;
    double vibratoCents = 15.0;
    float amplitude = 0.25f;
};

inline void addTone (std::vector<float>& signal, const Tone& tone, double sampleRate)
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double partials[] = { 1.0, 0.5, 0.33, 0.25 };
    constexpr double vibratoRate = 5.5;

    double phase = 0.0;

    for (int i = 0; i < tone.numSamples; ++i)
    {
        const double cents = tone.vibratoCents * std::sin (twoPi * vibratoRate * i / sampleRate);
        phase += twoPi * tone.frequency * std::pow (2.0, cents / 1200.0) / sampleRate;

        double value = 0.0;

        for (size_t k = 0; k < std::size (partials); ++k)
            value += partials[k] * std::sin ((double) (k + 1) * phase);

        signal[(size_t) (tone.startSample + i)] += (float) (tone.amplitude * value);
    }
}
} // namespace host

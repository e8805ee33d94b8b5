#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The one sound of the synth: every note on every channel.
struct ZelkSynthSound : public juce::SynthesiserSound
{
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

// One voice: a naive (not band-limited) oscillator shaped by velocity, its
// own envelope and a fixed gain, added into every channel of the output.
class ZelkSynthVoice : public juce::SynthesiserVoice
{
public:
    static constexpr float voiceOutputGain = 0.3f;

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    // The envelope runs at the voice's playback rate, like the oscillator.
    void setCurrentPlaybackSampleRate (double newRate) override;

    // The waveform's value at an angle in radians (any angle from 0 up);
    // indices outside 0 to 3 give silence.
    static float oscillatorValue (int waveform, double angle) noexcept;

    double getCurrentAngle() const noexcept { return currentAngle; }
    double getAngleDelta() const noexcept { return angleDelta; }
    float getLevel() const noexcept { return level; }

private:
    float getNextOscillatorSample() noexcept;

    double currentAngle = 0.0; // never wrapped: counts from the start of the note
    double angleDelta = 0.0;   // 0 exactly when the voice has no note
    float level = 0.0f;

public:
    // Written by the processor before every block, read while rendering it.
    int waveformIndex = 0;
    juce::ADSR adsr;
};

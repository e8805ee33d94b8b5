/*
 * Renders one note of the synth. startNote sets a phase step from the note's pitch and the sample
 * rate and starts the envelope. renderNextBlock adds oscillator times velocity, envelope and gain
 * into every channel until the envelope ends. stopNote either releases the envelope or cuts the
 * note at once. An angleDelta of 0 marks an idle voice.
 */
#include "SynthVoice.h"

#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double twoOverPi = 0.6366197723675814;
} // namespace

bool ZelkSynthVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<ZelkSynthSound*> (sound) != nullptr;
}

void ZelkSynthVoice::setCurrentPlaybackSampleRate (double newRate)
{
    juce::SynthesiserVoice::setCurrentPlaybackSampleRate (newRate);

    // Only a positive rate reaches the envelope; the base class records whatever rate it is given.
    if (newRate > 0.0)
    {
        adsr.setSampleRate (newRate);
        // The envelope keeps rates worked out for the old rate until its parameters are set again.
        adsr.setParameters (adsr.getParameters());
    }
}

void ZelkSynthVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int)
{
    currentAngle = 0.0;
    level = velocity;

    const double frequency = juce::MidiMessage::getMidiNoteInHertz (midiNoteNumber);
    // For note 69, 440 Hz at 48000 Hz, this gives about 0.0576 radians per sample.
    angleDelta = frequency * 2.0 * pi / getSampleRate();

    // Resetting first makes a reused voice start its attack from zero rather than from its
    // previous level.
    adsr.reset();
    adsr.noteOn();
}

void ZelkSynthVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        adsr.noteOff();
        return;
    }

    // A hard stop frees the voice, and the zero angleDelta makes renderNextBlock return at once.
    clearCurrentNote();
    angleDelta = 0.0;
    adsr.reset();
}

void ZelkSynthVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    if (angleDelta == 0.0)
        return;

    const int numChannels = outputBuffer.getNumChannels();

    for (int i = 0; i < numSamples; ++i)
    {
        const float env = adsr.getNextSample();
        const float osc = getNextOscillatorSample();
        const float sample = osc * level * env * voiceOutputGain;

        for (int ch = 0; ch < numChannels; ++ch)
            outputBuffer.addSample (ch, startSample + i, sample);

        // The sample on which the envelope ends is still written.
        if (! adsr.isActive())
        {
            clearCurrentNote();
            angleDelta = 0.0;
            break;
        }
    }
}

float ZelkSynthVoice::oscillatorValue (int waveform, double angle) noexcept
{
    const double phase = std::fmod (angle, twoPi);

    switch (waveform)
    {
        case 0: return (float) std::sin (phase);
        // The saw falls linearly: 1 at phase 0, 0 at pi, close to -1 just before 2 pi.
        case 1: return (float) (1.0 - phase / pi);
        case 2: return phase < pi ? 1.0f : -1.0f;
        // asin folds the sine into a range of minus to plus pi over 2, and scaling by 2 over pi
        // gives -1 to 1, so phase pi over 2 gives 1.
        case 3: return (float) (std::asin (std::sin (phase)) * twoOverPi);
        default: return 0.0f;
    }
}

float ZelkSynthVoice::getNextOscillatorSample() noexcept
{
    // The value is read before the step, so a note's first sample is taken at angle 0.
    const float value = oscillatorValue (waveformIndex, currentAngle);
    currentAngle += angleDelta;
    return value;
}

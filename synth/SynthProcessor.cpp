#include "SynthProcessor.h"

#include "NumberParameters.h"
#include "ParameterStateBlock.h"
#include "SynthEditor.h"
#include "SynthVoice.h"

#include <memory>
#include <vector>

namespace
{
// The parameters' IDs, as hosts and saved states know them.
const char* const waveformId = "waveform";
const char* const attackId = "attack";
const char* const decayId = "decay";
const char* const sustainId = "sustain";
const char* const releaseId = "release";
const char* const masterVolumeId = "masterVolume";
} // namespace

ZelkSynthAudioProcessor::ZelkSynthAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new ZelkSynthVoice());

    synth.addSound (new ZelkSynthSound());

    // Every event at its own sample: by default the synthesiser renders in
    // pieces of at least 32 samples and applies an event that falls within
    // one at its start, so notes sounded early, by as much as 31 samples, and
    // the same notes played differently at another buffer size.
    synth.setMinimumRenderingSubdivisionSize (1, true);
}

ZelkSynthAudioProcessor::~ZelkSynthAudioProcessor() = default;

const juce::String ZelkSynthAudioProcessor::getName() const { return "Zelk Synth (Beta)"; }
double ZelkSynthAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool ZelkSynthAudioProcessor::acceptsMidi() const { return true; }
bool ZelkSynthAudioProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* ZelkSynthAudioProcessor::createEditor() { return new ZelkSynthAudioProcessorEditor (*this); }
bool ZelkSynthAudioProcessor::hasEditor() const { return true; }
int ZelkSynthAudioProcessor::getNumPrograms() { return 1; }
int ZelkSynthAudioProcessor::getCurrentProgram() { return 0; }
void ZelkSynthAudioProcessor::setCurrentProgram (int) {}
const juce::String ZelkSynthAudioProcessor::getProgramName (int) { return {}; }
void ZelkSynthAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorValueTreeState::ParameterLayout ZelkSynthAudioProcessor::createParameterLayout()
{
    const juce::StringArray waveforms { "Sine", "Saw", "Square", "Triangle" };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { waveformId, 1 }, "Waveform", waveforms, 0));
    // Skew 0.4 gives the short times most of a control's travel; times never reach 0.
    params.push_back (makeFloatParameter ({ attackId, 1 }, "Attack (s)", { 0.001f, 2.0f, 0.001f, 0.4f }, 0.01f));
    params.push_back (makeFloatParameter ({ decayId, 1 }, "Decay (s)", { 0.001f, 2.0f, 0.001f, 0.4f }, 0.1f));
    params.push_back (makeFloatParameter ({ sustainId, 1 }, "Sustain", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.8f));
    params.push_back (makeFloatParameter ({ releaseId, 1 }, "Release (s)", { 0.001f, 3.0f, 0.001f, 0.4f }, 0.2f));
    params.push_back (makeFloatParameter ({ masterVolumeId, 1 }, "Master Volume", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.8f));

    return { params.begin(), params.end() };
}

bool ZelkSynthAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
namespace
{
// Outside these the voices' arithmetic breaks: far below 1 Hz the phase
// steps, and the phase they add up to, overflow; above 2^24 / 3 s (about
// 5.6 MHz) the longest release takes steps too small for the envelope's
// float near full level, and a released note sounds forever. Every rate that
// hosts offer lies well inside.
constexpr double lowestSampleRate = 1.0;
constexpr double highestSampleRate = 4.0e6;
} // namespace

void ZelkSynthAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // Hosts can pass 0, NaN or worse: keep the last good rate (or none, and
    // stay silent) rather than let the voices divide by it.
    if (! (sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
        return;

    // Only a new rate stops the sounding voices; the same rate lets them go on.
    synth.setCurrentPlaybackSampleRate (sampleRate);
}

void ZelkSynthAudioProcessor::releaseResources() {}

void ZelkSynthAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    // Never given a rate it can play at: no note may start.
    if (synth.getSampleRate() <= 0.0)
        return;

    const int waveform = (int) apvts.getRawParameterValue (waveformId)->load();
    const float attack = apvts.getRawParameterValue (attackId)->load();
    const float decay = apvts.getRawParameterValue (decayId)->load();
    const float sustain = apvts.getRawParameterValue (sustainId)->load();
    const float release = apvts.getRawParameterValue (releaseId)->load();

    // Every voice, releasing ones included, so that a note starting in this block uses these settings.
    const juce::ADSR::Parameters envelope { attack, decay, sustain, release };

    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        if (auto* voice = dynamic_cast<ZelkSynthVoice*> (synth.getVoice (i)))
        {
            voice->waveformIndex = waveform;
            voice->adsr.setParameters (envelope);
        }
    }

    synth.renderNextBlock (buffer, midiMessages, 0, buffer.getNumSamples());

    const float masterVolume = apvts.getRawParameterValue (masterVolumeId)->load();
    buffer.applyGain (masterVolume);
}

//==============================================================================
void ZelkSynthAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    ParameterStateBlock::write (apvts.copyState(), destData);
}

void ZelkSynthAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    stateTaken = ParameterStateBlock::restore (apvts, data, sizeInBytes).isValid();
}

bool ZelkSynthAudioProcessor::lastStateTaken() const noexcept
{
    return stateTaken;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZelkSynthAudioProcessor();
}

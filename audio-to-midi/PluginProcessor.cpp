/*
 * Turns incoming audio into MIDI notes. Each block is averaged to one channel and fed to the pitch
 * detector. Every analysis the detector reports goes through the note tracker, which writes note
 * events into the host's MIDI buffer at that analysis's sample position. The same events then go
 * one by one to an optional system MIDI port, guarded by midiOutputLock because the editor, the
 * host's save and the audio thread all touch it. The processor remembers the one note it last
 * started on that port, so closing, releasing or destroying can end it.
 */
#include "PluginProcessor.h"

#include "NumberParameters.h"
#include "ParameterStateBlock.h"
#include "PluginEditor.h"

#include <vector>

namespace
{
// The parameters' IDs, as hosts and saved states know them.
const char* const sensitivityId = "sensitivity";
const char* const gateThresholdId = "gateThresholdDb";
const char* const transposeId = "transpose";
const char* const midiChannelId = "midiChannel";
const char* const fixedVelocityId = "fixedVelocity";
const char* const fixedVelocityValueId = "fixedVelocityValue";
} // namespace

// The default constructor uses the system's MIDI devices; the other takes any MidiOutputPorts,
// which the processor then owns for its whole life.
ZelkAudioProcessor::ZelkAudioProcessor() : ZelkAudioProcessor (makeSystemMidiOutputPorts()) {}

ZelkAudioProcessor::ZelkAudioProcessor (std::unique_ptr<MidiOutputPorts> ports)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      midiOutputPorts (std::move (ports))
{
    // These pointers stay valid as long as apvts does, so processBlock reads each value with one
    // atomic load instead of a lookup by ID.
    sensitivityValue = apvts.getRawParameterValue (sensitivityId);
    gateThresholdValue = apvts.getRawParameterValue (gateThresholdId);
    transposeValue = apvts.getRawParameterValue (transposeId);
    midiChannelValue = apvts.getRawParameterValue (midiChannelId);
    fixedVelocityValue = apvts.getRawParameterValue (fixedVelocityId);
    fixedVelocityValueValue = apvts.getRawParameterValue (fixedVelocityValueId);
}

// Nothing else can send any more, but the port must not keep a note hanging.
ZelkAudioProcessor::~ZelkAudioProcessor()
{
    // endNoteSoundingOnPort expects midiOutputLock to be held, so the lock is taken even here.
    const juce::ScopedLock lock (midiOutputLock);
    endNoteSoundingOnPort();
}

const juce::String ZelkAudioProcessor::getName() const { return "Zelk (Beta)"; }
double ZelkAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool ZelkAudioProcessor::acceptsMidi() const { return false; }
bool ZelkAudioProcessor::producesMidi() const { return true; }
juce::AudioProcessorEditor* ZelkAudioProcessor::createEditor() { return new ZelkAudioProcessorEditor (*this); }
bool ZelkAudioProcessor::hasEditor() const { return true; }
int ZelkAudioProcessor::getNumPrograms() { return 1; }
int ZelkAudioProcessor::getCurrentProgram() { return 0; }
void ZelkAudioProcessor::setCurrentProgram (int) {}
const juce::String ZelkAudioProcessor::getProgramName (int) { return {}; }
void ZelkAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorValueTreeState::ParameterLayout ZelkAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    // Defaults are sensitivity 0.5, gate -40 dB, no transpose, channel 1 and fixed velocity off,
    // with 100 used once it is switched on.
    params.push_back (makeFloatParameter ({ sensitivityId, 1 }, "Sensitivity", { 0.0f, 1.0f, 0.0f, 1.0f }, 0.5f));
    params.push_back (makeFloatParameter ({ gateThresholdId, 1 }, "Gate Threshold (dB)", { -60.0f, -10.0f, 0.0f, 1.0f }, -40.0f));
    params.push_back (makeIntParameter ({ transposeId, 1 }, "Transpose (st)", -24, 24, 0));
    params.push_back (makeIntParameter ({ midiChannelId, 1 }, "MIDI Channel", 1, 16, 1));
    params.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { fixedVelocityId, 1 }, "Fixed Velocity", false));
    params.push_back (makeIntParameter ({ fixedVelocityValueId, 1 }, "Fixed Velocity Value", 1, 127, 100));

    return { params.begin(), params.end() };
}

bool ZelkAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    // Only matching main buses are accepted, and of those only mono to mono and stereo to stereo;
    // mono in with stereo out is refused.
    if (input != output)
        return false;

    if (input == juce::AudioChannelSet::mono())
        return true;

    return input == juce::AudioChannelSet::stereo();
}

//==============================================================================
void ZelkAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    pitchDetector.prepare (sampleRate, 60.0);
    // Reserves the mono mix at the announced block size, clamped at zero, so processBlock can
    // later resize within it without allocating.
    monoBuffer.setSize (1, juce::jmax (0, maximumExpectedSamplesPerBlock));
    // The next processBlock flushes the tracker first, so a note held before the restart gets its
    // note-off at the top of the new stream.
    resetRequested.store (true);
}

void ZelkAudioProcessor::releaseResources()
{
    // The port gets the note-off now. The tracker keeps the note: the host can
    // only hear of its end in a later block, and the flush that prepareToPlay
    // asks for, or a bypassed block, puts that note-off first in it; the port,
    // which has ended the note, does not get it again.
    const juce::ScopedLock lock (midiOutputLock);
    endNoteSoundingOnPort();
}

NoteTracker::Settings ZelkAudioProcessor::readSettings() const
{
    const float s = sensitivityValue->load();
    const float g = gateThresholdValue->load();
    const float transpose = transposeValue->load();
    const float channel = midiChannelValue->load();
    const float fixed = fixedVelocityValue->load();
    const float velocity = fixedVelocityValueValue->load();

    NoteTracker::Settings settings;
    // The default of -40 dB becomes a gate gain of 0.01.
    settings.gateLevel = juce::Decibels::decibelsToGain (g);
    // Higher sensitivity accepts less confident pitches and wider tuning error and needs fewer
    // stable frames: s = 0 gives 0.95, 20 cents and 4 frames; s = 0.5 gives 0.90, 35 cents and 2
    // frames; s = 1 gives 0.85, 50 cents and 2 frames.
    settings.minConfidence = (double) juce::jmap (s, 0.0f, 1.0f, 0.95f, 0.85f);
    settings.stableFrames = s < 0.5f ? 4 : 2;
    settings.releaseFrames = 4;
    settings.centsTolerance = (double) juce::jmap (s, 0.0f, 1.0f, 20.0f, 50.0f);
    settings.transpose = (int) transpose;
    settings.midiChannel = (int) channel;
    settings.useFixedVelocity = fixed > 0.5f;
    settings.fixedVelocity = (std::uint8_t) (int) velocity;
    return settings;
}

void ZelkAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // The converter accepts no MIDI, so whatever the host left in the buffer is dropped and only
    // generated events go out.
    midiMessages.clear();

    // exchange clears the flag in the same step, so one request flushes once, and its note-offs
    // come before this block's new events.
    if (resetRequested.exchange (false))
        noteTracker.flush (midiMessages);

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // The last argument avoids reallocating when the block fits what prepareToPlay reserved; clear
    // then zeroes the mix before summing.
    monoBuffer.setSize (1, numSamples, false, false, true);
    monoBuffer.clear();

    if (numChannels > 0)
    {
        // Averages the channels: in stereo each is added at half gain, so a signal equal on both
        // sides keeps its level.
        const float gain = 1.0f / (float) numChannels;

        for (int ch = 0; ch < numChannels; ++ch)
            monoBuffer.addFrom (0, 0, buffer, ch, 0, numSamples, gain);
    }

    noteTracker.settings = readSettings();

    // The callback runs for each analysis the detector reports during this call and passes the
    // sample index where the tracker places its events; the editor's read-out gets the latest
    // frequency and validity.
    pitchDetector.processSamples (monoBuffer.getReadPointer (0), numSamples,
                                  [this, &midiMessages] (const PitchResult& result, int sampleIndex)
                                  {
                                      noteTracker.process (result, sampleIndex, midiMessages);
                                      currentFrequency.store (result.frequency);
                                      hasPitch.store (result.valid);
                                  });

    // The system port gets the events only after the host buffer is complete, each sent under
    // midiOutputLock.
    forwardToMidiOutput (midiMessages);
}

void ZelkAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer& midiMessages)
{
    // While bypassed, the audio is left as it is and the tracker only flushes, so a sounding note
    // ends on both the host output and the port.
    midiMessages.clear();
    noteTracker.flush (midiMessages);
    forwardToMidiOutput (midiMessages);
}

void ZelkAudioProcessor::forwardToMidiOutput (const juce::MidiBuffer& midi)
{
    for (const auto metadata : midi)
        sendToMidiOutput (metadata.getMessage());
}

//==============================================================================
void ZelkAudioProcessor::setMidiOutputDevice (int index)
{
    // Listing and opening can be slow: both happen outside the lock.
    const auto devices = midiOutputPorts->getAvailableDevices();

    std::unique_ptr<MidiOutputPort> newOutput;
    juce::String newIdentifier;

    // An index outside the list, or a device that fails to open, leaves newOutput empty, which
    // selects no port and stores -1 with an empty identifier.
    if (index >= 0 && index < devices.size())
    {
        newOutput = midiOutputPorts->openDevice (devices.getReference (index).identifier);

        if (newOutput != nullptr)
            newIdentifier = devices.getReference (index).identifier;
    }

    const juce::ScopedLock lock (midiOutputLock);
    // The old port gets its note-off before it is swapped out, so no note is left hanging on it.
    endNoteSoundingOnPort();
    midiOutputIndex.store (newOutput != nullptr ? index : -1);
    midiOutputDeviceIdentifier = newIdentifier;
    std::swap (midiOutput, newOutput);
    newOutput.reset(); // closes the previous port, still under the lock
}

juce::StringArray ZelkAudioProcessor::getMidiOutputDeviceNames() const
{
    juce::StringArray names;

    for (const auto& device : midiOutputPorts->getAvailableDevices())
        names.add (device.name);

    return names;
}

int ZelkAudioProcessor::getMidiOutputDeviceIndex() const { return midiOutputIndex.load(); }

void ZelkAudioProcessor::sendToMidiOutput (const juce::MidiMessage& message)
{
    const juce::ScopedLock lock (midiOutputLock);

    if (midiOutput == nullptr)
        return;

    // Only one note is tracked: a new note-on replaces the remembered one, and messages that are
    // neither note-on nor note-off pass straight through.
    if (message.isNoteOn())
    {
        portNoteChannel = message.getChannel();
        portNote = message.getNoteNumber();
    }
    else if (message.isNoteOff())
    {
        // A note started before this port was chosen, or ended on it already.
        if (message.getChannel() != portNoteChannel || message.getNoteNumber() != portNote)
            return;

        portNote = -1;
    }

    midiOutput->sendMessageNow (message);
}

// Called with midiOutputLock held, when processing stops and before the open
// port goes.
void ZelkAudioProcessor::endNoteSoundingOnPort()
{
    if (midiOutput != nullptr && portNote >= 0)
        midiOutput->sendMessageNow (juce::MidiMessage::noteOff (portNoteChannel, portNote));

    portNote = -1;
}

//==============================================================================
void ZelkAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    juce::String identifier;
    {
        // The host may save on any thread, also while the editor selects a port.
        const juce::ScopedLock lock (midiOutputLock);
        identifier = midiOutputDeviceIdentifier;
    }

    // When no port is open, an empty identifier is saved, and setStateInformation then leaves the
    // port choice alone.
    state.setProperty (deviceIdentifierProperty, identifier, nullptr);
    ParameterStateBlock::write (state, destData);
}

void ZelkAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto restored = ParameterStateBlock::restore (apvts, data, sizeInBytes, deviceIdentifierProperty);
    // stateTaken is set before any port is touched, so the wrapper learns whether the block was
    // taken even when no port is reselected.
    stateTaken = restored.isValid();

    if (! stateTaken)
        return;

    const auto savedIdentifier = restored.getProperty (deviceIdentifierProperty).toString();

    // A state saved without a port, or naming a port no longer listed, leaves the current
    // selection as it is.
    if (savedIdentifier.isEmpty())
        return;

    const auto devices = midiOutputPorts->getAvailableDevices();

    for (int i = 0; i < devices.size(); ++i)
    {
        if (devices.getReference (i).identifier == savedIdentifier)
        {
            // The match is made by identifier rather than by saved position, so it still holds if
            // the device list changed order between save and load.
            setMidiOutputDevice (i);
            return;
        }
    }
}

bool ZelkAudioProcessor::lastStateTaken() const noexcept
{
    return stateTaken;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZelkAudioProcessor();
}

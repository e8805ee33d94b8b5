# Mends of juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp, included by cmake/JuceMends.cmake.

# The VST3 wrapper reads the state that a host hands to IComponent::setState
# unguarded. A state ends with the wrapper's own trailer (eight zero bytes,
# private data, its 64-bit size, "JUCEPrivateData"), and:
#   - the identifier is compared through a UTF-8 reader, which reads past the
#     host's bytes when they end in a lead byte;
#   - the trailer's size is trusted: a wrong one wraps the state's size, so the
#     private data and the plug-in's own state are read outside the host's bytes;
#   - the private data goes to the ValueTree binary reader, which allocates and
#     recurses as the bytes say.
# Mended: the identifier is compared byte by byte, a trailer that does not fit
# refuses the whole state (nothing changes), and the private data is taken only
# in the form that the wrapper itself writes.
zelk_mend_begin(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)

zelk_mend(
[[
                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty ("Bypass", var (false))));
]]
[[
                // Only the form that writeJucePrivateStateInformation writes is read.
                for (const bool bypassed : { false, true })
                {
                    MemoryOutputStream expected;
                    ValueTree privateData (kJucePrivateDataIdentifier);
                    privateData.setProperty ("Bypass", var (bypassed), nullptr);
                    privateData.writeToStream (expected);

                    if (expected.getDataSize() == static_cast<size_t> (sizeInBytes)
                        && std::memcmp (expected.getData(), data, expected.getDataSize()) == 0)
                        setBypassed (bypassed);
                }
]])

zelk_mend(
[[
            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)
]]
[[
            if (std::memcmp (buffer + size - jucePrivDataIdentifierSize, kJucePrivateDataIdentifier,
                             jucePrivDataIdentifierSize) == 0)
]])

zelk_mend(
[[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]]
[[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // The trailer must fit in the bytes, with the eight zero bytes before it.
                const auto trailerSize = jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size < trailerSize || privateDataSize > size - trailerSize)
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]])

# The wrapper applies its trailer's bypass before, and whatever, the plug-in's
# own reader decides, so a state whose block the plug-in refuses (or that has
# none) could still switch the plug-in to bypassed. The bypass is applied after
# the block, and only when the processor says it took it (StateRestoreOutcome);
# a processor without that interface gets it as before.
zelk_mend(
[[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
]]
[[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
#include <StateRestoreOutcome.h>
]])

zelk_mend(
[[
                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
]]
[[
                const auto* privateData = buffer + size;
                size -= sizeof (uint64);

                if (size > 0)
                    pluginInstance->setStateInformation (data, static_cast<int> (size));

                const auto* outcome = dynamic_cast<const ::StateRestoreOutcome*> (pluginInstance);

                if (privateDataSize > 0 && (outcome == nullptr || (size > 0 && outcome->lastStateTaken())))
                    setJucePrivateStateInformation (privateData, static_cast<int> (privateDataSize));

                return;
]])

# ---------------------------------------------------------------------------
# IAudioProcessor::process must not allocate, but in JUCE 7.0.5 it does:
#   - the buffer mapper copies each input bus's channel map, with the vector
#     inside it, once per block (the output buses are read by reference);
#   - the wrapper's flag that keeps the controller from echoing a parameter
#     change back is thread_local, and the storage of a thread_local is made on
#     a thread's first use of it: by the dynamic linker for a library loaded
#     with dlopen on Linux, by the emulated TLS of MinGW on Windows. That first
#     use is the first process call with a parameter change on the host's audio
#     thread. The flag becomes a few slots that hold the ids of the threads
#     inside the change, which need no storage per thread.
zelk_mend(
[[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
]]
[[
#include "../../juce_audio_processors/format_types/juce_VST3Common.h"
]])

zelk_mend(
[[
static thread_local bool inParameterChangedCallback = false;

static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue)
{
    if (param.getValue() == newValue)
        return;

    const InParameterChangedCallbackSetter scopedSetter { inParameterChangedCallback };
    param.setValueNotifyingHost (newValue);
}
]]
[[
// The threads that are inside setValueAndNotifyIfChanged, so that the
// controller does not echo their change back to the processor or the host.
class ThreadsInParameterChangedCallback
{
public:
    bool containsCurrentThread() const noexcept
    {
        const auto self = Thread::getCurrentThreadId();

        for (const auto& slot : slots)
            if (slot.load() == self)
                return true;

        return false;
    }

    class Scope
    {
    public:
        explicit Scope (ThreadsInParameterChangedCallback& owner) noexcept : slot (owner.claim()) {}
        ~Scope() noexcept { if (slot != nullptr) slot->store (nullptr); }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        std::atomic<Thread::ThreadID>* slot;
    };

private:
    std::atomic<Thread::ThreadID>* claim() noexcept
    {
        const auto self = Thread::getCurrentThreadId();

        for (auto& slot : slots)
        {
            Thread::ThreadID expected = nullptr;

            if (slot.compare_exchange_strong (expected, self))
                return &slot;
        }

        // More threads at once than slots: this change is echoed, which is
        // what the flag only saves.
        return nullptr;
    }

    std::array<std::atomic<Thread::ThreadID>, 32> slots {};
};

static ThreadsInParameterChangedCallback inParameterChangedCallback;

static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue)
{
    if (param.getValue() == newValue)
        return;

    const ThreadsInParameterChangedCallback::Scope scope { inParameterChangedCallback };
    param.setValueNotifyingHost (newValue);
}
]])

zelk_mend(
[[
        if (inParameterChangedCallback || inSetState)
]]
[[
        if (inParameterChangedCallback.containsCurrentThread() || inSetState)
]])

zelk_mend(
[[
        inParameterChangedCallback = false;

]]
[[
]])

# ---------------------------------------------------------------------------
# A careless host: what VST3 leaves undefined, or what a host sends only by
# mistake, must not take the host down or reach the audio.

# A block longer than the maxSamplesPerBlock that the buffers were prepared for
# wrote past the wrapper's scratch channels, and a negative length was taken
# as a huge one. A negative length is refused before anything is touched; a
# longer block is played in pieces no longer than the prepared size, as if
# the host had sent them one after another: each piece with the MIDI of its
# stretch, its output events put back at their place in the block, and the
# block's parameter changes applied at its start, as for any block.
zelk_mend(
[[
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;
]]
[[
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;

        if (data.numSamples < 0)
            return kInvalidArgument;
]])

zelk_mend(
[[
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {
        ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data };
        auto& buffer = remappedBuffer.buffer;
]]
[[
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {
        const auto numSamples = (int) data.numSamples;

        if (numSamples <= preparedBlockSize)
        {
            processAudioPiece<FloatType> (data, 0, numSamples, midiBuffer);
            return;
        }

        pieceOutputMidi.clear();
        auto event = midiBuffer.cbegin();

        for (int start = 0; start < numSamples; start += preparedBlockSize)
        {
            const auto length = jmin (preparedBlockSize, numSamples - start);
            const auto isLast = start + length == numSamples;

            // Events before the block go with its first piece, events after it with its last.
            pieceMidi.clear();

            for (; event != midiBuffer.cend(); ++event)
            {
                const auto metadata = *event;

                if (! isLast && metadata.samplePosition >= start + length)
                    break;

                pieceMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition - start);
            }

            processAudioPiece<FloatType> (data, start, length, pieceMidi);

            for (const auto metadata : pieceMidi)
                pieceOutputMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition + start);
        }

        midiBuffer.swapWith (pieceOutputMidi);
    }

    // The host's block from startSample for numSamples, with the MIDI of that
    // stretch (positions counted from startSample), which it leaves holding the
    // plug-in's output.
    template <typename FloatType>
    void processAudioPiece (Vst::ProcessData& data, int startSample, int numSamples, MidiBuffer& midiBuffer)
    {
        ClientRemappedBuffer<FloatType> remappedBuffer { bufferMapper, data, startSample, numSamples };
        auto& buffer = remappedBuffer.buffer;
]])

zelk_mend(
[[
        midiBuffer.ensureSize (2048);
        midiBuffer.clear();

        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (bufferSize);
    }
]]
[[
        midiBuffer.ensureSize (2048);
        midiBuffer.clear();
        pieceMidi.ensureSize (2048);
        pieceOutputMidi.ensureSize (2048);

        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (jmax (1, bufferSize));
        preparedBlockSize = jmax (1, bufferSize);
    }

    // The longest stretch that the buffers hold, and the MIDI of a longer
    // block's pieces.
    int preparedBlockSize = 1;
    MidiBuffer pieceMidi, pieceOutputMidi;
]])

# A maxSamplesPerBlock below 1 cannot be prepared, and one too large for memory
# threw std::bad_alloc out of setupProcessing with half the set-up taken.
# Both are refused, and the instance is prepared again as it was (the buffer
# mapper's buffers are replaced only once their successors exist, below).
zelk_mend(
[[
        if (canProcessSampleSize (newSetup.symbolicSampleSize) != kResultTrue)
            return kResultFalse;

        processSetup = newSetup;
]]
[[
        if (canProcessSampleSize (newSetup.symbolicSampleSize) != kResultTrue)
            return kResultFalse;

        if (newSetup.maxSamplesPerBlock < 1)
            return kResultFalse;

        try
        {
            preparePlugin (newSetup.sampleRate, newSetup.maxSamplesPerBlock, CallPrepareToPlay::no);
        }
        catch (const std::bad_alloc&)
        {
            preparePlugin (processSetup.sampleRate, processSetup.maxSamplesPerBlock, CallPrepareToPlay::no);
            return kResultFalse;
        }

        processSetup = newSetup;
]])

zelk_mend(
[[
        getPluginInstance().setNonRealtime (newSetup.processMode == Vst::kOffline);

        preparePlugin (processSetup.sampleRate, processSetup.maxSamplesPerBlock, CallPrepareToPlay::no);

        return kResultTrue;
]]
[[
        getPluginInstance().setNonRealtime (newSetup.processMode == Vst::kOffline);

        return kResultTrue;
]])

# Null arrays with counts were read, and more buses than the plug-in has were
# answered with `false`, which is kResultOk: both are refused.
zelk_mend(
[[
        auto numInputBuses  = pluginInstance->getBusCount (true);
        auto numOutputBuses = pluginInstance->getBusCount (false);

        if (numIns > numInputBuses || numOuts > numOutputBuses)
            return false;
]]
[[
        auto numInputBuses  = pluginInstance->getBusCount (true);
        auto numOutputBuses = pluginInstance->getBusCount (false);

        if (numIns > numInputBuses || numOuts > numOutputBuses)
            return kResultFalse;

        if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
            return kResultFalse;
]])

# A channel or controller number outside the table was read outside it. The
# table is filled only once the controller has its processor: before (a
# controller not yet connected, or connected through a host's proxies with no
# host application to carry the component's answer) it answered with whatever
# the table's memory held, which is no parameter it lists; and it answered
# for event buses that do not exist. Both are refused.
zelk_mend(
[[
       #if JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS
        resultID = midiControllerToParameter[channel][midiControllerNumber];
]]
[[
       #if JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS
        if (! isPositiveAndBelow (channel, numMIDIChannels) || ! isPositiveAndBelow (midiControllerNumber, Vst::kCountCtrlNumber))
            return kResultFalse;

        if (audioProcessor == nullptr || busIndex != 0)
            return kResultFalse;

        resultID = midiControllerToParameter[channel][midiControllerNumber];
]])

# A channel name that fills the String128 came without a terminator (the
# SDK's own host attribute list copies only what fits), and was read on past
# the buffer: the last unit is kept for the terminator.
zelk_mend(
[[
                    Vst::String128 channelName;
                    if (list->getString (Vst::ChannelContext::kChannelNameKey, channelName, sizeof (channelName)) == kResultTrue)
]]
[[
                    Vst::String128 channelName {};
                    if (list->getString (Vst::ChannelContext::kChannelNameKey, channelName, sizeof (channelName) - sizeof (Vst::TChar)) == kResultTrue)
]])

# A stream's count of bytes read was trusted: a count above what was asked
# for copied from beyond the wrapper's buffer, a negative one shrank the state
# to a huge size. Such a stream is refused whole, and nothing changes. Reads
# of a stream that gives its bytes in several parts each go after the last.
zelk_mend(
[[
    bool readFromMemoryStream (IBStream* state)
    {
]]
[[
    // Set when the stream being read reported more bytes than it was asked for, or fewer than none.
    bool streamMisreported = false;

    bool readFromMemoryStream (IBStream* state)
    {
]])

zelk_mend(
[[
            for (len = 0; bytesRead > 0 && len < static_cast<int> (block.getSize()); len += bytesRead)
                if (state->read (block.getData(), static_cast<int32> (block.getSize()), &bytesRead) != kResultOk)
                    break;
]]
[[
            for (len = 0; bytesRead > 0 && len < static_cast<int> (block.getSize()); len += bytesRead)
            {
                const auto room = static_cast<int32> (block.getSize()) - len;

                if (state->read (static_cast<char*> (block.getData()) + len, room, &bytesRead) != kResultOk)
                    break;

                if (bytesRead < 0 || bytesRead > room)
                {
                    streamMisreported = true;
                    return false;
                }
            }
]])

zelk_mend(
[[
                auto status = state->read (buffer, (Steinberg::int32) bytesPerBlock, &bytesRead);

]]
[[
                auto status = state->read (buffer, (Steinberg::int32) bytesPerBlock, &bytesRead);

                if (bytesRead < 0 || bytesRead > (Steinberg::int32) bytesPerBlock)
                {
                    streamMisreported = true;
                    return false;
                }

]])

zelk_mend(
[[
        if (state->seek (0, IBStream::kIBSeekSet, nullptr) == kResultTrue)
        {
            if (! getHostType().isFruityLoops() && readFromMemoryStream (state))
                return kResultTrue;

            if (readFromUnknownStream (state))
                return kResultTrue;
        }
]]
[[
        streamMisreported = false;

        if (state->seek (0, IBStream::kIBSeekSet, nullptr) == kResultTrue)
        {
            if (! getHostType().isFruityLoops() && readFromMemoryStream (state))
                return kResultTrue;

            if (! streamMisreported && readFromUnknownStream (state))
                return kResultTrue;
        }
]])

# A message without an attribute list, which a host may pass on, was read
# through a null pointer by a component that is not connected yet (and by the
# SDK's controller: see notify below).
zelk_mend(
[[
            if (message->getAttributes()->getInt ("JuceVST3EditController", value) == kResultTrue)
]]
[[
            auto* attributes = message->getAttributes();

            if (attributes != nullptr && attributes->getInt ("JuceVST3EditController", value) == kResultTrue)
]])

# The unit index before the first wrapped around for the lowest index, which
# is undefined.
zelk_mend(
[[
        if (auto* group = parameterGroups[unitIndex - 1])
]]
[[
        if (auto* group = unitIndex > 0 ? parameterGroups[unitIndex - 1] : nullptr)
]])

# NaN passes every clamp on its way in (jlimit, the SDK's range checks), and a
# NaN parameter reaches the audio. A NaN normalised value from the host is
# refused wherever it comes in, and the parameter keeps its value: from the
# controller, from text, and as a point of a parameter queue in process. Other
# values are clamped to 0 to 1 before they are turned into MIDI controller
# values, so that no conversion to an integer overflows.
zelk_mend(
[[
            return queue->getPoint (index, result.offsetSamples, result.value) == kResultTrue
                   ? makeOptional (result)
                   : nullopt;
]]
[[
            return queue->getPoint (index, result.offsetSamples, result.value) == kResultTrue && ! std::isnan (result.value)
                   ? makeOptional (result)
                   : nullopt;
]])

zelk_mend(
[[
    void addParameterChangeToMidiBuffer (const Steinberg::int32 offsetSamples, const Vst::ParamID id, const double value)
    {
]]
[[
    void addParameterChangeToMidiBuffer (const Steinberg::int32 offsetSamples, const Vst::ParamID id, const double unclampedValue)
    {
        const auto value = jlimit (0.0, 1.0, unclampedValue);

]])

# A parameter's change leaves for the host from the controller's paramChanged
# (performEdit, after the controller's own copy of the value; from another
# thread, an output change of the next block), which passed on whatever value
# the parameter announced: NaN too, which a host may store in its automation
# or project. A value that is no finite number, which a widget can still give
# a parameter whatever the plug-ins' own text reading does, is not passed on:
# the host and the controller's copy keep the value they have.
zelk_mend(
[[
    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
]]
[[
    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
        if (! std::isfinite (newValue))
            return;

]])

# The controller's own answers, in front of the SDK's:
#   - getParameterInfo: the SDK looks an index up with at(), whose exception
#     left the plug-in through the interface; an index out of range gets
#     kResultFalse, as the SDK's later versions answer;
#   - setParamNormalized and getParamValueByString take no NaN (see above),
#     and text gives only values in 0 to 1;
#   - getParamStringByValue: the SDK printed a value far outside 0 to 1 on a
#     MIDI controller parameter as a number of some 300 digits, past the end
#     of the host's String128; the value is clamped first, and NaN refused;
#   - notify: see the message without attributes above.
zelk_mend(
[[
    tresult PLUGIN_API terminate() override
    {
        if (auto* pluginInstance = getPluginInstance())
            pluginInstance->removeListener (this);

        audioProcessor = nullptr;

        return EditController::terminate();
    }
]]
[[
    tresult PLUGIN_API terminate() override
    {
        if (auto* pluginInstance = getPluginInstance())
            pluginInstance->removeListener (this);

        audioProcessor = nullptr;

        return EditController::terminate();
    }

    tresult PLUGIN_API getParameterInfo (Steinberg::int32 paramIndex, Vst::ParameterInfo& info) override
    {
        if (! isPositiveAndBelow (paramIndex, getParameterCount()))
            return kResultFalse;

        return EditController::getParameterInfo (paramIndex, info);
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
    {
        if (std::isnan (value))
            return kResultFalse;

        return EditController::setParamNormalized (tag, value);
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID tag, Vst::TChar* string, Vst::ParamValue& valueNormalized) override
    {
        Vst::ParamValue value = 0.0;

        if (EditController::getParamValueByString (tag, string, value) != kResultTrue || ! std::isfinite (value))
            return kResultFalse;

        valueNormalized = jlimit (0.0, 1.0, value);
        return kResultTrue;
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID tag, Vst::ParamValue valueNormalized, Vst::String128 string) override
    {
        if (std::isnan (valueNormalized))
            return kResultFalse;

        return EditController::getParamStringByValue (tag, jlimit (0.0, 1.0, valueNormalized), string);
    }

    // The SDK reads a text message's attributes without asking whether it has any.
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr || message->getAttributes() == nullptr)
            return kInvalidArgument;

        return EditController::notify (message);
    }
]])

# ---------------------------------------------------------------------------
# More of a careless host: what it sends by mistake must not reach memory
# that is not there, or keep the plug-in from answering.

# process read bus arrays that were counted but not passed, and walked a
# count below zero backwards from the array. And it mapped the host's
# channels into scratch buffers made for the arrangement in place at the last
# prepare, whatever arrangement setBusArrangements had put in place since
# (see the buffer mapper's mends): a block of an arrangement that was not
# prepared is refused, untouched, until the host prepares it by activating
# again. Playing it in the prepared arrangement is no way out: the processor
# has the new one. A call that only flushes parameters reaches no buffer.
zelk_mend(
[[
        if (data.numSamples < 0)
            return kInvalidArgument;
]]
[[
        if (data.numSamples < 0)
            return kInvalidArgument;

        if (data.numInputs < 0 || data.numOutputs < 0
            || (data.numInputs > 0 && data.inputs == nullptr)
            || (data.numOutputs > 0 && data.outputs == nullptr))
            return kInvalidArgument;

        if ((data.numSamples != 0 || data.numInputs != 0 || data.numOutputs != 0)
            && ! bufferMapper.isPreparedForCurrentLayout())
            return kNotInitialized;
]])

# An arrangement that setBusArrangements refused still put the "next best"
# one in place, built bus by bus, so that it could be one the plug-in itself
# refuses (mono in, stereo out for the converter). VST3 lets a plug-in that
# refuses keep its arrangement as it was, and the host reads it back with
# getBusArrangement: a refused arrangement now changes nothing.
zelk_mend(
[[
        // apply layout changes in reverse order as Steinberg says we should prioritize main buses
        const auto nextBest = [this, numInputBuses, numOutputBuses, &requestedLayout]
        {
            auto layout = pluginInstance->getBusesLayout();

            for (auto busIdx = jmax (numInputBuses, numOutputBuses) - 1; busIdx >= 0; --busIdx)
                for (const auto isInput : { true, false })
                    if (auto* bus = pluginInstance->getBus (isInput, busIdx))
                        bus->isLayoutSupported (requestedLayout.getChannelSet (isInput, busIdx), &layout);

            return layout;
        }();

        if (pluginInstance->setBusesLayoutWithoutEnabling (nextBest))
            bufferMapper.updateFromProcessor (*pluginInstance);

        return kResultFalse;
]]
[[
        // Refused: the arrangement in place stays.
        return kResultFalse;
]])

# The readers of a host's state stream:
#   - a stream without ISizeableStream that reports every read as full, also
#     past its end, was read for ever, the bytes growing without bound;
#   - the bytes of a read that the stream reported but did not write were
#     taken from the reader's buffer as it was, uninitialised.
# A state is read up to where a seek to the stream's end says it ends, and no
# further than maxStateBytes, far more than any state the plug-ins write (the
# plug-ins' own readers take 256 KiB of text at most): a longer state is
# refused whole, and nothing changes. Every buffer a stream reads into starts
# as zeros.
zelk_mend(
[[
    bool streamMisreported = false;
]]
[[
    bool streamMisreported = false;

    // The longest state that setState reads.
    static constexpr size_t maxStateBytes = (size_t) 4 << 20;
]])

zelk_mend(
[[
             && size < 1024 * 1024 * 100) // (some hosts seem to return junk for the size)
        {
            MemoryBlock block (static_cast<size_t> (size));
]]
[[
             && size <= (Steinberg::int64) maxStateBytes) // (some hosts seem to return junk for the size)
        {
            MemoryBlock block (static_cast<size_t> (size), true);
]])

zelk_mend(
[[
        MemoryOutputStream allData;

        {
            const size_t bytesPerBlock = 4096;
            HeapBlock<char> buffer (bytesPerBlock);

            for (;;)
            {
                Steinberg::int32 bytesRead = 0;
                auto status = state->read (buffer, (Steinberg::int32) bytesPerBlock, &bytesRead);

                if (bytesRead < 0 || bytesRead > (Steinberg::int32) bytesPerBlock)
]]
[[
        MemoryOutputStream allData;

        // One byte more than a state may have, to tell a longer one.
        auto bytesLeft = (Steinberg::int64) maxStateBytes + 1;

        {
            Steinberg::int64 start = 0, end = 0;

            if (state->tell (&start) == kResultTrue && state->seek (0, IBStream::kIBSeekEnd, &end) == kResultTrue)
            {
                if (state->seek (start, IBStream::kIBSeekSet, nullptr) != kResultTrue)
                    return false;

                if (end > start)
                    bytesLeft = jmin (bytesLeft, end - start);
            }
        }

        {
            const size_t bytesPerBlock = 4096;
            HeapBlock<char> buffer (bytesPerBlock);

            while (bytesLeft > 0)
            {
                std::memset (buffer, 0, bytesPerBlock);
                const auto bytesAsked = (Steinberg::int32) jmin ((Steinberg::int64) bytesPerBlock, bytesLeft);
                Steinberg::int32 bytesRead = 0;
                auto status = state->read (buffer, bytesAsked, &bytesRead);

                if (bytesRead < 0 || bytesRead > bytesAsked)
]])

zelk_mend(
[[
                allData.write (buffer, static_cast<size_t> (bytesRead));
            }
        }

        const size_t dataSize = allData.getDataSize();

        if (dataSize <= 0 || dataSize >= 0x7fffffff)
            return false;
]]
[[
                allData.write (buffer, static_cast<size_t> (bytesRead));
                bytesLeft -= bytesRead;
            }
        }

        const size_t dataSize = allData.getDataSize();

        if (dataSize <= 0 || dataSize > maxStateBytes)
            return false;
]])

# A component that is not connected to its controller directly (a host that
# relays their messages) takes the controller from the number in a message,
# which it cast to a pointer and called, whatever the number. The number is
# taken only when it names an edit controller of this module that exists.
zelk_mend(
[[
//==============================================================================
class JuceVST3EditController : public Vst::EditController,
]]
[[
//==============================================================================
class JuceVST3EditController;

// The edit controllers of this module that exist.
class LiveEditControllers
{
public:
    class Registration
    {
    public:
        explicit Registration (JuceVST3EditController* c) : controller (c)
        {
            const ScopedLock sl (lock());
            controllers().add (controller);
        }

        ~Registration()
        {
            const ScopedLock sl (lock());
            controllers().removeFirstMatchingValue (controller);
        }

        Registration (const Registration&) = delete;
        Registration& operator= (const Registration&) = delete;

    private:
        JuceVST3EditController* controller;
    };

    // Calls `use` with the controller whose address the number is, if one
    // exists, while it cannot go.
    template <typename Use>
    static void withLive (Steinberg::int64 number, Use&& use)
    {
        const ScopedLock sl (lock());

        for (auto* c : controllers())
            if ((Steinberg::int64) (pointer_sized_int) c == number)
                use (c);
    }

private:
    static CriticalSection& lock()
    {
        static CriticalSection l;
        return l;
    }

    static Array<JuceVST3EditController*>& controllers()
    {
        static Array<JuceVST3EditController*> a;
        return a;
    }
};

//==============================================================================
class JuceVST3EditController : public Vst::EditController,
]])

zelk_mend(
[[
    bool blueCatPatchwork = isBlueCatHost (hostContext.get());
]]
[[
    bool blueCatPatchwork = isBlueCatHost (hostContext.get());

    LiveEditControllers::Registration liveRegistration { this };
]])

zelk_mend(
[[
                juceVST3EditController = VSTComSmartPtr<JuceVST3EditController> { (JuceVST3EditController*) (pointer_sized_int) value };
]]
[[
                LiveEditControllers::withLive (value, [this] (JuceVST3EditController* live)
                {
                    juceVST3EditController = VSTComSmartPtr<JuceVST3EditController> { live };
                });
]])

# The SDK's controller turns a text message's text into UTF-8 with a converter
# that throws std::range_error at a lone UTF-16 surrogate (on Linux), out
# through notify, and reads the text up to a terminating zero that a host's
# attribute list need not leave in its 256 units. The controller takes the
# text itself, within that room, through the framework's own conversion; the
# controller's notify is guarded as the component's is (below).
zelk_mend(
[[
        return EditController::notify (message);
]]
[[
        if (FIDStringsEqual (message->getMessageID(), "TextMessage"))
        {
            Vst::TChar text[256] = {};

            if (message->getAttributes()->getString ("Text", text, sizeof (text) - sizeof (Vst::TChar)) != kResultOk)
                return kResultFalse;

            return receiveText (String (CharPointer_UTF16 (reinterpret_cast<const CharPointer_UTF16::CharType*> (text))).toRawUTF8());
        }

        return EditController::notify (message);
]])

# The editor's view:
#   - a scale factor that is not a number above zero (NaN, an infinity, zero)
#     made a transform without inverse, through which every size overflowed,
#     and one far above any screen's (a thousand, a billion) made the window
#     so large that its redrawing overflowed; a factor outside (0, 16] is
#     refused, and the view keeps its scale (screens are scaled 4 times at
#     most today);
#   - checkSizeConstraint took the width and height of the host's rectangle,
#     and the edges of its answer, in int arithmetic, which overflows near the
#     ends of the host's coordinates; they are worked out in float and 64 bits,
#     and a rectangle whose answer does not fit the host's coordinates is
#     refused, left as it was;
#   - onSize took the width and height of the host's rectangle likewise; one
#     they do not fit is refused.
zelk_mend(
[=[
        tresult PLUGIN_API setContentScaleFactor ([[maybe_unused]] const Steinberg::IPlugViewContentScaleSupport::ScaleFactor factor) override
        {
           #if ! JUCE_MAC
]=]
[=[
        tresult PLUGIN_API setContentScaleFactor ([[maybe_unused]] const Steinberg::IPlugViewContentScaleSupport::ScaleFactor factor) override
        {
           #if ! JUCE_MAC
            if (! (factor > 0.0f && factor <= 16.0f))
                return kResultFalse;

]=])

zelk_mend(
[[
        tresult PLUGIN_API checkSizeConstraint (ViewRect* rectToCheck) override
        {
            if (rectToCheck != nullptr && component != nullptr)
            {
]]
[[
        // The host's rectangle with its right and bottom edges at the given
        // distances from its left and top; false, and the rectangle as it was
        // asked, when they do not fit the host's coordinates.
        static bool setSizeOrRestore (ViewRect& rect, int width, int height, const ViewRect& asked) noexcept
        {
            const auto right = (Steinberg::int64) rect.left + width, bottom = (Steinberg::int64) rect.top + height;

            if (right < std::numeric_limits<Steinberg::int32>::min() || right > std::numeric_limits<Steinberg::int32>::max()
                || bottom < std::numeric_limits<Steinberg::int32>::min() || bottom > std::numeric_limits<Steinberg::int32>::max())
            {
                rect = asked;
                return false;
            }

            rect.right = (Steinberg::int32) right;
            rect.bottom = (Steinberg::int32) bottom;
            return true;
        }

        tresult PLUGIN_API checkSizeConstraint (ViewRect* rectToCheck) override
        {
            if (rectToCheck != nullptr && component != nullptr)
            {
                const auto asked = *rectToCheck;

]])

zelk_mend(
[[
                        *rectToCheck = convertFromHostBounds (*rectToCheck);
                        rectToCheck->right  = rectToCheck->left + roundToInt (constrainedRect.getWidth());
                        rectToCheck->bottom = rectToCheck->top  + roundToInt (constrainedRect.getHeight());
]]
[[
                        *rectToCheck = convertFromHostBounds (*rectToCheck);

                        if (! setSizeOrRestore (*rectToCheck, constrainedRect.getWidth(), constrainedRect.getHeight(), asked))
                            return kResultFalse;

]])

zelk_mend(
[[
                                                                  Rectangle<int>::leftTopRightBottom (rectToCheck->left, rectToCheck->top,
                                                                                                      rectToCheck->right, rectToCheck->bottom).toFloat());
]]
[[
                                                                  Rectangle<float>::leftTopRightBottom ((float) rectToCheck->left, (float) rectToCheck->top,
                                                                                                        (float) rectToCheck->right, (float) rectToCheck->bottom));
]])

zelk_mend(
[[
                                                  .getSmallestIntegerContainer();

                        rectToCheck->right  = rectToCheck->left + roundToInt (constrainedRect.getWidth());
                        rectToCheck->bottom = rectToCheck->top  + roundToInt (constrainedRect.getHeight());
]]
[[
                                                  .getSmallestIntegerContainer();

                        if (! setSizeOrRestore (*rectToCheck, constrainedRect.getWidth(), constrainedRect.getHeight(), asked))
                            return kResultFalse;
]])

zelk_mend(
[[
                rect = convertFromHostBounds (*newSize);

                if (component != nullptr)
]]
[[
                const auto width = (Steinberg::int64) newSize->right - newSize->left, height = (Steinberg::int64) newSize->bottom - newSize->top;

                if (width < std::numeric_limits<Steinberg::int32>::min() || width > std::numeric_limits<Steinberg::int32>::max()
                    || height < std::numeric_limits<Steinberg::int32>::min() || height > std::numeric_limits<Steinberg::int32>::max())
                    return kResultFalse;

                rect = convertFromHostBounds (*newSize);

                if (component != nullptr)
]])

# As a last line, an exception that framework code under an interface method
# throws (std::bad_alloc above all) is answered with kInternalError (or
# nothing) instead of leaving the plug-in through the host's call, which no
# host is made to catch.
zelk_mend(
[[
class JuceVST3Component;

]]
[[
class JuceVST3Component;

template <typename Result, typename Call>
static Result answerWithoutThrowing (Result failure, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return failure;
    }
}

]])

# The processor's units and program lists, which the controller and the
# component both pass on (they name the root unit through TRANS, which
# allocates), come before the guard: it is declared ahead of them.
zelk_mend(
[[
class JuceAudioProcessor   : public Vst::IUnitInfo
]]
[[
template <typename Result, typename Call>
static Result answerWithoutThrowing (Result failure, Call&& call) noexcept;

class JuceAudioProcessor   : public Vst::IUnitInfo
]])
zelk_mend_guard([[
    tresult PLUGIN_API getUnitInfo (Steinberg::int32 unitIndex, Vst::UnitInfo& info) override
]] "unitIndex, info" kInternalError [[
    {
        if (unitIndex == 0)
]])
zelk_mend_guard([[
    tresult PLUGIN_API getProgramListInfo (Steinberg::int32 listIndex, Vst::ProgramListInfo& info) override
]] "listIndex, info" kInternalError [[
    {
        if (listIndex == 0)
]])
zelk_mend_guard([[
    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, Steinberg::int32 programIndex, Vst::String128 name) override
]] "listId, programIndex, name" kInternalError [[
    {
        if (listId == static_cast<Vst::ProgramListID> (programParamID)
]])

# The factory.
zelk_mend_guard([[
    tresult PLUGIN_API createInstance (FIDString cid, FIDString sourceIid, void** obj) override
]] "cid, sourceIid, obj" kInternalError)

# The component.
zelk_mend_guard([[
    tresult PLUGIN_API initialize (FUnknown* hostContext) override
]] "hostContext" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API terminate() override
]] "" kInternalError [[
    {
        getPluginInstance().releaseResources();
]])
zelk_mend_guard([[
    tresult PLUGIN_API notify (Vst::IMessage* message) override
]] "message" kInternalError [[
    {
        if (message != nullptr && juceVST3EditController == nullptr)
]])
zelk_mend_guard([[
    tresult PLUGIN_API setActive (TBool state) override
]] "state" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API setState (IBStream* state) override
]] "state" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API getState (IBStream* state) override
]] "state" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir,
                                   Steinberg::int32 index, Vst::BusInfo& info) override
]] "type, dir, index, info" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API activateBus (Vst::MediaType type,
                                    Vst::BusDirection dir,
                                    Steinberg::int32 index,
                                    TBool state) override
]] "type, dir, index, state" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                           Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override
]] "inputs, numIns, outputs, numOuts" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& newSetup) override
]] "newSetup" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API setProcessing (TBool state) override
]] "state" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API process (Vst::ProcessData& data) override
]] "data" kInternalError)

# The controller.
zelk_mend_guard([[
    tresult PLUGIN_API terminate() override
]] "" kInternalError [[
    {
        if (auto* pluginInstance = getPluginInstance())
]])
zelk_mend_guard([[
    tresult PLUGIN_API getParameterInfo (Steinberg::int32 paramIndex, Vst::ParameterInfo& info) override
]] "paramIndex, info" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
]] "tag, value" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API getParamValueByString (Vst::ParamID tag, Vst::TChar* string, Vst::ParamValue& valueNormalized) override
]] "tag, string, valueNormalized" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID tag, Vst::ParamValue valueNormalized, Vst::String128 string) override
]] "tag, valueNormalized, string" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override
]] "list" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API setComponentState (IBStream* stream) override
]] "stream" kInternalError)
zelk_mend_guard([[
    tresult PLUGIN_API connect (IConnectionPoint* other) override
]] "other" kInternalError [[
    {
        if (other != nullptr && audioProcessor == nullptr)
]])
zelk_mend_guard([[
    IPlugView* PLUGIN_API createView (const char* name) override
]] "name" nullptr)
zelk_mend_guard([[
    tresult PLUGIN_API notify (Vst::IMessage* message) override
]] "message" kInternalError [[
    {
        if (message == nullptr || message->getAttributes() == nullptr)
]])

# The editor's view.
zelk_mend_guard([[
        tresult PLUGIN_API attached (void* parent, FIDString type) override
]] "parent, type" kInternalError)
zelk_mend_guard([[
        tresult PLUGIN_API removed() override
]] "" kInternalError)
zelk_mend_guard([[
        tresult PLUGIN_API onSize (ViewRect* newSize) override
]] "newSize" kInternalError)
zelk_mend_guard([[
        tresult PLUGIN_API checkSizeConstraint (ViewRect* rectToCheck) override
]] "rectToCheck" kInternalError)
zelk_mend_guard([=[
        tresult PLUGIN_API setContentScaleFactor ([[maybe_unused]] const Steinberg::IPlugViewContentScaleSupport::ScaleFactor factor) override
]=] "factor" kInternalError)

zelk_mend_end(zelk_mended_wrapper)

# The wrapper copy keeps its own relative includes ("../utility/...") through
# the include path: they resolve from the original folder.
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${zelk_mended_wrapper}")
target_include_directories(juce_audio_plugin_client_VST3 INTERFACE
    "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")

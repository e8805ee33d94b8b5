# Debian's JUCE 7.0.5 has faults in code that runs inside both plug-ins: in the
# VST3 wrapper's reading of a host's state, and on the audio thread. Both
# plug-ins are built from copies of the few framework files concerned, made at
# configure time with the faulty text replaced. Each replacement names the text
# it expects, which must stand exactly once in the file: configuration stops if
# it does not, so another JUCE is never mended blindly. The copies live in the
# build tree under juce-mended/, laid out as the modules are, so that the
# relative includes between mended files find each other; the includes of the
# files left as they are resolve through the original module folders, which are
# added to the include path.

set(zelk_mended_root "${CMAKE_BINARY_DIR}/juce-mended")

# Starts the mending of a framework file, named relative to the modules folder.
macro(zelk_mend_begin relative)
    set(zelk_mend_file "${relative}")
    file(READ "${JUCE_MODULES_DIR}/${relative}" zelk_mend_text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${JUCE_MODULES_DIR}/${relative}")
endmacro()

function(zelk_mend original replacement)
    string(FIND "${zelk_mend_text}" "${original}" first)
    string(FIND "${zelk_mend_text}" "${original}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "${JUCE_MODULES_DIR}/${zelk_mend_file} is not the file that cmake/JuceMends.cmake mends: "
                            "this text is not in it exactly once:\n${original}")
    endif()
    string(REPLACE "${original}" "${replacement}" mended "${zelk_mend_text}")
    set(zelk_mend_text "${mended}" PARENT_SCOPE)
endfunction()

# Writes the mended copy, only when it changed so that nothing is rebuilt for
# nothing, and sets `variable` to its path.
function(zelk_mend_end variable)
    set(copy "${zelk_mended_root}/${zelk_mend_file}")
    set(previous "")
    if(EXISTS "${copy}")
        file(READ "${copy}" previous)
    endif()
    if(NOT previous STREQUAL zelk_mend_text)
        file(WRITE "${copy}" "${zelk_mend_text}")
    endif()
    set(${variable} "${copy}" PARENT_SCOPE)
endfunction()

# ---------------------------------------------------------------------------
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

zelk_mend_end(zelk_mended_wrapper)

zelk_mend_begin(juce_audio_processors/format_types/juce_VST3Common.h)
zelk_mend(
[[
            const auto mapping = map[busIndex];
]]
[[
            const auto& mapping = map[busIndex];
]])
zelk_mend_end(zelk_mended_vst3_common)

# The wrapper copy keeps its own relative includes ("../utility/...") through
# the include path: they resolve from the original folder.
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${zelk_mended_wrapper}")
target_include_directories(juce_audio_plugin_client_VST3 INTERFACE
    "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")

# The synthesiser empties its list of voices to steal with clear(), which
# frees the room that addVoice reserved, so every voice steal on the audio
# thread allocates it again. clearQuick() keeps the room; the voice chosen is
# the same.
zelk_mend_begin(juce_audio_basics/synthesisers/juce_Synthesiser.cpp)
zelk_mend(
[[
    usableVoicesToStealArray.clear();
]]
[[
    usableVoicesToStealArray.clearQuick();
]])
zelk_mend_end(zelk_mended_synthesiser)

# A synth pushes its envelope settings into every voice before every block,
# and ADSR::setParameters recomputes a release under way as if it had started
# from the sustain level (sustain / release time): a note released above the
# sustain level lasts (its level / sustain) times the set release, and with a
# sustain of 0 the release ends at once. noteOff itself takes the level the
# envelope has. Mended: a release under way keeps its rate while its time
# stays the same; a new release time takes the envelope from the level it has
# then down to 0 in that time. Attack, decay and sustain are as before.
zelk_mend_begin(juce_audio_basics/utilities/juce_ADSR.h)
zelk_mend(
[[
        parameters = newParameters;
        recalculateRates();
    }
]]
[[
        // A release under way keeps its rate while its time stays the same.
        const auto releaseRateUnderWay = releaseRate;
        const auto releaseTimeKept = (newParameters.release == parameters.release);

        parameters = newParameters;
        recalculateRates();

        if (state == State::release && releaseTimeKept)
            releaseRate = releaseRateUnderWay;
    }
]])
zelk_mend(
[[
        releaseRate = getRate (parameters.sustain, parameters.release, sampleRate);
]]
[[
        // A release under way falls from where it is, not from the sustain level.
        releaseRate = getRate (state == State::release ? envelopeVal : parameters.sustain,
                               parameters.release, sampleRate);
]])
zelk_mend_end(zelk_mended_adsr)

# The module's header includes the envelope relative to itself, so its copy
# beside the mended envelope declares that one.
zelk_mend_begin(juce_audio_basics/juce_audio_basics.h)
zelk_mend(
[[
#include "utilities/juce_ADSR.h"
]]
[[
// The mended copy beside this file.
#include "utilities/juce_ADSR.h"
]])
zelk_mend_end(zelk_mended_audio_basics_header)

# The module's one source includes the synthesiser (and the module's header)
# relative to itself, so its copy beside the mended ones compiles those.
zelk_mend_begin(juce_audio_basics/juce_audio_basics.cpp)
zelk_mend(
[[
#include "synthesisers/juce_Synthesiser.cpp"
]]
[[
// The mended copy beside this file.
#include "synthesisers/juce_Synthesiser.cpp"
]])
zelk_mend_end(zelk_mended_audio_basics)

get_property(zelk_audio_basics_sources TARGET juce_audio_basics PROPERTY INTERFACE_SOURCES)
list(TRANSFORM zelk_audio_basics_sources REPLACE ".*/juce_audio_basics/juce_audio_basics\\.cpp$" "${zelk_mended_audio_basics}")
if(NOT zelk_mended_audio_basics IN_LIST zelk_audio_basics_sources)
    message(FATAL_ERROR "juce_audio_basics does not compile juce_audio_basics.cpp: cmake/JuceMends.cmake cannot mend it")
endif()
set_property(TARGET juce_audio_basics PROPERTY INTERFACE_SOURCES "${zelk_audio_basics_sources}")
target_include_directories(juce_audio_basics INTERFACE "${JUCE_MODULES_DIR}/juce_audio_basics")

# Every target that uses the module must take the mended header for
# <juce_audio_basics/juce_audio_basics.h>, never the original: a translation
# unit that reached both would declare the module twice, and one that reached
# only the original would build the envelope unmended. A target's include
# path lists the modules it links in order, each module's own folders before
# those of the modules it depends on, so the mended root goes first in every
# module's folders, whichever module a target names first.
file(GLOB zelk_juce_modules LIST_DIRECTORIES true RELATIVE "${JUCE_MODULES_DIR}" "${JUCE_MODULES_DIR}/juce_*")
foreach(module IN LISTS zelk_juce_modules)
    if(TARGET ${module})
        target_include_directories(${module} BEFORE INTERFACE "${zelk_mended_root}")
    endif()
endforeach()

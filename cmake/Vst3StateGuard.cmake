# The VST3 wrapper of JUCE 7.0.5 reads the state that a host hands to
# IComponent::setState unguarded. A state ends with the wrapper's own trailer
# (eight zero bytes, private data, its 64-bit size, "JUCEPrivateData"), and:
#   - the identifier is compared through a UTF-8 reader, which reads past the
#     host's bytes when they end in a lead byte;
#   - the trailer's size is trusted: a wrong one wraps the state's size, so the
#     private data and the plug-in's own state are read outside the host's bytes;
#   - the private data goes to the ValueTree binary reader, which allocates and
#     recurses as the bytes say.
# Both plug-ins are therefore built from a copy of the wrapper with those three
# places mended: the identifier is compared byte by byte, a trailer that does
# not fit refuses the whole state (nothing changes), and the private data is
# taken only in the form that the wrapper itself writes. Configuration stops if
# the wrapper is not the one these edits were made for.

set(zelk_vst3_wrapper "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
file(READ "${zelk_vst3_wrapper}" zelk_wrapper_text)

function(zelk_mend_wrapper original replacement)
    string(FIND "${zelk_wrapper_text}" "${original}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${zelk_vst3_wrapper} is not the wrapper that cmake/Vst3StateGuard.cmake mends: "
                            "this text is missing:\n${original}")
    endif()
    string(REPLACE "${original}" "${replacement}" mended "${zelk_wrapper_text}")
    set(zelk_wrapper_text "${mended}" PARENT_SCOPE)
endfunction()

zelk_mend_wrapper(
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

zelk_mend_wrapper(
[[
            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)
]]
[[
            if (std::memcmp (buffer + size - jucePrivDataIdentifierSize, kJucePrivateDataIdentifier,
                             jucePrivDataIdentifierSize) == 0)
]])

zelk_mend_wrapper(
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
zelk_mend_wrapper(
[[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
]]
[[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
#include <StateRestoreOutcome.h>
]])

zelk_mend_wrapper(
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

# The copy keeps its place among the module's own files through the include
# path: its relative includes ("../utility/...") resolve from the original folder.
set(zelk_mended_dir "${CMAKE_BINARY_DIR}/juce-vst3-wrapper")
set(zelk_mended_wrapper "${zelk_mended_dir}/juce_VST3_Wrapper.cpp")
set(zelk_previous_text "")
if(EXISTS "${zelk_mended_wrapper}")
    file(READ "${zelk_mended_wrapper}" zelk_previous_text)
endif()
if(NOT zelk_previous_text STREQUAL zelk_wrapper_text)
    file(WRITE "${zelk_mended_wrapper}" "${zelk_wrapper_text}")
endif()

set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${zelk_mended_wrapper}")
target_include_directories(juce_audio_plugin_client_VST3 INTERFACE
    "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${zelk_vst3_wrapper}")

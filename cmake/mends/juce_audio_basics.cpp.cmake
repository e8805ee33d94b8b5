# Mends of juce_audio_basics/juce_audio_basics.cpp, included by cmake/JuceMends.cmake.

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

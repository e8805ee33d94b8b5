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

zelk_compile_mended_module_source(juce_audio_basics "${zelk_mended_audio_basics}")

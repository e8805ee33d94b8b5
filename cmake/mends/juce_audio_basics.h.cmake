# Mends of juce_audio_basics/juce_audio_basics.h, included by cmake/JuceMends.cmake.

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

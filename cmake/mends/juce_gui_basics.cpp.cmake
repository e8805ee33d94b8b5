# Mends of juce_gui_basics/juce_gui_basics.cpp, included by cmake/JuceMends.cmake.

# The module's one source includes the slider and the Linux windowing code
# relative to itself, so its copy beside the mended ones compiles those.
zelk_mend_begin(juce_gui_basics/juce_gui_basics.cpp)
zelk_mend(
[[
#include "widgets/juce_Slider.cpp"
]]
[[
// The mended copy beside this file.
#include "widgets/juce_Slider.cpp"
]])
zelk_mend(
[[
 #include "native/x11/juce_linux_XWindowSystem.cpp"
]]
[[
 // The mended copy beside this file.
 #include "native/x11/juce_linux_XWindowSystem.cpp"
]])
zelk_mend_end(zelk_mended_gui_basics)

zelk_compile_mended_module_source(juce_gui_basics "${zelk_mended_gui_basics}")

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

get_property(zelk_gui_basics_sources TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES)
list(TRANSFORM zelk_gui_basics_sources REPLACE ".*/juce_gui_basics/juce_gui_basics\\.cpp$" "${zelk_mended_gui_basics}")
if(NOT zelk_mended_gui_basics IN_LIST zelk_gui_basics_sources)
    message(FATAL_ERROR "juce_gui_basics does not compile juce_gui_basics.cpp: cmake/JuceMends.cmake cannot mend it")
endif()
set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES "${zelk_gui_basics_sources}")
target_include_directories(juce_gui_basics INTERFACE "${JUCE_MODULES_DIR}/juce_gui_basics")

# Debian's JUCE 7.0.5 has faults in code that runs inside both plug-ins: in the
# VST3 wrapper's handling of what a host passes it (its state, its blocks, its
# values and indices), on the audio thread, in the envelope, in a slider given
# NaN, and in the X11 windowing code's dealings with the display server. Both
# plug-ins are built from copies of the few framework files concerned, made at
# configure time with the faulty text replaced. Each replacement names the
# text it expects, which must stand exactly once in the file: configuration
# stops if it does not, so another JUCE is never mended blindly. The copies
# live in the build tree under juce-mended/, laid out as the modules are, so
# that the relative includes between mended files find each other; the
# includes of the files left as they are resolve through the original module
# folders, which are added to the include path.
#
# The mends of each framework file are in a file of their own under
# cmake/mends/, named after it.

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

# Has `module` compile `copy`, the mended copy of its one source, in place of
# the original. The copy's relative includes of the files left as they are
# resolve through the original module folder, on the include path.
function(zelk_compile_mended_module_source module copy)
    get_property(sources TARGET ${module} PROPERTY INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/${module}/${module}\\.cpp$" "${copy}")
    if(NOT copy IN_LIST sources)
        message(FATAL_ERROR "${module} does not compile ${module}.cpp: cmake/JuceMends.cmake cannot mend it")
    endif()
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${sources}")
    target_include_directories(${module} INTERFACE "${JUCE_MODULES_DIR}/${module}")
endfunction()

# The method named by `signature` (as it stands, up to its body) keeps its
# body under the name NAMEUnguarded, and calls it under the guard. `arguments`
# are its parameters' names; any further argument is the text that follows the
# signature, to tell apart methods of one signature in several classes.
function(zelk_mend_guard signature arguments failure)
    string(REGEX MATCH "^( *)([^\n]*[^ \n]) PLUGIN_API ([A-Za-z0-9_]+) ?(\\(.*\\)) override\n$" matched "${signature}")
    if(NOT matched)
        message(FATAL_ERROR "cmake/JuceMends.cmake cannot read this signature:\n${signature}")
    endif()
    set(indent "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    set(parameters "${CMAKE_MATCH_4}")
    set(context "")
    if(ARGC GREATER 3)
        set(context "${ARGV3}")
    endif()
    string(CONCAT guarded
        "${indent}${type} PLUGIN_API ${name} ${parameters} override\n"
        "${indent}{\n"
        "${indent}    return answerWithoutThrowing<${type}> (${failure}, [&] { return ${name}Unguarded (${arguments}); });\n"
        "${indent}}\n\n"
        "${indent}${type} ${name}Unguarded ${parameters}\n")
    zelk_mend("${signature}${context}" "${guarded}${context}")
    set(zelk_mend_text "${zelk_mend_text}" PARENT_SCOPE)
endfunction()

set(zelk_mends
    juce_VST3_Wrapper.cpp
    juce_VST3Common.h
    juce_Synthesiser.cpp
    juce_ADSR.h
    juce_audio_basics.h
    juce_audio_basics.cpp)
# The X11 windowing code is compiled where X11 is the window system only: a
# copy that nothing compiles would be a mend left out of the build.
if(UNIX AND NOT APPLE)
    list(APPEND zelk_mends juce_linux_XWindowSystem.cpp)
endif()
list(APPEND zelk_mends juce_Slider.cpp juce_gui_basics.cpp)

foreach(mends IN LISTS zelk_mends)
    include("${CMAKE_CURRENT_LIST_DIR}/mends/${mends}.cmake")
endforeach()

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

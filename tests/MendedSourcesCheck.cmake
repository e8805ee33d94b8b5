# Run by ctest: every object file of the two bundles (and of the unit tests
# that run their code) that reads a framework file of which
# cmake/JuceMends.cmake makes a mended copy reads the copy, never the
# original, so the mended text is the only definition a bundle holds; and
# every copy is read by one of them, so no mend is left out of the build.
# Reads Ninja's record of what each object included.
#   BUILD_DIR, NINJA   the build tree and its ninja
#   MENDED_ROOT        the folder of the mended copies
#   MODULES_DIR        the framework's modules folder
#   TARGETS            the targets, comma-separated (their objects are under
#                      CMakeFiles/TARGET.dir)

execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t deps
                OUTPUT_VARIABLE deps RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ninja -t deps failed")
endif()

string(REPLACE "," ";" TARGETS "${TARGETS}")
file(GLOB_RECURSE mended RELATIVE "${MENDED_ROOT}" "${MENDED_ROOT}/*")
string(REPLACE ";" "\\;" deps "${deps}")
string(REPLACE "\n" ";" lines "${deps}")

set(object "")
set(copies_read 0)
set(problems "")
set(unread "${mended}")

foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*): #deps")
        set(object "${CMAKE_MATCH_1}")
        set(in_bundle FALSE)
        foreach(target IN LISTS TARGETS)
            if(object MATCHES "(^|/)CMakeFiles/${target}\\.dir/")
                set(in_bundle TRUE)
            endif()
        endforeach()
    elseif(in_bundle)
        string(STRIP "${line}" path)
        foreach(file IN LISTS mended)
            if(path STREQUAL "${MODULES_DIR}/${file}")
                string(APPEND problems "  ${object} reads ${path}\n")
            elseif(path STREQUAL "${MENDED_ROOT}/${file}")
                math(EXPR copies_read "${copies_read} + 1")
                list(REMOVE_ITEM unread "${file}")
            endif()
        endforeach()
    endif()
endforeach()

if(NOT problems STREQUAL "")
    message(FATAL_ERROR "Objects of ${TARGETS} read framework files that are mended:\n${problems}")
endif()

if(copies_read EQUAL 0)
    message(FATAL_ERROR "No object of ${TARGETS} reads a mended copy: the check sees nothing")
endif()

if(NOT unread STREQUAL "")
    list(JOIN unread "\n  " unread)
    message(FATAL_ERROR "No object of ${TARGETS} reads these mended copies, so their mends are not built:\n  ${unread}")
endif()

message(STATUS "${copies_read} reads of mended copies, none of the originals")

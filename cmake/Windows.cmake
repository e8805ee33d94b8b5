# What the Windows build adds: the static libraries that Debian's JUCE leaves
# to the system, and each plug-in DLL's version resource.

enable_language(RC)

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# The expat built for Windows is a static library: its header must not declare
# the functions as DLL imports.
set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

# Debian's JUCE uses the system's image decoders instead of its bundled ones,
# and JUCE's CMake links them only on Linux.
set(ZELK_PLATFORM_LIBRARIES PNG::PNG JPEG::JPEG)

# The VST3 DLL of a plug-in: a version resource made from the name, company,
# description and version that juce_add_plugin was given, and no symbol table
# in a release build (the exports stay).
function(zelk_windows_plugin_dll plugin_target)
    set(format_target ${plugin_target}_VST3)
    target_link_options(${format_target} PRIVATE $<$<CONFIG:Release>:-s>)

    get_target_property(ZELK_RC_PRODUCT ${plugin_target} JUCE_PRODUCT_NAME)
    get_target_property(ZELK_RC_COMPANY ${plugin_target} JUCE_COMPANY_NAME)
    get_target_property(ZELK_RC_DESCRIPTION ${plugin_target} JUCE_DESCRIPTION)
    get_target_property(ZELK_RC_VERSION ${plugin_target} JUCE_VERSION)

    # "0.1.1" is 0,1,1,0 as numbers.
    string(REPLACE "." ";" numbers "${ZELK_RC_VERSION}")
    list(APPEND numbers 0 0 0 0)
    list(SUBLIST numbers 0 4 numbers)
    list(JOIN numbers "," ZELK_RC_VERSION_NUMBERS)

    set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${plugin_target}_version.rc")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionResource.rc.in" "${rc_file}" @ONLY)
    target_sources(${format_target} PRIVATE "${rc_file}")
endfunction()

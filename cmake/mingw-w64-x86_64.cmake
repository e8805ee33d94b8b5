# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain.
#
# The posix thread model: JUCE and the tests need std::thread and std::mutex,
# which the win32 model of GCC 12 lacks.
#
# ZELK_WINDOWS_LIBS may name a prefix of static Windows libraries built for
# this toolchain (scripts/build-windows-libs.sh); it is searched with MinGW's own.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELK_MINGW_TRIPLE}-windres)

# Try-compiles see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELK_WINDOWS_LIBS)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELK_MINGW_TRIPLE})
if(ZELK_WINDOWS_LIBS)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${ZELK_WINDOWS_LIBS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically, so that a built DLL or test program imports
# only DLLs that every Windows has: no libstdc++, libgcc or winpthread DLLs,
# and the static zlib rather than zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

# Test programs run under wine on this machine.
find_program(ZELK_WINE NAMES wine wine64)
if(ZELK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ZELK_WINE}")
endif()

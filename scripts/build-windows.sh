#!/usr/bin/env bash
# Builds both plug-ins for 64-bit Windows, cross-compiled with MinGW-w64
# (Release, statically linked), and zips their two VST3 bundles into
# build/windows/Zelk-VERSION-windows-x64.zip, to be unpacked into
# C:\Program Files\Common Files\VST3.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-windows-deps.sh
scripts/build-windows-libs.sh build/windows-libs

# The cross toolchain searches the target's root only; JUCE's CMake package
# and its juceaide tool are the build machine's.
juce_config=$(ls /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | head -n 1)

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DZELK_WINDOWS_LIBS="$PWD/build/windows-libs/prefix" \
    -DJUCE_DIR="$(dirname "$juce_config")"
cmake --build build/windows --target ZelkConverter_VST3 ZelkSynth_VST3 -j"$(nproc)"

version=$(sed -n 's/^project(Zelk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip_file=build/windows/Zelk-$version-windows-x64.zip
staging=build/windows/package
rm -rf "$staging" "$zip_file"
mkdir -p "$staging"
cp -R "build/windows/ZelkConverter_artefacts/Release/VST3/Zelk (Beta).vst3" \
      "build/windows/ZelkSynth_artefacts/Release/VST3/Zelk Synth (Beta).vst3" "$staging/"
(cd "$staging" && zip -q -r -X "../$(basename "$zip_file")" "Zelk (Beta).vst3" "Zelk Synth (Beta).vst3")
echo "Windows bundles: $zip_file"
ls -l "$zip_file"

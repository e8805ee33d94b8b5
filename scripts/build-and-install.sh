#!/usr/bin/env bash
# Builds both plug-ins and installs the VST3 bundles into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCHMARKS=OFF
cmake --build build/release --target ZelkConverter_VST3 ZelkSynth_VST3 -j"$(nproc)"

mkdir -p "$HOME/.vst3"
for built in "build/release/ZelkConverter_artefacts/Release/VST3/Zelk (Beta).vst3" \
             "build/release/ZelkSynth_artefacts/Release/VST3/Zelk Synth (Beta).vst3"; do
    bundle=$(basename "$built")
    rm -rf "$HOME/.vst3/$bundle"
    cp -R "$built" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/$bundle"
done

#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/tests --target converter_bench synth_bench bundle_process_bench realtime_margin -j"$(nproc)"
build/tests/bench/converter_bench "$@"
build/tests/bench/synth_bench "$@"
build/tests/bench/bundle_process_bench "$@"
build/tests/bench/realtime_margin

# State restore times: the committed fuzz seeds and blocks at the reader's bounds.
cmake --build build/tests --target converter_state_times synth_state_times -j"$(nproc)"
build/tests/bench/converter_state_times fuzz/corpus/converter
build/tests/bench/synth_state_times fuzz/corpus/synth

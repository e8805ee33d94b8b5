#!/usr/bin/env bash
# Builds the state restore fuzzers of both plug-ins (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded
# time, starting from the committed seed corpus. A finding fails the script and
# leaves its input in build/fuzz/findings.
#   FUZZ_SECONDS  time per fuzzer (default 60)
#   further arguments go to libFuzzer (e.g. -fork=4 -runs=10000000)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang llvm libclang-rt-14-dev

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
    -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCHMARKS=OFF -DZELK_BUILD_FUZZERS=ON
cmake --build build/fuzz --target converter_state_fuzzer synth_state_fuzzer -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

for plugin in converter synth; do
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    corpus="build/fuzz/corpus/$plugin"
    findings="build/fuzz/findings/$plugin"
    mkdir -p "$corpus" "$findings"

    echo "== $plugin state fuzzer, ${FUZZ_SECONDS:-60} s"
    "build/fuzz/fuzz/${plugin}_state_fuzzer" \
        -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -max_len=8192 \
        -dict=fuzz/state.dict -artifact_prefix="$findings/" -print_final_stats=1 \
        "$@" "$corpus" "fuzz/corpus/$plugin"
done

#!/usr/bin/env bash
# Builds the state restore fuzzers of both plug-ins (the state reader alone, and
# the whole restore through the VST3 component), and the fuzzer of the
# parameters' text reading, with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded
# time, starting from the committed seed corpus. A finding fails the script and
# leaves its input in build/fuzz/findings.
#   FUZZ_SECONDS  time per fuzzer (default 60)
#   further arguments go to libFuzzer (e.g. -fork=4 -runs=10000000)
set -euo pipefail
cd "$(dirname "$0")/.."
libfuzzer_args=("$@")

scripts/install-deps.sh clang llvm libclang-rt-14-dev

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers" \
    -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCHMARKS=OFF -DZELK_BUILD_FUZZERS=ON
cmake --build build/fuzz --target converter_state_fuzzer synth_state_fuzzer \
    converter_component_fuzzer synth_component_fuzzer parameter_text_fuzzer -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# The component fuzzers take the trailer's tokens too, and the state blocks as
# seeds beside their own (a block without a trailer is a component state).
cat fuzz/state.dict fuzz/component.dict > build/fuzz/component.dict

fuzz() {
    local name=$1 dictionary=$2
    shift 2
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    local corpus="build/fuzz/corpus/$name" findings="build/fuzz/findings/$name"
    mkdir -p "$corpus" "$findings"

    echo "== $name fuzzer, ${FUZZ_SECONDS:-60} s"
    "build/fuzz/fuzz/${name}_fuzzer" \
        -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -max_len=8192 \
        -dict="$dictionary" -artifact_prefix="$findings/" -print_final_stats=1 \
        "${libfuzzer_args[@]}" "$corpus" "$@"
}

for plugin in converter synth; do
    fuzz "${plugin}_state" fuzz/state.dict "fuzz/corpus/$plugin"
    fuzz "${plugin}_component" build/fuzz/component.dict "fuzz/corpus/$plugin-component" "fuzz/corpus/$plugin"
done

fuzz parameter_text fuzz/parameter-text.dict fuzz/corpus/parameter-text

#!/usr/bin/env bash
# Builds the fuzzers of both plug-ins with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer: the state restore (the state reader alone, and
# the whole restore through the VST3 component), sequences of host calls on
# every interface of the built bundle, and the parameters' text reading. Runs
# each for a bounded time, starting from the committed seed corpus. A finding
# fails the script and leaves its input in build/fuzz/findings.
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
    converter_component_fuzzer synth_component_fuzzer converter_calls_fuzzer synth_calls_fuzzer \
    parameter_text_fuzzer -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# The component fuzzers take the trailer's tokens too, and the state blocks as
# seeds beside their own (a block without a trailer is a component state).
cat fuzz/state.dict fuzz/component.dict > build/fuzz/component.dict

# The call-sequence fuzzers' seeds are written by the fuzzers themselves from
# the sequences in fuzz/CallSeeds.cpp: each committed seed must be what its
# sequence gives in the current input format.
for plugin in converter synth; do
    rm -rf "build/fuzz/seeds/$plugin-calls"
    mkdir -p "build/fuzz/seeds/$plugin-calls"
    "build/fuzz/fuzz/${plugin}_calls_fuzzer" --write-seeds="build/fuzz/seeds/$plugin-calls"

    for seed in "build/fuzz/seeds/$plugin-calls"/*; do
        if ! cmp -s "$seed" "fuzz/corpus/$plugin-calls/$(basename "$seed")"; then
            echo "fuzz/corpus/$plugin-calls/$(basename "$seed") is not what fuzz/CallSeeds.cpp writes:" \
                 "write the seeds again (${plugin}_calls_fuzzer --write-seeds=DIR)" >&2
            exit 1
        fi
    done
done

# fuzz NAME DICTIONARY|- CORPUS... [-- LIBFUZZER FLAGS]
fuzz() {
    local name=$1 dictionary=$2
    shift 2
    local corpora=() flags=()

    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        corpora+=("$1")
        shift
    done

    [ $# -gt 0 ] && shift
    flags=("$@")
    [ "$dictionary" != "-" ] && flags+=(-dict="$dictionary")

    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    local corpus="build/fuzz/corpus/$name" findings="build/fuzz/findings/$name"
    mkdir -p "$corpus" "$findings"

    echo "== $name fuzzer, ${FUZZ_SECONDS:-60} s"
    "build/fuzz/fuzz/${name}_fuzzer" \
        -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -max_len=8192 \
        -artifact_prefix="$findings/" -print_final_stats=1 \
        "${flags[@]}" "${libfuzzer_args[@]}" "$corpus" "${corpora[@]}"
}

for plugin in converter synth; do
    fuzz "${plugin}_state" fuzz/state.dict "fuzz/corpus/$plugin"
    fuzz "${plugin}_component" build/fuzz/component.dict "fuzz/corpus/$plugin-component" "fuzz/corpus/$plugin"

    # A new instance for every input, many calls each: an input may take
    # longer (each call has its own bound of a few seconds, which names the
    # call). A careless host asks for buffers too large for memory: the
    # allocator answers with null, as the system's does, from 256 MiB on. The
    # framework's message thread frees what an input's calls left it later,
    # so libFuzzer's leak check would run nearly every input twice; leaks are
    # still reported at exit.
    ASAN_OPTIONS="$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=256" \
        fuzz "${plugin}_calls" - "fuzz/corpus/$plugin-calls" -- -timeout=30 -detect_leaks=0
done

fuzz parameter_text fuzz/parameter-text.dict fuzz/corpus/parameter-text

#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in its own build directory and runs every test; any sanitizer report fails
# the run. Windows open on a virtual display when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang llvm libclang-rt-14-dev

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B build/sanitizers -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
    -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
    -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers" \
    -DZELK_SANITIZER_BUNDLES=ON -DZELK_BUILD_BENCHMARKS=OFF
cmake --build build/sanitizers -j"$(nproc)"

# A careless host asks for buffers too large for memory (the careless host
# tests do): the allocator answers with null, as the system's does, instead of
# ending the run; and it does so from 4 GiB on, so that no test makes the
# sanitizer's shadow of such a buffer.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:allocator_may_return_null=1:max_allocation_size_mb=4096"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# libasound fills a configuration cache when the editor lists the MIDI ports and
# keeps it in its own globals; when a host test unloads the bundle, libasound
# would go too and LeakSanitizer would report that cache as lost. Loaded from
# the start, libasound stays and its cache stays reachable.
ctest=(env LD_PRELOAD=libasound.so.2 ctest --test-dir build/sanitizers --output-on-failure -j"$(nproc)")

if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s '-screen 0 1280x1024x24' "${ctest[@]}"
else
    "${ctest[@]}"
fi

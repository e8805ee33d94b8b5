#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build first (windows open
# on a virtual display when there is no display), then the Windows build under
# wine (scripts/run-windows-tests.sh). Fails if either fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/tests -j"$(nproc)"

ctest=(ctest --test-dir build/tests --output-on-failure -j"$(nproc)")

status=0
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s '-screen 0 1280x1024x24' "${ctest[@]}" || status=$?
else
    "${ctest[@]}" || status=$?
fi

scripts/run-windows-tests.sh || status=$?
exit $status

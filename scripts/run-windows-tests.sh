#!/usr/bin/env bash
# Cross-builds the plug-ins and every test for 64-bit Windows and runs the
# tests under wine, on a virtual display, in a wine prefix of the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh
cmake --build build/windows -j"$(nproc)"

export WINEPREFIX="$PWD/build/windows/wine"
export WINEDEBUG=-all
# No .NET or HTML engine in the prefix: wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb-run -a -s '-screen 0 1280x1024x24' bash -c '
    set -e
    mkdir -p "$WINEPREFIX"
    # One wine server for all the test programs, stopped with the display.
    wineserver -p
    # Wine starts its background programs (services, desktop) with the first
    # program of a session, and they would hold on to the output pipes that
    # ctest reads: start them here (and make the prefix, the first time).
    wineboot >/dev/null 2>&1
    status=0
    # Now and then, under load, wine fails to start a test program at all (no
    # output, a failed exit): a failed test is run again, up to three times in
    # all, which no test that fails in earnest passes.
    ctest --test-dir build/windows --output-on-failure -j"$(nproc)" --repeat until-pass:3 "$@" || status=$?
    wineserver -k || true
    exit $status' ctest "$@"

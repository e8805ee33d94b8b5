#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need, when any is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config juce-modules-source libgtest-dev libbenchmark-dev
          xvfb xauth libx11-dev libfreetype-dev libpng-dev libjpeg-dev libasound2-dev)
# The state reader's XML parser.
packages+=(libexpat1-dev)
# The window tests count what each X client holds in the server, and type
# and click through the server's test extension.
packages+=(libxres-dev libxtst-dev)
# And any named as arguments, for scripts that need more (e.g. clang).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian 12 packages that the Windows cross build and its tests
# under wine need, when any is missing, and the source-package entries that
# scripts/build-windows-libs.sh needs for apt-get source.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev googletest
          wine wine64 xvfb xauth dpkg-dev zip
          # X libraries that wine loads at run time for windows and drawing
          libxrender1 libxrandr2 libxi6 libxcursor1 libxfixes3 libxcomposite1 libxinerama1)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# A fresh Debian image usually lists binary packages only.
if [ -z "$(apt-cache showsrc libpng1.6 2>/dev/null | sed -n '/^Package:/p')" ]; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    $sudo tee /etc/apt/sources.list.d/debian-sources.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update
fi

if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
        -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

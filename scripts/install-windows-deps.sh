#!/usr/bin/env bash
# Installs the Debian 12 packages that the Windows cross build and its tests
# under wine need, when any is missing, and the source-package entries that
# scripts/build-windows-libs.sh needs for apt-get source.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev googletest
          wine wine64 dpkg-dev zip
          # X libraries that wine loads at run time for windows and drawing
          libxrender1 libxrandr2 libxi6 libxcursor1 libxfixes3 libxcomposite1 libxinerama1)
scripts/install-deps.sh "${packages[@]}"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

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

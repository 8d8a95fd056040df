#!/usr/bin/env bash
# Builds Tarnlow's Debian package: a release build installed under /usr,
# packed by CPack. Prints the package's path on its last line.
#   ./scripts/package.sh && sudo apt install ./build/package/tarnlow_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh >&2
cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)" >&2
(cd build/package && rm -f tarnlow_*.deb && cpack -G DEB >&2)
ls "$PWD"/build/package/tarnlow_*_amd64.deb

#!/usr/bin/env bash
# Compiles the Windows code (settings, platform services, engine, console)
# with the mingw-w64 cross compiler, from the same CMake targets as the real
# build, so that code compiled only for Windows never breaks unseen. Nothing
# is linked; see cmake/mingw-w64.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows-check >/dev/null
cmake --build --preset windows-check -j "$(nproc)"
objects=$(find build/windows-check -name '*.obj' | wc -l)
echo "windows-check: ${objects} sources compiled for Windows"

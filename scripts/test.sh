#!/usr/bin/env bash
# Installs what is missing, builds the Windows programs and tests and runs
# them under Wine, checks the annotated locks with clang's -Wthread-safety,
# builds a debug
# build under AddressSanitizer and UBSan (the sanitizers catch what a plain
# run would and more, so one pass runs every test; a unity build, which
# compiles each library's sources a few at a time as one, a third faster on
# two cores), runs every test, runs the engine's tests again under
# ThreadSanitizer; then,
# as root, builds, installs and checks the Debian package. Exits non-zero
# when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

# Each stage says when it starts, in seconds from the start.
stage() { echo "==> $* (at ${SECONDS} s)"; }

stage "format: every C++ file as .clang-format says"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror


# Windows: the libraries from Debian's sources (cached on the machine),
# the console and every test program built for Windows, the tests run under
# Wine, and a FAT card on a Wine drive letter ingested by the console.
stage "windows: libraries for Windows (built once, then cached)"
windows_deps=$(./scripts/windows-deps.sh --jobs "$jobs" --print-prefix)
stage "windows: configure and build"
# Afresh, and against the very prefix just built or checked: its
# pkg-config files name its own folder.
cmake --preset windows --fresh -DTARNLOW_WINDOWS_DEPS="$windows_deps" >/dev/null
cmake --build --preset windows -j "$jobs"
stage "windows: test under Wine"
ctest --preset windows -j "$jobs"
if [[ $(id -u) -eq 0 ]]; then
  stage "windows: a FAT card on a drive letter, through the console under Wine"
  ./scripts/windows-console-check.sh build/windows
elif [[ "${CI:-}" == "true" ]]; then
  echo "test: the Windows card check needs root in CI" >&2
  exit 1
else
  echo "==> windows: card check skipped (needs root: sudo ./scripts/windows-console-check.sh build/windows)"
fi
# The locks the annotations name, checked by clang's -Wthread-safety over
# the libraries and programs (no tests): a member touched without its
# mutex fails the build.
stage "thread-safety: clang's lock analysis over src/"
cmake --preset thread-safety >/dev/null
cmake --build --preset thread-safety -j "$jobs"

preset=asan
stage "${preset}: configure and build"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
stage "${preset}: test"
ctest --preset "$preset" -j "$jobs"

# The engine's tests again under ThreadSanitizer: its threads (the fan-out's
# writers, the offload record's writer, the folder walk's helpers) race
# nowhere. Only they: the window's tests under TSan cost more than CI has.
stage "tsan: the engine's tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target tarnlow_engine_tests
ctest --preset tsan -j "$jobs" -L engine

# The Debian package, built, installed, used and removed (root only: it
# installs the package and adds a user for the check).
if [[ $(id -u) -eq 0 ]]; then
  stage "package: build and check"
  ./scripts/test-package.sh
elif [[ "${CI:-}" == "true" ]]; then
  echo "test: the package check needs root in CI" >&2
  exit 1
else
  echo "==> package: skipped (needs root: sudo ./scripts/test-package.sh)"
fi
echo "test: all passed in ${SECONDS} s"

#!/usr/bin/env bash
# Installs what is missing, cross-compiles the Windows code, builds, and runs
# every test twice: a plain debug build, then the same tests under
# AddressSanitizer and UBSan. Ends with CTest's summary of the sanitizer run;
# exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

echo "==> windows: cross-compile the Windows code"
./scripts/check-windows.sh
for preset in debug asan; do
  echo "==> ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "==> ${preset}: test"
  ctest --preset "$preset" -j "$jobs"
done

#!/usr/bin/env bash
# Installs what is missing, cross-compiles the Windows code, builds a debug
# build under AddressSanitizer and UBSan (the sanitizers catch what a plain
# run would and more, so one pass runs every test), runs every test; then,
# as root, builds, installs and checks the Debian package. Exits non-zero
# when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)

echo "==> format: every C++ file as .clang-format says"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror


echo "==> windows: cross-compile the Windows code"
./scripts/check-windows.sh
preset=asan
echo "==> ${preset}: configure and build"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
echo "==> ${preset}: test"
ctest --preset "$preset" -j "$jobs"

# The Debian package, built, installed, used and removed (root only: it
# installs the package and adds a user for the check).
if [[ $(id -u) -eq 0 ]]; then
  ./scripts/test-package.sh
elif [[ "${CI:-}" == "true" ]]; then
  echo "test: the package check needs root in CI" >&2
  exit 1
else
  echo "==> package: skipped (needs root: sudo ./scripts/test-package.sh)"
fi

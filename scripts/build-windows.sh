#!/usr/bin/env bash
# Builds Tarnlow for Windows on a Debian 12 machine (root, or a user with
# sudo) and makes its installer:
#
#   scripts/build-windows.sh [--jobs N]
#
# 1. scripts/windows-deps.sh: the packages (mingw-w64, Wine, NSIS) and the
#    static libraries, cached under /var/cache/tarnlow;
# 2. scripts/windows-qt.sh: Qt for mingw, cached too; then the "windows-app"
#    preset: the window, the console, the report preview's MuPDF module and
#    what they need, in the folder build/windows-app/deploy;
# 3. scripts/windows-installer.sh: build/<preset>/Tarnlow-<version>-setup.exe.
# Every step reuses what an earlier run made. The installer's path is the
# last line of the output.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "build-windows: $*" >&2; }
die() {
  echo "build-windows: error: $*" >&2
  exit 1
}

jobs=$(nproc)
while (($#)); do
  case "$1" in
    --jobs)
      (($# >= 2)) && [[ "$2" =~ ^[1-9][0-9]*$ ]] || die "--jobs needs a positive number"
      jobs=$2
      shift 2
      ;;
    -h | --help)
      sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
done

preset=windows-app
build=build/$preset

started=$SECONDS
say "the libraries (scripts/windows-deps.sh)"
deps=$(scripts/windows-deps.sh --jobs "$jobs" --print-prefix)
say "Qt for mingw (scripts/windows-qt.sh)"
qt=$(scripts/windows-qt.sh --jobs "$jobs" --print-prefix)

say "the programs and their folder (preset $preset)"
# Afresh, and against the very prefixes just built or checked: their
# pkg-config files name their own folders.
cmake --preset "$preset" --fresh -DTARNLOW_WINDOWS_DEPS="$deps" -DTARNLOW_WINDOWS_QT="$qt" >/dev/null
cmake --build --preset "$preset" -j "$jobs" --target deploy >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || die "no project version in $build/CMakeCache.txt"
deploy=$build/deploy
say "the installer of $version from $deploy"
installer=$(scripts/windows-installer.sh "$deploy" "$version" "$build" | tail -n 1)
say "done in $((SECONDS - started)) s"
echo "$installer"

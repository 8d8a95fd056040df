#!/usr/bin/env bash
# Builds Tarnlow for Windows on a Debian 12 machine (root, or a user with
# sudo) and makes its installer:
#
#   scripts/build-windows.sh [--jobs N]
#
# 1. scripts/windows-deps.sh: the packages (mingw-w64, Wine, NSIS) and the
#    static libraries, cached under /var/cache/tarnlow;
# 2. scripts/windows-qt.sh, when this checkout has it: Qt for mingw, cached
#    too, and the "windows-app" preset (the window and the console, in the
#    deploy folder build/windows-app/deploy); without it the "windows"
#    preset, whose console program alone makes the deploy folder;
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

if [[ -x scripts/windows-qt.sh ]]; then
  preset=windows-app
else
  preset=windows
fi
build=build/$preset

# The folder the installer installs, as the preset leaves it.
deploy_folder() {
  case "$preset" in
    windows-app)
      # Made afresh from this build: the folder an earlier build left would
      # ship its programs.
      cmake --build --preset "$preset" -j "$jobs" --target deploy >&2
      echo "$build/deploy"
      ;;
    windows)
      # The console, the update download's module and the data files, the
      # programs stripped of their debug information.
      local deploy=$build/deploy
      rm -rf -- "$deploy"
      mkdir -p -- "$deploy"
      x86_64-w64-mingw32-strip --strip-debug -o "$deploy/tarnlow-console.exe" \
        "$build/src/app/tarnlow-console.exe"
      x86_64-w64-mingw32-strip --strip-debug -o "$deploy/tarnlow_fetch.dll" \
        "$build/src/update/tarnlow_fetch.dll"
      mkdir -p -- "$deploy/assets/basemap" "$deploy/assets/fonts"
      cp -- assets/logo.png assets/logo_dark.png assets/logo_light.png assets/logo.ico "$deploy/assets/"
      cp -- assets/basemap/land-50m.json assets/basemap/countries-50m.json \
        assets/basemap/README.md assets/basemap/LICENSE.world-atlas "$deploy/assets/basemap/"
      cp -- assets/fonts/Nunito-Regular.ttf assets/fonts/Nunito-Bold.ttf assets/fonts/OFL.txt \
        "$deploy/assets/fonts/"
      cp -- LICENSE THIRD_PARTY.md "$deploy/"
      echo "$deploy"
      ;;
  esac
}

started=$SECONDS
say "the libraries (scripts/windows-deps.sh)"
scripts/windows-deps.sh --jobs "$jobs" >&2
if [[ "$preset" == windows-app ]]; then
  say "Qt for mingw (scripts/windows-qt.sh)"
  scripts/windows-qt.sh >&2
fi
cmake --list-presets 2>/dev/null | grep -q "\"$preset\"" || die "CMakePresets.json has no preset $preset"

say "the $preset build"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || die "no project version in $build/CMakeCache.txt"
deploy=$(deploy_folder)
say "the installer of $version from $deploy"
installer=$(scripts/windows-installer.sh "$deploy" "$version" "$build" | tail -n 1)
say "done in $((SECONDS - started)) s"
echo "$installer"

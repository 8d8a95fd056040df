#!/usr/bin/env bash
# Runs a Windows program under Wine: the build's CMAKE_CROSSCOMPILING_EMULATOR
# (cmake/mingw-w64-prefix.cmake), so CTest runs the tests with it.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
#
# Each purpose has its own Wine prefix, made once, under a lock: two
# wineboots at once (CMake's checks, tests run in parallel) leave a prefix
# without its system DLLs. TARNLOW_WINE_PURPOSE names it ("tests" unless
# set); TARNLOW_WINEPREFIX gives its folder outright.
set -euo pipefail

(($# >= 1)) || {
  echo "wine-run: usage: wine-run.sh PROGRAM.exe [ARGUMENT...]" >&2
  exit 2
}
purpose=${TARNLOW_WINE_PURPOSE:-tests}
[[ "$purpose" =~ ^[A-Za-z0-9._-]+$ ]] || {
  echo "wine-run: TARNLOW_WINE_PURPOSE must be letters, digits, '.', '_' or '-', not '$purpose'" >&2
  exit 2
}
cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}
export WINEPREFIX=${TARNLOW_WINEPREFIX:-$cache/tarnlow/wine-$purpose}
export WINEDEBUG=-all
# Debian's wine64 package puts its loader outside PATH.
find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null; then
      command -v "$name"
      return 0
    fi
    if [[ -x "/usr/lib/wine/$name" ]]; then
      echo "/usr/lib/wine/$name"
      return 0
    fi
  done
  return 1
}
wine=$(find_tool wine64 wine) || {
  echo "wine-run: wine64 is not installed (scripts/windows-deps.sh installs it)" >&2
  exit 2
}
wineserver=$(find_tool wineserver64 wineserver) || {
  echo "wine-run: wineserver is not installed (scripts/windows-deps.sh installs it)" >&2
  exit 2
}

if [[ ! -f "$WINEPREFIX/.tarnlow-ready" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [[ ! -f "$WINEPREFIX/.tarnlow-ready" ]]; then
    echo "wine-run: creating the Wine prefix $WINEPREFIX" >&2
    rm -rf "$WINEPREFIX"
    # No Mono or Gecko: nothing here needs them, and their installers would
    # ask for a download.
    WINEDLLOVERRIDES="mscoree=d;mshtml=d" "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" --wait
    [[ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]] || {
      echo "wine-run: wineboot left $WINEPREFIX without kernel32.dll" >&2
      exit 2
    }
    touch "$WINEPREFIX/.tarnlow-ready"
  fi
  exec 8>&-
fi

exec "$wine" "$@"

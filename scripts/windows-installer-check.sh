#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine, in a fresh prefix:
#
#   scripts/windows-installer-check.sh [INSTALLER]
#
# (scripts/build-windows.sh's installer by default). "setup.exe /S"
# installs into C:\Program Files\Tarnlow (the files, the installed marker,
# the Start-menu shortcut and the Add/Remove Programs key); the installed
# tarnlow-console.exe keeps its settings under %APPDATA%\Tarnlow, nothing
# beside itself; the installer run again over it leaves one installation;
# "Uninstall.exe /S" removes what was installed and the key, and leaves the
# user's settings and a file the user put in the program's folder.
set -euo pipefail
cd "$(dirname "$0")/.."

installer=${1:-}
if [[ -z "$installer" ]]; then
  installer=$(ls -t build/windows-app/Tarnlow-*-setup.exe 2>/dev/null |
    head -n 1 || true)
fi
[[ -n "$installer" && -f "$installer" ]] || {
  echo "windows-installer-check: no installer: run scripts/build-windows.sh first" >&2
  exit 1
}
installer=$(readlink -f -- "$installer")
version=$(basename -- "$installer" | sed -n 's/^Tarnlow-\([0-9.]*\)-setup\.exe$/\1/p')
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[[ -x "$wine" ]] || {
  echo "windows-installer-check: wine64 is not installed (scripts/windows-deps.sh installs it)" >&2
  exit 1
}

work=$(mktemp -d /tmp/tarnlow-installer-check.XXXXXX)
export WINEPREFIX="$work/wine" WINEDEBUG=-all
console_pid=""
cleanup() {
  [[ -n "$console_pid" ]] && kill "$console_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] || rm -rf -- "$work"
}
trap cleanup EXIT

failed=0
check() {
  if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi
}
started=$SECONDS
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnlow'

echo "windows-installer-check: a fresh Wine prefix"
WINEDLLOVERRIDES="mscoree=d;mshtml=d" "$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
prefix_done=$SECONDS

echo "windows-installer-check: $(basename -- "$installer") /S"
"$wine" start /wait /unix "$installer" /S
"$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/Tarnlow"
install_done=$SECONDS
check "the program in C:\\Program Files\\Tarnlow" "[[ -f '$installed/tarnlow-console.exe' ]]"
check "the installed marker beside it" "[[ -f '$installed/tarnlow-installed' ]]"
check "its uninstaller" "[[ -f '$installed/Uninstall.exe' ]]"
check "the Start-menu shortcut" \
  "[[ -f '$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarnlow.lnk' ]]"
"$wine" reg query "$key" >"$work/key.txt" 2>&1 || true
check "the Add/Remove Programs key names version $version" \
  "grep -q 'DisplayVersion.*REG_SZ.*$version' '$work/key.txt'"
check "its uninstall command" "grep -q 'UninstallString.*Uninstall.exe' '$work/key.txt'"
find "$installed" -type f | sed "s|^$installed/||" | LC_ALL=C sort >"$work/installed-files.txt"

echo "windows-installer-check: the installed tarnlow-console.exe"
(cd "$WINEPREFIX/drive_c" && exec "$wine" 'C:\Program Files\Tarnlow\tarnlow-console.exe') \
  >"$work/console.log" 2>&1 &
console_pid=$!
for _ in $(seq 1 60); do
  grep -q "Waiting for drives" "$work/console.log" && break
  sleep 0.5
done
kill -INT "$console_pid" 2>/dev/null || true
wait "$console_pid" 2>/dev/null || true
console_pid=""
"$wineserver" -w
appdata=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -1)
check "it ran" "grep -q 'Waiting for drives' '$work/console.log'"
check "its settings in %APPDATA%\\Tarnlow" "[[ -f '$appdata/Tarnlow/settings.json' ]]"
check "its log in %APPDATA%\\Tarnlow\\logs" "[[ -f '$appdata/Tarnlow/logs/tarnlow.log' ]]"
check "nothing new beside the installed program" \
  "diff <(find '$installed' -type f | sed 's|^$installed/||' | LC_ALL=C sort) '$work/installed-files.txt'"

echo "windows-installer-check: the installer again, over the installation"
"$wine" start /wait /unix "$installer" /S
"$wineserver" -w
check "the same files" \
  "diff <(find '$installed' -type f | sed 's|^$installed/||' | LC_ALL=C sort) '$work/installed-files.txt'"
check "the key still there" "'$wine' reg query '$key' >/dev/null 2>&1"

echo "windows-installer-check: Uninstall.exe /S"
echo "mine" >"$installed/notes.txt"
uninstall_started=$SECONDS
"$wine" start /wait 'C:\Program Files\Tarnlow\Uninstall.exe' /S
"$wineserver" -w
uninstall_done=$SECONDS
check "the installed files gone" \
  "[[ \$(find '$installed' -type f | sed 's|^$installed/||') == notes.txt ]]"
check "the user's file in the program's folder kept" "[[ \$(cat '$installed/notes.txt') == mine ]]"
check "the Start-menu shortcut gone" \
  "[[ ! -e '$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarnlow.lnk' ]]"
check "the key gone" "! '$wine' reg query '$key' >/dev/null 2>&1"
check "the user's settings kept" "[[ -f '$appdata/Tarnlow/settings.json' ]]"

echo "windows-installer-check: prefix $((prefix_done - started)) s, install $((install_done - prefix_done)) s," \
  "uninstall $((uninstall_done - uninstall_started)) s, all $((SECONDS - started)) s"
if ((failed)); then
  echo "windows-installer-check: FAILED" >&2
  exit 1
fi
echo "windows-installer-check: all passed"

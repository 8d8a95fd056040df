#!/usr/bin/env bash
# The Windows update end to end, under Wine, in a fresh prefix: Tarnlow
# VERSION installed by its installer; a release VERSION+1 laid out by
# scripts/publish-update.sh (a ZIP holding Tarnlow-VERSION+1-setup.exe, its
# signature beside it) on a local HTTPS server whose authority only this
# check trusts (the fetch's authority file, never the machine's trust);
# the update library's steps (tests/update/update_driver.cpp: the manifest,
# the download, the signature, the installer started with /S) bring the
# new version in, over the old one. A ZIP signed by another key is refused
# first, with nothing unpacked or run.
#
#   scripts/windows-update-check.sh
#
# after scripts/build-windows.sh (the program's folder) and the "windows"
# preset's build (the driver; the test command builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD

build=build/windows-app
driver=build/windows/tests/update/tarnlow-update-driver.exe
[[ -f "$build/deploy/tarnlow.exe" ]] || {
  echo "windows-update-check: run scripts/build-windows.sh first (no $build/deploy)" >&2
  exit 1
}
[[ -f "$driver" ]] || {
  echo "windows-update-check: build the windows preset first (no $driver)" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
new_version=${version%.*}.$((${version##*.} + 1))
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d /tmp/tarnlow-update-check.XXXXXX)
export WINEPREFIX="$work/wine" WINEDEBUG=-all
cleanup() {
  tests/update/https_server.sh stop "$work/server" || true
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
installed_version() { "$wine" reg query "$key" /v DisplayVersion 2>/dev/null | sed -n 's/.*REG_SZ *//p' | tr -d '\r'; }

echo "windows-update-check: installers of $version and $new_version"
# The same program; each release with a file of its own, so that what is
# installed shows which one put it there.
for v in "$version" "$new_version"; do
  cp -r "$build/deploy" "$work/deploy-$v"
  echo "$v" >"$work/deploy-$v/release-$v.txt"
  scripts/windows-installer.sh "$work/deploy-$v" "$v" "$work/installers" >/dev/null
done
installers_done=$SECONDS

echo "windows-update-check: the update server and release $new_version"
tests/update/https_server.sh start "$work/server"
origin="https://localhost:$(cat "$work/server/port")"
site=$work/server/root
openssl genpkey -algorithm ed25519 -out "$work/release-key.pem"
openssl genpkey -algorithm ed25519 -out "$work/other-key.pem"
public_key=$(scripts/publish-update.sh --key "$work/release-key.pem" --print-public-key)
(cd "$work/installers" && python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z: z.write(sys.argv[2])' \
  "$work/Tarnlow-$new_version.zip" "Tarnlow-$new_version-setup.exe")
scripts/publish-update.sh --version "$new_version" --key "$work/release-key.pem" --origin "$origin" \
  --windows "$work/Tarnlow-$new_version.zip" --out "$site" >/dev/null
signature=$site/releases/$new_version/Tarnlow-$new_version.zip.sig
cp "$signature" "$work/good.sig"

echo "windows-update-check: a fresh Wine prefix with Tarnlow $version installed"
WINEDLLOVERRIDES="mscoree=d;mshtml=d" "$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
"$wine" start /wait /unix "$work/installers/Tarnlow-$version-setup.exe" /S
"$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/Tarnlow"
check "Tarnlow $version installed" "[[ \$(installed_version) == '$version' && -f '$installed/release-$version.txt' ]]"
cp "$driver" "$WINEPREFIX/drive_c/"
ca='Z:'"$work/server/ca.pem"
# The update's own folder in the user's temporary folder (update_folder.cpp).
temp_folder=$("$wine" winepath -u "$("$wine" cmd /c 'echo %TEMP%' | tr -d '\r')")/Tarnlow

echo "windows-update-check: the release signed by another key"
openssl dgst -sha256 -binary -out "$work/zip.sha256" "$site/releases/$new_version/Tarnlow-$new_version.zip"
openssl pkeyutl -sign -rawin -inkey "$work/other-key.pem" -in "$work/zip.sha256" -out "$signature"
set +e
"$wine" 'C:\tarnlow-update-driver.exe' "$origin" "$ca" "$public_key" "$version" >"$work/refused.log" 2>&1
refused_status=$?
set -e
"$wineserver" -w
grep -v '^status: Downloading update: [1-9]' "$work/refused.log" | sed 's/^/  | /'
check "refused" "[[ $refused_status == 1 ]] && grep -q 'failed: the update.s signature does not match' '$work/refused.log'"
check "downloaded, nothing unpacked" "[[ -f '$temp_folder/Tarnlow_Update.zip' && ! -e '$temp_folder/Tarnlow_Extracted' ]]"
check "still $version" "[[ \$(installed_version) == '$version' && ! -e '$installed/release-$new_version.txt' ]]"

echo "windows-update-check: the release signed by its key"
cp "$work/good.sig" "$signature"
update_started=$SECONDS
set +e
"$wine" 'C:\tarnlow-update-driver.exe' "$origin" "$ca" "$public_key" "$version" >"$work/update.log" 2>&1
update_status=$?
set -e
# The installer runs on after the driver has ended, as after the window.
"$wineserver" -w
update_done=$SECONDS
grep -v '^status: Downloading update: [1-9]' "$work/update.log" | sed 's/^/  | /'
check "the installer handed over to" "[[ $update_status == 0 ]] && grep -q 'handed over' '$work/update.log'"
check "Tarnlow $new_version installed" "[[ \$(installed_version) == '$new_version' ]]"
check "its files in place, the old release's gone" \
  "[[ -f '$installed/release-$new_version.txt' && ! -e '$installed/release-$version.txt' ]]"
check "the program, its marker and uninstaller there" \
  "[[ -f '$installed/tarnlow-console.exe' && -f '$installed/tarnlow-installed' && -f '$installed/Uninstall.exe' ]]"
check "one Start-menu shortcut" \
  "[[ -f '$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarnlow.lnk' ]]"

cd "$root_dir"
echo "windows-update-check: installers $((installers_done - started)) s, update $((update_done - update_started)) s," \
  "all $((SECONDS - started)) s"
if ((failed)); then
  echo "windows-update-check: FAILED" >&2
  exit 1
fi
echo "windows-update-check: all passed"

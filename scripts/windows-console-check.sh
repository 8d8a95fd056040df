#!/usr/bin/env bash
# The Windows console as a user meets it, under Wine: a FAT card image with a
# volume label (and its serial) becomes drive F:, tarnlow-console.exe finds
# it by its label, copies and verifies its photos (names outside ASCII) and
# an XMP into C:\dest-José, and writes its report. Run as root (a loop device, a
# FUSE mount), after the "windows" preset's build:
#
#   scripts/windows-console-check.sh [BUILD_DIR]   (build/windows by default)
#
# Exits 0 when every photo has a byte-equal copy and the report was written,
# and when the program installed under Program Files keeps its settings and
# log under %APPDATA%\Tarnlow (a copy run from its own folder keeps them
# beside itself).
# Needs mtools, fusefat and wine64 (installed here when missing). Wine reads
# the label and serial from the image's boot sector through the "f::" link;
# fusefat shows the label entry as a file, and gives months one too many
# (its own faults: the verdict and the day folder are not checked here).
set -euo pipefail
# mtools writes the long names in the locale's character set.
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
root_dir=$PWD
build=${1:-build/windows}
console="$build/src/app/tarnlow-console.exe"
[[ -f "$console" ]] || {
  echo "windows-console-check: no $console: build the windows preset first" >&2
  exit 1
}
[[ $(id -u) == 0 ]] || {
  echo "windows-console-check: run as root (a loop device and a FUSE mount)" >&2
  exit 1
}
missing=()
command -v mcopy >/dev/null || missing+=(mtools)
command -v fusefat >/dev/null || missing+=(fusefat)
[[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || missing+=(wine64)
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d /tmp/tarnlow-wincheck.XXXXXX)
loop=""
console_pid=""
export WINEPREFIX="$work/wine" WINEDEBUG=-all
cleanup() {
  [[ -n "$console_pid" ]] && kill "$console_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  mountpoint -q "$work/card" && fusermount -u "$work/card" || true
  [[ -n "$loop" ]] && losetup -d "$loop" 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

media=../shared/fixtures/media
[[ -d "$media" ]] || {
  echo "windows-console-check: $media is missing" >&2
  exit 1
}
photos=("$media/jpeg/gps/exiv2__FurnaceCreekInn.jpg" "$media/raw/exiftool__CanonRaw.cr3")
# Names outside ASCII: the program's UTF-8 texts become Windows' UTF-16 paths.
names=("Zoë.JPG" "写真.CR3")

echo "windows-console-check: a FAT card EOS_R5 with ${#photos[@]} photos and an XMP"
truncate -s 64M "$work/card.img"
mkfs.vfat -n EOS_R5 -i 1234ABCD "$work/card.img" >/dev/null
mmd -i "$work/card.img" ::/DCIM ::/DCIM/100CANON
for i in "${!photos[@]}"; do
  mcopy -i "$work/card.img" "${photos[$i]}" "::/DCIM/100CANON/${names[$i]}"
done
printf '<x:xmpmeta/>\n' >"$work/companion.xmp"
mcopy -i "$work/card.img" "$work/companion.xmp" "::/DCIM/100CANON/写真.XMP"

echo "windows-console-check: a Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1
# Wine reads its drives when its server starts: this one ends first.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
loop=$(losetup -f --show "$work/card.img")
mkdir -p "$work/card"
fusefat -o ro "$loop" "$work/card" >/dev/null 2>&1
# The drive must be there before the prefix's server starts again.
ln -sfn "$work/card" "$WINEPREFIX/dosdevices/f:"
ln -sfn "$loop" "$WINEPREFIX/dosdevices/f::"
program="$WINEPREFIX/drive_c/Tools/Tarnlow"
mkdir -p "$program"
cp "$console" "$program/"
cat >"$program/settings.json" <<'EOF'
{"target_drives": {"EOS_R5": ["C:\\dest-José"]}, "generate_report": true,
 "report_directory": "C:\\reports", "auto_eject": false, "sound_notifications": false}
EOF

echo "windows-console-check: tarnlow-console.exe, until the card's verdict"
(cd "$program" && exec "$wine" 'C:\Tools\Tarnlow\tarnlow-console.exe') >"$work/console.log" 2>&1 &
console_pid=$!
for _ in $(seq 1 120); do
  grep -q "safe to format" "$work/console.log" && break
  kill -0 "$console_pid" 2>/dev/null || break
  sleep 0.5
done
kill -INT "$console_pid" 2>/dev/null || true
sleep 2
grep -v "Read access denied" "$work/console.log" | sed 's/^/  /'

failed=0
check() {
  if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi
}
dest="$WINEPREFIX/drive_c/dest-José"
check "the card found by its label on F:" "grep -q 'Drive detected: F: \\[EOS_R5\\]' '$work/console.log'"
for i in "${!photos[@]}"; do
  copy=$(find "$dest" -name "${names[$i]}" -type f | head -1)
  check "${names[$i]} copied byte for byte" "[[ -n '$copy' ]] && cmp -s '$copy' '${photos[$i]}'"
done
xmp=$(find "$dest" -name "写真.XMP" -type f | head -1)
cr3=$(find "$dest" -name "写真.CR3" -type f | head -1)
check "the XMP beside its photo" "[[ -n '$xmp' && \$(dirname '$xmp') == \$(dirname '$cr3') ]]"
check "every copy verified" "[[ \$(grep -c 'Match successful' '$work/console.log') == 3 ]]"
check "the report written" "compgen -G '$WINEPREFIX/drive_c/reports/*_transfer_report_EOS_R5.pdf' >/dev/null"
appdata=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -1)
check "a copy in its own folder logs beside itself, its settings not under %APPDATA%" \
  "[[ -f '$program/logs/tarnlow.log' && ! -e '$appdata/Tarnlow/settings.json' ]]"

echo "windows-console-check: installed under Program Files, it writes only under %APPDATA%"
"$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/Tarnlow"
mkdir -p "$installed"
cp "$console" "$installed/"
(cd "$WINEPREFIX/drive_c" && exec "$wine" 'C:\Program Files\Tarnlow\tarnlow-console.exe') \
  >"$work/installed.log" 2>&1 &
console_pid=$!
for _ in $(seq 1 60); do
  grep -q "Waiting for drives" "$work/installed.log" && break
  sleep 0.5
done
kill -INT "$console_pid" 2>/dev/null || true
sleep 2
check "its settings in %APPDATA%\\Tarnlow" "[[ -f '$appdata/Tarnlow/settings.json' ]]"
check "its log in %APPDATA%\\Tarnlow\\logs" "grep -q 'Waiting for drives' '$appdata/Tarnlow/logs/tarnlow.log'"
check "nothing beside the installed program" "[[ \$(ls '$installed') == tarnlow-console.exe ]]"

cd "$root_dir"
if ((failed)); then
  echo "windows-console-check: FAILED" >&2
  exit 1
fi
echo "windows-console-check: all passed"

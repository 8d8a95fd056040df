#!/usr/bin/env bash
# The Windows window as a person meets it, under Wine, on a desktop of its
# own (Xvfb with openbox), after scripts/build-windows.sh:
#
#   scripts/windows-window-check.sh
#
# 1. A FAT card image labelled EOS_R5 with camera files (one named outside
#    ASCII) becomes drive F:; the deploy folder's tarnlow.exe, run from its
#    own folder with settings.json beside it, is started, "Start Monitoring"
#    clicked where the screen shows it; its copies in C:\dest-José must equal
#    the card's files byte for byte and its report must count them; the
#    Dashboard with the finished card is saved as
#    docs/screenshots/windows-wine-card-done.png; Alt+F4 must end the program
#    with status 0 within a few seconds, and Wine with it.
# 2. In a fresh prefix the installer's "setup.exe /S", the installed
#    C:\Program Files\Tarnlow\tarnlow.exe (its window saved as
#    docs/screenshots/windows-wine-installed.png), closed with Alt+F4, its
#    settings under %APPDATA%\Tarnlow and nothing beside itself; then
#    "Uninstall.exe /S" takes the folder and the Start-menu entry away.
# The programs are checked to be what Windows needs: the window a GUI
# program (no console window opens with it), the console a console one;
# and the window run with no standard handles at all, as Windows starts a
# GUI program, still logs to its file and its Activity Log.
#
# Run as root (a loop device, a FUSE mount). Prints "ok: ..." for each check
# and exits non-zero when one fails. Everything it started (Xvfb, openbox,
# the Wine servers, the mount and the loop device) is ended by its PID at
# exit, also when a step fails; KEEP=1 keeps the work folder.
set -euo pipefail
# mtools writes the long names in the locale's character set.
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
root_dir=$PWD
started=$SECONDS

say() { echo "windows-window-check: $*"; }
die() {
  echo "windows-window-check: error: $*" >&2
  exit 1
}

build=build/windows-app
deploy=$root_dir/$build/deploy
app=$deploy/tarnlow.exe
[[ -f "$app" && -f "$deploy/tarnlow-console.exe" ]] ||
  die "no $app: run scripts/build-windows.sh first"
installer=$(ls -t "$build"/Tarnlow-*-setup.exe 2>/dev/null | head -n 1 || true)
[[ -n "$installer" ]] || die "no $build/Tarnlow-*-setup.exe: run scripts/build-windows.sh first"
installer=$(readlink -f -- "$installer")
version=$(basename -- "$installer" | sed -n 's/^Tarnlow-\([0-9.]*\)-setup\.exe$/\1/p')
[[ -n "$version" ]] || die "cannot read the version from $(basename -- "$installer")"
[[ $(id -u) == 0 ]] || die "run as root (a loop device and a FUSE mount)"
media=$root_dir/../shared/fixtures/media
[[ -d "$media" ]] || media=/work/shared/fixtures/media
[[ -d "$media" ]] || die "no test media (shared/fixtures/media)"

missing=()
command -v mcopy >/dev/null || missing+=(mtools)
command -v fusefat >/dev/null || missing+=(fusefat)
command -v mkfs.vfat >/dev/null || missing+=(dosfstools)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v openbox >/dev/null || missing+=(openbox)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v xwd >/dev/null || missing+=(x11-apps)
command -v xprop >/dev/null || missing+=(x11-utils)
command -v import >/dev/null || missing+=(imagemagick)
command -v pdftotext >/dev/null || missing+=(poppler-utils)
command -v tesseract >/dev/null || missing+=(tesseract-ocr)
command -v x86_64-w64-mingw32-objdump >/dev/null || missing+=(binutils-mingw-w64-x86-64)
[[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || missing+=(wine64)
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d"
loop=""
xvfb_pid=""
openbox_pid=""
server_pid=""
app_pid=""
# What the run from the deploy folder leaves there (its settings, its log)
# is taken away again: the installer is made from that folder.
for leftover in settings.json settings.json.lock logs; do
  [[ ! -e "$deploy/$leftover" ]] ||
    die "$deploy/$leftover is there already (an earlier run's?): move it away first"
done
work=$(mktemp -d /tmp/tarnlow-window-check.XXXXXX)
deploy_before=$work/deploy-before.txt
find "$deploy" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort >"$deploy_before"

# Ends the programs of this run's current prefix (its server kills them;
# ended first, its programs would be left running), then its server.
end_wine() {
  if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
    timeout 20 "$wineserver" -k 2>/dev/null || true
  fi
  stop_pid "$server_pid"
  server_pid=""
}
stop_pid() {
  local pid=$1
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  local status=$?
  end_wine
  stop_pid "$app_pid"
  stop_pid "$openbox_pid"
  stop_pid "$xvfb_pid"
  if mountpoint -q "$work/card"; then fusermount -u "$work/card" || true; fi
  if [[ -n "$loop" ]]; then losetup -d "$loop" 2>/dev/null || true; fi
  # Only what this run put there (nothing else of the folder is touched).
  rm -rf -- "${deploy:?}/settings.json" "${deploy:?}/settings.json.lock" "${deploy:?}/logs"
  if [[ -n "${KEEP:-}" ]]; then
    echo "windows-window-check: work folder kept: $work" >&2
  else
    rm -rf -- "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=0
check() {
  if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi
}

# --- The desktop ------------------------------------------------------------
say "a desktop: Xvfb and openbox"
# Xvfb writes the display's number to the file once it takes connections.
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(tr -d '\n' <"$work/display")"
export DISPLAY
openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  die "openbox did not start: $(cat "$work/openbox.log")"

# --- Wine -------------------------------------------------------------------
# A fresh prefix, its server ended, so that drive links made now are seen.
new_prefix() {
  export WINEPREFIX=$1
  timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || die "wineboot failed in $WINEPREFIX"
  timeout 60 "$wineserver" -w || die "the Wine server of $WINEPREFIX did not end after wineboot"
}
# This run's own server for the prefix, known by its PID. It lingers 2 s
# after its last program, so that ending shows that nothing of Wine's hung.
start_server() {
  "$wineserver" -f -p2 >"$work/wineserver.log" 2>&1 &
  server_pid=$!
}
# Waits up to $1 s for the server to end by itself.
server_ended() {
  local limit=$1
  for _ in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" 2>/dev/null || true
      server_pid=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The visible window whose title matches, waited for up to $1 s.
wait_for_window() {
  local limit=$1 title=$2 id
  for _ in $(seq 1 $((limit * 2))); do
    id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1 || true)
    [[ -n "$id" ]] && {
      echo "$id"
      return 0
    }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
# Saves what window $1 shows now as PNG $2 (xwd reads it as it is).
grab() {
  xwd -silent -id "$1" -out "$work/grab.xwd" && convert "xwd:$work/grab.xwd" "$2"
}
# The box (WxH+X+Y) of every pixel of colour $2 in picture $1; empty when none.
find_colour() {
  local box
  box=$(convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%@' info: 2>/dev/null || true)
  [[ "$box" =~ ^[1-9][0-9]*x[1-9][0-9]*\+[0-9]+\+[0-9]+$ ]] && echo "$box"
}
# Sets status to the program's exit status once it ends, within $1 s; to
# "none" when it does not.
wait_app() {
  local limit=$1
  status=none
  for _ in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      status=0
      wait "$app_pid" || status=$?
      app_pid=""
      return 0
    fi
    sleep 0.1
  done
}
# Clicks the middle of the green "Start Monitoring" button of window $1,
# waited for up to 30 s.
click_start() {
  local box="" box_w box_h box_x box_y
  for _ in $(seq 1 60); do
    grab "$1" "$work/window.png" 2>/dev/null && box=$(find_colour "$work/window.png" '#4CAF50') && break
    sleep 0.5
  done
  [[ -n "$box" ]] || return 1
  IFS='x+' read -r box_w box_h box_x box_y <<<"$box"
  xdotool mousemove --window "$1" $((box_x + box_w / 2)) $((box_y + box_h / 2)) click 1
}
# Waits up to $1 s for log file $3 to hold a line with $2.
wait_for_log() {
  for _ in $(seq 1 $(($1 * 2))); do
    grep -qF -- "$2" "$3" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}
# Alt+F4 on window $1, as a person presses it: openbox asks it to close.
close_window() {
  xdotool windowactivate --sync "$1" key alt+F4 2>/dev/null ||
    xdotool windowfocus --sync "$1" key alt+F4
}

# --- What Windows starts ------------------------------------------------------
say "the programs' subsystems"
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*//p'; }
check "tarnlow.exe is a GUI program (no console window opens with it)" \
  "[[ \$(subsystem '$app') == 00000002* ]]"
check "tarnlow-console.exe is a console program" \
  "[[ \$(subsystem '$deploy/tarnlow-console.exe') == 00000003* ]]"

# --- 1. A card from a drive letter --------------------------------------------
say "a FAT card EOS_R5 with camera files"
photos=("$media/jpeg/gps/exiv2__FurnaceCreekInn.jpg" "$media/raw/exiftool__CanonRaw.cr3"
  "$media/jpeg/nogps/ianare__Canon_40D.jpg")
names=("Zoë.JPG" "IMG_0002.CR3" "IMG_0003.JPG")
truncate -s 64M "$work/card.img"
mkfs.vfat -n EOS_R5 -i 5A17C0DE "$work/card.img" >/dev/null
mmd -i "$work/card.img" ::/DCIM ::/DCIM/100CANON
for i in "${!photos[@]}"; do
  mcopy -i "$work/card.img" "${photos[$i]}" "::/DCIM/100CANON/${names[$i]}"
done
# fusefat shows the root folder's volume-label entry as a file, which
# Windows never does, and the card would hold an untracked file: the entry
# is marked deleted. Wine reads the label from the boot sector.
python3 - "$work/card.img" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as card:
    boot = card.read(512)
    per_sector, = struct.unpack_from("<H", boot, 11)
    reserved, = struct.unpack_from("<H", boot, 14)
    fats = boot[16]
    entries, = struct.unpack_from("<H", boot, 17)
    fat_sectors, = struct.unpack_from("<H", boot, 22)
    if fat_sectors == 0:
        sys.exit("the card is not FAT12/16: its root folder is not where this looks")
    root = (reserved + fats * fat_sectors) * per_sector
    for i in range(entries):
        card.seek(root + 32 * i)
        entry = card.read(32)
        if entry[0] == 0:
            break
        if entry[0] != 0xE5 and entry[11] == 0x08:
            card.seek(root + 32 * i)
            card.write(b"\xe5")
PY
[[ $(mlabel -i "$work/card.img" -s ::) == *"has no label"* ]] ||
  die "the card's label entry is still in its root folder"

say "a Wine prefix with the card as F:"
new_prefix "$work/wine-card"
loop=$(losetup -f --show "$work/card.img")
mkdir -p "$work/card"
fusefat -o ro "$loop" "$work/card" >/dev/null 2>&1
ln -sfn "$work/card" "$WINEPREFIX/dosdevices/f:"
ln -sfn "$loop" "$WINEPREFIX/dosdevices/f::"
# Run from its own folder, it keeps its settings and its log beside itself.
cat >"$deploy/settings.json" <<'EOF'
{"target_drives": {"EOS_R5": ["C:\\dest-José"]}, "generate_report": true,
 "report_directory": "C:\\reports", "auto_eject": false, "sound_notifications": false,
 "desktop_notifications": false, "auto_update_check": false, "run_on_startup": false}
EOF
log=$deploy/logs/tarnlow.log

say "tarnlow.exe from the deploy folder, with no standard handles (as Windows starts it)"
start_server
# Started through start.exe, it gets what Windows gives a GUI program: no
# standard handles (Wine would give a program run directly its own).
(cd "$deploy" && exec "$wine" start /wait /unix "$app") </dev/null >"$work/card.out" 2>&1 &
app_pid=$!
title="^Tarnlow v${version//./\\.}\$"
window=$(wait_for_window 90 "$title") || die "no window titled 'Tarnlow v$version' within 90 s"
check "its window came up, titled 'Tarnlow v$version'" "true"

# "Start Monitoring" is the green button; it turns red once clicked.
click_start "$window" || die "no green Start Monitoring button on the screen"
wait_for_log 20 "Starting monitoring service" "$log" || true
check "Start Monitoring clicked on the screen" "grep -q 'Starting monitoring service' '$log'"
grab "$window" "$work/window.png"
check "the button shows Stop Monitoring (red)" "[[ -n \$(find_colour '$work/window.png' '#F44336') ]]"

for _ in $(seq 1 240); do
  grep -q " safe to format" "$log" 2>/dev/null && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.5
done
check "the card found by its label on F:" "grep -q 'Drive detected: F: \\[EOS_R5\\]' '$log'"
dest="$WINEPREFIX/drive_c/dest-José"
for i in "${!photos[@]}"; do
  copy=$(find "$dest" -name "${names[$i]}" -type f 2>/dev/null | head -n 1)
  check "${names[$i]} copied to C:\\dest-José byte for byte" \
    "[[ -n '$copy' ]] && cmp -s -- '$copy' '${photos[$i]}'"
done
check "every copy verified" "[[ \$(grep -c 'Match successful' '$log') == ${#photos[@]} ]]"
report=$(compgen -G "$WINEPREFIX/drive_c/reports/*_transfer_report_EOS_R5.pdf" | head -n 1 || true)
if [[ -n "$report" ]]; then pdftotext -enc UTF-8 "$report" "$work/report.txt" 2>/dev/null || true; fi
check "the report written: the card, its destination, ${#photos[@]} files copied and verified" \
  "grep -q 'Device: EOS_R5' '$work/report.txt' && grep -qF 'C:\\dest-José' '$work/report.txt' &&
   grep -q 'Files Transferred: ${#photos[@]}\$' '$work/report.txt' &&
   grep -q '${#photos[@]}/${#photos[@]} Files Verified' '$work/report.txt'"
check "the card safe to format" "grep -q 'EOS_R5 is safe to format' '$log'"
# The Dashboard shows the card's result once the log has it.
sleep 2
grab "$window" "$work/card-done.png"
cp "$work/card-done.png" "$root_dir/docs/screenshots/windows-wine-card-done.png"
# With no console to write to, the lines still reach the file and the
# Activity Log on the Dashboard (read from the screen).
check "the log file holds the ingest's lines, with no console to write to" \
  "grep -q 'Checksum verified for' '$log'"
convert "$work/card-done.png" -resize 200% "$work/ocr.png"
tesseract "$work/ocr.png" "$work/ocr" >/dev/null 2>&1 || true
check "the Activity Log on the screen shows them" \
  "grep -q 'Match successful' '$work/ocr.txt' 2>/dev/null"

closing=$SECONDS
close_window "$window"
wait_app 10
check "Alt+F4 ended it within 10 s (after $((SECONDS - closing)) s) with status 0 (was $status)" \
  "[[ $status == 0 ]]"
check "Wine's server for the prefix ended by itself within 10 s" "server_ended 10"
end_wine
# Beside itself it keeps its settings and its log, and nothing else.
added=$(comm -13 "$deploy_before" <(find "$deploy" -mindepth 1 -maxdepth 1 -printf '%f\n' |
  LC_ALL=C sort) | grep -vx -e settings.json -e settings.json.lock -e logs || true)
check "nothing but its settings, their lock and logs/ written beside the program${added:+ (also: $added)}" \
  "[[ -z \"\$added\" ]]"
card_done=$SECONDS

# --- 2. The installed window --------------------------------------------------
say "a fresh prefix: $(basename -- "$installer") /S"
new_prefix "$work/wine-installed"
start_server
timeout 120 "$wine" start /wait /unix "$installer" /S || die "the installer failed"
installed="$WINEPREFIX/drive_c/Program Files/Tarnlow"
menu_entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarnlow.lnk"
check "installed: C:\\Program Files\\Tarnlow\\tarnlow.exe" "[[ -f '$installed/tarnlow.exe' ]]"
check "the Start-menu entry" "[[ -f '$menu_entry' ]]"
find "$installed" | sed "s|^$installed||" | LC_ALL=C sort >"$work/installed-files.txt"

say "the installed tarnlow.exe"
(cd "$WINEPREFIX/drive_c" && exec "$wine" 'C:\Program Files\Tarnlow\tarnlow.exe') \
  </dev/null >"$work/installed.out" 2>&1 &
app_pid=$!
window=$(wait_for_window 90 "$title") || die "the installed window did not come up within 90 s"
check "its window came up" "true"
# Its first start: the drive dialog opens by itself for a first card. The
# whole screen is saved, as a person sees it.
dialog=$(wait_for_window 30 '^Configure New Drive$') || die "no drive dialog on the first start"
sleep 2
import -window root "$work/installed.png"
cp "$work/installed.png" "$root_dir/docs/screenshots/windows-wine-installed.png"
check "the drive dialog opened by itself on the first start" "true"
xdotool windowactivate --sync "$dialog" key Escape
for _ in $(seq 1 40); do
  xdotool search --onlyvisible --name '^Configure New Drive$' >/dev/null 2>&1 || break
  sleep 0.25
done
check "Escape closed the drive dialog" \
  "! xdotool search --onlyvisible --name '^Configure New Drive\$' >/dev/null 2>&1"
appdata=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Roaming' | head -n 1)
installed_log=$appdata/Tarnlow/logs/tarnlow.log
click_start "$window" || die "no green Start Monitoring button in the installed window"
check "Start Monitoring clicked, its line in %APPDATA%\Tarnlow\logs\tarnlow.log" \
  "wait_for_log 20 'Starting monitoring service' '$installed_log'"
closing=$SECONDS
close_window "$window"
wait_app 10
check "Alt+F4 ended it within 10 s (after $((SECONDS - closing)) s) with status 0 (was $status)" \
  "[[ $status == 0 ]]"
# Not to be left running while it is uninstalled.
stop_pid "$app_pid"
app_pid=""
check "its settings in %APPDATA%\Tarnlow" "[[ -f '$appdata/Tarnlow/settings.json' ]]"
check "nothing new beside the installed program" \
  "diff <(find '$installed' | sed 's|^$installed||' | LC_ALL=C sort) '$work/installed-files.txt' >/dev/null"

say "Uninstall.exe /S"
timeout 120 "$wine" start /wait 'C:\Program Files\Tarnlow\Uninstall.exe' /S ||
  die "the uninstaller failed"
# The uninstaller deletes itself from a copy that it starts and does not
# wait for: its folder goes once that copy is done.
for _ in $(seq 1 40); do
  [[ -e "$installed" ]] || break
  sleep 0.5
done
check "the program's folder gone" "[[ ! -e '$installed' ]]"
check "the Start-menu entry gone" "[[ ! -e '$menu_entry' ]]"
check "Wine's server for the prefix ended by itself within 10 s" "server_ended 10"

cd "$root_dir"
say "card $((card_done - started)) s, installed window $((SECONDS - card_done)) s, all $((SECONDS - started)) s"
if ((failed)); then
  say "FAILED"
  exit 1
fi
say "all passed"

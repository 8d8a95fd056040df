#!/usr/bin/env bash
# Builds the Debian package and checks it as a user meets it: lintian, the
# desktop entry and the AppStream file validated, installed with apt (its
# dependencies resolved), tarnlow-console started and stopped with SIGINT
# and tarnlow's window started under a virtual display, both as a user who
# is not root and from a folder of that user's (the program finds its data
# in /usr/share/tarnlow, its settings and log under the user's home), then
# removed: every file the package installed is gone.
#
# Needs root (it installs the package and adds the user "tarnlow-check").
# Leaves the screenshot and the logs in build/package/check/.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "test-package: run as root (it installs the package)" >&2; exit 1; }

fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

deb=$(./scripts/package.sh | tail -1)
echo "==> package: $(basename "$deb")"
check=build/package/check
rm -rf "$check" && mkdir -p "$check"

echo "==> package: lintian"
# Errors fail the check; warnings and notes are listed.
lintian --tag-display-limit 0 "$deb" > "$check/lintian.txt" 2>&1 || true
cat "$check/lintian.txt"
if grep -q '^E:' "$check/lintian.txt"; then fail "lintian reports errors"; fi

echo "==> package: contents and dependencies"
dpkg-deb -f "$deb" Package Version Depends Recommends
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$check/contents.txt"
for expected in /usr/bin/tarnlow /usr/bin/tarnlow-console /usr/lib/tarnlow/tarnlow_pdf.so /usr/lib/tarnlow/tarnlow_fetch.so \
    /usr/share/tarnlow/assets/logo.png /usr/share/tarnlow/assets/basemap/land-50m.json \
    /usr/share/applications/tarnlow.desktop /usr/share/icons/hicolor/256x256/apps/tarnlow.png \
    /usr/share/metainfo/io.github.tarnlow.Tarnlow.metainfo.xml /usr/share/doc/tarnlow/copyright; do
  grep -qx "$expected" "$check/contents.txt" || fail "the package lacks $expected"
done

echo "==> package: install with apt"
dpkg -r tarnlow >/dev/null 2>&1 || true
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" > "$check/apt.txt" 2>&1 ||
  { cat "$check/apt.txt"; fail "apt could not install the package"; }
desktop-file-validate /usr/share/applications/tarnlow.desktop
appstreamcli validate --no-net /usr/share/metainfo/io.github.tarnlow.Tarnlow.metainfo.xml

user=tarnlow-check
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
rm -rf "$home/.config/tarnlow" "$home/.local/state/tarnlow" "$home/work"
runuser -u "$user" -- mkdir -p "$home/work"
as_user() { (cd "$home/work" && runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin "$@"); }

echo "==> package: tarnlow-console as $user, stopped with SIGINT"
as_user setsid /usr/bin/tarnlow-console > "$check/console.txt" 2>&1 &
console=$!
log="$home/.local/state/tarnlow/logs/tarnlow.log"
for _ in $(seq 100); do grep -qs "Monitoring for labels" "$log" && break; sleep 0.1; done
grep -qs "Monitoring for labels" "$log" || { cat "$check/console.txt"; fail "no start line in $log"; }
pkill -INT -u "$user" -x tarnlow-console
status=0
wait "$console" || status=$?
[[ $status -eq 0 ]] || { cat "$check/console.txt"; fail "tarnlow-console ended with $status after SIGINT"; }
[[ -f "$home/.config/tarnlow/settings.json" ]] || fail "no settings file in $home/.config/tarnlow"
[[ $(stat -c %U "$home/.config/tarnlow/settings.json") == "$user" ]] || fail "the settings file is not the user's"
[[ ! -e "$home/work/logs" ]] || fail "the installed program wrote its log into the working folder"
grep -q "\"report_directory\": \"$home/Pictures/Tarnlow_Backup/Reports\"" \
  "$home/.config/tarnlow/settings.json" || fail "the default report folder is not under the home folder"
cp "$log" "$check/console.log"

echo "==> package: tarnlow's window as $user under a virtual display"
exec 3> "$check/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac > /dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [[ -s "$check/display" ]] && break; sleep 0.1; done
display=":$(head -1 "$check/display")"
as_user env DISPLAY="$display" /usr/bin/tarnlow > "$check/window.txt" 2>&1 &
window_pid=$!
window=""
for _ in $(seq 100); do
  window=$(DISPLAY="$display" xdotool search --name '^Tarnlow v' 2>/dev/null | head -1 || true)
  [[ -n "$window" ]] && break
  sleep 0.2
done
[[ -n "$window" ]] || { cat "$check/window.txt"; kill "$xvfb"; fail "no Tarnlow window"; }
sleep 2
# The icon comes from /usr/share/tarnlow/assets/logo.png: an icon on the
# window means the program found its data where the package put it.
# (The first icon's width and height; xprop draws icons otherwise.)
DISPLAY="$display" xprop -id "$window" -notype -f _NET_WM_ICON 32c '=$0,$1\n' _NET_WM_ICON \
  > "$check/icon.txt" 2>&1 || true
DISPLAY="$display" import -window root "$check/window.png"
pkill -TERM -u "$user" -x tarnlow || true
wait "$window_pid" || true
kill "$xvfb" 2>/dev/null || true
grep -qx "_NET_WM_ICON=256,256" "$check/icon.txt" ||
  { cat "$check/icon.txt" "$check/window.txt"; fail "the window has no icon from the installed assets"; }
if grep -q "Failed to" "$check/window.txt"; then cat "$check/window.txt"; fail "the window logged a failure"; fi

echo "==> package: remove"
dpkg -r tarnlow > /dev/null
left=0
while read -r path; do
  [[ -z "$path" || "$path" == */ ]] && continue
  if [[ -e "$path" ]]; then echo "left behind: $path"; left=1; fi
done < "$check/contents.txt"
[[ $left -eq 0 ]] || fail "files stayed after dpkg -r"
[[ ! -d /usr/share/tarnlow && ! -d /usr/lib/tarnlow ]] || fail "Tarnlow's folders stayed after dpkg -r"
echo "==> package: all checks passed"

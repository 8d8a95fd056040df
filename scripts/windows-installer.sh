#!/usr/bin/env bash
# Makes the Windows installer from a deploy folder (the program's folder as
# it is to be installed) with assets/windows/tarnlow.nsi:
#
#   scripts/windows-installer.sh DEPLOY_DIR VERSION OUT_DIR
#
# Writes OUT_DIR/Tarnlow-VERSION-setup.exe and prints its path on the last
# line. The lists of what is installed and what the uninstaller removes are
# both made here from the one walk of DEPLOY_DIR.
set -euo pipefail

say() { echo "windows-installer: $*" >&2; }
die() {
  echo "windows-installer: error: $*" >&2
  exit 1
}

(($# == 3)) || die "usage: windows-installer.sh DEPLOY_DIR VERSION OUT_DIR"
deploy=$(readlink -f -- "$1")
version=$2
out_dir=$3
source_dir=$(readlink -f -- "$(dirname -- "${BASH_SOURCE[0]}")/..")
[[ -d "$deploy" ]] || die "no deploy folder $1"
[[ -f "$deploy/tarnlow-console.exe" ]] || die "$deploy holds no tarnlow-console.exe"
# Three numbers: the version resource takes them with a fourth, 0.
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "the version must be like 1.3.2, not '$version'"
command -v makensis >/dev/null || die "makensis is not installed (scripts/windows-deps.sh installs nsis)"
# The paths go into NSIS text: none of its quotes or variables in them.
for path in "$deploy" "$source_dir"; do
  [[ "$path" =~ ^/[A-Za-z0-9._/+-]*$ ]] ||
    die "'$path' must be letters, digits and . _ / + - only (it is written into the NSIS script)"
done

mkdir -p -- "$out_dir"
out_dir=$(readlink -f -- "$out_dir")
files=$(mktemp -d)
trap 'rm -rf -- "$files"' EXIT

# Each name as NSIS text: letters, digits and a few marks only, so that a
# file name can never be read as a quote, a variable or a command.
safe_name() {
  [[ "$1" =~ ^[A-Za-z0-9._+\ -]+$ ]] || die "the deploy folder holds a name NSIS cannot take safely: '$1'"
}

install=$files/install.nsh
uninstall=$files/uninstall.nsh
: >"$install"
: >"$uninstall"
# Folders: parents first when installing, children first when removing.
mapfile -d '' dirs < <(cd "$deploy" && find . -mindepth 1 -type d -print0 | LC_ALL=C sort -z)
mapfile -d '' regular < <(cd "$deploy" && find . -type f -print0 | LC_ALL=C sort -z)
mapfile -d '' others < <(cd "$deploy" && find . -mindepth 1 ! -type f ! -type d -print0)
((${#others[@]} == 0)) || die "the deploy folder holds something that is neither file nor folder: ${others[0]}"
((${#regular[@]} > 0)) || die "the deploy folder is empty"

windows_path() { local p=${1#./}; echo "${p//\//\\}"; }
current=""
for file in "${regular[@]}"; do
  rel=${file#./}
  IFS=/ read -ra parts <<<"$rel"
  for part in "${parts[@]}"; do safe_name "$part"; done
  case "$rel" in
    tarnlow-installed | Uninstall.exe) die "the deploy folder holds the installer's own $rel" ;;
  esac
  dir=$(dirname -- "$rel")
  if [[ "$dir" != "$current" ]]; then
    if [[ "$dir" == . ]]; then
      echo "SetOutPath \"\$INSTDIR\"" >>"$install"
    else
      echo "SetOutPath \"\$INSTDIR\\$(windows_path "$dir")\"" >>"$install"
    fi
    current=$dir
  fi
  echo "File \"$deploy/$rel\"" >>"$install"
  echo "Delete \"\$INSTDIR\\$(windows_path "$rel")\"" >>"$uninstall"
done
# Outside the program's folder, so that the folder itself can go.
echo "SetOutPath \"\$TEMP\"" >>"$install"
for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
  echo "RMDir \"\$INSTDIR\\$(windows_path "${dirs[$i]}")\"" >>"$uninstall"
done

size_kb=$(du -sk -- "$deploy" | cut -f1)
installer=$out_dir/Tarnlow-$version-setup.exe
say "making $installer (${#regular[@]} files, $size_kb KiB)"
makensis -V2 -NOCD \
  "-DVERSION=$version" "-DDEPLOY=$deploy" "-DFILES=$files" "-DSOURCE=$source_dir" \
  "-DSIZE_KB=$size_kb" "-DOUTFILE=$installer" "$source_dir/assets/windows/tarnlow.nsi" >&2
echo "$installer"

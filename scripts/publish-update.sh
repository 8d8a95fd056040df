#!/usr/bin/env bash
# Lays out a release for the update server: any static HTTPS host that
# serves the output folder as its root is an update server.
#
#   publish-update.sh --version 1.4.0 --key release-key.pem --origin https://updates.example.org \
#       [--windows Tarnlow_Setup.exe] [--mac Tarnlow_macOS.zip] [--linux tarnlow_1.4.0_amd64.deb] \
#       --out site/
#
# Writes into the output folder:
#   version.json                         the manifest the program reads
#   releases/{version}/{file}            each package given
#   releases/{version}/{file}.sig        its signature: Ed25519 over the
#                                        file's SHA-256 digest (64 bytes)
#   tarnlow/index.html                   the download page, linking them
# The manifest names the packages by their full addresses under --origin.
# The private key never leaves this machine; the program holds the public
# key (print it with --print-public-key and build with
# -DTARNLOW_UPDATE_PUBLIC_KEY=<those 64 hex digits>).
set -euo pipefail

usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

version="" key="" origin="" out="" windows="" mac="" linux="" print_key=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --version) version="${2:?}"; shift 2 ;;
    --key) key="${2:?}"; shift 2 ;;
    --origin) origin="${2:?}"; shift 2 ;;
    --out) out="${2:?}"; shift 2 ;;
    --windows) windows="${2:?}"; shift 2 ;;
    --mac) mac="${2:?}"; shift 2 ;;
    --linux) linux="${2:?}"; shift 2 ;;
    --print-public-key) print_key=1; shift ;;
    *) usage ;;
  esac
done
[[ -n "$key" && -r "$key" ]] || { echo "publish-update: --key names no readable key" >&2; exit 2; }

public_key_hex() {
  # The raw 32-byte key ends the DER form of an Ed25519 public key.
  openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n'
}
if [[ $print_key -eq 1 ]]; then
  public_key_hex
  echo
  exit 0
fi

[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "publish-update: --version must be like 1.4.0" >&2; exit 2; }
[[ "$origin" =~ ^https://[^/[:space:]]+$ ]] || { echo "publish-update: --origin must be https://host" >&2; exit 2; }
[[ -n "$out" ]] || usage
[[ -n "$windows$mac$linux" ]] || { echo "publish-update: give at least one package" >&2; exit 2; }

release="$out/releases/$version"
mkdir -p "$release" "$out/tarnlow"

# Copies a package into the release and signs it; prints its address.
publish() {
  local file="$1" name
  name="$(basename -- "$file")"
  [[ "$name" =~ ^[A-Za-z0-9._-]+$ ]] || { echo "publish-update: unsafe file name: $name" >&2; exit 2; }
  cp -- "$file" "$release/$name"
  openssl dgst -sha256 -binary -out "$release/$name.sha256" "$release/$name"
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$release/$name.sha256" -out "$release/$name.sig"
  rm -f -- "$release/$name.sha256"
  printf '%s/releases/%s/%s' "$origin" "$version" "$name"
}

manifest=("\"version\": \"$version\"" "\"download_url\": \"$origin/tarnlow\"")
links=""
if [[ -n "$windows" ]]; then
  url="$(publish "$windows")"
  manifest+=("\"installer_url\": \"$url\"")
  links+="<li><a href=\"$url\">Windows installer</a></li>"
fi
if [[ -n "$mac" ]]; then
  url="$(publish "$mac")"
  manifest+=("\"mac_installer_url\": \"$url\"")
  links+="<li><a href=\"$url\">macOS (ZIP)</a></li>"
fi
if [[ -n "$linux" ]]; then
  url="$(publish "$linux")"
  links+="<li><a href=\"$url\">Debian package</a></li>"
fi

cat > "$out/tarnlow/index.html" <<EOF
<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tarnlow $version</title></head>
<body><h1>Tarnlow $version</h1><ul>$links</ul>
<p>Each file has its signature beside it (".sig"): Ed25519 over the file's SHA-256 digest.</p>
</body></html>
EOF

# The manifest last, so that the server never announces a release whose
# files are not there yet.
json="{" separator=""
for member in "${manifest[@]}"; do
  json+="$separator$member"
  separator=", "
done
printf '%s}\n' "$json" > "$out/version.json.new"
mv -- "$out/version.json.new" "$out/version.json"
echo "publish-update: $out/version.json -> $version"

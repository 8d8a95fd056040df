#!/usr/bin/env bash
# Fetches the Atlas's offline basemap: Natural Earth's 1:50m land and
# countries (public domain) as TopoJSON, from the npm package world-atlas
# 2.0.2, into assets/basemap/. The files are kept in the repository; run
# this only to fetch them again. Checks the package's published integrity.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
npm pack --silent world-atlas@2.0.2 >/dev/null
expected="$(npm view world-atlas@2.0.2 dist.integrity)"
actual="sha512-$(openssl dgst -sha512 -binary world-atlas-2.0.2.tgz | base64 -w0)"
if [[ "$expected" != "$actual" ]]; then
  echo "fetch-basemap: world-atlas-2.0.2.tgz does not match its published integrity" >&2
  exit 1
fi
tar xzf world-atlas-2.0.2.tgz
cp package/land-50m.json package/countries-50m.json "$here/assets/basemap/"
cp package/LICENSE "$here/assets/basemap/LICENSE.world-atlas"
echo "fetch-basemap: assets/basemap/ updated"

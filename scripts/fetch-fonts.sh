#!/usr/bin/env bash
# Fetches the window's font, Nunito (regular and bold; SIL Open Font
# License 1.1), from the npm package @expo-google-fonts/nunito 0.4.2, into
# assets/fonts/ with its licence. The files are kept in the repository; run
# this only to fetch them again. The package must match the integrity
# pinned here (the one the registry published for this version).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
package="@expo-google-fonts/nunito@0.4.2"
integrity="sha512-1KCWphw/I2ugqfs9iRHUCkPTnomNgGPtF4AvqVquoEKxr0EL+mcLNLgeixsslbaSFevRR6/KJAE3sc8g0VaY0Q=="
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
tarball="$(npm pack --silent "$package")"
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [[ "$actual" != "$integrity" ]]; then
  echo "fetch-fonts: $tarball does not match its pinned integrity" >&2
  exit 1
fi
tar xzf "$tarball"
mkdir -p "$here/assets/fonts"
cp package/400Regular/Nunito_400Regular.ttf "$here/assets/fonts/Nunito-Regular.ttf"
cp package/700Bold/Nunito_700Bold.ttf "$here/assets/fonts/Nunito-Bold.ttf"
cp package/LICENSE_FONT "$here/assets/fonts/OFL.txt"
echo "fetch-fonts: assets/fonts/ updated"

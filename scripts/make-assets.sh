#!/usr/bin/env bash
# Makes the logo files in assets/ from assets/source/logo.svg:
#   logo.png        the coloured logo (window icon elsewhere than Windows)
#   logo_dark.png   dark artwork, for the light palette's header
#   logo_light.png  light artwork, for the dark palette's header
#   logo.ico        the Windows icon (16 to 256 px)
#   logo.icns       the macOS application icon
# Needs librsvg2-bin (rsvg-convert), imagemagick (convert) and icnsutils
# (png2icns). The files it makes are committed; run it after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../assets"
for tool in rsvg-convert:librsvg2-bin convert:imagemagick png2icns:icnsutils; do
  command -v "${tool%%:*}" >/dev/null || { echo "make-assets: install ${tool#*:}" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# variant NAME CARD INK ACCENT: the SVG with its colours, as NAME.svg
variant() {
  sed -e "s/COLOUR_CARD/$2/g" -e "s/COLOUR_INK/$3/g" -e "s/COLOUR_ACCENT/$4/g" \
    source/logo.svg >"$work/$1.svg"
}
variant colour '#2d3e50' '#ffffff' '#007acc'
variant dark '#2d2d2d' '#f0f0f0' '#4d4d4d'
variant light '#f0f0f0' '#2d2d2d' '#9ecfff'

render() { rsvg-convert -w "$2" -h "$2" "$work/$1.svg" -o "$3"; }
render colour 256 logo.png
render dark 256 logo_dark.png
render light 256 logo_light.png

icons=()
for size in 16 24 32 48 64 128 256; do
  render colour "$size" "$work/ico-$size.png"
  icons+=("$work/ico-$size.png")
done
convert "${icons[@]}" logo.ico
for size in 16 32 128 256 512; do render colour "$size" "$work/icns-$size.png"; done
png2icns logo.icns "$work"/icns-{16,32,128,256,512}.png >/dev/null
echo "make-assets: $(ls logo.png logo_dark.png logo_light.png logo.ico logo.icns | tr '\n' ' ')"

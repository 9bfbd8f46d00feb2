#!/usr/bin/env bash
# Draws the window icon installer/tintora.ico (16 to 256 px): a woven swatch with a "T".
# Needs ImageMagick; run again after changing the design.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 256 px master: gradient swatch, light warp threads and dark weft threads, rounded corners.
convert -size 256x256 -define gradient:angle=135 gradient:'#3b5bdb'-'#e04050' "$work/base.png"
convert -size 256x256 xc:none \
  -fill 'rgba(255,255,255,0.20)' \
  -draw 'rectangle 8,0 23,255' -draw 'rectangle 40,0 55,255' -draw 'rectangle 72,0 87,255' \
  -draw 'rectangle 104,0 119,255' -draw 'rectangle 136,0 151,255' -draw 'rectangle 168,0 183,255' \
  -draw 'rectangle 200,0 215,255' -draw 'rectangle 232,0 247,255' \
  -fill 'rgba(10,14,26,0.22)' \
  -draw 'rectangle 0,24 255,39' -draw 'rectangle 0,88 255,103' -draw 'rectangle 0,152 255,167' \
  -draw 'rectangle 0,216 255,231' \
  "$work/threads.png"
convert -size 256x256 xc:black -fill white -draw 'roundrectangle 0,0 255,255 48,48' "$work/mask.png"
convert "$work/base.png" "$work/threads.png" -composite \
  -fill 'rgba(10,14,26,0.30)' -draw 'polygon 60,58 204,58 204,96 151,96 151,212 113,212 113,96 60,96' \
  -fill white -draw 'polygon 54,50 198,50 198,88 145,88 145,204 107,204 107,88 54,88' \
  "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/icon256.png"
convert "$work/icon256.png" -define icon:auto-resize=256,128,64,48,32,16 "$here/tintora.ico"
echo "wrote $here/tintora.ico"

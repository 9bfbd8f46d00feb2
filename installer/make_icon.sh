#!/usr/bin/env bash
# Makes the window icon installer/tintora.ico (16 to 256 px) from the Tintora mark in
# static/images, so the window, the reports and the splash page carry the same logo.
# Needs ImageMagick; run again when the logo changes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
logo="$here/../static/images/logo_square_no_name_1024x1024.png"
side="$(convert "$logo" -trim -format '%[fx:max(w,h)]' info:)"
convert "$logo" -trim +repage -background none -gravity center -extent "${side}x${side}" \
  -resize 256x256 -define icon:auto-resize=256,128,64,48,32,16 "$here/tintora.ico"
echo "wrote $here/tintora.ico"

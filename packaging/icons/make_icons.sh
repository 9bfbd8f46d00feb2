#!/usr/bin/env bash
# Renders the menu icons (48, 128 and 256 px) from tintora.svg, a drawing of the Tintora mark in
# static/images. Needs rsvg-convert (librsvg2-bin); run again when the drawing changes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for size in 48 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/tintora.svg" -o "$here/tintora-$size.png"
  echo "wrote $here/tintora-$size.png"
done

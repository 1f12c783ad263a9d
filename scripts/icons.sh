#!/usr/bin/env bash
# Remakes the icon's PNG sizes from app/qt/namecopy.svg (needs rsvg-convert, Debian's
# librsvg2-bin). The PNGs are kept in the repository so that the build needs no SVG
# tools and the program no SVG plugin.
set -euo pipefail
cd "$(dirname "$0")/../app/qt"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" namecopy.svg -o "icons/namecopy-$size.png"
done

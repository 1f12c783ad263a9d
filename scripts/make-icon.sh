#!/usr/bin/env bash
# Makes the Windows program's icon, app/win32/namecopy.ico, from the program's SVG
# drawing, in the sizes Windows asks for (16 to 256 pixels). The icon is committed,
# so that a build needs neither tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh librsvg2-bin imagemagick

work=$(mktemp -d /tmp/namecopy-icon.XXXXXX)
trap 'rm -rf "$work"' EXIT
sizes=(16 20 24 32 40 48 64 256)
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" app/qt/namecopy.svg -o "$work/$size.png"
done
# ImageMagick's own convert, whatever else is first on PATH.
/usr/bin/convert $(printf "$work/%s.png " "${sizes[@]}") app/win32/namecopy.ico
echo "app/win32/namecopy.ico: ${sizes[*]}"

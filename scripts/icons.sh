#!/usr/bin/env bash
# Remakes the program's icons from its drawing, app/qt/namecopy.svg: the PNG sizes of
# the Linux window (app/qt/icons) and the Windows program's app/win32/namecopy.ico, in
# the sizes Windows asks for. Both are committed, so that a build needs no SVG tools and
# the program no SVG plugin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh librsvg2-bin imagemagick

png_sizes=(16 24 32 48 64 128 256)
ico_sizes=(16 20 24 32 40 48 64 256)
work=$(mktemp -d /tmp/namecopy-icon.XXXXXX)
trap 'rm -rf "$work"' EXIT
for size in $(printf '%s\n' "${png_sizes[@]}" "${ico_sizes[@]}" | sort -nu); do
  rsvg-convert -w "$size" -h "$size" app/qt/namecopy.svg -o "$work/$size.png"
done
for size in "${png_sizes[@]}"; do cp "$work/$size.png" "app/qt/icons/namecopy-$size.png"; done
# ImageMagick's own convert, whatever else is first on PATH.
/usr/bin/convert $(printf "$work/%s.png " "${ico_sizes[@]}") app/win32/namecopy.ico
echo "app/qt/icons: ${png_sizes[*]}; app/win32/namecopy.ico: ${ico_sizes[*]}"

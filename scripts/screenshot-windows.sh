#!/usr/bin/env bash
# Makes the README's screenshot of the Windows program, docs/window-windows.png:
# namecopy.exe under Wine on a virtual X display, after a batch of three files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${SCREENSHOT_PACKAGES[@]}"
cmake --preset mingw
cmake --build --preset mingw --target namecopy window_probe

program=$root/build/mingw/app/win32/namecopy.exe
probe_exe=$root/build/mingw/tests/win32/window_probe.exe
wine_loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
source tests/win32/wine_desktop.sh
source tests/win32/window_driver.sh
desktop_start "$wine_loader"

# The files on the prefix's drive C, so that the folders read as a user's would.
drive_c=$WINEPREFIX/drive_c
mkdir "$drive_c/фото" "$drive_c/готовые"
names=('0457!3Smith_10x15$mat+2.tiff' '0458!3Jones_9x13.png' '0459!3Brown_13x18&co.jpg')
for name in "${names[@]}"; do echo photo >"$drive_c/фото/$name"; done

(cd "$drive_c" && exec "$wine_loader" "$program") >/dev/null 2>&1 &
wait_until 60 "the main window" probe form
type_into 103 K5
type_into 104 'c:\готовые\'
click_control 101
choose_in_dialog 'c:\фото\' "$(printf '"%s" ' "${names[@]}")"
copied() { [ "$(find "$drive_c/готовые" -type f | wc -l)" -eq ${#names[@]} ]; }
wait_until 30 "the copies" copied
wait_until 30 "the dialog to close" boxes_are 0
# The window's own rectangle, frame included, cut from the whole screen.
read -r left top width height < <(probe form | awk '$1 == "window" { print $3, $4, $5, $6 }')
import -window root -crop "${width}x${height}+${left}+${top}" +repage docs/window-windows.png
echo "docs/window-windows.png: ${width}x${height}, $(find "$drive_c/готовые" -type f | wc -l) files copied"

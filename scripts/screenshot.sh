#!/usr/bin/env bash
# Makes the README's screenshot, docs/window.png: the window after a batch of three
# files, on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${NAMECOPY_ON_XVFB:-}" ]; then
  source scripts/packages.sh
  bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${SCREENSHOT_PACKAGES[@]}"
  cmake --preset release -DNAMECOPY_BUILD_TESTS=OFF -DNAMECOPY_BUILD_BENCH=OFF
  cmake --build --preset release
  NAMECOPY_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0"
fi

# A short folder text reads whole in its field.
out=/tmp/prints
if [ -e "$out" ]; then echo "$out is in the way" >&2; exit 1; fi
work=$(mktemp -d)
trap 'kill "${app:-}" 2>/dev/null || true; rm -rf "$work" "$out"' EXIT
mkdir "$work/in" "$out"
names=('0457!3Smith_10x15$mat+2.tiff' '0458!3Jones_9x13.png' '0459!3Brown_13x18&co.jpg')
for name in "${names[@]}"; do echo photo >"$work/in/$name"; done

program=$PWD/build/release/app/qt/namecopy
(cd "$work" && exec "$program") &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Form1$' | head -1)

# Left edges and middles of the fields, from the window's own place (192, 107).
field() { xdotool mousemove --sync $((192 + $1)) $((107 + $2)) click --repeat 3 1; xdotool type --delay 20 "$3"; }
field 190 18 'K5'
field 190 50 "$out/"
xdotool mousemove --sync $((192 + 53)) $((107 + 21)) click 1

# The open dialog has the focus in its name field: the folder first, then the names.
sleep 1
xdotool type --delay 10 "$work/in/"
xdotool key Return
sleep 0.5
xdotool type --delay 10 "$(printf '"%s" ' "${names[@]}")"
xdotool key Return

for _ in $(seq 50); do
  [ "$(ls "$out" | wc -l)" -eq ${#names[@]} ] && break
  sleep 0.1
done
sleep 0.5
import -window "$window" docs/window.png
echo "docs/window.png: $(ls "$out" | wc -l) files copied"

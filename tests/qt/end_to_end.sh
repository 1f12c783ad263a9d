#!/usr/bin/env bash
# The Linux program end to end, as a user drives it: on a virtual X display with a
# window manager (openbox), with the real open dialog and real files, clicks and keys
# from xdotool, and what the window manager shows read with xprop and xwininfo.
# Usage: end_to_end.sh NAMECOPY SLOW_COPIES_LIBRARY
set -euo pipefail
program=$(realpath "$1") slow_copies=$(realpath "$2")
for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash scripts/deps.sh installs it" >&2; exit 1; }
done
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
[ -e "$qt_plugins/platformthemes/libqgtk3.so" ] ||
  { echo "Qt's GTK platform theme is missing: bash scripts/deps.sh installs it" >&2; exit 1; }
work=$(mktemp -d)
display_pid='' wm_pid='' app_pid=''
stop() {
  for pid in $app_pid $wm_pid $display_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $app_pid $wm_pid $display_pid; do wait "$pid" 2>/dev/null || true; done
  app_pid='' wm_pid='' display_pid=''
}
trap 'stop; rm -rf "$work"' EXIT

current_step="the start"
report() {
  echo "FAILED in the step \"$current_step\": $*" >&2
  echo "the windows shown:" >&2
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
    echo "  $id $(xdotool getwindowname "$id" 2>/dev/null)" >&2
  done
  echo "the active window: $(xdotool getactivewindow getwindowname 2>/dev/null || echo none)" >&2
  echo "the program's output:" >&2; cat "$work/program.log" >&2 2>/dev/null || true
}
fail() { trap - ERR; report "$*"; exit 1; }
set -E
trap 'status=$?; trap - ERR; report "line $LINENO: \"$BASH_COMMAND\" ended with status $status"; exit "$status"' ERR
step() { current_step=$*; echo "-- [${SECONDS}s] $*"; }
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A fresh display of WIDTHxHEIGHT with the window manager on it.
display_start() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  display_pid=$!
  wait_for 10 test -s "$work/display" || fail "Xvfb gave no display"
  export DISPLAY=:$(head -1 "$work/display")
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  wait_for 10 wm_ready || fail "openbox did not start"
}
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Starts the program in a home of its own, whose folder is the target.
home=$work/home
app_start() {
  mkdir -p "$home"
  (cd "$work" && HOME=$home XDG_CONFIG_HOME=$home/.config LD_PRELOAD=$slow_copies \
     QT_SCALE_FACTOR=${QT_SCALE_FACTOR:-1} QT_QPA_PLATFORMTHEME=${QT_QPA_PLATFORMTHEME:-} \
     NAMECOPY_SLOW_COPY_MS=${slow_ms:-0} exec "$program") >"$work/program.log" 2>&1 &
  app_pid=$!
  form=$(wait_for 20 xdotool search --onlyvisible --name '^Form1$' | head -1)
  [ -n "$form" ] || fail "the window did not show"
  # The window manager frames it, and the program fits it, once it is shown.
  sleep 1
}

# The window's outer place and size, frame included: "LEFT TOP WIDTH HEIGHT".
outer_of() {
  local info extents left right top bottom x y width height
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$info")
  width=$(awk '/^ *Width:/ { print $NF }' <<<"$info")
  height=$(awk '/^ *Height:/ { print $NF }' <<<"$info")
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r left right top bottom <<<"$extents"
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
}

active_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }
# The window manager has taken what xdotool did, and the program has answered it.
settled() { sleep 1; }
progress_shown() { xdotool search --onlyvisible --name '^namecopy$' >/dev/null 2>&1; }
progress_gone() { ! progress_shown; }

# The window at its designed place and size wherever they fit the screen; where they
# do not, moved and then shrunk only as far as it takes to lie wholly on it.
for case in "1280x800 192 107 870 640" "1024x768 154 107 870 640" "800x600 0 0 800 600"; do
  read -r screen left top width height <<<"$case"
  step "the window on a screen of $screen"
  display_start "$screen"
  app_start
  seen=$(outer_of "$form")
  [ "$seen" = "$left $top $width $height" ] || fail "the window is at $seen, not at $left $top $width $height"
  stop
done

# Chooses the big file in the open dialog and waits for the batch's progress.
big="$work/in/a!xBig_1.tif"
batch_start() {
  # Button1 has the focus: Enter opens the dialog, whose name field takes the path.
  xdotool key --window "$form" Return
  wait_for 20 eval '! active_is Form1' || fail "the open dialog did not show"
  sleep 0.5
  xdotool type --delay 5 "$big"
  # The first Return may only close the name field's completion.
  for _ in 1 2 3; do
    sleep 0.5
    xdotool key Return
    wait_for 8 progress_shown && break
  done
  progress_shown || fail "the progress did not show"
  wait_for 5 active_is namecopy || fail "the progress did not take the keyboard when it showed"
}
# What a key on the progress does: the batch stops, its unfinished copy is dropped,
# the program goes on and the window has the keyboard again.
stops_with() {
  xdotool key "$1"
  wait_for 20 progress_gone || fail "$1 did not stop the batch"
  [ ! -e "$home/Big_1.jpg" ] || fail "the stopped copy is there"
  [ -z "$(find "$home" -maxdepth 1 -name '.namecopy-*')" ] || fail "the stopped copy left a temporary"
  kill -0 "$app_pid" || fail "the program ended"
  wait_for 5 active_is Form1 || fail "the window did not get the keyboard back after the batch"
}
shot() { if [ -n "${NAMECOPY_SCREENSHOTS:-}" ]; then import -window root "$NAMECOPY_SCREENSHOTS/$1.png"; fi; }

# At twice the scale the designed size is larger than a 1920 x 1080 screen is high: the
# window fills its height, to the rounding of its frame to half pixels, and keeps its
# width.
step "the window at scale 2 on a screen of 1920x1080"
display_start 1920x1080
QT_SCALE_FACTOR=2 app_start
read -r left top width height <<<"$(outer_of "$form")"
[ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ $((left + width)) -le 1920 ] &&
  [ $((top + height)) -le 1080 ] && [ "$height" -ge 1078 ] && [ "$width" -ge 1736 ] ||
  fail "the window is at $left $top $width $height"
stop

step "a batch whose progress shows"
display_start 1280x800
mkdir -p "$work/in"
head -c $((160 << 20)) /dev/zero | tr '\0' 'x' >"$big"
# With the desktop's GTK platform theme, as GNOME brings it: the open dialog is Qt's
# own all the same, the one whose name field takes a path.
slow_ms=800 QT_QPA_PLATFORMTHEME=gtk3 app_start
batch_start
shot progress

step "a click on the window during the batch"
client_x=$(xwininfo -id "$form" | awk '/Absolute upper-left X/ { print $NF }')
client_y=$(xwininfo -id "$form" | awk '/Absolute upper-left Y/ { print $NF }')
# On Открыть, then into the log.
xdotool mousemove --sync $((client_x + 50)) $((client_y + 20)) click 1
settled
shot clicked
wait_for 5 active_is namecopy || fail "after a click on the window the keyboard stayed with it"
xdotool mousemove --sync $((client_x + 100)) $((client_y + 100)) click 1
settled
wait_for 5 active_is namecopy || fail "after a click into the log the keyboard stayed with the window"

step "the window activated by the window manager during the batch"
xdotool windowactivate "$form" 2>/dev/null || true
settled
wait_for 5 active_is namecopy || fail "after the window manager activated the window the keyboard stayed with it"

step "Escape stops the batch"
stops_with Escape

step "after a click on the window, Enter stops the next batch"
batch_start
xdotool mousemove --sync $((client_x + 50)) $((client_y + 20)) click 1
settled
stops_with Return
echo "the window on four screens, Qt's own open dialog under the GTK theme, the keyboard with the progress during a batch, Escape and Enter: all as expected"

# Drives the Windows program as a user does, and reads it back through
# window_probe.exe; sourced after wine_desktop.sh. Needs probe_exe.

# The probe, asked again while it answers nothing (a busy machine can starve a Wine
# process of its start); what it saw last is kept for a failure's report. A reader
# that has seen enough (grep -q) may go before the answer is written: that is no
# failure of the probe's, which pipefail would make of it.
probe() {
  local seen status attempt
  for attempt in 1 2 3 4 5 6; do
    status=0
    seen=$(win "$probe_exe" "$@" 2>>"$desktop_dir/probe-errors.log") || status=$?
    [ -n "$seen" ] && break
    echo "the probe answered nothing to '$*' (status $status, attempt $attempt)" >>"$desktop_dir/probe-errors.log"
  done
  printf '%s\n' "$seen" >"$desktop_dir/probe-last.txt"
  (trap - ERR; trap '' PIPE; printf '%s\n' "$seen") 2>/dev/null || true
  return "$status"
}

# Polled conditions.
box_count() { probe boxes | grep -c '^box ' || true; }
boxes_are() { [ "$(box_count)" -eq "$1" ]; }
dialog_name_is() { probe boxes | grep -qxF "item 1148 Edit $1"; }
dialog_in() { probe boxes | grep -qxF "item 1137 ComboBox $1"; }
clipboard_holds() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }

# Places on the screen, from the probe's view of the window.
client_origin() { probe form | awk '$1 == "client" { print $2, $3 }'; }
click_control() {
  local x="" y="" left="" top="" width="" height=""
  read -r x y < <(client_origin) || true
  read -r left top width height < <(probe form | awk -v id="$1" '$1 == "control" && $2 == id { print $4, $5, $6, $7 }') || true
  if [ -z "$x" ] || [ -z "$height" ]; then
    echo "no place on the screen for control $1; the probe saw:" >&2; cat "$desktop_dir/probe-last.txt" >&2
    return 1
  fi
  xdotool mousemove $((x + left + width / 2)) $((y + top + height / 2)) click 1
}
# Typed as a user types; text beyond the keyboard's layout (Cyrillic) is pasted, as
# xdotool types it unreliably, and so is a long text.
enter_text() {
  if [ "${#1}" -le 200 ] && LC_ALL=C grep -q '^[ -~]*$' <<<"$1"; then
    xdotool type --delay 12 "$1"
  else
    printf %s "$1" | xclip -selection clipboard -i >/dev/null 2>&1
    wait_until 30 "the clipboard" clipboard_holds "$1"
    xdotool key --clearmodifiers ctrl+v
  fi
}
# Whether a field's text is exactly this (the probe writes "\" as "\\").
field_holds() {
  probe form | awk -v id="$1" '$1 == "control" && $2 == id {
      line = $0; for (i = 0; i < 8; i++) sub(/^[^ ]* /, "", line); print line }' |
    grep -qxF -- "${2//\\/\\\\}"
}
type_into() {
  click_control "$1"
  xdotool key End shift+Home
  enter_text "$2"
  wait_until 30 "the field $1 to hold what was typed" field_holds "$1" "$2"
}
# In the open dialog: the folder (a Windows path ending in "\"), Enter, then the
# quoted names, which are taken in the folder the dialog shows.
choose_in_dialog() {
  local folder=$1 names=$2 shown
  shown=${folder%\\}
  shown=${shown##*\\}
  wait_until 60 "the open dialog" boxes_are 1
  enter_text "$folder"
  xdotool key Return
  wait_until 30 "the dialog to show the folder $shown" dialog_in "$shown"
  enter_text "$names"
  wait_until 30 "the names in the dialog" dialog_name_is "$names"
  xdotool key Return
}

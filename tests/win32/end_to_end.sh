#!/usr/bin/env bash
# The Windows program end to end, as a user drives it: under Wine, on a virtual X
# display, with the real open dialog and real files; what the window and its
# boxes show is read from outside by window_probe.exe.
# Usage: end_to_end.sh NAMECOPY_EXE WINDOW_PROBE_EXE   (NAMECOPY_WINE: the Wine loader)
set -euo pipefail
program=$(realpath "$1") probe_exe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_desktop.sh"
source "$here/window_driver.sh"
for tool in Xvfb xdotool xclip setxkbmap localedef; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash scripts/deps.sh installs it" >&2; exit 1; }
done
desktop_start "${NAMECOPY_WINE:?the Wine loader}"

work=$desktop_dir/work
mkdir -p "$work/in" "$work/out"
first='0457!3Smith_10x15$mat+2.tiff'
second='Снимок!2Петров_10x15.tif'
printf 'first photo' >"$work/in/$first"
printf 'второй снимок' >"$work/in/$second"
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
in_folder=$(windows_path "$work/in/")
out_folder=$(windows_path "$work/out/")

current_step="the start"
# Every way the test can end says why: the step, what the probe saw last, and the
# program's own output.
report() {
  echo "FAILED in the step \"$current_step\": $*" >&2
  if [ -s "$desktop_dir/probe-last.txt" ]; then
    echo "what the probe saw last:" >&2; cut -c1-400 "$desktop_dir/probe-last.txt" >&2
  fi
  [ -s "$desktop_dir/probe-errors.log" ] && { echo "the probe's errors:" >&2; tail -20 "$desktop_dir/probe-errors.log" >&2; }
  echo "the program's output:" >&2; cat "$desktop_dir/program.log" >&2 2>/dev/null || true
}
fail() { report "$*"; trap - ERR; exit 1; }
set -E
trap 'status=$?; report "line $LINENO: \"$BASH_COMMAND\" ended with status $status"; trap - ERR; exit "$status"' ERR
step() { current_step=$*; echo "-- [${SECONDS}s] $*"; }

focus_is() { probe form | grep -qxF "focus $1"; }
# The box is on its screen, and so is its OK button.
box_fits() {
  probe boxes | awk '$1 == "screen" { left = $2; top = $3; right = $2 + $4; bottom = $3 + $5 }
      $1 == "place" || ($1 == "itemplace" && $2 == 1) {
        if ($(NF - 3) < left || $(NF - 2) < top || $(NF - 3) + $(NF - 1) > right || $(NF - 2) + $NF > bottom) bad = 1
        seen++ }
      END { exit bad || seen < 2 }'
}
form_shown() { probe form >"$work/form.txt"; }
files_in_out() { [ "$(find "$work/out" -type f | wc -l)" -eq "$1" ]; }
# Exactly one box, with this caption and this text.
box_shows() {
  local seen
  seen=$(probe boxes)
  [ "$(grep -c '^box ' <<<"$seen")" -eq 1 ] && grep -qxF "box $1" <<<"$seen" &&
    grep -qxF "item 65535 Static $2" <<<"$seen"
}
log_is() { probe form | grep -qxF "control 102 Edit 8 72 265 89 1 $1"; }
# The keyboard is with the progress window's Cancel.
keys_reach_cancel() { probe form | grep -qxF "active TProgressForm" && probe form | grep -qxF "focus 2"; }
# What each control of the window tells a screen reader: all "unavailable" or all "available".
controls_are() { [ "$(probe states | grep -c "^state 10[1-6] $1\$")" -eq 6 ]; }
# The box's text is drawn in glyphs its font has, none as an empty box.
box_glyphs_drawn() { probe glyphs | grep -q '^glyphs 65535 ' && ! probe glyphs | grep -q ' missing '; }
# The memory the program holds of its own (not shared with other programs), in KiB.
own_memory() { awk '$1 == "RssAnon:" { print $2 }' "/proc/$app/status"; }
# The log's text as the probe writes it: the lines, each ended by \r\n.
log_text() { local text=""; for line in "$@"; do text+="$line\\r\\n"; done; echo "$text"; }

step "the program's version is Russian, with an English translation"
probe version "$(windows_path "$program")" >"$work/version.txt"
cat >"$work/version-expected.txt" <<'END'
translation 0419 04b0 namecopy: копирование файлов под новыми именами
translation 0409 04b0 namecopy: copies files under new names
END
diff -u "$work/version-expected.txt" "$work/version.txt" || fail "the version resource"

step "the window: caption, place, size, controls, focus, font"
(cd "$work" && exec "$NAMECOPY_WINE" "$program") >"$desktop_dir/program.log" 2>&1 &
app=$!
wait_until 60 "the main window" form_shown || fail "no main window"
wait_until 30 "the focus on Button1" focus_is 101
probe form >"$work/form.txt"
grep -v '^client ' "$work/form.txt" >"$work/form-seen.txt"
cat >"$work/form-expected.txt" <<'END'
window TForm1 192 107 870 640 Form1
control 101 Button 16 9 75 25 1 Открыть
control 102 Edit 8 72 265 89 1 
control 103 Edit 136 8 121 21 1 префикс ПС
control 104 Edit 136 40 121 21 1 c:\\
control 105 Static 264 8 104 13 0 (K5, T3, T6, Z5, Z9...)
control 106 Static 264 40 157 13 0 куда сложить готовые файлы?
focus 101
active TForm1
font 204 MS Sans Serif
measure 105 104 13 
measure 106 157 13 
END
diff -u "$work/form-expected.txt" "$work/form-seen.txt" || fail "the window differs from its description"

step "two files, one with a Cyrillic name, through the dialog"
type_into 103 K5
type_into 104 "$out_folder"
probe form | grep -qxF "control 104 Edit 136 40 121 21 1 ${out_folder//\\/\\\\}" || fail "the folder field does not hold what was typed"
click_control 101
choose_in_dialog "$in_folder" "\"$first\" \"$second\""
first_target='Smith_K5_10x15nmatp2.jpg' second_target='Петров_K5_10x15.jpg'
wait_until 30 "the two copies" files_in_out 2
first_lines=('Smith_10x15$mat+2.jpg' 'Smith_10x15' 'mat+2.jpg' 'Smith_10x15nmat' '2.jpg' 'Smith' '10x15nmatp2.jpg')
second_lines=('Петров_10x15.jpg' 'Петров' '10x15.jpg')
log=$(log_text "${first_lines[@]}" "${second_lines[@]}")
wait_until 30 "the log lines" log_is "$log" || { probe form >&2; fail "the log box"; }
cmp "$work/in/$first" "$work/out/$first_target" || fail "the first copy"
cmp "$work/in/$second" "$work/out/$second_target" || fail "the second copy"
boxes_are 0 || { probe boxes >&2; fail "a box after a batch that went well"; }

step "dropped files are copied as chosen ones are; a drop while the open dialog is up is refused"
printf 'dropped' >"$work/in/d!1drop_1.raw"
printf 'not taken' >"$work/in/d!1drop_2.raw"
[ "$(probe drop "$(windows_path "$work/in/d!1drop_1.raw")")" = dropped ] || fail "the drop was not handed over"
wait_until 30 "the dropped file's copy" files_in_out 3
cmp "$work/in/d!1drop_1.raw" "$work/out/drop_K5_1.jpg" || fail "the dropped file's copy"
log+=$(log_text drop_1.jpg drop 1.jpg)
wait_until 30 "the dropped file's lines" log_is "$log" || { probe form >&2; fail "the log after the drop"; }
click_control 101
wait_until 60 "the open dialog" boxes_are 1
[ "$(probe drop "$(windows_path "$work/in/d!1drop_2.raw")")" = dropped ] || fail "the second drop was not handed over"
[ ! -e "$work/out/drop_K5_2.jpg" ] || fail "a drop was taken while the open dialog was up"
boxes_are 1 || { probe boxes >&2; fail "a box beside the open dialog after a drop"; }
xdotool key Escape
wait_until 30 "the open dialog to close" boxes_are 0
files_in_out 3 || { ls -la "$work/out" >&2; fail "copies after the refused drop"; }
log_is "$log" || { probe form >&2; fail "the log changed after the refused drop"; }
rm "$work/in/d!1drop_"* "$work/out/drop_K5_1.jpg"

step "a source held open for writing by another program"
# Not through a function, so that $! is the holder itself and a kill ends it.
timeout 60 "$NAMECOPY_WINE" "$probe_exe" hold "$(windows_path "$work/in/$second")" >"$work/hold.txt" 2>&1 &
holder=$!
wait_until 30 "the file to be held" grep -qx held "$work/hold.txt"
# The button had the focus when the dialog closed, and has it again: Enter clicks it.
wait_until 30 "the focus on Button1" focus_is 101
before_dialog=$(own_memory)
xdotool key Return
wait_until 60 "the open dialog" boxes_are 1
# The room for a large choice is taken only as the dialog fills it.
with_dialog=$(own_memory)
[ $((with_dialog - before_dialog)) -lt 16384 ] ||
  fail "the open dialog holds $(((with_dialog - before_dialog) / 1024)) MiB more ($before_dialog KiB before, $with_dialog KiB with it)"
choose_in_dialog "$in_folder" "\"$second\""
wait_until 30 "the error box" box_shows namecopy "I/O error 32." || { probe boxes >&2; fail "the error box"; }
[ "$(probe alive)" = answers ] || fail "the window does not answer beside its error box"
log_is "$log" || fail "the log changed after the error"
xdotool key Return
wait_until 30 "the error box to close" boxes_are 0
probe form | grep -qxF "control 103 Edit 136 8 121 21 1 K5" || fail "the prefix field lost its text"
[ "$(probe alive)" = answers ] || fail "the window does not answer after the error"
kill "$holder"; wait "$holder" 2>/dev/null || true

step "the same file again: the copy stays as it was, a warning says why"
printf 'changed since' >"$work/in/$first"
# A note typed into the log stays; the batch's lines come after it, on a line of their
# own. Tab and Shift+Tab bring the focus to the log with the caret at its end and
# nothing selected, so that typing adds to the log instead of replacing it; Tab goes on
# from the log box, Shift+Tab comes back to Button1.
wait_until 30 "the focus on Button1" focus_is 101
xdotool key Tab
wait_until 30 "the focus on the log" focus_is 102
xdotool key x
wait_until 30 "the key typed after the log" log_is "${log}x"
xdotool key Tab
wait_until 30 "the focus on Edit1" focus_is 103
xdotool key shift+Tab
wait_until 30 "the focus on the log again" focus_is 102
enter_text " своя заметка"
wait_until 30 "the note after the key" log_is "${log}x своя заметка"
xdotool key Tab
wait_until 30 "the focus on Edit1" focus_is 103
xdotool key shift+Tab shift+Tab
wait_until 30 "the focus on Button1" focus_is 101
xdotool key space  # and Space clicks it as Enter does
choose_in_dialog "$in_folder" "\"$first\""
warning="Не скопирован 1 файл:\\n\\nТам уже есть файл с таким именем:\\n• $first → ${out_folder//\\/\\\\}$first_target"
# The arrow, or its stand-in where the box's font has no glyph for it.
warning_shown() { box_shows namecopy "$warning" || box_shows namecopy "${warning//→/->}"; }
wait_until 30 "the warning box" warning_shown || { probe boxes >&2; fail "the warning box"; }
box_glyphs_drawn || { probe glyphs >&2; fail "the warning draws characters its font does not have"; }
# Ctrl+C copies the whole box, as the system's message box copies its own.
rule=---------------------------
copied=$(printf '%s\n' "$rule" namecopy "$rule" "Не скопирован 1 файл:" "" "Там уже есть файл с таким именем:" \
  "• $first → $out_folder$first_target" "$rule" "OK   " "$rule")
xdotool key ctrl+c
wait_until 30 "the warning's text on the clipboard" clipboard_holds "$copied" ||
  { xclip -selection clipboard -o >&2; fail "Ctrl+C on the warning"; }
printf 'first photo' | cmp - "$work/out/$first_target" || fail "the existing copy was changed"
log+="x своя заметка\\r\\n$(log_text "${first_lines[@]}")"
log_is "$log" || { probe form >&2; fail "the log of the second batch"; }
xdotool key Return
wait_until 30 "the warning box to close" boxes_are 0

step "eleven copies that cannot be made: one warning names ten, its details hold them all"
many=()
for i in $(seq 10 20); do
  many+=("many!1x_$i.raw")
  printf 'new %s' "$i" >"$work/in/many!1x_$i.raw"
  printf 'old' >"$work/out/x_K5_$i.jpg"
done
wait_until 30 "the focus on Button1" focus_is 101
xdotool key Return
choose_in_dialog "$in_folder" "$(printf '"%s" ' "${many[@]}")"
details_box() { probe boxes | grep -q "Подробности"; }
wait_until 30 "the warning with details" details_box || { probe boxes >&2; fail "the warning with details"; }
probe boxes >"$work/boxes.txt"
grep -q '^box namecopy$' "$work/boxes.txt" && grep -qF '… и ещё 1 (весь список — в подробностях)' "$work/boxes.txt" ||
  { cat "$work/boxes.txt" >&2; fail "the warning's text"; }
# Ctrl+C copies the text and the whole list behind the details: ten entries, then eleven.
all_copied() {
  local copy
  copy=$(xclip -selection clipboard -o 2>/dev/null)
  [ "$(grep -c '^• many!1x_' <<<"$copy")" -eq 21 ] && grep -qF "• many!1x_20.raw → ${out_folder}x_K5_20.jpg" <<<"$copy" &&
    grep -qxF 'Подробности   OK   ' <<<"$copy"
}
printf '' | xclip -selection clipboard -i
xdotool key ctrl+c
wait_until 30 "the whole warning on the clipboard" all_copied || { xclip -selection clipboard -o >&2; fail "Ctrl+C on the warning with details"; }
xdotool key Return
wait_until 30 "the warning to close" boxes_are 0
for i in $(seq 10 20); do
  [ "$(cat "$work/out/x_K5_$i.jpg")" = old ] || fail "x_K5_$i.jpg was overwritten"
  rm "$work/out/x_K5_$i.jpg" "$work/in/many!1x_$i.raw"
done

step "1,200 copies that cannot be made: the whole list can be read, the box fits the screen"
many=()
for i in $(seq 1000 2199); do
  many+=("f!1z_$i.r")
  printf n >"$work/in/f!1z_$i.r"
  printf o >"$work/out/z_K5_$i.jpg"
done
wait_until 30 "the focus on Button1" focus_is 101
xdotool key Return
choose_in_dialog "$in_folder" "$(printf '"%s" ' "${many[@]}")"
wait_until 60 "the warning with details" details_box || { probe boxes >&2; fail "the warning with details"; }
probe boxes | grep -qF 'Не скопировано 1200 файлов:' || fail "the warning's count"
box_fits || fail "the warning is not on the screen"
xdotool key Tab space  # from OK to "Подробности"
list_holds_all() { [ "$(probe boxes | grep '^item 101 Edit ' | grep -o '•' | wc -l)" -eq 1200 ]; }
wait_until 30 "the list of all 1,200" list_holds_all || fail "the details do not list all 1,200"
probe boxes | grep -qxF "item 100 Button Скрыть подробности" || fail "the details button's text"
box_fits || fail "the warning with its details is not on the screen"
xdotool key Escape
wait_until 30 "the warning to close" boxes_are 0
[ "$(cat "$work/out/z_K5_1234.jpg")" = o ] || fail "z_K5_1234.jpg was overwritten"
rm -f "$work/in/f!1z_"* "$work/out/z_K5_"*

step "a name too long for the disk: its own reason, in a box that fits the screen"
type_into 103 "$(printf 'P%.0s' $(seq 300))"
click_control 101
choose_in_dialog "$in_folder" "\"$first\""
too_long() { probe boxes | grep -qF 'Не скопирован 1 файл:\n\nИмя файла слишком длинное для этого диска:'; }
wait_until 30 "the warning of a name too long" too_long || { probe boxes >&2; fail "the warning of a name too long"; }
box_fits || fail "the warning of a long name is not on the screen"
xdotool key Return
wait_until 30 "the warning to close" boxes_are 0
type_into 103 K5
xdotool key shift+Tab shift+Tab
wait_until 30 "the focus on Button1" focus_is 101
[ "$(find "$work/out" -type f | wc -l)" -eq 2 ] || { ls -la "$work/out" >&2; fail "left over in the target folder"; }

step "a long batch shows the bytes of its large file, and Cancel stops it within that file"
# Sparse, so that making them costs nothing; each is larger than 4 GiB's bar of an int.
large=("large!1y_10.raw" "large!1y_11.raw")
for name in "${large[@]}"; do truncate -s 4G "$work/in/$name"; done
progress_shows() {
  local seen
  seen=$(probe boxes)
  grep -qxF "box namecopy" <<<"$seen" && grep -qxF "item 2 Button Отмена" <<<"$seen" &&
    grep -qx "item 0 Static Обработано файлов: [0-9]* из 2" <<<"$seen"
}
# The bytes of the file named: one file's 4 GiB, however many are copied at once.
bytes_show() { probe boxes | grep -qxE "item 0 Static [1-9][0-9,]* [КМГ]Б из 4,0 ГБ"; }
# Only whole copies under their target names: nothing half made, no temporary left.
copies_are_whole() {
  local name count=0
  for name in "${large[@]}"; do
    local target="y_K5_${name:9:2}.jpg"
    [ -e "$work/out/$target" ] || continue
    cmp -s "$work/in/$name" "$work/out/$target" || fail "$target is not a whole copy"
    count=$((count + 1))
  done
  [ "$(find "$work/out" -type f | wc -l)" -eq $((2 + count)) ] || { ls -la "$work/out" >&2; fail "left over in the target folder"; }
  [ "$count" -eq 0 ] || fail "the first large file was copied whole: the stop was not heard within it"
}
wait_until 30 "the focus on Button1" focus_is 101
xdotool key Return
choose_in_dialog "$in_folder" "$(printf '"%s" ' "${large[@]}")"
wait_until 30 "the progress window" progress_shows || { probe boxes >&2; fail "no progress window"; }
wait_until 60 "the bytes of the file under way" bytes_show || { probe boxes >&2; fail "no bytes in the progress"; }
# The controls tell a screen reader that they take nothing now.
controls_are unavailable || { probe states >&2; fail "the controls say they are available during a batch"; }
# Nor does a screen reader change them meanwhile: the prefix the field shows afterwards is
# the one the batch used.
probe settext 103 Z9 >/dev/null
probe form | grep -qxF "control 103 Edit 136 8 121 21 1 K5" ||
  { probe form >&2; fail "a field's text was set during a batch"; }
# A click on the window takes nothing, and the keyboard stays with Cancel, as beside a
# modal dialog.
click_control 103
wait_until 30 "the keyboard back with Cancel after a click on the window" keys_reach_cancel ||
  { probe form >&2; fail "a click on the window took the keyboard from Cancel"; }
xdotool key Escape
wait_until 60 "the batch to stop" boxes_are 0
copies_are_whole
[ "$(probe alive)" = answers ] || fail "the window does not answer after Cancel"
controls_are available || { probe states >&2; fail "the controls say they are unavailable after the batch"; }
wait_until 30 "the focus on Button1 again" focus_is 101
rm -f "$work/out/"y_K5_??.jpg

step "closing the window during a long batch stops the batch within its file, then the program ends"
wait_until 30 "the focus on Button1" focus_is 101
xdotool key Return
choose_in_dialog "$in_folder" "$(printf '"%s" ' "${large[@]}")"
wait_until 30 "the progress window" progress_shows || { probe boxes >&2; fail "no progress window"; }
wait_until 60 "the bytes of the file under way" bytes_show || { probe boxes >&2; fail "no bytes in the progress"; }
# The window activated as its task bar button or Alt+Tab does it: the keyboard too
# goes back to Cancel.
probe activate >/dev/null
wait_until 30 "the keyboard back with Cancel after the window was activated" keys_reach_cancel ||
  { probe form >&2; fail "activating the window took the keyboard from Cancel"; }
probe close >/dev/null
ended() { ! kill -0 "$app" 2>/dev/null; }
wait_until 60 "the program to end" ended
wait "$app" || fail "the program ended with status $?"
copies_are_whole
rm -f "$work/in/large"*

step "at 144 dpi the window, its controls and its font are half as large again"
# Read by each program as it starts.
win reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
(cd "$work" && exec "$NAMECOPY_WINE" "$program") >"$desktop_dir/program.log" 2>&1 &
app=$!
wait_until 60 "the main window" form_shown || fail "no main window at 144 dpi"
probe form -17 >"$work/form.txt"  # the font's height, -11, scaled
# Everything but the labels' widths, which follow their texts in the face at hand.
awk '$1 == "window" { print $1, $2, $3, $4, $5, $6 }
     $1 == "control" { if ($3 == "Static") $6 = "-"; print $1, $2, $3, $4, $5, $6, $7, $8 }' \
  "$work/form.txt" >"$work/form-seen.txt"
cat >"$work/form-expected.txt" <<'END'
window TForm1 288 161 1305 960
control 101 Button 24 14 113 38 1
control 102 Edit 12 108 398 134 1
control 103 Edit 204 12 182 32 1
control 104 Edit 204 60 182 32 1
control 105 Static 396 12 - 20 0
control 106 Static 396 60 - 20 0
END
diff -u "$work/form-expected.txt" "$work/form-seen.txt" || fail "the window at 144 dpi"
# A label is as wide as designed (104 and 157 at 96 dpi), or as its text if that is wider.
awk 'BEGIN { designed[105] = 156; designed[106] = 236 }
     $1 == "control" { width[$2] = $6 }
     $1 == "measure" { want = $3 > designed[$2] ? $3 : designed[$2]
                       if (width[$2] != want) { bad = 1; print "label " $2 " is " width[$2] " wide, not " want } }
     END { exit bad }' "$work/form.txt" || fail "a label's width at 144 dpi"
click_control 105
xdotool key alt+F4
wait_until 30 "the program to end" ended
wait "$app" || fail "the program ended with status $?"

step "at 192 dpi the window is too large for the screen: moved, then shrunk only as far as it takes"
win reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
(cd "$work" && exec "$NAMECOPY_WINE" "$program") >"$desktop_dir/program.log" 2>&1 &
app=$!
wait_until 60 "the main window" form_shown || fail "no main window at 192 dpi"
# Designed at 384,214 and 1740 x 1280: as far left and up as the work area needs, and no
# larger than it.
{ probe boxes | grep '^screen '; probe form | grep '^window '; } |
  awk '$1 == "screen" { left = $2; top = $3; width = $4; height = $5 }
       $1 == "window" {
         x = 384; if (x + 1740 > left + width) x = left + width - 1740; if (x < left) x = left
         y = 214; if (y + 1280 > top + height) y = top + height - 1280; if (y < top) y = top
         w = 1740; if (x + w > left + width) w = left + width - x
         h = 1280; if (y + h > top + height) h = top + height - y
         want = x " " y " " w " " h; seen = $3 " " $4 " " $5 " " $6
         if (seen != want) { print "the window is at " seen ", not " want; exit 1 }
         seen_any = 1 }
       END { exit !seen_any }' || { probe boxes >&2; probe form >&2; fail "the window does not lie in the work area at 192 dpi"; }
probe close >/dev/null
wait_until 30 "the program to end" ended
wait "$app" || fail "the program ended with status $?"
echo "end to end: 1 passed, 0 failed"

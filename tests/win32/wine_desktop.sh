# A Windows desktop for the Windows program, sourced by the end-to-end test and the
# screenshot script: a virtual X display of its own, a fresh Wine prefix with the
# system's bitmap fonts, and a Russian locale, so that the ANSI code page is 1251
# and "MS Sans Serif" resolves to its Cyrillic face.
#
#   desktop_start WINE     sets DISPLAY, WINEPREFIX and the locale; `desktop_stop` undoes
#   win PROGRAM ARGS...    runs a Windows program on that desktop
#   wait_until SECONDS WHAT COMMAND...   polls COMMAND until it succeeds

desktop_start() {
  wine_loader=$1
  desktop_dir=$(mktemp -d /tmp/namecopy-desktop.XXXXXX)
  xvfb_pid=""
  trap desktop_stop EXIT
  trap 'exit 143' TERM INT HUP  # so that a stop from outside cleans up too

  # The locale, made into a folder of our own: the machine need not have it.
  export LOCPATH=$desktop_dir/locale
  mkdir -p "$LOCPATH"
  localedef -i ru_RU -f UTF-8 "$LOCPATH/ru_RU.UTF-8" >"$desktop_dir/localedef.log" 2>&1 || true
  if [ ! -e "$LOCPATH/ru_RU.UTF-8/LC_CTYPE" ]; then
    echo "localedef could not make ru_RU.UTF-8:" >&2; cat "$desktop_dir/localedef.log" >&2
    return 1
  fi
  export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8

  # A display number that no other server holds: Xvfb picks it and tells it.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1200x24 \
    3>"$desktop_dir/display" >"$desktop_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if ! wait_until 30 "Xvfb to start" grep -q '^[0-9][0-9]*$' "$desktop_dir/display"; then
    cat "$desktop_dir/xvfb.log" >&2; return 1
  fi
  export DISPLAY=:$(cat "$desktop_dir/display")
  # Typing goes through a known layout.
  setxkbmap -layout us

  export WINEPREFIX=$desktop_dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine_loader" wineboot --init >"$desktop_dir/wineboot.log" 2>&1
  wineserver_wait
  # The bitmap fonts that Wine ships but does not load from where they are.
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  # Wine draws the frames itself: the window is exactly where and as large as it asks.
  "$wine_loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver_wait
}

# The server beside the loader (Debian keeps both out of PATH).
wineserver_path() {
  local folder
  folder=$(dirname "$(command -v "$wine_loader" || echo "$wine_loader")")
  for server in "$folder/wineserver64" "$folder/wineserver"; do
    [ -x "$server" ] && { echo "$server"; return; }
  done
  echo wineserver
}

wineserver_wait() { "$(wineserver_path)" -w; }

desktop_stop() {
  local status=$?
  if [ -n "${WINEPREFIX:-}" ] && [ -d "${WINEPREFIX:-}" ]; then
    "$(wineserver_path)" -k 2>/dev/null || true
    "$(wineserver_path)" -w 2>/dev/null || true
  fi
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  [ -n "${desktop_dir:-}" ] && rm -rf "$desktop_dir"
  exit "$status"
}

# Bounded, so that a program that hangs fails the step instead of the whole run.
win() { timeout 60 "$wine_loader" "$@"; }

wait_until() {
  local seconds=$1 what=$2; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then echo "timed out waiting for $what" >&2; return 1; fi
    sleep 0.1
  done
}

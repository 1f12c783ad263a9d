#!/usr/bin/env bash
# Runs the tests of the ci build (made by scripts/test.sh) again as a user who is not
# root, as on a developer's machine: a test that needs root must make its fault another
# way or say why it skips. As root each run adds a throwaway user of its own, which
# needs only to read the build, so that runs side by side (two checkouts on one machine)
# neither share a user nor end each other's programs; as anyone else it runs them as
# that user.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/ci

# Whatever a run changes on the machine it undoes on the way out, however it ends: the
# folders it let its user through get their modes back, its user goes. Runs side by side
# share folders (a parent of both checkouts), so a folder is let through once, written
# in a ledger with its mode, and closed by the last run that needs it; a run that was
# killed counts as gone. The ledger and its lock live in /run, which a reboot empties.
state=/run/namecopy-test
ledger=$state/folders
user=
work=
tests=

# Runs a command while no other run changes users or the ledger.
locked() {
  local status=0
  {
    flock 9
    "$@" || status=$?
  } 9>"$state/lock"
  return $status
}

# Ends every program of a user of ours (a Wine server, say, outlives the tests).
end_programs_of() {
  local tries=0 pid
  while pgrep -u "$1" >/dev/null && [ $tries -lt 20 ]; do
    for pid in $(pgrep -u "$1"); do kill -KILL "$pid" 2>/dev/null || true; done
    sleep 0.2
    tries=$((tries + 1))
  done
}

remove_user() {
  local uid tries=0
  uid=$(id -u "$1") || return 0
  end_programs_of "$1"
  # Wine keeps its server's socket in a folder named after the user's id.
  rm -rf "/tmp/.wine-$uid"
  until userdel "$1" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 20 ] || { userdel "$1" || echo "could not remove the user $1" >&2; return 0; }
    sleep 0.5
  done
}

add_user() {
  local stale tries=0
  # The users of runs that were killed before they could clean up.
  for stale in $(getent passwd | cut -d: -f1 | grep -E '^namecopy-test-[0-9]+$' || true); do
    kill -0 "${stale##*-}" 2>/dev/null || remove_user "$stale"
  done
  until useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    "namecopy-test-$$" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 10 ] || { useradd --system "namecopy-test-$$"; return 1; }
    sleep 0.5
  done
  user=namecopy-test-$$
}

# The mode a folder had before the first run that let users through it.
ledger_mode() {
  local pid mode folder
  while read -r pid mode folder; do
    if [ "$folder" = "$1" ]; then
      echo "$mode"
      return 0
    fi
  done <"$ledger"
  return 1
}

# The user must pass through every folder above the build (a clone in root's home is
# not reachable): those it cannot pass get o+x, from the top down, which lets it through
# without listing them.
open_folders() {
  local folder=$build mode above=()
  while [ "$folder" != / ]; do
    folder=$(dirname "$folder")
    above=("$folder" "${above[@]}")
  done
  for folder in "${above[@]}"; do
    if mode=$(ledger_mode "$folder"); then
      echo "$$ $mode $folder" >>"$ledger"
    elif ! "${as_user[@]}" test -x "$folder"; then
      echo "letting $user through $folder for this run"
      echo "$$ $(stat -c %a "$folder") $folder" >>"$ledger"
      chmod o+x "$folder" || return 1
    fi
  done
}

close_folders() {
  local pid mode folder entry kept=() left=()
  while read -r pid mode folder; do
    if [ "$pid" != $$ ] && kill -0 "$pid" 2>/dev/null; then
      kept+=("$pid $mode $folder")
    else
      left+=("$mode $folder")
    fi
  done <"$ledger"
  if [ ${#kept[@]} -eq 0 ]; then : >"$ledger"; else printf '%s\n' "${kept[@]}" >"$ledger"; fi
  for entry in "${left[@]}"; do
    folder=${entry#* }
    ledger_mode "$folder" >/dev/null || chmod "${entry%% *}" "$folder" || true
  done
}

restore() {
  [ -z "$tests" ] || kill "$tests" 2>/dev/null || true
  if [ -n "$user" ]; then
    locked close_folders
    locked remove_user "$user"
  fi
  [ -z "$work" ] || rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT TERM HUP

if [ "$(id -u)" -eq 0 ]; then
  mkdir -p -m 700 "$state"
  touch "$ledger"
  locked add_user
  as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all)
  locked open_folders
else
  as_user=()
fi

# Runs ctest as the user, in the background so that a signal to this script is heard at
# once, not when the tests end.
run_tests() {
  "${as_user[@]}" env HOME="$work" TMPDIR="$work" ctest --output-on-failure --no-tests=error "$@" &
  tests=$!
  wait $tests
  tests=
}

# ctest writes its logs beside the tests it is run from: a folder of the user's own that
# includes the build's tests. The tests make their own folders in TMPDIR. Left out:
# the install and package tests (cmake --install and cpack write their manifest into
# the build) and the virtual machine's run (the same binaries, as root inside the
# machine: its minutes of emulation once are enough).
work=$(mktemp -d /tmp/namecopy-unprivileged-XXXXXX)
echo "subdirs(\"$build\")" >"$work/CTestTestfile.cmake"
[ -z "$user" ] || chown -R "$user:" "$work"
cd "$work"
run_tests -j8 --timeout 120 --exclude-regex '^(install_layout|deb_package|kernel_disks)$'

# The Windows tests as that user too, where a Windows file layer meets the modes of a
# user who is not root (Wine's read-only files, say), in a Wine prefix of the user's own:
# Wine takes only a prefix its user owns. The package test is left out, as it unpacks
# into the build.
mingw=$(dirname "$build")/mingw
if [ -d "$mingw" ]; then
  # The Windows tests are listed when ctest reads them, into the build: a list older
  # than its program is made again by the build's owner first.
  [ -z "$user" ] || ctest --test-dir "$mingw" --show-only >/dev/null
  mkdir "$work/mingw"
  echo "subdirs(\"$mingw\")" >"$work/mingw/CTestTestfile.cmake"
  [ -z "$user" ] || chown -R "$user:" "$work/mingw"
  cd "$work/mingw"
  NAMECOPY_WINEPREFIX=$work/wine run_tests -j8 --timeout 120 --exclude-regex '^windows_package_contents$'
fi

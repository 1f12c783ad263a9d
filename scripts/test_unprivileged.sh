#!/usr/bin/env bash
# Runs the tests of the ci build (made by scripts/test.sh) again as a user who is not
# root, as on a developer's machine: a test that needs root must make its fault another
# way or say why it skips. As root it uses a throwaway user of its own, which needs only
# to read the build; as anyone else it runs them as that user.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/ci

user=namecopy-test
# Whatever this script changes on the machine it undoes on the way out, however it ends:
# the folders it let the user through get their modes back, the user it added goes.
opened=()  # "mode folder" of each folder it let the user through
added_user=false
work=
restore() {
  local entry
  for entry in "${opened[@]}"; do chmod "${entry%% *}" "${entry#* }" || true; done
  if $added_user; then
    # Programs the tests started as the user (a Wine server, say) end on their own soon.
    local tries=0
    while pgrep -u "$user" >/dev/null && [ $tries -lt 20 ]; do sleep 0.5; tries=$((tries + 1)); done
    local pid
    for pid in $(pgrep -u "$user"); do kill -KILL "$pid" 2>/dev/null || true; done
    userdel "$user" || echo "could not remove the user $user" >&2
  fi
  [ -z "$work" ] || rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT TERM HUP

if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    added_user=true
  fi
  as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all)
  # The user must pass through every folder above the build (a clone in root's home
  # is not reachable): those get o+x for the run, which lets it through without
  # listing them.
  folder=$build
  while [ "$folder" != / ]; do
    folder=$(dirname "$folder")
    if ! "${as_user[@]}" test -x "$folder"; then
      echo "letting $user through $folder for this run"
      opened+=("$(stat -c %a "$folder") $folder")
      chmod o+x "$folder"
    fi
  done
else
  as_user=()
fi

# ctest writes its logs beside the tests it is run from: a folder of the user's own that
# includes the build's tests. The tests make their own folders in TMPDIR. Only the
# install and package tests are left out: cmake --install and cpack write their
# manifest into the build.
work=$(mktemp -d /tmp/namecopy-unprivileged-XXXXXX)
echo "subdirs(\"$build\")" >"$work/CTestTestfile.cmake"
[ "$(id -u)" -ne 0 ] || chown -R "$user:" "$work"
cd "$work"
"${as_user[@]}" env HOME="$work" TMPDIR="$work" \
  ctest --output-on-failure --no-tests=error -j8 --timeout 120 --exclude-regex '^(install_layout|deb_package)$'

# The Windows program end to end, which makes its own Wine prefix and display, as that
# user too (the other Windows tests share the build's prefix, which is root's).
mingw=$(dirname "$build")/mingw
if [ -d "$mingw" ]; then
  mkdir "$work/mingw"
  echo "subdirs(\"$mingw\")" >"$work/mingw/CTestTestfile.cmake"
  [ "$(id -u)" -ne 0 ] || chown -R "$user:" "$work/mingw"
  cd "$work/mingw"
  "${as_user[@]}" env HOME="$work" TMPDIR="$work" \
    ctest --output-on-failure --no-tests=error --timeout 240 --tests-regex '^window_end_to_end$'
fi

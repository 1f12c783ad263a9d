#!/usr/bin/env bash
# Runs the tests of the ci build (made by scripts/test.sh) again as a user who is not
# root, as on a developer's machine: a test that needs root must make its fault another
# way or say why it skips. As root it uses a throwaway user of its own, which needs only
# to read the build; as anyone else it runs them as that user.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/ci

user=namecopy-test
if [ "$(id -u)" -eq 0 ]; then
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all)
  # The user must pass through every folder above the build (a clone in root's home
  # is not reachable): those get o+x, which lets it through without listing them.
  folder=$build
  while [ "$folder" != / ]; do
    folder=$(dirname "$folder")
    if ! "${as_user[@]}" test -x "$folder"; then
      echo "letting $user through $folder"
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
trap 'rm -rf "$work"' EXIT
echo "subdirs(\"$build\")" >"$work/CTestTestfile.cmake"
[ "$(id -u)" -ne 0 ] || chown -R "$user:" "$work"
cd "$work"
"${as_user[@]}" env HOME="$work" TMPDIR="$work" \
  ctest --output-on-failure --no-tests=error -j8 --timeout 120 --exclude-regex '^(install_layout|deb_package)$'

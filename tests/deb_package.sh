#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as Debian would: its
# name, its files, dependencies found by dpkg-shlibdeps, lintian without errors, and
# the menu entry and AppStream metainfo as software centres read them.
# Usage: deb_package.sh BUILD_DIR WORK_DIR VERSION APPSTREAM_ID
set -euo pipefail
build=$1 work=$2 version=$3 id=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/namecopy_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work")"

expected="./usr/bin/namecopy
./usr/share/applications/namecopy.desktop
./usr/share/doc/namecopy/changelog.gz
./usr/share/doc/namecopy/copyright
./usr/share/icons/hicolor/128x128/apps/namecopy.png
./usr/share/icons/hicolor/16x16/apps/namecopy.png
./usr/share/icons/hicolor/24x24/apps/namecopy.png
./usr/share/icons/hicolor/256x256/apps/namecopy.png
./usr/share/icons/hicolor/32x32/apps/namecopy.png
./usr/share/icons/hicolor/48x48/apps/namecopy.png
./usr/share/icons/hicolor/64x64/apps/namecopy.png
./usr/share/icons/hicolor/scalable/apps/namecopy.svg
./usr/share/man/man1/namecopy.1.gz
./usr/share/metainfo/$id.metainfo.xml"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "the files differ:
$(diff <(echo "$expected") <(echo "$files"))"
owners=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ ", $depends," == *", $library ("* ]] || fail "Depends lacks $library: $depends"
done

lintian --fail-on error --no-tag-display-limit "$deb" || fail "lintian found errors"

tree=$work/tree
dpkg-deb -x "$deb" "$tree"
file "$tree/usr/bin/namecopy" | grep -q ', stripped' || fail "the program is not stripped"
desktop-file-validate "$tree/usr/share/applications/namecopy.desktop" || fail "menu entry"
appstreamcli validate-tree --no-net --strict --explain "$tree" || fail "appstream metainfo"
echo "OK: $(basename "$deb")"

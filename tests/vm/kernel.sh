#!/usr/bin/env bash
# Fetches Debian's kernel package once into a cache folder and unpacks it there: the
# newest of bookworm-backports where apt reaches it (it has ntfs3), else the release's.
# Prints the unpacked tree's folder; fails with a message on stderr where apt cannot.
# Usage: tests/vm/kernel.sh CACHE_FOLDER
set -euo pipefail
cache=$1
mkdir -p "$cache"
cd "$cache"
exec 9>lock  # two runs at once fetch it once
flock 9
if [ -f unpacked/done ]; then
  echo "$cache/unpacked"
  exit 0
fi

# apt with lists of our own in the cache folder: the machine's sources and lists are
# left as they are.
mkdir -p apt/lists/partial apt/cache/archives/partial
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] && [ -f "$keyring" ] || {
  echo "not a Debian release with its archive keyring: no kernel package to fetch" >&2
  exit 1
}
{
  echo "deb [signed-by=$keyring] http://deb.debian.org/debian $codename-backports main"
  echo "deb [signed-by=$keyring] http://deb.debian.org/debian $codename main"
} >apt/sources.list
apt_options=(-q -o "Dir::Etc::SourceList=$PWD/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$PWD/apt/lists" -o "Dir::Cache=$PWD/apt/cache"
             -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)"
             -o "APT::Default-Release=$codename-backports" -o Acquire::http::Timeout=30)
# A suite that cannot be reached (backports of a release that has none) leaves the other.
apt-get "${apt_options[@]}" update >apt/update.log 2>&1 || true
# The metapackage's candidate (backports' where it is listed) names the kernel's package.
package=$(apt-cache "${apt_options[@]}" depends linux-image-amd64 2>/dev/null |
          sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1) || true
[ -n "$package" ] || {
  echo "no linux-image-amd64 from Debian's archive here (see $cache/apt/update.log)" >&2
  exit 1
}
rm -f ./*.deb
apt-get "${apt_options[@]}" download "$package" >apt/download.log 2>&1 || {
  echo "apt-get download $package failed (see $cache/apt/download.log)" >&2
  exit 1
}
rm -rf unpacked
dpkg-deb -x ./*.deb unpacked
rm -f ./*.deb
touch unpacked/done
echo "$cache/unpacked"

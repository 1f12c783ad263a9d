#!/bin/bash
# An ext4 filesystem on a disk that seeks as a rotating one does, for namecopy_bench's
# --dir and --sources (with --cold, so that the sources are read from it):
#
#   bash bench/seeking_disk.sh start FOLDER [SEEK_MS] [MB_PER_S]   # needs root
#   bash bench/seeking_disk.sh stop FOLDER
#
# The image FOLDER.img is served by build/release/bench/seeking_disk (or $SEEKING_DISK)
# through FUSE in FOLDER.fuse, one request at a time, each that does not start where the
# last ended paying a seek (8 ms unless told) and every byte its transfer (150 MB/s); a
# loop device over it holds the filesystem mounted at FOLDER.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
server=${SEEKING_DISK:-$here/build/release/bench/seeking_disk}
action=${1:?start or stop}
folder=$(realpath -m "${2:?the folder to mount at}")

case $action in
start)
    mkdir -p "$folder" "$folder.fuse"
    truncate -s 4G "$folder.img"
    # Inode tables and the journal written now, not by the kernel in the background, where
    # that would seek among the runs.
    mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$folder.img"
    "$server" "$folder.img" "$folder.fuse" "${3:-8}" "${4:-150}" </dev/null >"$folder.log" 2>&1 &
    for _ in $(seq 50); do [ -e "$folder.fuse/disk" ] && break; sleep 0.1; done
    device=$(losetup --find --show "$folder.fuse/disk")
    # A rotating disk reads 128 KiB ahead, the kernel's default for one.
    echo 128 >"/sys/block/${device#/dev/}/queue/read_ahead_kb"
    mount "$device" "$folder"
    echo "$folder: ext4 on $device, a disk that seeks"
    ;;
stop)
    device=$(findmnt -n -o SOURCE "$folder" || true)
    umount "$folder" || true
    [ -n "$device" ] && losetup -d "$device" 2>/dev/null || true
    fusermount3 -u "$folder.fuse" || umount "$folder.fuse" || true
    rm -f "$folder.img" "$folder.log"
    rmdir "$folder" "$folder.fuse" 2>/dev/null || true
    ;;
*)
    echo "usage: seeking_disk.sh start|stop FOLDER [SEEK_MS] [MB_PER_S]" >&2
    exit 2
    ;;
esac

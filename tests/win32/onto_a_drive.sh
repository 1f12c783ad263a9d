#!/bin/bash
# Runs the Windows file layer's tests onto a FAT32, exFAT or NTFS disk under Wine: an
# image made with the filesystem's own mkfs, mounted through its FUSE driver and linked
# in the Wine prefix as a drive, all of it undone on the way out, however the run ends.
# A driver that still holds the disk then is killed and the disk unmounted lazily.
# Skips (77) where FUSE, the tools or (for exFAT, whose driver asks root for a block
# device) a loop device are missing.
# Usage: onto_a_drive.sh Fat32|ExFat|Ntfs PREFIX WINE PROGRAM
set -u
kind=$1 prefix=${NAMECOPY_WINEPREFIX:-$2} wine=$3 program=$4

skip() {
    echo "skipped: $*"
    exit 77
}
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse cannot be opened here"
[ -d "$prefix/dosdevices" ] || skip "no Wine prefix at $prefix"

work=$(mktemp -d "${TMPDIR:-/tmp}/namecopy-drive.XXXXXX") || exit 1
disk=$work/disk image=$work/disk.img loop= link= driver=
mkdir "$disk"

# The FUSE driver serving the disk: the process that has the mount point among its
# arguments.
driver_of_disk() {
    local cmdline
    for cmdline in /proc/[0-9]*/cmdline; do
        if tr '\0' '\n' 2>/dev/null <"$cmdline" | grep -qxF "$disk"; then
            cmdline=${cmdline#/proc/}
            echo "${cmdline%/cmdline}"
            return
        fi
    done
}

mounted() { grep -qF " $disk " /proc/self/mounts; }

finish() {
    [ -n "$link" ] && rm -f "$link"
    if mounted; then
        for _ in $(seq 20); do
            timeout 2 fusermount3 -u "$disk" 2>/dev/null || timeout 2 fusermount -u "$disk" \
                2>/dev/null || timeout 2 umount "$disk" 2>/dev/null
            mounted || break
            sleep 0.1
        done
    fi
    if mounted; then
        echo "the FUSE driver still held $disk: killed, the disk unmounted lazily"
        [ -n "$driver" ] && kill -KILL "$driver" 2>/dev/null
        umount -l "$disk" 2>/dev/null
    fi
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

quiet() { timeout 60 "$@" >/dev/null 2>&1; }
truncate -s 64M "$image" || exit 1
case $kind in
    Fat32)
        quiet mkfs.vfat -F 32 "$image" || skip "needs mkfs.vfat (dosfstools)"
        quiet fusefat -o rw+ "$image" "$disk" || skip "needs fusefat, or its mount"
        ;;
    ExFat)
        quiet mkfs.exfat "$image" || skip "needs mkfs.exfat (exfatprogs)"
        device=$image
        # exfat-fuse run by root asks for a block device.
        if [ "$(id -u)" = 0 ]; then
            loop=$(losetup -f --show "$image" 2>/dev/null) || skip "needs a free loop device"
            device=$loop
        fi
        quiet mount.exfat-fuse "$device" "$disk" || skip "needs exfat-fuse, or its mount"
        ;;
    Ntfs)
        quiet mkfs.ntfs -F -f -q "$image" || skip "needs mkfs.ntfs (ntfs-3g)"
        quiet ntfs-3g "$image" "$disk" || skip "needs ntfs-3g, or its mount"
        ;;
    *) echo "unknown disk kind $kind" && exit 2 ;;
esac
driver=$(driver_of_disk)
# A drive letter for each kind of disk: Wine keeps what it learned of a drive's
# filesystem by its letter while its server runs.
case $kind in Fat32) letter=f ;; ExFat) letter=g ;; Ntfs) letter=h ;; esac
# A link left by a run that was killed points nowhere now.
[ -L "$prefix/dosdevices/$letter:" ] && [ ! -e "$prefix/dosdevices/$letter:" ] &&
    rm -f "$prefix/dosdevices/$letter:"
ln -s "$disk" "$prefix/dosdevices/$letter:" 2>/dev/null || skip "$letter: is taken in $prefix"
link=$prefix/dosdevices/$letter:
# Should this script be killed outright (the test runner's timeout), a watchdog of its
# own session ends the mount it leaves, its link and its loop device.
setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
    [ "$(readlink "$4")" = "$2" ] && rm -f "$4"
    grep -qF " $2 " /proc/self/mounts || exit 0
    [ -n "$3" ] && kill -KILL "$3" 2>/dev/null
    umount -l "$2" 2>/dev/null; [ -n "$5" ] && losetup -d "$5" 2>/dev/null
    rm -rf "$6"' watchdog $$ "$disk" "$driver" "$prefix/dosdevices/$letter:" \
    "$loop" "$work" </dev/null >/dev/null 2>&1 &

drive=$(echo "$letter" | tr a-z A-Z):\\

# Well short of the test runner's timeout, so that a driver that hangs fails here.
NAMECOPY_TEST_DRIVE=$drive NAMECOPY_TEST_DISK=$kind WINEPREFIX=$prefix WINEDEBUG=-all \
    LC_ALL=C.UTF-8 timeout -k 5 60 "$wine" "$program"
status=$?
[ "$status" = 124 ] && echo "the tests onto $kind ($drive) did not end within 60 s"
exit "$status"

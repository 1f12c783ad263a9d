#!/usr/bin/env bash
# Run inside the virtual machine, as root in the host's root (read-only): mounts each
# disk as a desktop mounts it, serves an SMB share from Samba over the machine's own
# loopback, and runs the tests listed in /run/out/plan on each, with
# NAMECOPY_TEST_DISK naming the mounted folder and NAMECOPY_TEST_DISK_KIND the disk whose
# expectations apply, less the cases /run/out/left-out leaves out there. Each run's
# output goes to /run/out/<filesystem>.<n>.log; a run that hangs is ended after 150 s.
set -uo pipefail
out=/run/out
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp TMPDIR=/tmp
started=$(date +%s.%N)
since() { awk -v from="$started" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - from }'; }

# The USB stick (FAT32) and the fixed disks (exFAT, NTFS), told apart by what is on them.
for wait in $(seq 100); do [ -e /sys/block/sda ] && break; sleep 0.1; done
device_with() {
  for device in /dev/sd? /dev/vd?; do
    [ "$(blkid -o value -s TYPE "$device" 2>/dev/null)" = "$1" ] && { echo "$device"; return; }
  done
}
# name, the expectations it is tested against, the device, mount options
declare -A kind mounted
mount_disk() {
  local name=$1 type=$2 device
  device=$(device_with "$3")
  shift 3
  mkdir -p "/mnt/$name"
  if [ -n "$device" ] && mount -t "$type" "$@" "$device" "/mnt/$name" 2>"$out/$name.mount"; then
    mounted[$name]="$device"
  fi
}
mount_disk vfat vfat vfat -o shortname=mixed,utf8,showexec,flush,iocharset=ascii
mount_disk exfat exfat exfat -o iocharset=utf8,errors=remount-ro
mount_disk ntfs3 ntfs3 ntfs -o windows_names
kind=([vfat]=Fat32 [exfat]=ExFat [ntfs3]=Ntfs [smb]=Ntfs [smb-nolease]=Ntfs)

# Samba serving small tmpfs to this machine alone, as a guest, the way a lab's hot
# folder is shared; mounted without signing or encryption, which need no crypto modules.
# The second share grants no oplocks (nor leases), as some servers do, so that the
# client may cache nothing and grants no read lease on its files.
mkdir -p /tmp/samba/{private,lock,state,cache,run,ncalrpc} /tmp/share /tmp/share-nolease
mount -t tmpfs -o size=64m,mode=1777 share /tmp/share
mount -t tmpfs -o size=64m,mode=1777 share-nolease /tmp/share-nolease
cat >/tmp/samba/smb.conf <<CONF
[global]
  server role = standalone server
  map to guest = Bad User
  restrict anonymous = 0
  interfaces = lo
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  private dir = /tmp/samba/private
  lock directory = /tmp/samba/lock
  state directory = /tmp/samba/state
  cache directory = /tmp/samba/cache
  pid directory = /tmp/samba/run
  ncalrpc dir = /tmp/samba/ncalrpc
  log file = $out/smbd.log
[share]
  path = /tmp/share
  read only = no
  guest ok = yes
  guest only = yes
  force user = root
[nolease]
  path = /tmp/share-nolease
  read only = no
  guest ok = yes
  guest only = yes
  force user = root
  oplocks = no
  level2 oplocks = no
CONF
smbd --foreground --no-process-group -s /tmp/samba/smb.conf </dev/null >>"$out/smbd.log" 2>&1 &
mkdir -p /mnt/smb /mnt/smb-nolease
for wait in $(seq 300); do
  mount -t cifs //127.0.0.1/share /mnt/smb -o vers=2.1,sec=none 2>"$out/smb.mount" &&
    { mounted[smb]=//127.0.0.1/share; break; }
  sleep 0.1
done
mount -t cifs //127.0.0.1/nolease /mnt/smb-nolease -o vers=2.1,sec=none \
  2>"$out/smb-nolease.mount" && mounted[smb-nolease]=//127.0.0.1/nolease
echo "vm: disks mounted at $(since) s: ${!mounted[*]}" >&2
grep -E ' /mnt/' /proc/mounts >"$out/mounts"

n=0
while read -r binary filter; do
  n=$((n + 1))
  for name in vfat exfat ntfs3 smb smb-nolease; do
    log=$out/$name.$n.log
    if [ -z "${mounted[$name]:-}" ]; then
      echo "not mounted: $(cat "$out/$name.mount" 2>/dev/null)" >"$log"
      continue
    fi
    # The cases left out on this filesystem, after the filter's own.
    filter_here=$filter
    while read -r on pattern _; do
      [ "$on" = "$name" ] || continue
      case $filter_here in -* | *:-*) filter_here+=":$pattern" ;; *) filter_here+=":-$pattern" ;; esac
    done <"$out/left-out"
    from=$(since)
    NAMECOPY_TEST_DISK=/mnt/$name NAMECOPY_TEST_DISK_KIND=${kind[$name]} \
      timeout -k 5 150 "$binary" --gtest_filter="$filter_here" --gtest_color=no >"$log" 2>&1
    echo "vm: $name ${binary##*/} ended with $? after $(since) s (from $from s)" >&2
    # What a test left on the disk (each test's folder is removed as it ends).
    find "/mnt/$name" -mindepth 1 -path '*/disk-*' -printf 'left on the disk: %p %s\n' 2>&1 |
      head -n 40 >>"$log"
    find "/mnt/$name" -mindepth 1 -delete 2>/dev/null
  done
done <"$out/plan"
echo "vm: done at $(since) s" >&2

#!/usr/bin/env bash
# Runs tests on the kernel's own drivers for the disks our users mount, in a virtual
# machine booted from Debian's kernel under qemu (TCG: no KVM needed): a FAT32 USB stick
# (vfat, removable), exFAT and NTFS disks (exfat, ntfs3) and an SMB share (cifs, from
# Samba in the machine). Prints each test's outcome on each filesystem; exits 0 when
# every test that ran passed, 1 when one failed or the machine did not get as far, 77
# (skipped) when qemu or the kernel cannot be had here.
# Usage: tests/vm/kernel_disks.sh CACHE_FOLDER TEST_BINARY GTEST_FILTER [TEST_BINARY GTEST_FILTER]...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
cache=$1
shift
limit=${NAMECOPY_VM_SECONDS:-420}  # the whole machine's life, boot to power-off

skip() { echo "SKIPPED: $*"; exit 77; }
for tool in qemu-system-x86_64 setpriv mkfs.vfat mkfs.exfat mkfs.ntfs smbd mount.cifs blkid xz gzip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages.sh lists the packages)"
done
[ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1 ||
  skip "a static busybox (busybox-static) is not installed"
mkdir -p "$cache"
tree=$("$here/kernel.sh" "$cache/kernel" 2>"$cache/kernel.log") ||
  skip "Debian's kernel package could not be fetched: $(cat "$cache/kernel.log")"
version=$(ls "$tree/lib/modules")

run=$(mktemp -d "$cache/run.XXXXXX")
mkdir "$run/out"
chmod 777 "$run/out"
qemu_pid=
finish() {
  [ -z "$qemu_pid" ] || kill -KILL "$qemu_pid" 2>/dev/null
  rm -f "$run"/*.img
}
trap finish EXIT
"$here/initramfs.sh" "$tree" "$run/initramfs.cpio.gz" || { echo "FAILED: no initramfs"; exit 1; }

# Fresh disks: a FAT32 stick and fixed exFAT and NTFS disks, 64 MiB each.
for disk in vfat exfat ntfs; do truncate -s 64M "$run/$disk.img"; done
mkfs.vfat -F 32 "$run/vfat.img" >/dev/null && mkfs.exfat "$run/exfat.img" >/dev/null &&
  mkfs.ntfs -F -f -q "$run/ntfs.img" >/dev/null 2>&1 || { echo "FAILED: no disk images"; exit 1; }

# Cases left out on a filesystem, and why.
cat >"$run/out/left-out" <<'LEFT'
smb *.ANameOutsideAsciiANameTooLongAndAFullDiskGiveTheirReasons/* it fills the share by writing until a write fails: cifs takes the writes into its cache (only fsync tells ENOSPC), the filler outgrows the share, and the cases after it meet a share still full
smb *.AFullDiskIsToldAsSuchForLongAndShortNames/* its filler is written until a write fails, which never comes: cifs takes the writes into its cache and only writing them back finds the share full
smb *.TheSameCopiesAreMadeAndRefused/* its filler takes more than the share holds (cifs takes the writes into its cache; only fsync tells ENOSPC), and files on the overfull share then cannot be removed (ENOENT, ENOTEMPTY), so the comparison is never reached
smb-nolease *.ANameOutsideAsciiANameTooLongAndAFullDiskGiveTheirReasons/* it fills the share by writing until a write fails: cifs takes the writes into its cache (only fsync tells ENOSPC), the filler outgrows the share, and the cases after it meet a share still full
smb-nolease *.AFullDiskIsToldAsSuchForLongAndShortNames/* its filler is written until a write fails, which never comes: cifs takes the writes into its cache and only writing them back finds the share full
smb-nolease *.TheSameCopiesAreMadeAndRefused/* its filler takes more than the share holds (cifs takes the writes into its cache; only fsync tells ENOSPC), and files on the overfull share then cannot be removed (ENOENT, ENOTEMPTY), so the comparison is never reached
ntfs3 *.ASourceThereThatAnotherProgramHoldsOpenForWritingStopsTheBatch/* ntfs3 keeps change times, so its sources are not watched, as on ext4, and one held open for writing is copied; the case expects what a FUSE disk does
ntfs3 *.ALargeSourceThereIsCopiedOneRangeAfterTheOther/* ntfs3 keeps change times, so its sources are not watched, as on ext4, and a large one is copied in pieces; the case expects what a disk whose sources are watched does
LEFT
binaries=()
while [ $# -ge 2 ]; do
  echo "$1 $2" >>"$run/out/plan"
  binaries+=("$1")
  shift 2
done

started=$(date +%s.%N)
# Ended with this script, however it ends.
boot() {
  setpriv --pdeathsig KILL qemu-system-x86_64 -accel tcg -cpu max -smp 4 -m 1024 -nodefaults -no-user-config \
    -display none -no-reboot -serial "file:$run/console.log" \
    -kernel "$tree/boot/vmlinuz-$version" -initrd "$run/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 quiet nc_run=$here/in_vm.sh nc_source=$source_dir" \
    -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$run/out,mount_tag=out,security_model=none,multidevs=remap" \
    -device qemu-xhci,id=xhci -drive "if=none,id=stick,format=raw,file=$run/vfat.img" \
    -device usb-storage,bus=xhci.0,drive=stick,removable=on \
    -drive "if=virtio,format=raw,file=$run/exfat.img" \
    -drive "if=virtio,format=raw,file=$run/ntfs.img" &
  qemu_pid=$!
  # The machine powers itself off at the end; one that hangs is killed.
  for ((second = 0; second < limit; ++second)); do
    kill -0 "$qemu_pid" 2>/dev/null || break
    sleep 1
  done
  kill -KILL "$qemu_pid" 2>/dev/null && echo "FAILED: the machine was still running after $limit s"
  wait "$qemu_pid" 2>/dev/null
  qemu_pid=
}
# Under the emulator the kernel now and then panics early in its boot (seen: a trap in
# code it was patching at start-up), before anything of ours ran: it is then booted
# again, at most twice, and the panic shown.
for try in 1 2 3; do
  boot
  if grep -aq '^vm: ' "$run/console.log" || ! grep -aq 'Kernel panic' "$run/console.log" ||
    [ $try -eq 3 ]; then
    break
  fi
  echo "The machine's kernel panicked as it booted (try $try), before the tests began:"
  grep -a -m 3 -E 'Oops|RIP:|Kernel panic' "$run/console.log"
  cp "$run/console.log" "$run/console.$try.log"
done
seconds=$(awk -v from="$started" -v now="$(date +%s.%N)" 'BEGIN { printf "%.0f", now - from }')
echo "The machine (Linux $version) ran for $seconds s:"
grep -a '^vm: ' "$run/console.log"
while read -r name pattern reason; do
  echo "Left out on $name: $pattern: $reason"
done <"$run/out/left-out"

# Each test's outcome on each filesystem, from the runs' output; a case for another
# kind of disk skips there and is left out.
filesystems=(vfat exfat ntfs3 smb smb-nolease)
: >"$run/outcomes"
problems=0
for ((n = 1; n <= ${#binaries[@]}; ++n)); do
  for name in "${filesystems[@]}"; do
    log=$run/out/$name.$n.log
    if ! grep -q '^\[==========\] .* ran\.' "$log" 2>/dev/null; then
      echo "FAILED: ${binaries[n - 1]##*/} did not run to its end on $name:"
      tail -n 30 "$log" 2>/dev/null || echo "(no output)"
      problems=1
      continue
    fi
    awk -v fs="$name" '
      /^\[ RUN      \]/ { other = 0 }
      /is not one of these/ { other = 1 }
      /^\[ +(OK|FAILED|SKIPPED) +\] .*\([0-9]+ ms\)$/ {
        outcome = $2 == "OK" ? "ok" : $2 == "FAILED" ? "FAILED" : "skipped"
        if (outcome == "skipped" && other) next
        test = $0
        sub(/^\[[^]]*\] /, "", test)
        sub(/(, where .*)? \([0-9]+ ms\)$/, "", test)
        sub(/\/(Fat32|ExFat|Ntfs)$/, "", test)
        ms = $(NF - 1)
        sub(/^\(/, "", ms)
        print test "\t" fs "\t" outcome "\t" ms
      }' "$log" >>"$run/outcomes"
  done
done
# The table: a line per test, a column per filesystem (the outcome and its seconds).
awk -F '\t' -v filesystems="${filesystems[*]}" '
  BEGIN { count = split(filesystems, fs, " ") }
  { if (!($1 in seen)) { seen[$1] = 1; tests[++rows] = $1 }
    cell[$1, $2] = sprintf("%s %.1f s", $3, $4 / 1000) }
  END {
    width = 0
    for (r = 1; r <= rows; ++r) if (length(tests[r]) > width) width = length(tests[r])
    line = sprintf("%-*s", width, "")
    for (i = 1; i <= count; ++i) line = line sprintf(" %-14s", fs[i])
    print line
    for (r = 1; r <= rows; ++r) {
      line = sprintf("%-*s", width, tests[r])
      for (i = 1; i <= count; ++i)
        line = line sprintf(" %-14s", (tests[r], fs[i]) in cell ? cell[tests[r], fs[i]] : "-")
      print line
    }
  }' "$run/outcomes"

# What each failure said. The faults found on the kernel's drivers and not yet mended
# are listed as such and do not fail the run; any other failure does.
# Each is "filesystem test", as in the table.
known_faults=(
  # A share that grants no oplocks lets the client hold no read lease, and the server
  # dates a write in place a second or more after it is made (as Windows servers do), so
  # the size and times asked of it after every chunk do not show a write that keeps the
  # size: such a source is copied torn and reported as made.
  "smb-nolease Disks/OntoAFuseDisk.ASourceWrittenInPlaceDuringItsCopyIsRefused"
  # There a source grown through an open of its own during the copy (the copy's size
  # asked of the server after each chunk is still the old one) is copied as it was and
  # reported as made; one grown through a handle held open since before the copy is seen.
  "smb-nolease Disks/OntoAFuseDisk.ASourceThereTruncatedOrGrownDuringItsCopyIsRefused"
)
while IFS=$'\t' read -r test name outcome _; do
  known=
  for fault in "${known_faults[@]}"; do [ "$fault" != "$name $test" ] || known=1; done
  if [ -n "$known" ] && [ "$outcome" != FAILED ]; then
    echo "NOTE: $test now passes on $name: strike it from the known faults"
  fi
  [ "$outcome" = FAILED ] || continue
  echo
  if [ -n "$known" ]; then
    echo "FAILED on $name, a known fault not yet mended: $test"
  else
    problems=1
    echo "FAILED on $name: $test"
  fi
  for log in "$run"/out/"$name".*.log; do
    awk -v test="$test" '
      /^\[ RUN      \]/ { told = "" }
      { told = told $0 "\n" }
      /^\[  FAILED  \].*\([0-9]+ ms\)$/ && index($0, test) { printf "%s", told; failed = 1 }
      /^left on the disk: / && failed { print }' "$log"
  done
done <"$run/outcomes"
if [ "$problems" -eq 0 ]; then
  rm -rf "$run"
else
  echo "The machine's console and every run's output: $run"
fi
exit "$problems"

#!/usr/bin/env bash
# Makes the virtual machine's initramfs: a static busybox, the init script, and the
# kernel's modules for 9p, the virtual disks, USB sticks and the filesystems under test,
# each with what it depends on, uncompressed and listed in the order they are loaded.
# Usage: tests/vm/initramfs.sh KERNEL_TREE OUTPUT.cpio
set -euo pipefail
tree=$1
output=$2
here=$(cd "$(dirname "$0")" && pwd)
version=$(ls "$tree/lib/modules")
modules=$tree/lib/modules/$version
busybox=/bin/busybox  # busybox-static's: the initramfs has no libraries
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,host,modules}
cp "$busybox" "$root/bin/busybox"
cp "$here/init" "$root/init"
chmod +x "$root/init"

# Each module's file by its name (the kernel writes "-" and "_" alike in module names).
declare -A file_of
while IFS= read -r path; do
  name=${path##*/}
  name=${name%%.ko*}
  file_of[${name//-/_}]=$path
done < <(cd "$modules" && find kernel -name '*.ko*')

declare -A added
order=()
add() {
  local name=${1//-/_}
  [ -z "${added[$name]:-}" ] || return 0
  added[$name]=1
  local path=${file_of[$name]:-}
  [ -n "$path" ] || return 0  # built into the kernel
  case $path in
    *.xz) xz -dc "$modules/$path" >"$root/modules/$name.ko" ;;
    *.zst) zstd -qdc "$modules/$path" >"$root/modules/$name.ko" ;;
    *) cp "$modules/$path" "$root/modules/$name.ko" ;;
  esac
  local depends
  depends=$(tr '\0' '\n' <"$root/modules/$name.ko" | sed -n 's/^depends=//p' | head -n 1)
  for dependency in ${depends//,/ }; do add "$dependency"; done
  order+=("$name")
}
for module in 9p 9pnet_virtio virtio_blk xhci_pci usb_storage sd_mod \
              vfat nls_cp437 nls_ascii nls_utf8 exfat ntfs3 cifs; do
  add "$module"
done
printf '%s\n' "${order[@]}" >"$root/modules/order"
(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$output"

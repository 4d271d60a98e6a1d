#!/usr/bin/env bash
# Makes sure the emulated 32-bit machine's image is built and prints its folder: a Debian 12 i386
# guest (kernel, our small initramfs, a root disk with Debian's 32-bit Wine and a ready prefix)
# that tests/guest/run.sh boots under qemu-system-i386.
#
# The image is kept outside the clone, in $WREN_GUEST_CACHE (default /var/cache/wrenmail-guest
# when writable, else ${XDG_CACHE_HOME:-$HOME/.cache}/wrenmail-guest), so every clone on the
# machine shares it. Its folder is named after a hash of the disk's recipe (this script, the
# first-boot script and the Wine settings it gives the prefix): a changed recipe builds a new
# image. The initramfs is made from the image's
# kernel modules and busybox and our init in seconds, one per hash of the init, beside the disk.
# Both are built under a lock (two clones never build at once) into temporary names that are
# renamed when complete.
#   tests/guest/image.sh            builds what is absent, prints the image's folder
#   tests/guest/image.sh --initrd   the same, but prints the initramfs to boot with
#   tests/guest/image.sh --check    prints the image's folder if it is there, fails otherwise
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

guest_cache() {
    if [ -n "${WREN_GUEST_CACHE:-}" ]; then
        echo "$WREN_GUEST_CACHE"
    elif mkdir -p /var/cache/wrenmail-guest 2>/dev/null && [ -w /var/cache/wrenmail-guest ]; then
        echo /var/cache/wrenmail-guest
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/wrenmail-guest"
    fi
}
cache=$(guest_cache)
settings=$here/../tools/wine-settings.reg
recipe=$(cat "$here/image.sh" "$here/firstboot.sh" "$settings" | sha256sum | cut -c1-16)
image=$cache/image-$recipe
initrd_name=initrd-$(sha256sum <"$here/init" | cut -c1-16).img

# Writes the initramfs for our init into FOLDER (from FOLDER/initramfs: busybox and the modules).
make_initrd() {
    local folder=$1 tree
    tree=$(mktemp -d "$folder/initrd-tree.XXXXXX")
    cp -a "$folder/initramfs/." "$tree/"
    mkdir -p "$tree/dev" "$tree/proc" "$tree/sys" "$tree/root"
    cp "$here/init" "$tree/init"
    chmod 755 "$tree/init"
    (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$folder/$initrd_name.tmp"
    rm -rf "$tree"
    mv "$folder/$initrd_name.tmp" "$folder/$initrd_name"
}

print_result() {
    if [ "${1:-}" = --initrd ]; then echo "$image/$initrd_name"; else echo "$image"; fi
}

if [ -f "$image/ready" ] && [ -f "$image/$initrd_name" ]; then
    print_result "${1:-}"
    exit 0
fi
if [ "${1:-}" = --check ]; then
    [ -f "$image/ready" ] && echo "$image" && exit 0
    exit 1
fi

# The host's tools: the emulator, debootstrap, the module and archive tools, mkfs.ext4.
host_packages=(qemu-system-x86 qemu-utils debootstrap kmod cpio e2fsprogs)
missing=()
for p in "${host_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "guest image: installing ${missing[*]}" >&2
    SUDO=
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

mkdir -p "$cache"
exec 8>"$cache/build.lock"
if ! flock -n 8; then
    echo "guest image: another build of the image is running; waiting for it" >&2
    flock 8
fi
if [ -f "$image/ready" ]; then # the disk is there (perhaps built by the one we waited for)
    [ -f "$image/$initrd_name" ] || make_initrd "$image"
    print_result "${1:-}"
    exit 0
fi

started=$(date +%s)
work=$cache/building-$recipe
rm -rf "$work"
mkdir -p "$work"
log=$work/build.log
echo "guest image: building $image (takes several minutes; log in $log)" >&2
fail() {
    echo "guest image: FAILED: $1 (log: $log)" >&2
    exit 1
}

# Debian's mirror as the host's own apt sources name it.
mirror=${WREN_GUEST_MIRROR:-$(grep -hoE '^(URIs:|deb) +https?://[^ ]+' \
    /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    awk '{print $2}' | grep -v -e security -e updates | head -1 || true)}
mirror=${mirror:-http://deb.debian.org/debian}
echo "mirror: $mirror" >>"$log"

# The i386 kernel and a static busybox, fetched under a private apt state so that the host's own
# package database is left alone.
apt_dir=$work/apt
mkdir -p "$apt_dir/etc/apt/sources.list.d" "$apt_dir/etc/apt/apt.conf.d" \
    "$apt_dir/etc/apt/preferences.d" "$apt_dir/var/lib/apt/lists/partial" \
    "$apt_dir/var/cache/apt/archives/partial" "$apt_dir/var/lib/dpkg" "$work/debs"
touch "$apt_dir/var/lib/dpkg/status"
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' \
    "$mirror" >"$apt_dir/etc/apt/sources.list"
apt_opts=(-o "Dir=$apt_dir" -o "Dir::State::status=$apt_dir/var/lib/dpkg/status"
          -o APT::Architecture=i386 -o APT::Architectures::=i386 -o APT::Sandbox::User=root
          -o Acquire::Check-Valid-Until=false -o Acquire::Languages=none)
apt-get "${apt_opts[@]}" update >>"$log" 2>&1 || fail "apt-get update (private i386 state)"
kernel_package=$(apt-cache "${apt_opts[@]}" depends linux-image-686-pae |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ {print $2; exit}')
[ -n "$kernel_package" ] || fail "no kernel package behind linux-image-686-pae"
(cd "$work/debs" && apt-get "${apt_opts[@]}" download "$kernel_package" busybox-static) \
    >>"$log" 2>&1 || fail "apt-get download $kernel_package busybox-static"
kernel_root=$work/kernel
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$kernel_root"; done
version=$(ls "$kernel_root/lib/modules" | head -1)
cp "$kernel_root/boot/vmlinuz-$version" "$work/vmlinuz"

# The initramfs: static busybox, the modules for the virtio disk, ext4 and the 9p share (with
# what they depend on, in load order), and our /init.
depmod -b "$kernel_root" "$version"
initramfs=$work/initramfs
mkdir -p "$initramfs/bin" "$initramfs/modules"
cp "$kernel_root/bin/busybox" "$initramfs/bin/busybox"
for module in virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p virtio_rng; do
    modprobe -d "$kernel_root" -S "$version" --show-depends "$module" 2>>"$log" || true
done | awk '$1 == "insmod" && !seen[$2]++ {print $2}' >"$work/modules.txt"
grep -q '/ext4.ko' "$work/modules.txt" && grep -q '/9p.ko' "$work/modules.txt" ||
    fail "resolving the guest's kernel modules"
while read -r module; do
    cp "$module" "$initramfs/modules/"
    basename "$module" >>"$initramfs/modules/order"
done <"$work/modules.txt"
chmod 755 "$initramfs/bin/busybox"
make_initrd "$work"

# The root file system: debootstrap's first stage here (the second one cannot run in a chroot on
# this machine; the first boot runs it).
rootfs=$work/rootfs
debootstrap --arch=i386 --foreign --variant=minbase --include=wine,wine32 bookworm \
    "$rootfs" "$mirror" >>"$log" 2>&1 || fail "debootstrap (first stage)"
for dir in proc sys dev; do # debootstrap may leave these as symbolic links
    if [ -L "$rootfs/$dir" ]; then rm -f "$rootfs/$dir"; fi
    mkdir -p "$rootfs/$dir"
done
mkdir -p "$rootfs/dev/pts" "$rootfs/dev/shm"
cp "$here/firstboot.sh" "$rootfs/wren-firstboot.sh"
cp "$settings" "$rootfs/wren-wine-settings.reg"
chmod 755 "$rootfs/wren-firstboot.sh"
mkfs.ext4 -q -F -L wrenroot -d "$rootfs" "$work/root.img" 6G >>"$log" 2>&1 || fail "mkfs.ext4"
rm -rf "$rootfs" "$kernel_root" "$apt_dir" "$work/debs"

# First boot, writing to the disk itself: debootstrap's second stage, Wine's prefix.
mkdir -p "$work/share"
if ! WREN_GUEST_INITRD=$work/$initrd_name WREN_GUEST_WRITABLE=1 "$here/run.sh" --timeout "${WREN_GUEST_FIRSTBOOT_TIMEOUT:-2400}" \
    --share "$work/share" --out "$work/share/firstboot" /wren-firstboot.sh >>"$log" 2>&1; then
    fail "first boot (second stage and Wine prefix)"
fi
rm -rf "$work/share"
echo "$(($(date +%s) - started))" >"$work/build-seconds"
touch "$work/ready"
rm -rf "$image"
mv "$work" "$image"
echo "guest image: built in $(cat "$image/build-seconds") s" >&2
print_result "${1:-}"

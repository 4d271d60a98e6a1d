#!/bin/sh
# Runs once in the guest, on the image's first boot (the disk written, not a snapshot):
# debootstrap's second stage, then Wine's prefix with the project's settings
# (tests/tools/wine-settings.reg: the null graphics driver, so message boxes are real windows
# without a display; no crash debugger). Mounts that the second stage drops are put back.
set -e
/debootstrap/debootstrap --second-stage
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sys /sys
mountpoint -q /dev/pts || mount -t devpts devpts /dev/pts
mountpoint -q /dev/shm || mount -t tmpfs shm /dev/shm
echo wrenguest >/etc/hostname
apt-get clean
rm -rf /var/lib/apt/lists/*
wineboot -i >/tmp/wineboot.log 2>&1 || { cat /tmp/wineboot.log; exit 1; }
wine reg import /wren-wine-settings.reg >/dev/null 2>&1
wineserver -w
test -f /root/.wine/system.reg
grep -q '^"Debugger"=""' /root/.wine/system.reg
echo "firstboot: Wine $(wine --version) prefix ready"

#!/bin/bash
# SPDX-License-Identifier: MIT
# qemu-setup.sh - install, from Debian's archive, what qemu-run.sh needs.
# Idempotent: it does nothing if everything is there already.
#
#   qemu-setup.sh [--multilib] [--full-kernel]
#     --multilib     also install g++-multilib (for -m32 -static builds)
#     --full-kernel  use linux-image-amd64 (71 MB download) instead of the
#                    smaller linux-image-cloud-amd64 (27 MB); both work
#
# Packages (Debian 12, --no-install-recommends):
#   qemu-system-x86  busybox-static  cpio  gzip  linux-image-cloud-amd64
# Note: busybox-static replaces the dynamic "busybox" package if present, and
# the kernel package pulls in initramfs-tools/udev/kmod (and may upgrade
# systemd libraries to match udev). Must run as root (or via sudo).
set -eu

kernel_pkg=linux-image-cloud-amd64 want_kernel=0
extra=()
for a in "$@"; do
    case $a in
        --multilib) extra+=(g++-multilib) ;;
        --full-kernel) kernel_pkg=linux-image-amd64 want_kernel=1 ;;
        -h|--help) sed -n '3,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "qemu-setup: unknown option $a" >&2; exit 2 ;;
    esac
done

pkgs=(qemu-system-x86 busybox-static cpio gzip "${extra[@]}")
# any Debian x86-64 kernel in /boot will do; add one only if /boot has none
# (or if --full-kernel asked for the generic one)
if [ $want_kernel = 1 ] || ! ls /boot/vmlinuz-* >/dev/null 2>&1; then pkgs+=("$kernel_pkg"); fi

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
        missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "qemu-setup: all present: ${pkgs[*]}"
    exit 0
fi
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
echo "qemu-setup: installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# refresh the lists only when a package is unknown or its candidate cannot be fetched
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
command -v qemu-system-x86_64 >/dev/null
ls /boot/vmlinuz-* >/dev/null
echo "qemu-setup: done"

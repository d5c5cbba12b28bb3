#!/bin/bash
# image.sh CACHE SUITE
#
# The rehearsal's guest: a Debian SUITE (bookworm, trixie) root file system
# made with mmdebstrap (minbase, systemd as PID 1, Debian's kernel, udev,
# node_exporter, Debian's NRPE server, the SSH server the test drives it
# through), with
# everything the rehearsal installs already in it, so that the guest needs
# no network beyond its link to the host: its apt sources are empty until
# the rehearsal adds the project's repository. Made once per SUITE and
# content of this folder, in CACHE/SUITE-KEY/: root.img (ext4, raw; boots
# are copy-on-write overlays of it), vmlinuz and initrd.img (the image's
# own kernel, for QEMU's -kernel), id_ed25519 (root's key, made here) and
# packages.txt (what the image holds). Prints that folder.
#
# Exit status: 0, 77 with "SKIP: reason" when a tool or the mirror cannot
# be had, 1 on a failure. Root only (mmdebstrap's root mode, mke2fs -d
# keeping owners).
set -euo pipefail

usage="usage: image.sh CACHE SUITE"
cache=${1:?$usage}
suite=${2:?$usage}
here=$(cd "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)

skip() { echo "SKIP: $*" >&2; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=../scratch_guard.sh
source "$here/../scratch_guard.sh"

((EUID == 0)) || skip "the guest image is made as root (mmdebstrap, mke2fs -d)"
for tool in mmdebstrap mke2fs ssh-keygen unshare; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done

# What the guest holds: systemd as PID 1, the kernel (its initramfs finds
# the virtio disk), the engines' agents, and what the pages' steps call.
packages=(systemd-sysv udev kmod linux-image-amd64 openssh-server i2c-tools
          prometheus-node-exporter curl procps iproute2
          nagios-nrpe-server zabbix-agent)
mirror=${HWMON_TEMPS_DEBIAN_MIRROR:-http://deb.debian.org/debian}

key=$( { echo "$suite ${packages[*]} $mirror"; cat "$here/image.sh" "$here"/guest/*; } |
       sha256sum | cut -c1-12)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
dir=$cache/$suite-$key
exec 9>"$cache/.lock-$suite"
flock 9
if [[ -e $dir/.ok ]]; then
    echo "$dir"
    exit 0
fi

# Made in scratch directories and moved into place whole, so that a
# failed or interrupted run leaves nothing that looks made.
making= work=
# mounts_below DIR: the mount points under DIR (a chroot's /proc, /sys and
# /dev that mmdebstrap failed to unmount): nothing below them is removed.
mounts_below() {
    awk -v d="$1/" 'index($5, d) == 1 { print $5 }' /proc/self/mountinfo
}
# rooted_below DIR: the processes whose root directory is DIR or below it
# (a daemon that a package's script started in the chroot), as "PID NAME".
rooted_below() {
    local p root
    for p in /proc/[0-9]*; do
        root=$(readlink "$p/root" 2>/dev/null) || continue
        [[ $root == "$1" || $root == "$1"/* ]] && echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
    done
    return 0
}
cleanup() {
    if [[ -n $work && -n $(mounts_below "$work") ]]; then
        echo "image.sh: mounts left below $work, not removed: $(mounts_below "$work" | tr '\n' ' ')" >&2
        work=
    fi
    scratch_rm --whole ${making:+"$making"} ${work:+"$work"}
}
trap cleanup EXIT
scratch_make making "$cache/.making.XXXXXX"
out=$making/out
mkdir "$out"
ssh-keygen -q -t ed25519 -N '' -C hwmon-temps-rehearsal -f "$out/id_ed25519"
# The root file system is made under /tmp: while mmdebstrap runs, the
# chroot's /dev, /proc and /sys are mounted in it, and the unit tests'
# confinement (tests/confine.cpp), which remounts every mount outside /tmp,
# /dev and the build tree read-only, would meet them in the build tree.
scratch_make work "${TMPDIR:-/tmp}/hwmon-temps-image.XXXXXX"
rootfs=$work/rootfs
t0=$SECONDS
# mmdebstrap runs in a mount namespace of its own: the chroot's /dev, /proc
# and /sys that it mounts (and, in root mode, unmounts itself at the end)
# go with that namespace when it ends, also when it ends without having
# unmounted them (killed by a test's timeout, an unmount that failed): a
# Debian 13 build once left them mounted below the work directory.
# The hooks run on the host with the new root as $1. Before the kernel is
# installed, its initramfs is told to hold the modules that find the root
# disk alone (virtio, ext4): Debian's default, every storage driver, takes
# many minutes to make on a busy machine.
if ! unshare --mount --propagation private -- mmdebstrap --variant=minbase --include="$(IFS=,; echo "${packages[*]}")" \
    --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/etc/initramfs-tools/hooks"' \
    --essential-hook='printf "MODULES=list\nCOMPRESS=gzip\n" > "$1/etc/initramfs-tools/conf.d/rehearsal"' \
    --essential-hook="install -m 755 '$here/guest/initramfs-hook' \"\$1/etc/initramfs-tools/hooks/rehearsal\"" \
    --customize-hook='echo hwmon-rehearsal > "$1/etc/hostname"' \
    --customize-hook='printf "/dev/vda / ext4 defaults 0 1\n" > "$1/etc/fstab"' \
    --customize-hook='printf "[Match]\nName=en*\n\n[Network]\nDHCP=yes\n" > "$1/etc/systemd/network/10-link.network"' \
    --customize-hook='chroot "$1" systemctl enable systemd-networkd.service' \
    --customize-hook="install -D -m 755 '$here/guest/hwmon-chips.sh' \"\$1/usr/local/sbin/hwmon-chips.sh\"" \
    --customize-hook="install -D -m 644 '$here/guest/hwmon-chips.service' \"\$1/etc/systemd/system/hwmon-chips.service\"" \
    --customize-hook='chroot "$1" systemctl enable hwmon-chips.service' \
    --customize-hook="install -D -m 600 '$out/id_ed25519.pub' \"\$1/root/.ssh/authorized_keys\"" \
    --customize-hook="chroot \"\$1\" dpkg-query -W > '$out/packages.txt'" \
    --customize-hook="cp \"\$1\"/boot/vmlinuz-* '$out/vmlinuz' && cp \"\$1\"/boot/initrd.img-* '$out/initrd.img'" \
    "$suite" "$rootfs" "$mirror" >"$out/mmdebstrap.log" 2>&1; then
    if grep -qiE 'could not resolve|failed to fetch|unable to connect|temporary failure' "$out/mmdebstrap.log"; then
        skip "mmdebstrap cannot reach $mirror: $(grep -iE 'could not resolve|failed to fetch|unable to connect|temporary failure' "$out/mmdebstrap.log" | head -n 1)"
    fi
    fail "mmdebstrap $suite failed: $(tail -n 20 "$out/mmdebstrap.log")"
fi
[[ -z $(mounts_below "$rootfs") ]] ||
    fail "mmdebstrap left mounts below $rootfs: $(mounts_below "$rootfs" | tr '\n' ' ')"
[[ -z $(rooted_below "$rootfs") ]] ||
    fail "processes left running in the chroot: $(rooted_below "$rootfs" | tr '\n' ' ')"
# The guest's apt has no sources: whatever it installs comes from the
# project's repository.
scratch_rm "$rootfs/etc/apt/sources.list" "$rootfs"/etc/apt/sources.list.d/*
size=$(( $(du -sm "$rootfs" | cut -f1) + 1024 ))
mke2fs -q -t ext4 -L rehearsal -d "$rootfs" "$out/root.img" "${size}M" >"$out/mke2fs.log" 2>&1 ||
    fail "mke2fs -d $rootfs"
scratch_rm "$rootfs"
echo "$suite: $(wc -l <"$out/packages.txt") packages, ${size} MiB, made in $((SECONDS - t0)) s" \
    >"$out/made"
touch "$out/.ok"
# Nothing is there to be replaced: the lock is held, and $dir/.ok was not.
[[ ! -e $dir ]] || fail "$dir is there without .ok: remove it"
mv -T "$out" "$dir"
echo "$dir"

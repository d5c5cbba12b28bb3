#!/bin/bash
# Installs, from Debian's own packages (Debian 12 or 13), what the
# cross-ARCH workflow presets need: the cross compiler with its sysroot,
# qemu-user (the tests run through it; no binfmt registration is used) and
# GoogleTest for ARCH: Debian's multiarch libgtest-dev:ARCH, and for
# riscv64 the googletest source package, which the preset builds itself
# (Debian 12 does not build riscv64; on Debian 13, where it is an official
# architecture, libgtest-dev:riscv64 is installed as for the others).
# Safe to run again: it adds only what is missing.
#
#   tools/install-cross.sh ARCH...
#       ARCH: arm64 armhf armel i386 ppc64el riscv64 s390x
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 ARCH... (arm64 armhf armel i386 ppc64el riscv64 s390x)" >&2; exit 2; }

export DEBIAN_FRONTEND=noninteractive
apt_install() {
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "$@" </dev/null
}

packages=(cmake ninja-build qemu-user-static file dpkg-dev)
# Debian 12 has no riscv64 packages; later releases (no VERSION_ID:
# testing, unstable) have.
version=$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-99}")
version=${version%%.*}
added=0
for arch in "$@"; do
  multiarch=1
  case $arch in
    arm64) triplet=aarch64-linux-gnu ;;
    armhf) triplet=arm-linux-gnueabihf ;;
    armel) triplet=arm-linux-gnueabi ;;
    # Debian's compiler for i386 is named after the processor it targets
    # by default (the i686); its libraries are in /usr/lib/i386-linux-gnu.
    i386) triplet=i686-linux-gnu ;;
    ppc64el) triplet=powerpc64le-linux-gnu ;;
    riscv64) triplet=riscv64-linux-gnu; packages+=(googletest)
             [ "${version:-99}" -ge 13 ] 2>/dev/null || multiarch=0 ;;
    s390x) triplet=s390x-linux-gnu ;;
    *) echo "$0: unknown architecture $arch" >&2; exit 2 ;;
  esac
  packages+=("g++-$triplet")
  if [ "$multiarch" = 1 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
      added=1
    fi
    # libgtest-dev is static libraries and headers: it needs no other
    # package of ARCH, so the host's C library is left alone.
    packages+=("libgtest-dev:$arch")
  fi
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "install-cross: installing ${missing[*]}"
# A newly added architecture has no package lists yet.
if [ "$added" = 1 ] || ! apt_install "${missing[@]}"; then
  apt-get update -o DPkg::Lock::Timeout=600 </dev/null
  apt_install "${missing[@]}"
fi

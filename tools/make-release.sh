#!/bin/bash
# Builds the release of every architecture (or of those named): per
# architecture the archive hwmon-temps-VERSION-linux-ARCH.tar.gz (the
# static programs, their manual pages (gzipped), the bash completion and
# LICENSE) and the Debian package, then SHA256SUMS over all of them, in
# build/release/. Each program is checked to be a static ELF binary for
# the architecture's processor. Cross builds need tools/install-cross.sh
# ARCH first.
#
# With HWMON_TEMPS_APT_SIGNING_KEY set to a key of gpg's keyring (its
# fingerprint or user id; GNUPGHOME is honoured), it also makes a signed
# apt repository of the packages in build/release/apt/: pool/, the suite
# "stable" with the component "main" (Packages, Release, InRelease,
# Release.gpg) and the public key as hwmon-temps-archive-keyring.gpg, for
# the README's `signed-by`. Publish that folder as it is. Needs
# apt-ftparchive (apt-utils) and gpg.
#
#   tools/make-release.sh [ARCH...]
#       ARCH: amd64 arm64 armhf armel i386 ppc64el riscv64 s390x
# HWMON_TEMPS_RELEASE_DIR (default build/release) is where the release goes;
# each architecture is built in that path with -ARCH appended.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

# The programs of a release, by their installed names: each goes into the
# archive with its manual page, if it has one.
programs=(hwmon-temps check_hwmon_temps hwmon-temps-devices)

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64 armhf armel i386 ppc64el riscv64 s390x)

out=${HWMON_TEMPS_RELEASE_DIR:-$source/build/release}
mkdir -p "$out"
out=$(cd "$out" && pwd)
signing_key=${HWMON_TEMPS_APT_SIGNING_KEY:-}
if [ -n "$signing_key" ]; then
  for tool in apt-ftparchive gpg; do
    command -v "$tool" >/dev/null || { echo "$0: an apt repository needs $tool" >&2; exit 1; }
  done
  gpg --batch --list-secret-keys "$signing_key" >/dev/null 2>&1 ||
    { echo "$0: no secret key $signing_key in gpg's keyring" >&2; exit 1; }
fi
# Archives of one commit are the same bytes wherever they are made.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH=$epoch

# elf_header FILE: "CLASS ENDIANNESS MACHINE" of an ELF file, as readelf
# (which reads any architecture's ELF) names them: "ELF64 little AArch64".
elf_header() {
  readelf -hW "$1" | awk -F': *' '
    $1 ~ /^ *Class$/ { class = $2 }
    $1 ~ /^ *Data$/ { data = ($2 ~ /big endian/) ? "big" : "little" }
    $1 ~ /^ *Machine$/ { machine = $2 }
    END { print class, data, machine }'
}

made=()
for arch in "${arches[@]}"; do
  # The toolchain file, and what readelf says of the target's binaries:
  # their ELF header, and for the two 32-bit Arm ABIs their floating-point
  # calling convention (and armel's oldest processor, ARMv5TE).
  toolchain=() attributes=()
  case $arch in
    amd64) elf="ELF64 little Advanced Micro Devices X86-64" ;;
    arm64) triplet=aarch64-linux-gnu elf="ELF64 little AArch64" ;;
    armhf) triplet=arm-linux-gnueabihf elf="ELF32 little ARM" attributes=("Tag_ABI_VFP_args: VFP registers") ;;
    armel) triplet=arm-linux-gnueabi elf="ELF32 little ARM" attributes=("Tag_CPU_arch: v5TE") ;;
    i386) triplet=i686-linux-gnu elf="ELF32 little Intel 80386" ;;
    ppc64el) triplet=powerpc64le-linux-gnu elf="ELF64 little PowerPC64" ;;
    riscv64) triplet=riscv64-linux-gnu elf="ELF64 little RISC-V" ;;
    s390x) triplet=s390x-linux-gnu elf="ELF64 big IBM S/390" ;;
    *) echo "$0: unknown architecture $arch" >&2; exit 2 ;;
  esac
  [ "$arch" = amd64 ] || toolchain=(--toolchain "$source/cmake/toolchains/$triplet.cmake")
  echo "release: $arch"
  build=$out-$arch
  cmake -S "$source" -B "$build" -G Ninja "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DHWMON_TEMPS_TESTS=OFF -DHWMON_TEMPS_LINKAGE=static-pie >/dev/null
  cmake --build "$build"

  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  [ -n "$version" ] || { echo "$0: no version in $build/CPackConfig.cmake" >&2; exit 1; }
  name=hwmon-temps-$version-linux-$arch
  stage=$build/stage
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/usr" --strip >/dev/null
  rm -rf "${stage:?}/$name"
  mkdir -p "$stage/$name"
  for program in "${programs[@]}"; do
    installed=$(find "$stage/usr" -type f -name "$program" -perm -u+x)
    if [ -z "$installed" ] || [ "$(wc -l <<<"$installed")" != 1 ]; then
      echo "$0: $program is not installed once under $stage/usr: ${installed:-nowhere}" >&2
      exit 1
    fi
    # A static binary names no program interpreter and needs no library.
    if readelf -lW "$installed" | grep -q 'program interpreter' ||
       readelf -dW "$installed" | grep -q '(NEEDED)'; then
      echo "$0: $arch: $program is not statically linked" >&2
      exit 1
    fi
    header=$(elf_header "$installed")
    [ "$header" = "$elf" ] ||
      { echo "$0: $arch: $program is \"$header\", not \"$elf\"" >&2; exit 1; }
    for attribute in "${attributes[@]}"; do
      readelf -AW "$installed" | grep -qF "$attribute" ||
        { echo "$0: $arch: $program lacks the ELF attribute \"$attribute\"" >&2; exit 1; }
    done
    file "$installed" | sed "s|^$stage/usr/|$arch: |"
    cp "$installed" "$stage/$name/"
    man=$stage/usr/share/man/man1/$program.1.gz
    [ ! -f "$man" ] || cp "$man" "$stage/$name/"
  done
  cp "$source/LICENSE" "$stage/$name/"
  cp "$source/completion/hwmon-temps.bash" "$stage/$name/hwmon-temps.bash"
  tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
  made+=("$name.tar.gz")

  deb=hwmon-temps_${version}_$arch.deb
  rm -f "${build:?}/$deb"
  (cd "$build" && cpack -G DEB >/dev/null)
  [ -f "$build/$deb" ] || { echo "$0: cpack made no $deb" >&2; exit 1; }
  [ "$(dpkg-deb -f "$build/$deb" Architecture)" = "$arch" ] ||
    { echo "$0: $deb says Architecture $(dpkg-deb -f "$build/$deb" Architecture)" >&2; exit 1; }
  cp "$build/$deb" "$out/"
  made+=("$deb")
done

(cd "$out" && sha256sum "${made[@]}" >SHA256SUMS)
echo "release: $out"
cat "$out/SHA256SUMS"

[ -n "$signing_key" ] || exit 0
# The repository holds the packages of this run, under the layout that
# `deb [signed-by=KEYRING] URL stable main` reads: Packages per
# architecture, a Release over them, signed inline (InRelease) and apart
# (Release.gpg).
repo=$out/apt
rm -rf "$repo"
mkdir -p "$repo/pool/main/h/hwmon-temps"
for arch in "${arches[@]}"; do
  cp "$out"/hwmon-temps_*_"$arch".deb "$repo/pool/main/h/hwmon-temps/"
  dir=$repo/dists/stable/main/binary-$arch
  mkdir -p "$dir"
  (cd "$repo" && apt-ftparchive --arch "$arch" packages pool) >"$dir/Packages"
  [ -s "$dir/Packages" ] || { echo "$0: no package of $arch in $repo/pool" >&2; exit 1; }
  gzip -9nk "$dir/Packages"
done
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=hwmon-temps \
  -o APT::FTPArchive::Release::Label=hwmon-temps \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Components=main \
  -o "APT::FTPArchive::Release::Architectures=${arches[*]}" \
  release "$repo/dists/stable" >"$repo/Release.tmp"
mv "$repo/Release.tmp" "$repo/dists/stable/Release"
gpg --batch --yes --local-user "$signing_key" --clearsign \
  -o "$repo/dists/stable/InRelease" "$repo/dists/stable/Release"
gpg --batch --yes --local-user "$signing_key" --armor --detach-sign \
  -o "$repo/dists/stable/Release.gpg" "$repo/dists/stable/Release"
gpg --batch --yes --export "$signing_key" >"$repo/hwmon-temps-archive-keyring.gpg"
echo "apt repository: $repo, signed by $(gpg --batch --with-colons --list-keys "$signing_key" | awk -F: '$1 == "fpr" { print $10; exit }')"

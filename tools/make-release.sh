#!/bin/bash
# Builds the release of every architecture (or of those named): per
# architecture the archive hwmon-temps-VERSION-linux-ARCH.tar.gz (the
# static binary, the check plugin check_hwmon_temps, the device-level
# program hwmon-temps-devices, their manual pages
# (gzipped), the bash completion and LICENSE) and
# the Debian package, then SHA256SUMS over all of them, in build/release/.
# Cross builds need tools/install-cross.sh ARCH first.
#
#   tools/make-release.sh [ARCH...]   ARCH: amd64 arm64 armhf riscv64 s390x
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64 armhf riscv64 s390x)

out=$source/build/release
mkdir -p "$out"
# Archives of one commit are the same bytes wherever they are made.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH=$epoch

made=()
for arch in "${arches[@]}"; do
  toolchain=()
  case $arch in
    amd64) ;;
    arm64) toolchain=(--toolchain "$source/cmake/toolchains/aarch64-linux-gnu.cmake") ;;
    armhf) toolchain=(--toolchain "$source/cmake/toolchains/arm-linux-gnueabihf.cmake") ;;
    riscv64) toolchain=(--toolchain "$source/cmake/toolchains/riscv64-linux-gnu.cmake") ;;
    s390x) toolchain=(--toolchain "$source/cmake/toolchains/s390x-linux-gnu.cmake") ;;
    *) echo "$0: unknown architecture $arch" >&2; exit 2 ;;
  esac
  echo "release: $arch"
  build=$source/build/release-$arch
  cmake -S "$source" -B "$build" -G Ninja "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DHWMON_TEMPS_TESTS=OFF -DHWMON_TEMPS_LINKAGE=static-pie >/dev/null
  cmake --build "$build"

  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  [ -n "$version" ] || { echo "$0: no version in $build/CPackConfig.cmake" >&2; exit 1; }
  # A static binary names no program interpreter (readelf reads any
  # architecture's ELF).
  for program in hwmon-temps check_hwmon_temps hwmon-temps-devices; do
    if readelf -lW "$build/$program" | grep -q 'program interpreter'; then
      echo "$0: $build/$program is not statically linked" >&2
      exit 1
    fi
  done

  name=hwmon-temps-$version-linux-$arch
  stage=$build/stage
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/usr" --strip >/dev/null
  rm -rf "${stage:?}/$name"
  mkdir -p "$stage/$name"
  cp "$stage/usr/bin/hwmon-temps" "$stage/usr/lib/nagios/plugins/check_hwmon_temps" \
    "$stage/usr/bin/hwmon-temps-devices" \
    "$stage/usr/share/man/man1/hwmon-temps.1.gz" "$stage/usr/share/man/man1/check_hwmon_temps.1.gz" \
    "$stage/usr/share/man/man1/hwmon-temps-devices.1.gz" \
    "$source/LICENSE" "$stage/$name/"
  cp "$source/completion/hwmon-temps.bash" "$stage/$name/hwmon-temps.bash"
  tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
  made+=("$name.tar.gz")

  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(cd "$build" && ls -t hwmon-temps_"$version"_*.deb | head -n 1)
  cp "$build/$deb" "$out/"
  made+=("$deb")
done

(cd "$out" && sha256sum "${made[@]}" >SHA256SUMS)
echo "release: $out"
cat "$out/SHA256SUMS"

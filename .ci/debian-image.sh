#!/bin/bash
# .ci/debian-image.sh RELEASE PART...: the README's commands on a fresh
# Debian RELEASE (trixie, bookworm) minbase image, made by mmdebstrap from
# the package archive (kept as build/images/RELEASE.tar and reused), in a
# fresh clone of this repository's HEAD. Run as root; /proc, /sys, /dev and
# /dev/pts are bound into the image and unbound whatever happens.
#
# PARTs, in this order:
#   root   as root, in a clone under /root: the README's set-up command
#          that builds and runs the tool, then its test command (every
#          test; a skipped integration test fails)
#   root-build  the same without the test command
#   user   as an ordinary user with sudo (created in the image), in a clone
#          under their home: the first block's not-root form; `sudo cmake
#          --install` and the uninstall target, with a listing of the whole
#          file system before the install and after the uninstall that must
#          not differ and no file of root's in the user's build tree; then
#          the test suite's not-root form
#   user-install  the same without the test suite
#   cross  as root: the arm64 cross build and its tests (DEVELOPING.md)
#   lint   as root: lintian --pedantic --display-info on the .deb and
#          rpmlint on the .rpm (installs lintian, rpm and rpmlint)
# Each command says its status and how long it took.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  inside=1
  shift
else
  inside=0
fi
release=${1:?usage: .ci/debian-image.sh RELEASE PART... (root user cross lint)}
shift
[ $# -gt 0 ] || set -- root user cross

if [ "$inside" = 0 ]; then
  cd "$(dirname "$0")/.."
  export DEBIAN_FRONTEND=noninteractive
  repo=$PWD
  mkdir -p build/images
  image=build/images/$release.tar
  if [ ! -s "$image" ]; then
    command -v mmdebstrap >/dev/null ||
      apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 mmdebstrap </dev/null
    start=$SECONDS
    # --format: mmdebstrap otherwise takes the format from the name's
    # ending, and the temporary name does not end in .tar.
    rm -rf "$image.part"
    mmdebstrap --variant=minbase --format=tar --include=git,ca-certificates,sudo "$release" "$image.part" </dev/null
    mv "$image.part" "$image"
    echo "ci: [$release] image made in $((SECONDS - start)) s"
  fi
  root=$(mktemp -d "$repo/build/images/$release-root.XXXXXX")
  mounted=()
  cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
    done
    # Only when nothing is mounted below it any more.
    if ! grep -qF " $root/" /proc/mounts; then
      rm -rf --one-file-system "$root"
    else
      echo "ci: $root still has mounts; left in place" >&2
    fi
  }
  trap cleanup EXIT
  trap 'exit 1' HUP INT TERM
  tar -xf "$image" -C "$root"
  for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounted+=("$root/$m")
  done
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # sudo looks the host's name up.
  echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
  # The commit under test, as a repository that root and the user clone.
  git clone -q --bare "$repo" "$root/srv/hwmon-temps.git"
  chmod -R a+rX "$root/srv/hwmon-temps.git"
  git clone -q "$root/srv/hwmon-temps.git" "$root/root/hwmon-temps"
  start=$SECONDS
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    bash /root/hwmon-temps/.ci/debian-image.sh --inside "$release" "$@" </dev/null
  echo "ci: [$release] all parts passed in $((SECONDS - start)) s"
  exit 0
fi

# --- Inside the image ------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
cd /root/hwmon-temps
# shellcheck source=lib.sh
source .ci/lib.sh
block1=$(readme_command default)
block2=$(readme_command test)
# The not-root form: the package part through sudo, the rest as the user.
user_block1=${block1//apt-get /sudo apt-get }
user_block2=${block2//apt-get /sudo apt-get }
logs=/root/ci-logs
mkdir -p "$logs"
user=ci

# as_user COMMAND: runs the shell COMMAND as the user in the user's clone.
as_user() {
  su - "$user" -c "cd ~/hwmon-temps && $1" </dev/null
}

# built_ok TITLE DIR: the first block's build ran: its binary prints a
# document. (The block ends in "; echo", which hides the build's status.)
built_ok() {
  local out
  out=$(cd "$2" && build/default/hwmon-temps -path examples/hwmon) ||
    { echo "ci: [$release] $1: the built tool failed"; exit 1; }
  [ "${out:0:10}" = '{"acpitz":' ] || { echo "ci: [$release] $1: the tool printed $out"; exit 1; }
}

# listing FILE: every path of the file system but the logs.
listing() {
  find / -xdev -path "$logs" -prune -o -print | LC_ALL=C sort >"$1"
}

for part in "$@"; do
  echo; echo "=== ci: [$release] $part ==="
  case $part in
    root|root-build)
      run_logged "$logs/root-1.log" "[$release] root: README build command" bash -c "$block1"
      built_ok "root: README build command" /root/hwmon-temps
      [ "$part" = root ] || continue
      run_logged "$logs/root-2.log" "[$release] root: README test command" bash -c "$block2"
      check_skips "$logs/root-2.log" build/test
      ;;
    user|user-install)
      id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user"
      echo "$user ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/ci-user
      chmod 440 /etc/sudoers.d/ci-user
      # git refuses to read a repository of another user's.
      chown -R "$user:" /srv/hwmon-temps.git
      su - "$user" -c 'git clone -q /srv/hwmon-temps.git hwmon-temps' </dev/null
      home=$(getent passwd "$user" | cut -d: -f6)
      run_logged "$logs/user-1.log" "[$release] user: README build command, not-root form" as_user "$user_block1"
      built_ok "user: README build command" "$home/hwmon-temps"
      listing "$logs/before-install.txt"
      run_logged "$logs/user-install.log" "[$release] user: sudo cmake --install build/default --strip" \
        as_user 'sudo cmake --install build/default --strip'
      rooted=$(cd "$home/hwmon-temps" && find build -user root)
      echo "ci: [$release] user: after the install, find build -user root: ${rooted:-nothing}"
      [ -z "$rooted" ] || exit 1
      as_user 'hwmon-temps -path examples/hwmon >/dev/null && man -w hwmon-temps 2>/dev/null; command -v hwmon-temps'
      run_logged "$logs/user-uninstall.log" "[$release] user: cmake --build build/default --target uninstall" \
        as_user 'cmake --build build/default --target uninstall'
      listing "$logs/after-uninstall.txt"
      rooted=$(cd "$home/hwmon-temps" && find build -user root)
      echo "ci: [$release] user: after the uninstall, find build -user root: ${rooted:-nothing}"
      [ -z "$rooted" ] || exit 1
      if ! diff "$logs/before-install.txt" "$logs/after-uninstall.txt"; then
        echo "ci: [$release] user: the file system differs after the uninstall"
        exit 1
      fi
      echo "ci: [$release] user: find / -xdev: $(wc -l <"$logs/before-install.txt") paths before the install, the same after the uninstall"
      [ "$part" = user ] || continue
      run_logged "$logs/user-2.log" "[$release] user: README test command, not-root form" as_user "$user_block2"
      (cd "$home/hwmon-temps" && check_skips "$logs/user-2.log" build/test)
      ;;
    cross)
      run_logged "$logs/cross.log" "[$release] root: tools/install-cross.sh arm64 && cmake --workflow --preset cross-arm64" \
        bash -c 'tools/install-cross.sh arm64 && cmake --workflow --preset cross-arm64'
      check_skips "$logs/cross.log" build/cross-arm64
      ;;
    lint)
      [ -x build/default/hwmon-temps ] || run_logged "$logs/lint-build.log" "[$release] lint: build" \
        bash -c "apt-get update && apt-get install -y --no-install-recommends cmake ninja-build g++ && cmake --workflow --preset default"
      run_logged "$logs/lint-install.log" "[$release] lint: installing lintian, rpm, rpmlint" \
        apt-get install -y --no-install-recommends lintian rpm rpmlint
      (cd build/default && rm -f ./*.deb ./*.rpm && cpack -G DEB && cpack -G RPM)
      echo "ci: [$release] lint: $(dpkg-query -W -f='lintian ${Version}, ' lintian)$(dpkg-query -W -f='rpmlint ${Version}' rpmlint)"
      run_logged "$logs/lintian.log" "[$release] lint: lintian --pedantic --display-info build/default/*.deb" \
        bash -c 'lintian --pedantic --display-info build/default/*.deb'
      # Quiet: no tag at all, not even an informational one.
      if grep -E '^[A-Z]: ' "$logs/lintian.log"; then
        echo "ci: [$release] lint: lintian is not quiet"
        exit 1
      fi
      run_logged "$logs/rpmlint.log" "[$release] lint: rpmlint -c packaging/rpmlint.toml build/default/*.rpm" \
        bash -c 'rpmlint -c packaging/rpmlint.toml build/default/*.rpm'
      grep -q ' 0 errors, 0 warnings' "$logs/rpmlint.log" ||
        { echo "ci: [$release] lint: rpmlint is not quiet"; exit 1; }
      ;;
    *) echo "ci: unknown part $part" >&2; exit 2 ;;
  esac
done

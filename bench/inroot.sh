#!/bin/bash
# inroot.sh TREE CMD...: runs CMD with TREE bind-mounted over /sys, in a
# mount namespace of its own, so that a program which reads the fixed
# /sys/class/hwmon (psutil, the floor program) sees TREE/class/hwmon, and
# the tool is measured on the same paths. The rest of the system keeps its
# /sys; the mount ends with CMD. Needs root (unshare and mount, from
# util-linux).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: inroot.sh TREE CMD..." >&2
  exit 2
fi
tree=$(readlink -f -- "$1")
shift
[ -d "$tree" ] || { echo "inroot.sh: $tree is not a directory" >&2; exit 2; }
# The inner shell's $0 is the tree and "$@" the command.
exec unshare --mount --propagation private -- \
  /bin/sh -c 'mount --bind -- "$0" /sys && exec "$@"' "$tree" "$@"

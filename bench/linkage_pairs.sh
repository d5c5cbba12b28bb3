#!/bin/bash
# linkage_pairs.sh: two builds of the tool side by side on the same trees,
# e.g. the static and the static-pie binary:
#
#   bench/linkage_pairs.sh [--reps K] [--rounds N] A=BIN B=BIN TREE...
#
# Each TREE is a directory of hwmon* entries (a captured tree's
# sys/class/hwmon, a generated tree's class/hwmon), handed over as -path.
# Per tree, K repetitions (default 15) of bench/startup_timer with N rounds
# (default 200), each round spawning A and B once in rotating order, so the
# two share whatever load the machine has; every repetition gives the ratio
# of B's median wall time to A's. Prints per tree the medians of the last
# repetition's A and B, and the median ratio B/A with its lowest and
# highest over the repetitions. Builds startup_timer in --build (default
# build/bench-whole, as whole_process.sh).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
build="$repo/build/bench-whole"
reps=15
rounds=200
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
a_label=${1%%=*} a_bin=$(readlink -f "${1#*=}")
b_label=${2%%=*} b_bin=$(readlink -f "${2#*=}")
shift 2
bench_build "$build" startup_timer
timer="$build/bench/startup_timer"

echo "| tree | $a_label median | $b_label median | $b_label / $a_label, median of $reps | lowest | highest |"
echo "|---|---:|---:|---:|---:|---:|"
for tree in "$@"; do
  ratios=()
  for ((r = 0; r < reps; r++)); do
    out=$("$timer" "$rounds" "a=$a_bin -path $tree" "b=$b_bin -path $tree")
    am=$(awk -F'|' '$2 ~ /^ a / {print $3+0}' <<<"$out")
    bm=$(awk -F'|' '$2 ~ /^ b / {print $3+0}' <<<"$out")
    ratios+=("$(echo "scale=6; $bm / $am" | bc -l)")
  done
  sorted=$(printf '%s\n' "${ratios[@]}" | sort -n)
  printf '| %s | %s µs | %s µs | %.4f | %.4f | %.4f |\n' "$tree" "$am" "$bm" \
    "$(sed -n "$(( (reps + 1) / 2 ))p" <<<"$sorted")" "$(head -n1 <<<"$sorted")" "$(tail -n1 <<<"$sorted")"
done

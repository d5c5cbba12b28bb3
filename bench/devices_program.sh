#!/bin/bash
# devices_program.sh: the cost of hwmon-temps-devices (JSON and Prometheus
# text) and of check_hwmon_temps beside hwmon-temps on the generated tree
# of 64 devices x 32 channels (10,240 matches), all reading the tree's
# class/hwmon as their path: interleaved runs (bench/startup_timer, each
# round every command once in rotating order), medians, and each one's
# ratio to hwmon-temps. The target is at most 1.2.
#
#   bench/devices_program.sh [--rounds N] [--build DIR] [--work DIR]
#
# Builds the release binaries, the generator and the timer in --build (by
# default build/bench-whole, as whole_process.sh); the tree goes to --work
# (build/bench-trees). Needs no root. With strace installed it also counts
# each program's system calls.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
build="$repo/build/bench-whole"
work="$repo/build/bench-trees"
rounds=101
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

bench_build "$build" hwmon-temps hwmon-temps-devices check_hwmon_temps make_hwmon_tree startup_timer

bench_tree "$build" "$work" devices_program.sh

echo "Machine: $(uname -srm), $(nproc) cores; $(date -u +%Y-%m-%d). Tree: $path, $rounds rounds."
"$build/bench/startup_timer" "$rounds" \
  "hwmon-temps=$build/hwmon-temps -path $path" \
  "devices-json=$build/hwmon-temps-devices -p $path" \
  "devices-prometheus=$build/hwmon-temps-devices -p $path -f prometheus" \
  "check_hwmon_temps=$build/check_hwmon_temps -p $path" | tee "$work/devices_program.md"
awk -F'|' '$2 ~ /^ *hwmon-temps *$/ { tool = $3 + 0 }
  $2 ~ /devices-json|devices-prometheus|check_hwmon_temps/ { name[++n] = $2; median[n] = $3 + 0 }
  END { if (tool > 0) for (i = 1; i <= n; i++) printf "ratio of the medians, %s / hwmon-temps: %.3f\n", name[i], median[i] / tool }' \
  "$work/devices_program.md"

if command -v strace >/dev/null; then
  count() { strace -f -c -o "$work/strace.txt" "$@" >/dev/null; awk '/total$/ { print $4 }' "$work/strace.txt"; }
  echo "system calls: hwmon-temps $(count "$build/hwmon-temps" -path "$path")," \
       "devices json $(count "$build/hwmon-temps-devices" -p "$path")," \
       "devices prometheus $(count "$build/hwmon-temps-devices" -p "$path" -f prometheus)," \
       "check_hwmon_temps $(count "$build/check_hwmon_temps" -p "$path")"
fi

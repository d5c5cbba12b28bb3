#!/bin/bash
# check_plugin.sh: the plugin's cost beside the tool's on the generated tree
# of 64 devices x 32 channels (10,240 matches), both reading the tree's
# class/hwmon as their path: interleaved runs (bench/startup_timer, each
# round every command once in rotating order), medians, and the ratio of
# check_hwmon_temps to hwmon-temps. The plugin does the tool's scan and then
# checks and formats every channel instead of encoding the document.
#
#   bench/check_plugin.sh [--rounds N] [--build DIR] [--work DIR]
#
# Builds the release binaries, the generator and the timer in --build (by
# default build/bench-whole, as whole_process.sh); the tree goes to --work
# (build/bench-trees). Needs no root.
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
    *) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

bench_build "$build" hwmon-temps check_hwmon_temps make_hwmon_tree startup_timer

bench_tree "$build" "$work" check_plugin.sh

echo "Machine: $(uname -srm), $(nproc) cores; $(date -u +%Y-%m-%d). Tree: $path, $rounds rounds."
echo "check_hwmon_temps: $("$build/check_hwmon_temps" -p "$path" | head -c 100)..."
"$build/bench/startup_timer" "$rounds" \
  "hwmon-temps=$build/hwmon-temps -path $path" \
  "check_hwmon_temps=$build/check_hwmon_temps -p $path" | tee "$work/check_plugin.md"
awk -F'|' '/hwmon-temps/ && !/check/ { tool = $3 + 0 } /check_hwmon_temps/ { check = $3 + 0 }
  END { if (tool > 0) printf "ratio of the medians, check_hwmon_temps / hwmon-temps: %.3f\n", check / tool }' \
  "$work/check_plugin.md"

#!/bin/bash
# whole_process.sh: whole-process figures of hwmon-temps on generated trees
# (64 devices x 32 channels, times 1, 4 and 16), side by side with psutil's
# sensors_temperatures() where python3-psutil is installed:
#   - wall time: median of interleaved runs (each round runs every tool once,
#     in rotating order), every tool with the tree bind-mounted over /sys,
#     beside bench/syscall_floor, which makes the system calls that the scan
#     requires and nothing else;
#   - system calls: strace -f -c, with the count that the scan's own file
#     accesses require and the overhead above it;
#   - peak resident memory: /usr/bin/time;
#   - start-up: interleaved spawns (bench/startup_timer) beside a static
#     program that does nothing, and hyperfine if installed, on a tree of
#     10 channels.
# Needs root (the bind mount), strace and GNU time; hyperfine is optional.
#
#   bench/whole_process.sh [--bin LABEL=PATH]... [--scales "1 4 16"] [--rounds N]
#                          [--no-peer] [--peer-script FILE] [--build DIR] [--work DIR]
#
# Without --bin it builds the tool (and the tree generator) in --build,
# by default build/bench-whole in this clone; the trees and traces go to
# --work, by default build/bench-trees. Several --bin give several
# columns, e.g. a build before and after a change. The bind mount is
# bench/inroot.sh; psutil's script is taken from --peer-script, by default
# the peers' psutil_json.py beside the repo where it exists.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
peer_script=$(readlink -f "$repo/../shared/peers/psutil_json.py" 2>/dev/null || true)
# Per clone: a build folder shared between clones would build and measure
# whichever clone configured it first.
build="$repo/build/bench-whole"
work="$repo/build/bench-trees"
scales="1 4 16"
rounds=""
peer=1
labels=()
bins=()

usage() { sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) labels+=("${2%%=*}"); bins+=("$(readlink -f "${2#*=}")"); shift 2 ;;
    --scales) scales=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-peer) peer=0; shift ;;
    --peer-script) peer_script=$(readlink -f "$2"); shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done

[ "$(id -u)" = 0 ] || { echo "whole_process.sh: needs root for the bind mount over /sys" >&2; exit 1; }
for tool in strace /usr/bin/time unshare; do
  command -v "$tool" >/dev/null || { echo "whole_process.sh: $tool is missing (apt-get install strace time util-linux)" >&2; exit 1; }
done

# The tool, the generator and the start-up timer.
bench_build "$build" hwmon-temps make_hwmon_tree startup_timer empty_process syscall_floor
generator="$build/bench/make_hwmon_tree"
timer="$build/bench/startup_timer"
if [ ${#bins[@]} -eq 0 ]; then
  labels=(hwmon-temps)
  bins=("$build/hwmon-temps")
fi

inroot="$here/inroot.sh"
nbins=${#bins[@]}
labels+=(floor)
floor_cmd=("$build/bench/syscall_floor")
psutil_cmd=()
if [ "$peer" = 1 ] && [ -f "$peer_script" ] && /usr/bin/python3 -c 'import psutil' 2>/dev/null; then
  psutil_cmd=(/usr/bin/python3 "$peer_script")
  labels+=(psutil)
elif [ "$peer" = 1 ]; then
  echo "whole_process.sh: no psutil script (--peer-script) or no psutil (apt-get install python3-psutil); measuring the tool beside the floor" >&2
fi
ntools=${#labels[@]}

# cmd_of INDEX: the command line of tool INDEX, reading /sys/class/hwmon.
cmd_of() {
  if [ "$1" -lt "$nbins" ]; then
    printf '%s\n' "${bins[$1]}"
  elif [ "$1" -eq "$nbins" ]; then
    printf '%s\n' "${floor_cmd[@]}"
  else
    printf '%s\n' "${psutil_cmd[@]}"
  fi
}

mkdir -p "$work"
tree_for() {  # tree_for SCALE [CHANNELS DEVICES] -> root of the tree
  local name=$1x dir
  [ $# -gt 1 ] && name="d$3c$2"
  dir="$work/$name"
  if [ ! -d "$dir/class/hwmon" ]; then
    rm -rf "$dir"
    if [ $# -gt 1 ]; then
      "$generator" --devices "$3" --channels "$2" "$dir"
    else
      "$generator" --scale "$1" "$dir"
    fi
  fi
  printf '%s\n' "$dir"
}

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) print "-"; else if (NR%2) print a[(NR+1)/2]; else print int((a[NR/2]+a[NR/2+1])/2)}'; }

# run_once TREE INDEX: one run of tool INDEX over TREE, its wall time in µs.
run_once() {
  local -a cmd
  mapfile -t cmd < <(cmd_of "$2")
  local start end
  start=$(now_us)
  "$inroot" "$1" "${cmd[@]}" >/dev/null
  end=$(now_us)
  echo $((end - start))
}

# syscalls TREE INDEX FILE: strace -f -c of tool INDEX; prints the total.
syscalls() {
  local -a cmd
  mapfile -t cmd < <(cmd_of "$2")
  "$inroot" "$1" strace -f -c -o "$3" "${cmd[@]}" >/dev/null
  awk '$NF == "total" {print ($4 ~ /^[0-9]+$/) ? $4 : $3}' "$3"
}

peak_rss() {
  local -a cmd
  mapfile -t cmd < <(cmd_of "$2")
  "$inroot" "$1" /usr/bin/time -f %M -o "$work/rss.txt" "${cmd[@]}" >/dev/null
  tail -n 1 "$work/rss.txt"
}

# The system calls that the scan's file accesses imply on a full generated
# tree of D devices x M channels: each match (5 files a channel) reads
# "name" and the label file, each channel stats and reads 4 attribute
# files, a read being open, one read of data, one read of 0 and close;
# each of the D+1 listed directories takes a stat, an open and a close,
# plus its getdents64 calls up to the empty one (taken from the trace).
required() {  # required D M GETDENTS
  echo $(( 4 * (2 * 5 * $1 * $2 + 4 * $1 * $2) + 4 * $1 * $2 + 3 * ($1 + 1) + $3 ))
}

results="$work/results"
mkdir -p "$results"

echo "## Whole-process figures"
echo
echo "Machine: $(uname -srm), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($(nproc) cores); $(date -u +%Y-%m-%d)."
echo
printf '| tree | matches | tool | wall (median) | wall/match | syscalls | required | overhead | peak RSS |\n'
printf '|---|---:|---|---:|---:|---:|---:|---:|---:|\n'

declare -A wall_of
for scale in $scales; do
  tree=$(tree_for "$scale")
  devices=$((64 * scale)); channels=32
  matches=$((devices * channels * 5))
  n=${rounds:-$(( scale >= 16 ? 3 : (scale >= 4 ? 7 : 21) ))}
  # Warm the caches once per tool.
  for ((t = 0; t < ntools; t++)); do run_once "$tree" "$t" >/dev/null; done
  declare -A times=()
  for ((r = 0; r < n; r++)); do
    for ((k = 0; k < ntools; k++)); do
      t=$(( (r + k) % ntools ))
      times[$t]+="$(run_once "$tree" "$t") "
    done
  done
  for ((t = 0; t < ntools; t++)); do
    wall=$(printf '%s\n' ${times[$t]} | median)
    wall_of[$scale,$t]=$wall
    trace="$results/strace-${labels[$t]}-${scale}x.txt"
    calls=$(syscalls "$tree" "$t" "$trace")
    rss=$(peak_rss "$tree" "$t")
    if [ "$t" -le "$nbins" ]; then
      getdents=$(awk '$NF == "getdents64" {print ($4 ~ /^[0-9]+$/) ? $4 : $3}' "$trace")
      need=$(required "$devices" "$channels" "${getdents:-0}")
      over=$((calls - need))
    else
      need="-"; over="-"
    fi
    printf '| %sx (%dx%d) | %d | %s | %.1f ms | %.2f µs | %s | %s | %s | %.2f MiB |\n' \
      "$scale" "$devices" "$channels" "$matches" "${labels[$t]}" \
      "$(echo "$wall / 1000" | bc -l)" "$(echo "$wall / $matches" | bc -l)" \
      "$calls" "$need" "$over" "$(echo "$rss / 1024" | bc -l)"
  done
  unset times
done

if [ ${#psutil_cmd[@]} -gt 0 ]; then
  p=$((ntools - 1))
  echo
  printf '| tree |'; for ((t = 0; t < p; t++)); do printf ' %s / psutil |' "${labels[$t]}"; done; echo
  printf '|---|'; for ((t = 0; t < p; t++)); do printf -- '---:|'; done; echo
  for scale in $scales; do
    printf '| %sx |' "$scale"
    for ((t = 0; t < p; t++)); do
      printf ' %.2f |' "$(echo "${wall_of[$scale,$t]} / ${wall_of[$scale,$p]}" | bc -l)"
    done
    echo
  done
fi

first=${scales%% *}
echo
printf '| tree | growth of wall time vs %sx (matches grow by the scale) |\n|---|---|\n' "$first"
for scale in $scales; do
  printf '| %sx |' "$scale"
  for ((t = 0; t < ntools; t++)); do
    printf ' %s %.2fx |' "${labels[$t]}" "$(echo "${wall_of[$scale,$t]} / ${wall_of[$first,$t]}" | bc -l)"
  done
  echo
done

# Start-up: the whole process on a tree of one device with 10 channels,
# and on a base path that does not exist (start-up, one failed status
# query, the write of "{}" and exit), run directly (no bind mount), beside
# a static program that does nothing: the floor of any process here.
small=$(tree_for 0 10 1)
echo
echo "Start-up, interleaved, 2000 rounds; \`empty\` is a static program that does nothing:"
echo
args=("empty=$build/bench/empty_process")
for ((t = 0; t < ${#bins[@]}; t++)); do
  args+=("${labels[$t]}:no-tree=${bins[$t]} -path $work/nonexistent")
done
for ((t = 0; t < ${#bins[@]}; t++)); do
  args+=("${labels[$t]}:10-channels=${bins[$t]} -path $small/class/hwmon")
done
"$timer" 2000 "${args[@]}"
if command -v hyperfine >/dev/null; then
  echo
  echo "hyperfine, one device x 10 channels (50 matches), \`-path TREE/class/hwmon\`:"
  echo
  args=()
  for ((t = 0; t < ${#bins[@]}; t++)); do
    args+=(-n "${labels[$t]}" "${bins[$t]} -path $small/class/hwmon")
  done
  hyperfine -N -w 50 -r 1000 --export-markdown "$results/startup.md" "${args[@]}" >/dev/null 2>&1
  sed 's/`//g' "$results/startup.md"
fi
echo
printf '| tool | syscalls on the 10-channel tree | of which start-up and exit |\n|---|---:|---:|\n'
for ((t = 0; t < ${#bins[@]}; t++)); do
  trace="$results/strace-${labels[$t]}-small.txt"
  strace -f -c -o "$trace" "${bins[$t]}" -path "$small/class/hwmon" >/dev/null
  calls=$(awk '$NF == "total" {print ($4 ~ /^[0-9]+$/) ? $4 : $3}' "$trace")
  getdents=$(awk '$NF == "getdents64" {print ($4 ~ /^[0-9]+$/) ? $4 : $3}' "$trace")
  need=$(required 1 10 "${getdents:-0}")
  printf '| %s | %s | %s |\n' "${labels[$t]}" "$calls" "$((calls - need))"
done
echo
echo "Traces: $results/strace-*.txt"

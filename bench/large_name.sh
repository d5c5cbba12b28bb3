#!/bin/bash
# large_name.sh: the cost of a large file that the scan must read again and
# again. A device whose "name" holds 64 MiB (no newline, one byte repeated)
# beside 15 channel files makes the scan read that file 15 times; it is
# measured side by side with the floor those reads set, `cat FILE
# >/dev/null` 15 times in a row, in interleaved rounds: wall time, peak
# resident memory and minor page faults (GNU time).
#
#   bench/large_name.sh [--bin PATH]... [--rounds N] [--mib N] [--work DIR]
#
# Without --bin it measures build/default/hwmon-temps of this clone. The
# tree goes to --work, by default build/bench-large in this clone. Needs GNU
# time (/usr/bin/time).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work="$repo/build/bench-large"
rounds=3
mib=64
bins=()
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bins+=("$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--bin PATH]... [--rounds N] [--mib N] [--work DIR]" >&2; exit 2 ;;
  esac
done
[ ${#bins[@]} -gt 0 ] || bins=("$repo/build/default/hwmon-temps")
[ -x /usr/bin/time ] || { echo "$0: needs GNU time (/usr/bin/time)" >&2; exit 1; }
for bin in "${bins[@]}"; do
  [ -x "$bin" ] || { echo "$0: no binary at $bin" >&2; exit 1; }
done

tree=$work/tree
name=$tree/hwmon0/name
if [ "$(stat -c %s "$name" 2>/dev/null || echo 0)" -ne $((mib << 20)) ]; then
  rm -rf "$tree"
  mkdir -p "$tree/hwmon0"
  head -c $((mib << 20)) /dev/zero | tr '\0' 'N' >"$name"
  for i in 1 2 3 4 5; do
    for attribute in input max crit; do
      echo 45000 >"$tree/hwmon0/temp${i}_$attribute"
    done
  done
fi
# Both read the file from the page cache.
cat "$name" >/dev/null

measure() {  # LABEL COMMAND...: one line of wall s, peak KiB, minor faults
  local label=$1
  shift
  /usr/bin/time -f "$label %e %M %R" "$@" 2>&1 >/dev/null | tail -n 1
}

echo "$mib MiB name, 15 reads; per round: wall s, peak RSS KiB, minor faults"
for round in $(seq "$rounds"); do
  measure "cat-x15" sh -c 'for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do cat "$1" >/dev/null; done' sh "$name"
  for bin in "${bins[@]}"; do
    measure "$bin" "$bin" -path "$tree"
  done
done | awk '
  { wall[$1] = wall[$1] " " $2; rss[$1] = $3; faults[$1] = $4; if (!($1 in seen)) { seen[$1] = 1; order[n++] = $1 } }
  END {
    for (i = 0; i < n; i++) printf "%-40s wall%s s  peak %d KiB  faults %d\n", order[i], wall[order[i]], rss[order[i]], faults[order[i]]
  }'

#!/bin/bash
# include_graph.sh [--rev REV]: the include graph of src/ by room (a
# header and its source are one room), each room on its floor, and what is
# wrong with it: a loop of rooms (found by tsort), or an arrow up (a room
# that includes one on a higher floor). Arrows between rooms of one floor
# are listed as such. With --rev, the graph of that commit (its rooms that
# the floors below do not name are shown on floor "?" and not judged).
# Exits 1 on a loop or an arrow up. The floors are DEVELOPING.md's
# layout; a new room gets its floor here.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rev=""
case ${1:-} in
  --rev) rev=${2:?--rev needs a commit} ;;
  "") ;;
  *) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac

declare -A floor=(
  [error]=0 [device]=0
  [path]=1 [text]=1 [unicode_lower]=1 [number]=1 [file]=1 [pattern]=1 [output]=1 [options]=1 [device_id]=1
  [attribute]=2 [range]=2 [channel_names]=2
  [hwmon]=3 [hwmon_devices]=3 [thermal]=3 [channel_state]=3 [site_policy]=3
  [devices]=4 [report]=4 [device_json]=4 [prometheus_text]=4 [check_fit]=4
  [check]=5
  [command]=6 [devices_command]=6 [check_options]=6 [check_command]=6
  [main]=7 [check_main]=7 [devices_main]=7
)

# FILE<TAB>INCLUDED, one line per #include "..." of src/.
includes() {
  if [ -n "$rev" ]; then
    git -C "$repo" ls-tree --name-only "$rev" src/ | while read -r f; do
      git -C "$repo" show "$rev:$f" | sed -n 's/^#include "\([^"]*\)".*/\1/p' | sed "s|^|${f#src/}\t|"
    done
  else
    for f in "$repo"/src/*.h "$repo"/src/*.cpp; do
      sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f" | sed "s|^|${f##*/}\t|"
    done
  fi
}
room() { local r=${1%.*}; echo "$r"; }

edges=$(includes | while IFS=$'\t' read -r from to; do
  a=$(room "$from"); b=$(room "$to")
  if [ "$a" != "$b" ]; then printf '%s %s\n' "$a" "$b"; fi
done | sort -u)

bad=0
echo "rooms and what they include:"
for r in $( { printf '%s\n' "$edges" | tr ' ' '\n'; } | sort -u); do
  deps=$(printf '%s\n' "$edges" | awk -v r="$r" '$1 == r { printf "%s ", $2 }')
  printf '  %-16s floor %s: %s\n' "$r" "${floor[$r]:-?}" "${deps:-(nothing of ours)}"
done
echo
while read -r a b; do
  fa=${floor[$a]:-?} fb=${floor[$b]:-?}
  if [ "$fa" = "?" ] || [ "$fb" = "?" ]; then continue; fi
  if [ "$fa" -lt "$fb" ]; then
    echo "UP: $a (floor $fa) includes $b (floor $fb)"; bad=1
  elif [ "$fa" -eq "$fb" ]; then
    echo "beside: $a -> $b (floor $fa)"
  fi
done <<<"$edges"
# tsort prints the loop's members on standard error.
if loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null) && [ -z "$loops" ]; then
  echo "no loop of rooms"
else
  echo "LOOP through: $(printf '%s\n' "$loops" | sed -n 's/^tsort: \([a-z_]*\)$/\1/p' | sort -u | tr '\n' ' ')"
  bad=1
fi
exit $bad

#!/bin/bash
# compare_outputs.sh: checks that two builds of hwmon-temps give the same
# bytes on standard output and standard error, and the same exit status,
# on generated trees, on the captured fixtures beside the repo and on a
# few argument cases. Use it before and after any change meant to make
# the tool faster or smaller.
#
#   bench/compare_outputs.sh [--before BIN | --rev REV] [--after BIN]
#                            [--fixtures DIR] [--work DIR] [--build DIR]
#
# By default BEFORE is a build of the last commit (git archive HEAD, which
# writes nothing to the tracked files) and AFTER a build of the work tree,
# both in --work, by default build/compare in this clone; --build puts the
# work tree's build (AFTER and the tree generator) in DIR instead, e.g. the
# benchmark scripts' build. The captured
# trees are the tar archives in --fixtures (by default the shared fixtures
# beside the repo), unpacked into --work. Exits 1 when any case differs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
fixtures=$(cd "$repo/../shared/fixtures" 2>/dev/null && pwd || true)
work="$repo/build/compare"
build=""
before=""
after=""
rev=HEAD

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before=$(readlink -f "$2"); shift 2 ;;
    --after) after=$(readlink -f "$2"); shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --fixtures) fixtures=$(cd "$2" && pwd); shift 2 ;;
    *) usage ;;
  esac
done
mkdir -p "$work"
[ -n "$build" ] || build="$work/build-after"

configure_and_build() {  # SOURCE BUILD TARGETS...
  local src=$1 dir=$2; shift 2
  [ -f "$dir/CMakeCache.txt" ] || cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DHWMON_TEMPS_TESTS=OFF -DHWMON_TEMPS_BENCH=ON >/dev/null
  cmake --build "$dir" --target "$@" >/dev/null
}

# The work tree's build gives the generator, and AFTER unless given.
configure_and_build "$repo" "$build" hwmon-temps make_hwmon_tree
generator="$build/bench/make_hwmon_tree"
[ -n "$after" ] || after="$build/hwmon-temps"
if [ -z "$before" ]; then
  rm -rf "$work/src-before"
  mkdir -p "$work/src-before"
  git -C "$repo" archive "$rev" | tar -x -C "$work/src-before"
  # The generator comes from the work tree; BEFORE needs only the tool.
  cmake -S "$work/src-before" -B "$work/build-before" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DHWMON_TEMPS_TESTS=OFF >/dev/null
  cmake --build "$work/build-before" --target hwmon-temps >/dev/null
  before="$work/build-before/hwmon-temps"
fi

# Trees: generated ones of every layout, and the fixtures.
trees="$work/trees"
rm -rf "$trees"
mkdir -p "$trees"
"$generator" "$trees/symlink"
"$generator" --layout dir "$trees/dir"
"$generator" --sparse "$trees/sparse"
"$generator" --scale 4 "$trees/scale4"
"$generator" --devices 1 --channels 10 "$trees/small"
"$generator" --devices 3 --channels 700 --sparse "$trees/wide"

# The captured trees: each archive holds one tree, NAME/sys/class/hwmon,
# with its symbolic links as links.
fixture_paths=()
if [ -n "$fixtures" ] && compgen -G "$fixtures/*.tar" >/dev/null; then
  for archive in "$fixtures"/*.tar; do
    name=$(basename "$archive" .tar)
    mkdir -p "$trees/fixture-$name"
    tar -xf "$archive" -C "$trees/fixture-$name"
    while IFS= read -r -d '' hwmon; do
      fixture_paths+=("$hwmon")
    done < <(find "$trees/fixture-$name" -type d -path '*/sys/class/hwmon' -print0)
  done
else
  echo "compare_outputs.sh: no fixture archives (--fixtures DIR); comparing on generated trees only" >&2
fi

# One case: the same arguments (argv[0] "hwmon-temps") to both builds,
# run in DIR.
cases=0
failed=0
compare() {  # DIR ARGS...
  local dir=$1; shift
  local b="$work/out-before" a="$work/out-after" sb sa
  set +e
  (cd "$dir" && exec -a hwmon-temps "$before" "$@" >"$b.out" 2>"$b.err"); sb=$?
  (cd "$dir" && exec -a hwmon-temps "$after" "$@" >"$a.out" 2>"$a.err"); sa=$?
  set -e
  cases=$((cases + 1))
  if [ "$sb" != "$sa" ] || ! cmp -s "$b.out" "$a.out" || ! cmp -s "$b.err" "$a.err"; then
    failed=$((failed + 1))
    echo "DIFFERS: (in $dir) hwmon-temps $* — status $sb vs $sa"
    cmp "$b.out" "$a.out" || true
    cmp "$b.err" "$a.err" || true
  else
    printf 'same: %-60s %8d bytes, status %s\n' "${*:-(no arguments)}" "$(wc -c <"$a.out")" "$sa"
  fi
}

for t in symlink dir sparse scale4 small wide; do
  compare "$work" -path "$trees/$t/class/hwmon"
done
for p in "${fixture_paths[@]}"; do compare "$work" -path "$p"; done
# Relative and uncleaned base paths, the empty one included.
compare "$trees/symlink/class" -path hwmon
compare "$trees/symlink/class/hwmon" -path ""
compare "$trees/symlink" --path=./class//hwmon/
compare "$trees/symlink/class/hwmon" -path hwmon0/..
compare "$work" -path "$trees/symlink/class/hw[l-n]on"
compare "$work" -path "$trees/symlink/class/hw*"
# Failures and the other statuses.
compare "$work" -path "$trees/nonexistent"
compare "$work" -path "$trees/symlink/class/hwmon/["
compare "$work" -path "$trees/symlink/class/hwmon\\"
compare "$work" -h
compare "$work" --help
compare "$work" -nosuchflag
compare "$work" -path

echo
echo "before: $before"
echo "after:  $after"
if [ "$failed" -gt 0 ]; then
  echo "$failed of $cases cases differ"
  exit 1
fi
echo "all $cases cases give identical output and status"

#!/bin/bash
# compare_outputs.sh: checks that two builds of hwmon-temps give the same
# bytes on standard output and standard error, and the same exit status,
# on generated trees, on the captured fixtures beside the repo and on a
# few argument cases; and so do hwmon-temps-devices and check_hwmon_temps
# where both builds have them beside the tool. Use it before and after any
# change meant to make the tool faster or smaller, or to leave every
# output as it is.
#
#   bench/compare_outputs.sh [--before BIN | --rev REV] [--after BIN]
#                            [--fixtures DIR] [--work DIR] [--build DIR]
#
# By default BEFORE is a build of the last commit (git archive HEAD, which
# writes nothing to the tracked files) and AFTER a build of the work tree,
# both in --work, by default build/compare in this clone; --build puts the
# work tree's build (AFTER and the tree generator) in DIR instead, e.g. the
# benchmark scripts' build. The captured trees are the tar archives in
# --fixtures (by default the shared fixtures beside the repo), unpacked
# into --work. Exits 1 when any case differs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
fixtures=$(cd "$repo/../shared/fixtures" 2>/dev/null && pwd || true)
work="$repo/build/compare"
build=""
before=""
after=""
rev=HEAD

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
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
programs=(hwmon-temps hwmon-temps-devices check_hwmon_temps)
configure_and_build "$repo" "$build" "${programs[@]}" make_hwmon_tree
generator="$build/bench/make_hwmon_tree"
[ -n "$after" ] || after="$build/hwmon-temps"
if [ -z "$before" ]; then
  rm -rf "$work/src-before"
  mkdir -p "$work/src-before"
  git -C "$repo" archive "$rev" | tar -x -C "$work/src-before"
  # The generator comes from the work tree; BEFORE needs only the programs.
  cmake -S "$work/src-before" -B "$work/build-before" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DHWMON_TEMPS_TESTS=OFF >/dev/null
  cmake --build "$work/build-before" --target "${programs[@]}" >/dev/null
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

# Thermal zones beside a hwmon device, which the generator does not make:
# one that a hwmon device shows and one of its type, a zone with trip
# points of every kind, one runtime-suspended, one whose temp is a
# directory, one without a type.
thermal="$trees/thermal"
zone() {  # N [FILE=VALUE]...
  local dir="$thermal/devices/virtual/thermal/thermal_zone$1" kv; shift
  mkdir -p "$dir" "$thermal/class/thermal"
  for kv in "$@"; do mkdir -p "$(dirname "$dir/${kv%%=*}")"; printf '%s\n' "${kv#*=}" >"$dir/${kv%%=*}"; done
  ln -s "../../devices/virtual/thermal/${dir##*/}" "$thermal/class/thermal/${dir##*/}"
}
zone 0 type=acpitz temp=27800 trip_point_0_type=critical trip_point_0_temp=105000
hwmon0="$thermal/devices/virtual/thermal/thermal_zone0/hwmon0"
mkdir -p "$hwmon0" "$thermal/class/hwmon"
printf 'acpitz\n' >"$hwmon0/name"; printf '27800\n' >"$hwmon0/temp1_input"; printf '105000\n' >"$hwmon0/temp1_crit"
ln -s .. "$hwmon0/device"
ln -s ../../devices/virtual/thermal/thermal_zone0/hwmon0 "$thermal/class/hwmon/hwmon0"
zone 1 type=acpitz temp=29800
zone 2 type=cpu-thermal temp=51000 trip_point_0_type=passive trip_point_0_temp=75000 \
  trip_point_1_type=hot trip_point_1_temp=90000 trip_point_2_type=critical trip_point_2_temp=115000 \
  trip_point_3_type=critical trip_point_3_temp=110000 trip_point_4_type=overheat trip_point_4_temp=1000
zone 3 type=gpu-thermal trip_point_0_type=critical trip_point_0_temp=n/a
mkdir "$thermal/devices/virtual/thermal/thermal_zone3/temp"
zone 4 type=npu-thermal temp=40000 power/runtime_status=suspended trip_point_0_type=critical trip_point_0_temp=95000
zone 5 temp=33000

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

# One case: the same arguments (argv[0] PROGRAM) to both builds' PROGRAM,
# run in DIR; the other programs are those beside each build's tool.
cases=0
failed=0
compare_program() {  # PROGRAM DIR ARGS...
  local program=$1 dir=$2; shift 2
  local b="$work/out-before" a="$work/out-after" sb sa bin_before=$before bin_after=$after
  if [ "$program" != hwmon-temps ]; then
    bin_before=$(dirname "$before")/$program
    bin_after=$(dirname "$after")/$program
  fi
  set +e
  (cd "$dir" && exec -a "$program" "$bin_before" "$@" >"$b.out" 2>"$b.err"); sb=$?
  (cd "$dir" && exec -a "$program" "$bin_after" "$@" >"$a.out" 2>"$a.err"); sa=$?
  set -e
  cases=$((cases + 1))
  if [ "$sb" != "$sa" ] || ! cmp -s "$b.out" "$a.out" || ! cmp -s "$b.err" "$a.err"; then
    failed=$((failed + 1))
    echo "DIFFERS: (in $dir) $program $* — status $sb vs $sa"
    cmp "$b.out" "$a.out" || true
    cmp "$b.err" "$a.err" || true
  else
    local shown="$program $*"
    [ "$program" != hwmon-temps ] || shown=${*:-(no arguments)}
    printf 'same: %-60s %8d bytes, status %s\n' "$shown" "$(wc -c <"$a.out")" "$sa"
  fi
}
compare() { compare_program hwmon-temps "$@"; }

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

# The device program and the plugin, where both builds have them.
others=()
for program in hwmon-temps-devices check_hwmon_temps; do
  if [ -x "$(dirname "$before")/$program" ] && [ -x "$(dirname "$after")/$program" ]; then
    others+=("$program")
  else
    echo "compare_outputs.sh: no $program beside both builds; not compared" >&2
  fi
done
for program in "${others[@]}"; do
  bases=()
  for t in symlink dir sparse scale4 small wide thermal; do bases+=("$trees/$t/class/hwmon"); done
  bases+=("${fixture_paths[@]}")
  for base in "${bases[@]}"; do
    case $program in
      hwmon-temps-devices)
        compare_program "$program" "$work" -p "$base"
        compare_program "$program" "$work" -p "$base" -f prometheus ;;
      check_hwmon_temps)
        compare_program "$program" "$work" -p "$base"
        compare_program "$program" "$work" -v -p "$base"
        compare_program "$program" "$work" -v --output-limit=1000 -p "$base"
        compare_program "$program" "$work" -w 30 -c 40 -v -p "$base"
        compare_program "$program" "$work" -x '*/temp1*' --suspended=unknown -p "$base" ;;
    esac
  done
  compare_program "$program" "$work" -p "$trees/nonexistent"
  compare_program "$program" "$work" -p "$trees/symlink/class/hwmon/["
  compare_program "$program" "$work" --help
  compare_program "$program" "$work" --nosuchoption
  if [ "$program" = check_hwmon_temps ]; then
    compare_program "$program" "$work" -i '[[:nosuch:]]'
    compare_program "$program" "$work" -w 5:1
  fi
done

echo
echo "before: $before"
echo "after:  $after"
if [ "$failed" -gt 0 ]; then
  echo "$failed of $cases cases differ"
  exit 1
fi
echo "all $cases cases give identical output and status"

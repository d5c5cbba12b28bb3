# shellcheck shell=bash disable=SC2154 # $repo is the sourcing script's
# Shared by the benchmark scripts (bash, sourced once $repo is set): their
# release build in a directory of its own, and the generated tree that the
# program-beside-the-tool benchmarks run on.

# bench_build BUILD TARGET...: BUILD configured once as a release build with
# the benchmarks and without the tests, and TARGET... built in it.
bench_build() {
  local build=$1
  shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DHWMON_TEMPS_BENCH=ON -DHWMON_TEMPS_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}

# bench_tree BUILD WORK SCRIPT: the generated tree of 64 devices x 32
# channels in WORK/1x, made by BUILD's make_hwmon_tree unless it is there;
# sets path to its class/hwmon. startup_timer splits its commands at
# spaces: a path with one ends SCRIPT with a message.
bench_tree() {
  local build=$1 work=$2 script=$3 tree=$2/1x
  [ -d "$tree/class/hwmon" ] || { rm -rf "$tree"; mkdir -p "$work"; "$build/bench/make_hwmon_tree" --scale 1 "$tree"; }
  path="$tree/class/hwmon"
  case $path in *' '*) echo "$script: the tree's path has a space: $path" >&2; exit 1 ;; esac
}

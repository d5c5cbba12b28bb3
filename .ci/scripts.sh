#!/bin/bash
# .ci/scripts.sh ARCH [--engines]: runs every script under bench/ and tools/
# that no test runs, each at its smallest size, and shows that they leave
# nothing behind. Run from .ci/run, as root (bench/whole_process.sh
# bind-mounts its tree over /sys), after tools/install-cross.sh ARCH for a
# cross ARCH.
#
#   bench/check_plugin.sh, bench/devices_program.sh, bench/linkage_pairs.sh,
#   bench/large_name.sh, bench/whole_process.sh (with bench/inroot.sh),
#   bench/fleet.sh (--engine none; with --engines one host under Prometheus
#   and Zabbix), bench/compare_outputs.sh, the in-process benchmarks
#   (bench/hwmon_temps_bench, its smallest sizes), the tree generator
#   tools/make_hwmon_tree that they all run on, tools/make-release.sh ARCH
#   (with its SHA256SUMS checked), tools/include_graph.sh (src/'s rooms:
#   no loop, no arrow up) and tools/make_unicode_lower.mjs (in a
#   copy of the tree: the table it writes must be src/unicode_lower.cpp as
#   committed; Node.js and the npm registry).
#
# Every script's build and work folder is one scratch directory below
# build/, its TMPDIR one inside it; at the end that TMPDIR must be empty,
# nothing may have been added to /tmp, and the build folder may only have
# gained what tools/make-release.sh is documented to leave there
# (build/release, build/release-ARCH). Each script says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
arch=${1:?usage: .ci/scripts.sh ARCH [--engines]}
engines=${2:-}
# shellcheck source=../tests/scratch_guard.sh
source tests/scratch_guard.sh

mkdir -p build
scratch_make work "$repo/build/ci-scripts.XXXXXX"
trap 'scratch_rm --whole "$work"' EXIT
listing_tmp() { find /tmp -mindepth 1 -maxdepth 1 | LC_ALL=C sort; }
listing_build() { find build -mindepth 1 -maxdepth 1 ! -path "build/${work##*/}" | LC_ALL=C sort; }
listing_tmp >"$work/tmp-before.txt"
listing_build >"$work/build-before.txt"
mkdir "$work/tmp"
export TMPDIR=$work/tmp
bench=$work/bench trees=$work/trees

# script TITLE COMMAND...: runs COMMAND with its output in a log, which is
# shown when it fails; says its status and time.
script() {
  local title=$1 start=$SECONDS log
  shift
  log=$work/log-$(tr -c 'a-zA-Z0-9_.\n-' _ <<<"${title%% *}" | head -n 1).txt
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "ci: scripts: $title failed after $((SECONDS - start)) s"
    exit 1
  fi
  echo "ci: scripts: $title: passed in $((SECONDS - start)) s; $(grep -c . "$log") lines, the last: $(tail -n 1 "$log" | cut -c1-120)"
}

# The benchmark scripts share one build (bench/lib.sh builds each one's
# targets in it) and one folder of trees.
script "bench/check_plugin.sh --rounds 3" bench/check_plugin.sh --rounds 3 --build "$bench" --work "$trees"
script "bench/devices_program.sh --rounds 3" bench/devices_program.sh --rounds 3 --build "$bench" --work "$trees"
script "bench/linkage_pairs.sh --reps 1 --rounds 3" bench/linkage_pairs.sh --reps 1 --rounds 3 --build "$bench" \
  "a=$bench/hwmon-temps" "b=$bench/hwmon-temps" "$trees/1x/class/hwmon"
script "bench/large_name.sh --mib 1 --rounds 1" bench/large_name.sh --mib 1 --rounds 1 --bin "$bench/hwmon-temps" \
  --work "$work/large"
script "bench/whole_process.sh --scales 1 --rounds 1 (bench/inroot.sh)" \
  bench/whole_process.sh --scales 1 --rounds 1 --build "$bench" --work "$trees"
script "bench/hwmon_temps_bench, smallest sizes" bash -c '
  cmake --build "$1" --target hwmon_temps_bench >/dev/null &&
  "$1/bench/hwmon_temps_bench" --benchmark_min_time=0.001 \
    --benchmark_filter="devices:(16|64)\$|chips:4\$|^BM_[A-Za-z]+\$"' sh "$bench"
if [ "$engines" = --engines ]; then
  script "bench/fleet.sh --hosts 1 --engine both" bench/fleet.sh --hosts 1 --engine both --build "$bench" \
    --peers "$work/peers"
else
  script "bench/fleet.sh --hosts 1 --engine none" bench/fleet.sh --hosts 1 --engine none --build "$bench"
fi
script "bench/compare_outputs.sh" bench/compare_outputs.sh --work "$work/compare" --build "$bench"

script "tools/make-release.sh $arch" tools/make-release.sh "$arch"
script "SHA256SUMS of build/release" bash -c 'cd build/release && sha256sum -c SHA256SUMS'

script "tools/include_graph.sh" tools/include_graph.sh

# The generator writes next to itself: it runs in a copy, its npm package
# and npm's cache in the scratch directory.
script "tools/make_unicode_lower.mjs" bash -c '
  mkdir "$1/unicode" "$1/unicode/tree" &&
  git archive HEAD tools src | tar -x -C "$1/unicode/tree" &&
  npm install --no-audit --no-fund --cache "$1/unicode/npm-cache" --prefix "$1/unicode" @unicode/unicode-13.0.0 &&
  node "$1/unicode/tree/tools/make_unicode_lower.mjs" "$1/unicode" &&
  cmp "$1/unicode/tree/src/unicode_lower.cpp" src/unicode_lower.cpp &&
  echo "the generated table is src/unicode_lower.cpp as committed"' sh "$work"

# Nothing left behind.
left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1)
[ -z "$left" ] || { echo "ci: scripts: left in their TMPDIR: $left"; exit 1; }
added_tmp=$(listing_tmp | comm -13 "$work/tmp-before.txt" -)
added_build=$(listing_build | comm -13 "$work/build-before.txt" -)
unexpected_build=$(grep -vxE "build/(release|release-$arch)" <<<"$added_build" || true)
echo "ci: scripts: added to /tmp: ${added_tmp:-nothing}"
echo "ci: scripts: added to build/: $(tr '\n' ' ' <<<"${added_build:-nothing}")"
if [ -n "$unexpected_build" ]; then
  echo "ci: scripts: added to build/ beyond the release's folders: $unexpected_build"
  exit 1
fi
# Only a machine that runs CI alone can tell its own /tmp entries from
# another user's.
if [ -n "$added_tmp" ] && [ "${CI:-}" = true ]; then
  echo "ci: scripts: something was added to /tmp"
  exit 1
fi

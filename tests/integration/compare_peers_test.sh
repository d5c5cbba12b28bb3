#!/bin/bash
# compare_peers_test.sh SOURCE_DIR BUILD_DIR
#
# tools/compare_peers.sh as doc/compare.md cites it: the script runs to its
# end with BUILD_DIR's programs and Debian's node exporter, what the page
# shows of its run is in its output (the node exporter's series where the
# exporter is the version the page names, the check's lines always), the
# exporter logs no warning, and the script leaves nothing in its TMPDIR
# and no process behind. Exits 77 when the exporter cannot be had.

set -u
src=${1:?usage: compare_peers_test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: compare_peers_test.sh SOURCE_DIR BUILD_DIR}
page=$src/doc/compare.md

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"

make_scratch
mkdir "$scratch/tmp" || fail "mkdir $scratch/tmp"
TMPDIR=$scratch/tmp bash "$src/tools/compare_peers.sh" "$build" >"$scratch/out.txt" 2>"$scratch/err.txt"
status=$?
[[ $status == 77 ]] && skip "$(cat "$scratch/err.txt")"
[[ $status == 0 ]] || fail "tools/compare_peers.sh exited $status: $(tail -n 20 "$scratch/err.txt")"

# section NAME: the lines of the output's section "== NAME..." up to the next.
section() {
    awk -v name="$1" '/^== / { on = (index($0, "== " name) == 1); next } on' "$scratch/out.txt"
}
# block N: the page's Nth indented block (lines of four spaces, unindented).
block() {
    awk -v n="$1" '/^    / { if (!in_block) { count++; in_block = 1 } if (count == n) print substr($0, 5); next }
        { in_block = 0 }' "$page"
}

shown=$(grep -oE 'node_exporter [0-9][0-9.]*, hwmon collector' "$page" | awk '{ print $2 }' | tr -d ,)
ran=$(sed -n 's/^== node_exporter \([0-9][0-9.]*\)$/\1/p' "$scratch/out.txt")
[[ -n $shown ]] || fail "doc/compare.md names no node_exporter version"
[[ -n $ran ]] || fail "the output names no node_exporter version: $(head -n 3 "$scratch/out.txt")"
series=$(section "node_exporter $ran")
[[ -n $series ]] || fail "node_exporter served no node_hwmon series"
if [[ $ran == "$shown" ]]; then
    while IFS= read -r line; do
        grep -qxF -- "$line" <<<"$series" || fail "the page shows \"$line\"; node_exporter $ran served:"$'\n'"$series"
    done < <(block 1 | grep '^node_hwmon')
else
    echo "note: node_exporter $ran here, the page shows $shown: its series are not compared"
fi
# The page: nothing in its log but that it runs as root (where it does).
log=$(section "node_exporter log" | grep -v 'level=warn msg="Node Exporter is running as root user.')
[[ -z $log ]] || fail "node_exporter logged: $log"

# The check's first line up to its performance data, and its long output.
check=$(section check)
block 2 | {
    read -r first || fail "doc/compare.md has no second block (the check's lines)"
    prefix=${first%% | ...}
    [[ $(head -n 1 <<<"$check") == "$prefix | "* ]] ||
        fail "the page shows \"$prefix | ...\"; the check printed: $(head -n 1 <<<"$check")"
    while IFS= read -r line; do
        grep -qxF -- "$line" <<<"$check" || fail "the page shows \"$line\"; the check printed:"$'\n'"$check"
    done
} || exit 1
grep -qx 'status 2' <<<"$check" || fail "the check's status is not 2 (CRITICAL): $check"
[[ -n $(section hwmon-temps) && -n $(section devices) ]] || fail "a section is empty:"$'\n'"$(cat "$scratch/out.txt")"

left=$(find "$scratch/tmp" -mindepth 1)
[[ -z $left ]] || fail "tools/compare_peers.sh left in its TMPDIR: $left"
left=$(processes_naming "$scratch/tmp/")
[[ -z $left ]] || fail "tools/compare_peers.sh left running: $left"
echo "tools/compare_peers.sh: node_exporter $ran, the page's lines found, nothing left behind"

#!/bin/bash
# fetch_debian_package.sh DEST PACKAGE...
#
# Takes Debian packages without installing them: `apt-get download` into
# DEST/debs, then `dpkg-deb -x` of each into DEST/root, so that a test runs
# the program from DEST/root/usr/bin (or wherever the package puts it).
# Nothing outside DEST changes: no maintainer script runs, no service is
# enabled, no user is created. A package already unpacked is not fetched
# again. Safe to run from tests in parallel (one lock per DEST).
#
# A PACKAGE of the form A|B|... is the first of them that the package lists
# offer: a program that a later release moved into a package of its own
# (Debian 13's promtool, in prometheus before) is named promtool|prometheus.
#
# Exit status: 0 when every package is unpacked; 77 (the tests' "skipped")
# with the reason on standard error when one cannot be had.

set -u

dest=${1:?usage: fetch_debian_package.sh DEST PACKAGE...}
shift
(($#)) || { echo "usage: fetch_debian_package.sh DEST PACKAGE..." >&2; exit 2; }

mkdir -p "$dest/debs" "$dest/root" || exit 77
dest=$(cd "$dest" && pwd) || exit 77
exec 9>"$dest/.lock" || exit 77
flock 9 || exit 77

command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || {
    echo "cannot fetch $*: apt-get or dpkg-deb is missing (not a Debian system?)" >&2
    exit 77
}

# candidate PACKAGE: whether the package lists offer PACKAGE.
candidate() {
    local version
    version=$(apt-cache policy -- "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
    [[ -n $version && $version != "(none)" ]]
}

# The packages to fetch, alternatives resolved; those unpacked already
# are left out.
todo=()
for package in "$@"; do
    if [[ $package == *"|"* ]]; then
        alternatives=$package
        package=
        IFS='|' read -r -a names <<<"$alternatives"
        for name in "${names[@]}"; do
            [[ -e $dest/root/.unpacked-$name ]] || candidate "$name" || continue
            package=$name
            break
        done
        [[ -n $package ]] || {
            echo "cannot fetch any of $alternatives: none is in the package lists (run apt-get update)" >&2
            exit 77
        }
    fi
    [[ -e $dest/root/.unpacked-$package ]] || todo+=("$package")
done
((${#todo[@]})) || exit 0

# One apt-get call for all of them: each call reads the package lists
# anew, which takes seconds. apt-get download writes into the current
# directory; the file names carry the version and architecture, so each is
# looked for by package name. -o APT::Sandbox::User=root: the download
# stays in DEST, which the unprivileged _apt user may not be able to write.
log=$dest/debs/${todo[0]}.log
if ! (cd "$dest/debs" && apt-get -q download -o APT::Sandbox::User=root "${todo[@]}" \
        </dev/null >"$log" 2>&1); then
    echo "cannot fetch ${todo[*]}: apt-get download failed (package lists empty? run apt-get update):" >&2
    tail -n 3 "$log" >&2
    exit 77
fi
for package in "${todo[@]}"; do
    deb=$(ls -t "$dest/debs/${package}"_*.deb 2>/dev/null | head -n 1)
    [[ -n $deb ]] || { echo "cannot fetch $package: no .deb after apt-get download" >&2; exit 77; }
    dpkg-deb -x "$deb" "$dest/root" || { echo "cannot unpack $deb" >&2; exit 77; }
    touch "$dest/root/.unpacked-$package"
done
exit 0

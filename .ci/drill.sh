#!/bin/bash
# .ci/drill.sh: proves on a real fault that the tests cannot harm the
# machine. In a throwaway copy of the tree, the pattern search is broken
# so that an absolute pattern climbs every level up to / (the one-character
# fault that once made the system-call fault loop remove /etc); the fault
# loop is built and run as nobody under strace. The drill passes when the
# loop fails on the fault and no removal, rename or mode change touched
# anything outside the test's own directories. Needs root (for setpriv),
# strace, cmake, ninja and GoogleTest.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../tests/scratch_guard.sh
. "$src/tests/scratch_guard.sh"

command -v strace >/dev/null || { echo "drill: strace is missing"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "drill: needs root, to run the test as nobody"; exit 1; }

scratch_make work
trap 'scratch_rm --whole "$work"' EXIT
chmod 755 "$work"

# The copy: the working tree as it is, without builds and history.
mkdir "$work/src"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -
pattern=$work/src/src/pattern.cpp
sed -i 's/firstMeta == std::string_view::npos || firstMeta >= slash/firstMeta == std::string_view::npos \&\& firstMeta >= slash/' \
    "$pattern"
grep -q 'firstMeta == std::string_view::npos && firstMeta >= slash' "$pattern" ||
    { echo "drill: the fault did not apply to src/pattern.cpp"; exit 1; }

# Only the fault loop and what it runs. The namespace launcher is left out:
# the drill shows what the guard alone does.
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHWMON_TEMPS_TESTS=ON \
    -DHWMON_TEMPS_CONFINE_TESTS=OFF >"$work/configure.log" 2>&1 ||
    { tail -n 20 "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j4 --target syscall_fault_test >"$work/build.log" 2>&1 ||
    { tail -n 20 "$work/build.log"; exit 1; }
chmod -R a+rX "$work/build"

mkdir "$work/scratch"
chown nobody: "$work/scratch"
status=0
strace -f -y -qq -o "$work/trace" -e trace=unlink,unlinkat,rmdir,rename,renameat,renameat2,chmod,fchmodat \
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH=/usr/bin:/bin TMPDIR="$work/scratch" \
    "$work/build/tests/syscall_fault_test" >"$work/test.log" 2>&1 || status=$?

# Each traced call's paths: a name relative to a descriptor is joined to
# the descriptor's path (strace -y writes it as fd</path>).
awk '
    !/^[0-9]+ +(unlink|unlinkat|rmdir|rename|renameat|renameat2|chmod|fchmodat)\(/ { next }
    {
        line = $0
        sub(/^[0-9]+ +/, "", line)
        call = line
        sub(/\(.*/, "", call)
        args = line
        sub(/^[^(]*\(/, "", args)
        dir = ""
        n = 0
        while (args != "") {
            if (match(args, /^[0-9]+<[^>]*>/)) {
                fd = substr(args, 1, RLENGTH)
                sub(/^[0-9]+</, "", fd)
                sub(/>$/, "", fd)
                dir = fd
                args = substr(args, RLENGTH + 1)
            } else if (match(args, /^AT_FDCWD/)) {
                dir = "."
                args = substr(args, RLENGTH + 1)
            } else if (match(args, /^"([^"\\]|\\.)*"/)) {
                p = substr(args, 2, RLENGTH - 2)
                if (p !~ /^\// && dir != "") p = dir "/" p
                print call, p
                n++
                dir = ""
                args = substr(args, RLENGTH + 1)
            } else {
                args = substr(args, 2)
            }
        }
    }' "$work/trace" >"$work/paths"

total=$(wc -l <"$work/paths")
outside=$(awk -v s="$work/scratch/" 'index($2, s) != 1' "$work/paths" | tee "$work/outside" | wc -l)
refused=$(grep -c 'SCRATCH GUARD: refused' "$work/test.log" || :)
echo "drill: the fault applied: $(grep -o 'firstMeta == std::string_view::npos && firstMeta >= slash' "$pattern")"
echo "drill: syscall_fault_test exit status $status, $(grep -E '^\[  (PASSED|FAILED)  \]' "$work/test.log" | tr '\n' ' ')"
echo "drill: guard refusals: $refused"
grep -m 3 'SCRATCH GUARD: refused' "$work/test.log" | sed 's/^/drill:   /'
echo "drill: traced removals, renames and mode changes: $total; outside the test's directories: $outside"
awk '{ print $1 }' "$work/paths" | sort | uniq -c | sed 's/^/drill:   /'
if [ "$outside" -ne 0 ]; then
    head -n 20 "$work/outside"
    echo "drill: FAILED: the test touched files outside its directories"
    exit 1
fi
if [ "$status" -eq 0 ]; then
    echo "drill: FAILED: the fault loop passes on the fault"
    exit 1
fi
[ "$total" -gt 0 ] || { echo "drill: FAILED: strace saw no removal at all"; exit 1; }
echo "drill: passed"

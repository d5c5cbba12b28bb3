#!/bin/bash
# host_documents_test.sh TOOL CHECK HOST_TOOL HOST_CHECK SOURCE_DIR [FIXTURES_DIR]
#
# A cross build's programs (TOOL and CHECK, commands that run them under
# the emulator) against the same programs built for the build machine
# (HOST_TOOL, HOST_CHECK): on examples/hwmon and on every captured tree
# FIXTURES_DIR/*.tar (unpacked here), the tool's document, its standard
# error and exit status, and the plugin's verbose output and status are the
# same bytes. Byte order, word size and the C library of the target must
# not show in any of them. Without FIXTURES_DIR (or where it does not
# exist) only examples/hwmon is compared, and the test says so.

set -u
here=$(dirname "$0")
# shellcheck source=lib.sh
source "$here/lib.sh"

usage="usage: host_documents_test.sh TOOL CHECK HOST_TOOL HOST_CHECK SOURCE_DIR [FIXTURES_DIR]"
tool=${1:?$usage}
check=${2:?$usage}
host_tool=${3:?$usage}
host_check=${4:?$usage}
src=${5:?$usage}
fixtures=${6:-}

make_scratch

trees=("$src/examples/hwmon")
if [[ -n $fixtures && -d $fixtures ]]; then
    for archive in "$fixtures"/*.tar; do
        [[ -e $archive ]] || continue
        name=$(basename "$archive" .tar)
        mkdir -p "$scratch/trees/$name"
        tar -xf "$archive" -C "$scratch/trees/$name" || fail "cannot unpack $archive"
        found=$(find "$scratch/trees/$name" -path '*/sys/class/hwmon' -type d | head -n 1)
        [[ -n $found ]] || fail "$archive holds no sys/class/hwmon"
        trees+=("$found")
    done
    [[ ${#trees[@]} -gt 1 ]] || fail "no captured tree (*.tar) in $fixtures"
else
    echo "note: no captured trees at '${fixtures}'; comparing examples/hwmon only"
fi

# run OUT COMMAND...: COMMAND's standard output, standard error and exit
# status into OUT.out, OUT.err and OUT.status.
run() {
    local out=$1
    shift
    "$@" >"$out.out" 2>"$out.err"
    echo $? >"$out.status"
}

# same WHAT CROSS HOST: the three files of both runs are equal.
same() {
    local part
    for part in out err status; do
        if ! cmp -s "$2.$part" "$3.$part"; then
            echo "--- $1: standard ${part/status/exit status} of the host build, then of the cross build" >&2
            head -c 2000 "$3.$part" >&2
            echo >&2
            head -c 2000 "$2.$part" >&2
            echo >&2
            fail "$1 differs from the host build's"
        fi
    done
}

compared=0
for tree in "${trees[@]}"; do
    where=${tree#"$src/"}
    [[ $tree != "$scratch/trees/"* ]] || where=${tree#"$scratch/trees/"*/}
    for program in tool check; do
        if [[ $program == tool ]]; then
            cross_run=("$tool" -path "$tree")
            host_run=("$host_tool" -path "$tree")
        else
            cross_run=("$check" -v -p "$tree")
            host_run=("$host_check" -v -p "$tree")
        fi
        run "$scratch/cross" "${cross_run[@]}"
        run "$scratch/host" "${host_run[@]}"
        # A tree holds temperatures: an empty document would compare
        # equal and prove nothing.
        [[ $program == check || $(head -c 2 "$scratch/host.out") == '{"' ]] ||
            fail "$where: the host build printed $(head -c 200 "$scratch/host.out")"
        same "$program on $where" "$scratch/cross" "$scratch/host"
        compared=$((compared + 1))
        echo "same: $program on $where ($(wc -c <"$scratch/host.out") bytes, status $(cat "$scratch/host.status"))"
    done
done
echo "compared $compared runs on ${#trees[@]} trees"

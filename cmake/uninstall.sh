#!/bin/sh
# uninstall.sh RECORD: removes what an install recorded in RECORD (see
# Uninstall.cmake): each file, then each directory ending in / (deepest
# first), a directory only when it is empty (rmdir, never recursive), so
# that what others put there since stays. Run by an ordinary user, it
# starts itself again under sudo when it cannot remove a file otherwise.
# The record and CMake's manifest beside it go once everything in the
# record is gone.
set -u

record=${1:?usage: uninstall.sh RECORD}
if [ ! -f "$record" ]; then
    echo "uninstall: nothing to remove: no $record (install with cmake --install first)" >&2
    exit 1
fi

if [ "$(id -u)" != 0 ]; then
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        parent=$(dirname -- "${path%/}")
        if { [ -e "$path" ] || [ -L "$path" ]; } && [ ! -w "$parent" ]; then
            command -v sudo >/dev/null ||
                { echo "uninstall: $parent is not writable and there is no sudo" >&2; exit 1; }
            echo "uninstall: $parent is not writable: through sudo"
            exec sudo -- sh "$0" "$record"
        fi
    done <"$record"
fi

status=0
while IFS= read -r path; do
    case $path in
        '' | */) continue ;;
    esac
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "-- Removing: $path"
        rm -f -- "$path" || status=1
    fi
done <"$record"
while IFS= read -r path; do
    case $path in
        */) dir=${path%/} ;;
        *) continue ;;
    esac
    [ -d "$dir" ] || continue
    if [ -n "$(ls -A -- "$dir")" ]; then
        echo "-- Keeping: $dir (not empty)"
    else
        echo "-- Removing: $dir/"
        rmdir -- "$dir" || status=1
    fi
done <"$record"
# Then what the install wrote into the build tree: the record and CMake's
# manifest.
[ "$status" -ne 0 ] || rm -f -- "$record" "$(dirname -- "$record")/install_manifest.txt"
exit "$status"

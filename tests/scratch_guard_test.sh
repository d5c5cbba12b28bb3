#!/bin/bash
# scratch_guard_test.sh SOURCE_DIR: the shell tests' guard
# (tests/scratch_guard.sh) refuses every path that is not strictly inside a
# scratch directory of the test, and a refused step leaves everything as
# it was.
set -u
src=${1:?usage: scratch_guard_test.sh SOURCE_DIR}
# shellcheck source=scratch_guard.sh
source "$src/tests/scratch_guard.sh"

bad=0
scratch_make root
scratch_make elsewhere  # stands for the rest of the machine: left out of the checks below
trap 'scratch_rm --whole "$root" "$elsewhere"' EXIT
mkdir "$root/dir"
echo x >"$root/dir/file"
echo kept >"$elsewhere/kept"
chmod 644 "$elsewhere/kept"
ln -s / "$root/out"
ln -s .. "$root/up"
ln -s "$elsewhere" "$root/away"
ln -s "$elsewhere/new" "$root/dangling"
ln -s dir "$root/inner"

# expect refused|allowed COMMAND...: runs COMMAND in a subshell that knows
# only $root as its scratch directory.
expect() {
    local want=$1 out status
    shift
    out=$( (scratch_roots=("$root"); "$@") 2>&1)
    status=$?
    if [[ $want == refused ]]; then
        if [[ $status -eq 0 || $out != "SCRATCH GUARD: refused: "* ]]; then
            echo "FAIL: not refused (status $status): $* [$out]" >&2
            bad=1
        fi
    elif [[ $status -ne 0 ]]; then
        echo "FAIL: refused (status $status): $* [$out]" >&2
        bad=1
    fi
}

expect refused scratch_check /
expect refused scratch_check --whole /
expect refused scratch_check "$root/.."
expect refused scratch_check "$root/../etc"
expect refused scratch_check "$root/dir/../../etc"
expect refused scratch_check "$root/dir/.."
expect refused scratch_check "$root/out/etc"
expect refused scratch_check "$root/up/x"
expect refused scratch_check --follow "$root/away"
expect refused scratch_check --follow "$root/dangling"
expect refused scratch_check "$root"
expect refused scratch_check "$root/"
expect refused scratch_check "$root-sibling/x"
expect refused scratch_check ""
expect refused scratch_check /tmp/x
expect refused scratch_rm --whole /tmp
# A directory that the test did not make is no root of its own: the one
# that its scratch directory was made in, the user's home.
expect refused scratch_rm --whole "${root%/*}"
expect refused scratch_rm --whole "${HOME:-/root}"
# No scratch directory at all.
expect refused eval 'scratch_roots=(); scratch_check "$root/dir/file"'
# A relative path is below the working directory.
expect refused eval 'cd / && scratch_check etc/passwd'
expect allowed eval 'cd "$root" && scratch_check dir/file'

expect allowed scratch_check "$root/dir/file"
expect allowed scratch_check "$root/new/deeper"
expect allowed scratch_check "$root/away"
expect allowed scratch_check --follow "$root/inner/file"
expect allowed scratch_check --whole "$root"

# Refused steps do nothing.
expect refused scratch_rm "$root/away/kept"
expect refused scratch_rm "$root/dir/file" "$root/away/kept"
expect refused scratch_chmod 0 "$root/away/kept"
expect refused scratch_chmod -R 0 "$root/away"
expect refused scratch_mv "$root/away/kept" "$root/taken"
expect refused scratch_mv "$root/dir/file" "$root/away/file"
expect refused scratch_write "$root/away/kept" 'over\n'
expect refused scratch_write "$root/dangling" 'new\n'
[[ $(cat "$elsewhere/kept") == kept ]] || { echo "FAIL: a refused step changed $elsewhere/kept" >&2; bad=1; }
[[ $(stat -c %a "$elsewhere/kept") == 644 ]] || { echo "FAIL: a refused chmod changed a mode" >&2; bad=1; }
[[ ! -e $elsewhere/new && ! -e $elsewhere/file && -e $root/dir/file ]] ||
    { echo "FAIL: a refused step created or moved a file" >&2; bad=1; }

# Allowed steps are done; removing the link out removes the link.
expect allowed scratch_write "$root/dir/file" 'y\n'
[[ $(cat "$root/dir/file") == y ]] || { echo "FAIL: scratch_write did not write" >&2; bad=1; }
expect allowed scratch_mv "$root/dir/file" "$root/dir/moved"
expect allowed scratch_chmod 600 "$root/dir/moved"
expect allowed scratch_rm "$root/away"
[[ ! -L $root/away && -e $elsewhere/kept ]] || { echo "FAIL: removing the link" >&2; bad=1; }

[[ $bad -eq 0 ]] && echo "scratch guard: every refusal and every allowed step as expected"
exit "$bad"

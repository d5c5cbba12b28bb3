#!/bin/bash
# doc_examples_test.sh SOURCE_DIR NAME=PROGRAM...
#
# The examples that the documentation shows, run and compared with what it
# shows them printing: the README, DEVELOPING.md, every doc/*.md and the
# EXAMPLES section of every doc/*.1.in. An example is
#   - in Markdown, a fenced block opened by ```console: each line that
#     begins with "$ " is a command, the lines after it that begin with
#     "> " continue it, and the lines up to the next command or the fence
#     are what it prints;
#   - in a manual page, the same inside .nf ... .fi in EXAMPLES (roff
#     escapes such as \- \e \(aq are read as the page shows them).
# A page without such blocks contributes nothing; other code blocks are
# not run.
#
# Every command runs in bash, with the standard output and standard error
# together, in a scratch directory that holds the entries of SOURCE_DIR
# (as links) and build/default/NAME; trailing empty lines are ignored on
# both sides. The programs NAME (hwmon-temps, check_hwmon_temps, ...), found
# as build/default/NAME and by PATH, are the built PROGRAMs with
# examples/hwmon as their default base directory: a path given in the
# command still wins, since for each of them the last path option counts.
# Needs jq (the README's examples use it; it is one of the README's test
# packages). Exits 1 naming every example that differs.
set -u

src=${1:?usage: doc_examples_test.sh SOURCE_DIR NAME=PROGRAM...}
shift
cd "$src" || exit 1

command -v jq >/dev/null || { echo "FAIL: jq is missing (the README's test command installs it)" >&2; exit 1; }

# shellcheck source=scratch_guard.sh
source "$src/tests/scratch_guard.sh"
scratch_make tmp
trap 'scratch_rm --whole "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# The programs under their own names, reading examples/hwmon by default,
# where the pages' commands find them.
mkdir -p "$tmp/root/build"
for entry in "$src"/*; do
    [[ ${entry##*/} == build ]] || ln -s "$entry" "$tmp/root/"
done
mkdir "$tmp/bin"
ln -s "$tmp/bin" "$tmp/root/build/default"
for pair in "$@"; do
    name=${pair%%=*} program=${pair#*=}
    case $name in
        hwmon-temps) option=-path= ;;
        *) option=--path= ;;
    esac
    scratch_write "$tmp/bin/$name" '#!/bin/sh\nexec %q %q "$@"\n' "$program" "$option$src/examples/hwmon"
    scratch_chmod +x "$tmp/bin/$name"
done

# extract FILE KIND: writes each example of FILE as $tmp/ex/N.{where,cmd,out}.
mkdir "$tmp/ex"
count=0
extract() {
    count=$(awk -v file="$1" -v kind="$2" -v dir="$tmp/ex" -v n="$count" '
        function roff(s) {
            gsub(/\\f[BIRP]/, "", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(dq/, "\"", s)
            gsub(/\\-/, "-", s); gsub(/\\&/, "", s); gsub(/\\e/, "\\", s)
            return s
        }
        function finish() { if (incmd) close(cmdfile); if (n > 0 && open) close(outfile); incmd = 0 }
        function line(s) {
            if (s ~ /^\$ /) {
                finish(); n++; open = 1; incmd = 1
                cmdfile = dir "/" n ".cmd"; outfile = dir "/" n ".out"
                print file ":" NR > (dir "/" n ".where"); close(dir "/" n ".where")
                printf "" > outfile
                print substr(s, 3) > cmdfile
            } else if (incmd && s ~ /^> /) {
                print substr(s, 3) > cmdfile
            } else if (open) {
                if (incmd) { close(cmdfile); incmd = 0 }
                print s > outfile
            }
        }
        kind == "md" && !inblock && /^```console[[:space:]]*$/ { inblock = 1; next }
        kind == "md" && inblock && /^```/ { finish(); inblock = 0; open = 0; next }
        kind == "md" && inblock { line($0); next }
        kind == "man" && /^\.SH / { examples = ($0 ~ /^\.SH "?EXAMPLES?"?[[:space:]]*$/); next }
        kind == "man" && examples && /^\.nf/ { inblock = 1; next }
        kind == "man" && inblock && /^\.fi/ { finish(); inblock = 0; open = 0; next }
        kind == "man" && inblock && /^\./ { next }
        kind == "man" && inblock { line(roff($0)); next }
        END { finish(); print n }' "$1")
}

pages=()
for page in README.md DEVELOPING.md doc/*.md; do
    [[ -f $page ]] && { extract "$page" md; pages+=("$page"); }
done
for page in doc/*.1.in; do
    [[ -f $page ]] && { extract "$page" man; pages+=("$page"); }
done
((count > 0)) || { echo "FAIL: no example found in ${pages[*]}" >&2; exit 1; }

# normal: the input without trailing newlines and empty lines, ended by one
# newline (the tool's document ends without one).
normal() { local text; text=$(cat); printf '%s\n' "$text"; }

bad=0
for ((i = 1; i <= count; i++)); do
    where=$(cat "$tmp/ex/$i.where")
    cmd=$(cat "$tmp/ex/$i.cmd")
    (cd "$tmp/root" && PATH=$tmp/bin:$PATH LC_ALL=C.UTF-8 bash -c "$cmd") </dev/null >"$tmp/actual" 2>&1
    if diff -u --label "$where (shown)" --label "$where (printed)" \
            <(normal <"$tmp/ex/$i.out") <(normal <"$tmp/actual") >"$tmp/diff"; then
        echo "ok   $where: \$ ${cmd%%$'\n'*}"
    else
        echo "FAIL $where: \$ ${cmd%%$'\n'*}"
        cat "$tmp/diff"
        bad=1
    fi
done
echo "$count examples in ${#pages[@]} pages (${pages[*]})"
((bad == 0)) || exit 1
echo "PASS: every example prints what its page shows"

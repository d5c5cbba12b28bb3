#!/bin/bash
# doc_drift_test.sh SOURCE_DIR BUILD_DIR NAME=PROGRAM...
#
# The facts that the documentation states about the build and the
# programs, checked against them, so that a page cannot drift unseen:
#   ctest     every `ctest ...` command that a page gives finds at least one
#             test of this build tree (its --preset stands for this tree;
#             without --preset or --test-dir it would find nothing from the
#             source root);
#   options   every option that a program's --help lists is in the OPTIONS
#             section of its manual page and the reverse, and the defaults
#             that both give an option are the same values;
#   messages  every text that a page or manual page quotes in double quotes
#             as a message is one that the sources print (src/, examples/),
#             or one of another program's listed below with its origin;
#   links     every relative Markdown link of the installed documentation
#             resolves in the installed layout (`cmake --install` into a
#             scratch prefix), and so does every share/doc/hwmon-temps or
#             doc/*.md path that a manual page or a recipe names;
#   names     every name that a page or manual page gives of what is
#             shipped exists there: each Zabbix user macro ({$...}) is one
#             that a shipped template defines, each Prometheus alert
#             (Hwmon...) one that the shipped rules raise, each Icinga 2 or
#             Nagios object, command and variable (hwmon_temps_*,
#             check_hwmon_temps_*, hwmon-temps-*) one that the recipes or
#             the programs name, each option after a program's name in
#             code one that its --help lists, and each file or directory
#             of the source tree (examples/, doc/, tools/, ...) one that
#             is there;
#   layout    every module of src/ is named in DEVELOPING.md's layout;
#   figures   every paragraph or table row of a page that gives a measured
#             figure (ms, µs, MiB, system calls, "N times", a ratio of a
#             peer) links to its dated file in bench/results/.
# Prints one line per failure and exits 1 if there is any.
set -u

src=${1:?usage: doc_drift_test.sh SOURCE_DIR BUILD_DIR NAME=PROGRAM...}
build=${2:?usage: doc_drift_test.sh SOURCE_DIR BUILD_DIR NAME=PROGRAM...}
shift 2
programs=("$@")
cd "$src" || exit 1

# shellcheck source=scratch_guard.sh
source "$src/tests/scratch_guard.sh"
scratch_make tmp
trap 'scratch_rm --whole "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

bad=0
fail() { echo "FAIL $*"; bad=1; }
ok() { echo "ok   $*"; }

pages=(README.md DEVELOPING.md bench/README.md doc/*.md)
manpages=(doc/*.1.in)

# prose FILE: the Markdown FILE without its fenced and indented code, each
# paragraph or table row on one line (so that a phrase folded over two
# lines is found whole).
prose() {
    awk '/^```/ { fenced = !fenced; next }
         fenced { next }
         /^    / && !inlist { next }
         /^[[:space:]]*$/ { if (p != "") print p; p = ""; inlist = 0; next }
         /^\|/ { if (p != "") print p; print; p = ""; next }
         /^[-*] |^[0-9]+\. / { if (p != "") print p; p = $0; inlist = 1; next }
         { p = (p == "") ? $0 : p " " $0 }
         END { if (p != "") print p }' "$1" | tr -s ' '
}

# roff FILE: the manual page's text with its escapes read, one line per
# paragraph (a .TP, .PP or .SH starts one); requests leave only their
# arguments.
roff() {
    awk '/^\.\\"/ { next }
         /^\.(PP|TP|SH|SS|RS|RE|nf|fi|br)/ { if (p != "") print p; p = ""; if ($0 ~ /^\.S[HS]/) print $0; next }
         { s = $0; sub(/^\.[A-Z]+ */, "", s); gsub(/\\f[BIRP]/, "", s); gsub(/\\\(aq/, "\047", s)
           gsub(/\\\(dq/, "\"", s); gsub(/\\-/, "-", s); gsub(/\\&/, "", s); gsub(/\\e/, "\\", s)
           gsub(/\\c$/, "", s); p = (p == "") ? s : p " " s }
         END { if (p != "") print p }' "$1" | tr -s ' '
}
# roff_text FILE: the text lines of the manual page (no requests), one per
# paragraph, escapes read: what the reader sees in quotes is there.
roff_text() {
    awk '/^\.\\"/ { next }
         /^\.SH/ { if (p != "") print p; p = ""; print; next }
         /^\./ { if ($0 ~ /^\.(PP|TP|nf|fi|RS|RE)/ && p != "") { print p; p = "" }; next }
         { s = $0; gsub(/\\f[BIRP]/, "", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(dq/, "\"", s)
           gsub(/\\-/, "-", s); gsub(/\\&/, "", s); gsub(/\\e/, "\\", s); p = (p == "") ? s : p " " s }
         END { if (p != "") print p }' "$1" | tr -s ' '
}

# Each page's prose, made once.
mkdir -p "$tmp/prose/doc" "$tmp/prose/bench"
for page in "${pages[@]}"; do prose "$page" >"$tmp/prose/$page"; done

# --- ctest: every command finds a test ---------------------------------
ctest_commands() {
    local page
    for page in "${pages[@]}"; do
        # In backticks within prose, and as lines of code blocks.
        grep -o '`ctest [^`]*`' "$tmp/prose/$page" | tr -d '`' | sed "s|^|$page: |"
        grep -E '^(    |\$ )' "$page" | grep -o 'ctest [^&#]*' | sed 's/[[:space:]]*$//' | sed "s|^|$page: |"
    done
}
while IFS= read -r line; do
    where=${line%%: *} command=${line#*: }
    args=${command#ctest}
    if [[ $args != *--preset* && $args != *--test-dir* ]]; then
        fail "ctest $where: '$command' names no --preset or --test-dir: from the source root it finds nothing"
        continue
    fi
    args=$(sed -E 's/--preset[= ][^ ]+/--test-dir BUILD/' <<<"$args")
    eval "set -- $args" 2>/dev/null || { fail "ctest $where: cannot read '$command'"; continue; }
    argv=()
    for a in "$@"; do [[ $a == BUILD ]] && argv+=("$build") || argv+=("$a"); done
    total=$(ctest "${argv[@]}" -N 2>&1 | sed -n 's/^Total Tests: //p')
    if [[ ${total:-0} -gt 0 ]]; then
        ok "ctest $where: '$command' finds $total"
    else
        fail "ctest $where: '$command' finds no test in this build"
    fi
done < <(ctest_commands | sort -u)

# --- options: --help against the manual page ---------------------------
# Both sides as lines "NAMES<TAB>DEFAULTS": an option's names (-p --path
# -path) and the value-like words after "default" in its description
# (/sys/class/hwmon, 10, unknown, json), each sorted, space-separated.
optawk='
function sorted(list,   n, a, i, j, t, out) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    out = ""; for (i = 1; i <= n; i++) if (i == 1 || a[i] != a[i - 1]) out = out a[i] " "
    return out
}
function names(head,   out) {
    out = ""
    while (match(head, /(^|[ ,[|])--?[A-Za-z][a-z-]*/)) {
        w = substr(head, RSTART, RLENGTH); sub(/^[ ,[|]/, "", w); out = out w " "
        head = substr(head, RSTART + RLENGTH)
    }
    return sorted(out)
}
function defaults(text,   out, w, rest) {
    out = ""; rest = text
    while (match(text, /[Dd]efault(:| is)? +[^ ,;)]+/)) {
        w = substr(text, RSTART, RLENGTH); text = substr(text, RSTART + RLENGTH)
        sub(/^[Dd]efault(:| is)? +/, "", w); gsub(/^"|"$/, "", w); sub(/[.:]$/, "", w); w = tolower(w)
        if (w ~ /^[0-9]|^\// || w ~ /^(ok|warning|critical|unknown|json|prometheus)$/) out = out w " "
    }
    # "json (default)": the word before.
    while (match(rest, /[^ (]+ \(default\)/)) {
        w = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
        sub(/ .*/, "", w); out = out tolower(w) " "
    }
    return sorted(out)
}
function emit() { if (head != "") { n = names(head); if (n != "") print n "\t" defaults(text) }; head = ""; text = "" }
'
help_options() {
    # An option line begins with blanks and a dash; its description runs
    # on in the lines indented deeper, up to the next option or a blank.
    awk "$optawk"'
        /^ +-/ { emit(); line = $0; sub(/^ +/, "", line); n = match(line, /  +[^ -]/)
                 if (n) { head = substr(line, 1, n - 1); text = substr(line, n) } else { head = line; text = "" }; next }
        head != "" && /^[ \t]+[^ \t-]/ { text = text " " $0; next }
        { emit() }
        END { emit() }' "$1"
}
man_options() {
    # The paragraphs of OPTIONS that begin with an option (a .TP's tag).
    roff "$1" | awk "$optawk"'
        /^\.SH / { in_opt = ($0 ~ /^\.SH OPTIONS/); next }
        in_opt && /^-/ { head = $0; sub(/ [A-Z].*/, "", head); text = $0; emit() }'
}
for pair in "${programs[@]}"; do
    name=${pair%%=*} program=${pair#*=}
    page=doc/$name.1.in
    [[ -f $page ]] || { fail "options $name: no manual page $page"; continue; }
    "$program" --help >"$tmp/help" 2>&1
    help_options "$tmp/help" >"$tmp/h"
    man_options "$page" >"$tmp/m"
    # hwmon-temps's usage text, as Go's flag package writes one, does not
    # list its help option; every other option is compared.
    if ! grep -qE '(^| )--?help ' "$tmp/h"; then
        grep -vE '(^| )--?help ' "$tmp/m" >"$tmp/m2"; scratch_mv "$tmp/m2" "$tmp/m"
    fi
    cut -f1 "$tmp/h" | tr ' ' '\n' | grep . | sort -u >"$tmp/hn"
    # A usage text of Go's flag package lists its long options with one
    # dash; the program takes them with two as well.
    if grep -qE '^-[a-z]{2,}' "$tmp/hn"; then
        sed -Ei 's/(^| )--([a-z]{2,})/\1-\2/g' "$tmp/m"
    fi
    cut -f1 "$tmp/m" | tr ' ' '\n' | grep . | sort -u >"$tmp/mn"
    for o in $(comm -23 "$tmp/hn" "$tmp/mn"); do fail "options $name: $o is in --help, not in $page"; done
    for o in $(comm -13 "$tmp/hn" "$tmp/mn"); do fail "options $name: $o is in $page, not in --help"; done
    while IFS=$'\t' read -r names hdef; do
        first=${names%% *}
        mdef=$(awk -F'\t' -v o="$first" '{ n = split($1, a, " "); for (i = 1; i <= n; i++) if (a[i] == o) { print $2; exit } }' "$tmp/m")
        if [[ $hdef != "$mdef" ]]; then
            fail "options $name: $names default '${hdef% }' in --help, '${mdef% }' in $page"
        fi
    done <"$tmp/h"
    ok "options $name: $(tr '\n' ' ' <"$tmp/hn")"
    cp "$tmp/hn" "$tmp/help.$name"
done

# --- names: what the pages name is shipped -----------------------------
# Names that a page gives on purpose although nothing ships them, with why.
gone=(
    '{$HWMON.TEMPS.CRIT.FOR}' '{$HWMON.TEMPS.HIGH.FOR}' '{$HWMON.TEMPS.READING.FOR}' # doc/zabbix.md: the 0.x macros, named as gone
)
# page_text FILE: a page's whole text, code included (the steps name files
# and options too), a manual page's with its escapes read.
page_text() {
    case $1 in
        *.1.in) roff "$1" | sed 's/\\://g' ;;
        *) cat "$1" ;;
    esac
}
# The shipped recipes' and programs' words, once: every run of letters,
# digits, "_", "-" and "." in examples/, src/ and the build's own files.
find examples src cmake tests tools bench packaging CMakeLists.txt -type f ! -path 'examples/hwmon/*' \
    -exec cat {} + 2>/dev/null | tr -cs 'A-Za-z0-9_-' '\n' | sort -u >"$tmp/words"
grep -ohE "macro: *'?\{\\\$[A-Z0-9_.]+\}" examples/zabbix/*.yaml | grep -oE '\{\$[^}]+\}' | sort -u >"$tmp/macros"
grep -ohE '^ *- alert: *[A-Za-z]+' examples/prometheus/*.yml | sed 's/.*alert: *//' | sort -u >"$tmp/alerts"
is_gone() {
    local g
    for g in "${gone[@]}"; do [[ $1 == "$g" ]] && return 0; done
    return 1
}
names_bad=0
nfail() { fail "$@"; names_bad=1; }
for page in "${pages[@]}" "${manpages[@]}"; do
    page_text "$page" >"$tmp/text"
    # Zabbix user macros, with a context or without: defined by a shipped
    # template.
    for m in $(grep -oE '\{\$[A-Z0-9_.]+[:}]' "$tmp/text" | sed 's/:$/}/' | sort -u); do
        is_gone "$m" && continue
        grep -qxF -- "$m" "$tmp/macros" || nfail "names $page: the macro $m is defined by no template of examples/zabbix"
    done
    # Prometheus alerts: raised by the shipped rules.
    for a in $(grep -oE '\bHwmon[A-Z][A-Za-z]*' "$tmp/text" | sort -u); do
        is_gone "$a" && continue
        grep -qxF -- "$a" "$tmp/alerts" || nfail "names $page: the alert $a is raised by no rule of examples/prometheus"
    done
    # Objects, commands and variables of the recipes, as code.
    for n in $(grep -oE '`[^`]*`' "$tmp/text" | grep -oE '\b(check_)?hwmon_temps_[a-z0-9_]+|\bhwmon-temps-[a-z0-9-]*[a-z0-9]' | sort -u); do
        is_gone "$n" && continue
        grep -qxF -- "$n" "$tmp/words" || nfail "names $page: $n is named by no recipe, program or build file"
    done
    # Files and directories of the source tree (placeholders in capitals,
    # ENGINE or ARCH, stand for any).
    for f in $(grep -oE '(^|[][ `("'\''=:>])(examples|doc|tools|tests|bench|packaging|cmake|fuzz|completion)/[A-Za-z0-9_.*/-]*[A-Za-z0-9_*/]' "$tmp/text" |
               sed -E 's/^[][ `("'\''=:>]//' | sort -u); do
        [[ $f =~ [A-Z]{3,} ]] && continue
        is_gone "$f" && continue
        # A built tool is named without its source's extension, or by its
        # target in the folder's CMakeLists.txt.
        compgen -G "$f" >/dev/null || compgen -G "$f.*" >/dev/null ||
            grep -qE "add_executable\(${f##*/}( |\$)" "${f%/*}/CMakeLists.txt" 2>/dev/null ||
            nfail "names $page: the path $f is not in the source tree"
    done
    # Options after a program's name in code: the program's --help has them.
    [[ $page == *.md ]] || continue
    while IFS= read -r span; do
        prog=${span%% *} prog=${prog##*/}
        [[ -f $tmp/help.$prog ]] || continue
        # Up to the end of the command: a pipe, a list, a redirection.
        args=${span#* } args=${args%%[|;&>]*}
        for o in $(grep -oE '(^| )--?[A-Za-z][A-Za-z-]*' <<<"$args" | tr -d ' '); do
            grep -qxF -- "$o" "$tmp/help.$prog" ||
                grep -qxF -- "${o/#--/-}" "$tmp/help.$prog" ||
                nfail "names $page: $prog $o is no option that $prog --help lists"
        done
    done < <({ grep -oE '`[^`]*`' "$tmp/text" | tr -d '`'; grep -E '^(    |\$ |> )' "$tmp/text" | sed -E 's/^(    |\$ |> )//'; } |
             grep -oE '(^|[ /])(hwmon-temps|hwmon-temps-devices|check_hwmon_temps) [^`]*' | sed -E 's/^ //' | sort -u)
done
((names_bad)) || ok "names: every macro, alert, object, option and path that the pages name is shipped"

# --- messages: quoted texts are the programs' own -----------------------
# Texts that the pages quote from the engines, the kernel and the C
# library, with where each comes from; everything else quoted must be in
# the sources.
others=(
    "No such file or directory"            # strerror(ENOENT), ls
    "Too many open files"                   # strerror(EMFILE)
    "Request contained command arguments!" # NRPE's log
    "Socket timeout after 20 seconds."      # check_nrpe -t 20
    "Check command 'hwmon_temps' does not exist." # Icinga 2
    "item is not supported"                 # Zabbix frontend
    "no data matches the specified path"    # Zabbix preprocessing
    "re-defined"                            # icinga2 daemon -C
    "an alarm condition exists"             # the kernel's sysfs-interface
    "Special characters ... are not allowed in the parameters" # zabbix_agentd
    "Certificate request for CN 'agent.example.org' is pending" # icinga2 node setup through a satellite
    "Monitored by proxy"                    # the Zabbix frontend's host field
)
# Which quoted texts are messages: in Markdown prose, a double-quoted text
# with a space in it that is not code; in a manual page, the same in the
# DIAGNOSTICS, EXIT STATUS, STATES, OUTPUT and OPTIONS sections. A text that
# begins with a program's name is a command, not a message.
quoted() {
    grep -oE '"[^"`]*[A-Za-z][^"`]* [^"`]*"' | sed -E 's/^"//; s/"$//' |
        grep -vE '^(hwmon-temps|check_hwmon_temps|dpkg-query|rpm|cmake|ctest) |\\\(' || true
}
{
    for page in "${pages[@]}"; do
        sed -E 's/`[^`]*`//g' "$tmp/prose/$page" | quoted | sed "s|^|$page\t|"
    done
    for page in "${manpages[@]}"; do
        roff_text "$page" | grep -v '^\.SH' |
            quoted | sed "s|^|$page\t|"
    done
} | sort -u >"$tmp/quotes"
find src examples -type f ! -path 'examples/hwmon/*' -exec cat {} + >"$tmp/sources"
while IFS=$'\t' read -r where text; do
    found=0
    for other in "${others[@]}"; do [[ $text == "$other" ]] && found=1; done
    # A message with a variable part at its end (a name, a number): its
    # fixed part is in the sources.
    fixed=${text% *}
    if ((found == 0)) && { grep -qF -- "$text" "$tmp/sources" ||
                           { [[ ${#fixed} -ge 12 ]] && grep -qF -- "$fixed" "$tmp/sources"; }; }; then
        found=1
    fi
    if ((found)); then ok "message $where: \"$text\""; else fail "message $where: \"$text\" is printed by no source and listed as no other program's"; fi
done <"$tmp/quotes"

# --- links: the installed documentation --------------------------------
if cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" 2>&1; then
    docdir=$tmp/usr/share/doc/hwmon-temps
    while IFS= read -r file; do
        rel=${file#"$tmp/usr/"}
        while IFS= read -r target; do
            case $target in http://*|https://*|mailto:*|'#'*) continue ;; esac
            path=${target%%#*}
            if [[ -e ${file%/*}/$path ]]; then ok "link $rel: $target"
            else fail "link $rel: $target resolves to nothing in the installed layout"; fi
        done < <(prose "$file" | grep -oE '\]\([^) ]+\)' | sed -E 's/^\]\(//; s/\)$//' | sort -u)
    done < <(find "$docdir" -name '*.md')
    # Paths that the manual pages and the recipes name.
    while IFS=$'\t' read -r where path; do
        case $path in
            /usr/share/doc/hwmon-temps/*) p=$docdir/${path#/usr/share/doc/hwmon-temps/} ;;
            share/doc/hwmon-temps/*) p=$docdir/${path#share/doc/hwmon-temps/} ;;
            *) p=$docdir/$path ;;
        esac
        if [[ -e $p ]]; then ok "path $where: $path"; else fail "path $where: $path is not in the installed layout"; fi
    done < <(for f in "${manpages[@]}" $(find examples -type f ! -path 'examples/hwmon/*'); do
                 sed -E 's/\\-/-/g; s/\\f[BIRP]//g' "$f" |
                     grep -oE '(/usr/)?(share/doc/hwmon-temps/)?(doc/)?[a-z_-]+\.md|(/usr/)?share/doc/hwmon-temps/[A-Za-z0-9_./-]+[A-Za-z0-9_]' |
                     sed "s|^|$f\t|"
             done | sort -u)
else
    cat "$tmp/install.log"
    fail "links: cmake --install $build failed"
fi

# --- layout: DEVELOPING.md names every source module -----------------
for file in src/*.cpp src/*.h; do
    stem=${file##*/}; stem=${stem%.*}
    [[ $stem == *_main || $stem == main ]] && stem=${file##*/}
    if ! grep -qE "\`$stem(\\.cpp|\\.h)?\`" DEVELOPING.md; then
        fail "layout DEVELOPING.md: $file (\`$stem\`) is not in the source layout"
    fi
done
((bad)) || ok "layout: DEVELOPING.md names every module of src/"

# --- figures: each links to its results file ---------------------------
figure='[0-9][0-9,.]* ?(ms|µs|MiB|MB/s)\b|[0-9][0-9,]{3,} (system )?calls|[0-9]\.[0-9]+ (times|of psutil|of the tool)|seconds of processor time'
for page in "${pages[@]}"; do
    while IFS= read -r para; do
        if grep -qE 'bench/results/|\]\(results/|\]\([0-9]{4}-[0-9]{2}-[0-9]{2}-' <<<"$para"; then
            continue
        fi
        fail "figure $page: no link to bench/results/ beside: $(grep -oE "$figure" <<<"$para" | head -1) in \"${para:0:100}...\""
    done < <(grep -E "$figure" "$tmp/prose/$page")
done
((bad)) || ok "figures: every measured figure of the pages links to its results file"

((bad == 0)) || exit 1
echo "PASS: the documentation agrees with the build and the programs"

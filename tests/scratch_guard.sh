# shellcheck shell=bash
# The one gate of every destructive step of the shell tests, CI and the
# benchmark scripts (sourced): a path is removed, renamed, has its mode
# changed or is written over only when it resolves, through every link,
# strictly inside a scratch directory that this shell made with
# scratch_make (the directory itself only with --whole, for the step that
# made it). A refusal prints the path on standard error and exits 1; it
# never acts.

scratch_roots=()

scratch_refuse() {
    echo "SCRATCH GUARD: refused: $*" >&2
    exit 1
}

# scratch_make VAR [TEMPLATE]: a fresh directory (mktemp -d [TEMPLATE]) in
# VAR, recorded as a scratch root of this shell.
scratch_make() {
    local made
    made=$(mktemp -d ${2:+"$2"}) || scratch_refuse "mktemp -d ${2:-} failed"
    made=$(realpath -e -- "$made") || scratch_refuse "realpath $made failed"
    scratch_roots+=("$made")
    printf -v "$1" %s "$made"
}

# scratch_check [--whole] [--follow] PATH: returns when PATH may be changed,
# else refuses. PATH names the entry itself (a last element that is a link
# is the link: removal, rename), with --follow what it leads to (mode
# change, write).
scratch_check() {
    local whole= follow= path resolved root name parent
    while [[ ${1:-} == --* ]]; do
        case $1 in
            --whole) whole=1 ;;
            --follow) follow=1 ;;
            *) scratch_refuse "scratch_check: unknown option $1" ;;
        esac
        shift
    done
    path=${1:-}
    [[ -n $path ]] || scratch_refuse "empty path"
    # A relative path is the kernel's: below the working directory.
    [[ $path == /* ]] || path=$PWD/$path
    ((${#scratch_roots[@]} > 0)) || scratch_refuse "[$path]: this shell made no scratch directory"
    name=$path
    while [[ $name == */ && $name != / ]]; do name=${name%/}; done
    parent=${name%/*}
    name=${name##*/}
    if [[ -n $follow || -z $name || $name == . || $name == .. ]]; then
        resolved=$(realpath -m -- "$path") || scratch_refuse "[$path] cannot be resolved"
    else
        resolved=$(realpath -m -- "${parent:-/}") || scratch_refuse "[$path] cannot be resolved"
        resolved=${resolved%/}/$name
    fi
    for root in "${scratch_roots[@]}"; do
        [[ $resolved == "$root"/* ]] && return 0
        [[ -n $whole && $resolved == "$root" ]] && return 0
    done
    scratch_refuse "[$path] resolves to [$resolved], not strictly inside a scratch directory of this test (${scratch_roots[*]})"
}

# scratch_rm [--whole] PATH...: rm -rf of each, all checked first.
scratch_rm() {
    local whole= path
    [[ ${1:-} == --whole ]] && { whole=--whole; shift; }
    for path; do scratch_check $whole "$path"; done
    rm -rf -- "$@"
}

# scratch_chmod [-R] MODE PATH...: chmod of each, all checked first (chmod
# follows a link that it is given, and no link below with -R).
scratch_chmod() {
    local recursive= mode path
    [[ ${1:-} == -R ]] && { recursive=-R; shift; }
    mode=$1
    shift
    for path; do scratch_check --whole --follow "$path"; done
    chmod $recursive "$mode" -- "$@"
}

# scratch_mv FROM TO: mv -T of one entry to another name.
scratch_mv() {
    scratch_check "$1"
    scratch_check "$2"
    mv -T -- "$1" "$2"
}

# scratch_write PATH FORMAT [ARGUMENTS...]: printf's output written over
# PATH (through a link), in this shell: a refusal ends the test.
scratch_write() {
    scratch_check --follow "$1"
    printf "${@:2}" >"$1"
}

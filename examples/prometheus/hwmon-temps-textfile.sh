#!/bin/sh
# hwmon-temps-textfile.sh: every hwmon temperature channel of every device
# as a Prometheus text-format file for node_exporter's textfile collector,
# written by hwmon-temps-devices --format=prometheus. The series, the
# status file and the alerts: doc/prometheus.md (installed as
# share/doc/hwmon-temps/doc/prometheus.md).
# SPDX-License-Identifier: MIT
#
# Usage: hwmon-temps-textfile.sh [-b BINARY] [-o FILE] [-s FILE] [-- PROGRAM-OPTION...]
#
#   -b BINARY  the hwmon-temps-devices binary (default: $HWMON_TEMPS_DEVICES,
#              else hwmon-temps-devices from PATH)
#   -o FILE    the readings file (default:
#              /var/lib/prometheus/node-exporter/hwmon_temps.prom, the
#              textfile directory of Debian's prometheus-node-exporter);
#              - writes readings and status to standard output
#   -s FILE    the status file (default: the readings file with .prom
#              replaced by _status.prom, e.g. hwmon_temps_status.prom)
#   PROGRAM-OPTION...  passed to hwmon-temps-devices, e.g. -- --path=DIR
#
# The readings file is replaced only by a successful run, the status file
# by every run; both atomically (a temporary file in the same directory,
# renamed over the old one); a failed run's status file also says why
# (hwmon_temps_last_run_error). Exits with the program's status when it
# fails, 1 when writing fails. Needs a POSIX sh, date, mktemp, chmod, mv, cat.

set -u

prog=${0##*/}
bin=${HWMON_TEMPS_DEVICES:-hwmon-temps-devices}
out=/var/lib/prometheus/node-exporter/hwmon_temps.prom
status_out=

usage() {
    echo "usage: $prog [-b BINARY] [-o FILE] [-s FILE] [-- PROGRAM-OPTION...]" >&2
    exit 2
}

while getopts b:o:s:h opt; do
    case $opt in
        b) bin=$OPTARG ;;
        o) out=$OPTARG ;;
        s) status_out=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))

if [ -z "$status_out" ] && [ "$out" != - ]; then
    status_out=${out%.prom}_status.prom
fi
now=$(date +%s) || exit 1

file=${out##*/}
[ "$out" = - ] && file=-

# label_value TEXT: TEXT as a label value in $label, backslash, double
# quote and newline escaped as the text format requires.
nl='
'
label_value() {
    rest=$1
    label=
    while [ -n "$rest" ]; do
        c=${rest%"${rest#?}"}
        rest=${rest#?}
        case $c in
            \\) label="$label\\\\" ;;
            \") label="$label\\\"" ;;
            "$nl") label="$label\\n" ;;
            *) label="$label$c" ;;
        esac
    done
}
label_value "$file"
file_label=$label

success_lines() {
    printf '%s\n' \
        '# HELP hwmon_temps_last_success_timestamp_seconds When the readings in this file were taken, in seconds since the epoch.' \
        '# TYPE hwmon_temps_last_success_timestamp_seconds gauge'
    printf 'hwmon_temps_last_success_timestamp_seconds{file="%s"} %s\n' "$file_label" "$now"
}

# status_lines OK: the status metrics for a run that succeeded (1) or not (0).
status_lines() {
    printf '%s\n' \
        '# HELP hwmon_temps_last_run_success Whether the last run of hwmon-temps-textfile.sh replaced the readings (1) or failed (0).' \
        '# TYPE hwmon_temps_last_run_success gauge'
    printf 'hwmon_temps_last_run_success{file="%s"} %s\n' "$file_label" "$1"
    printf '%s\n' \
        '# HELP hwmon_temps_last_run_timestamp_seconds When the last run of hwmon-temps-textfile.sh started, in seconds since the epoch.' \
        '# TYPE hwmon_temps_last_run_timestamp_seconds gauge'
    printf 'hwmon_temps_last_run_timestamp_seconds{file="%s"} %s\n' "$file_label" "$now"
    # Why a run failed: the first line of the program's message (a site
    # policy's file and line, a scan's failure).
    if [ "$1" = 0 ] && [ -n "$reason" ]; then
        label_value "$reason"
        printf '%s\n' \
            '# HELP hwmon_temps_last_run_error 1 with the first line of the message of hwmon-temps-devices when the last run of hwmon-temps-textfile.sh failed.' \
            '# TYPE hwmon_temps_last_run_error gauge'
        printf 'hwmon_temps_last_run_error{file="%s",reason="%s"} 1\n' "$file_label" "$label"
    fi
}

# The temporary name does not end in .prom, so the collector skips it.
tmp=
reason=
# The program's message, passed on to standard error and kept for the
# status file.
errors=$(mktemp "${TMPDIR:-/tmp}/hwmon_temps_errors.XXXXXX") || exit 1
trap 'rm -f -- "$tmp" "$errors"' EXIT
trap 'exit 1' HUP INT TERM

# begin TARGET: a fresh temporary file in TARGET's directory, in $tmp.
begin() {
    case $1 in
        /*/*|[!/]*/*) dir=${1%/*} ;;
        /*) dir=/ ;;
        *) dir=. ;;
    esac
    tmp=$(mktemp "$dir/.hwmon_temps.XXXXXX")
}

# commit TARGET: $tmp renamed over TARGET; on failure it is removed.
commit() {
    # mktemp creates the file 0600; node_exporter may run as another user.
    if chmod 0644 "$tmp" && mv -f -- "$tmp" "$1"; then
        tmp=
        return 0
    fi
    rm -f -- "$tmp"
    tmp=
    return 1
}

# The program writes its whole output or nothing (its message goes to
# standard error), so a failed run leaves no partial readings behind.
program_failed() {
    IFS= read -r reason <"$errors" || [ -n "$reason" ] || reason="exited with status $status"
    echo "$prog: $bin exited with status $status; the readings are left unchanged" >&2
}
if [ "$out" = - ]; then
    # Through a variable, so that a failed run prints no readings; the
    # substitution takes the final newline, printf puts it back.
    readings=$("$bin" --format=prometheus "$@" 2>"$errors")
    status=$?
    cat -- "$errors" >&2
    if [ "$status" -ne 0 ]; then
        program_failed
    else
        if [ -n "$readings" ]; then
            printf '%s\n' "$readings" || status=1
        fi
        success_lines || status=1
    fi
elif ! begin "$out"; then
    echo "$prog: writing $out failed; $out left unchanged" >&2
    status=1
else
    "$bin" --format=prometheus "$@" >"$tmp" 2>"$errors"
    status=$?
    cat -- "$errors" >&2
    if [ "$status" -ne 0 ]; then
        program_failed
        rm -f -- "$tmp"
        tmp=
    elif ! success_lines >>"$tmp" || ! commit "$out"; then
        echo "$prog: writing $out failed; $out left unchanged" >&2
        status=1
    fi
fi

ok=1
[ "$status" -eq 0 ] || ok=0
if [ "$out" = - ]; then
    status_lines "$ok" || status=1
elif ! begin "$status_out" || ! status_lines "$ok" >"$tmp" || ! commit "$status_out"; then
    if [ -n "$tmp" ]; then
        rm -f -- "$tmp"
        tmp=
    fi
    echo "$prog: writing $status_out failed" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"

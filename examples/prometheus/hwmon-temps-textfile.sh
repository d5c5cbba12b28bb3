#!/bin/sh
# hwmon-temps-textfile.sh: write the temperatures that hwmon-temps reports as
# a Prometheus text-format file for node_exporter's textfile collector.
# SPDX-License-Identifier: MIT
#
# Usage: hwmon-temps-textfile.sh [-b BINARY] [-o FILE] [-s FILE] [-- TOOL-OPTION...]
#
#   -b BINARY  the hwmon-temps binary (default: $HWMON_TEMPS, else
#              hwmon-temps from PATH)
#   -o FILE    the readings file (default:
#              /var/lib/prometheus/node-exporter/hwmon_temps.prom, the
#              textfile directory of Debian's prometheus-node-exporter);
#              - writes readings and status to standard output
#   -s FILE    the status file (default: the readings file with .prom
#              replaced by _status.prom, e.g. hwmon_temps_status.prom)
#   TOOL-OPTION...  passed to hwmon-temps, e.g. -- -path /sys/class/hwmon
#
# The readings file, replaced only by a successful run, holds one series per
# channel of the tool's document:
#
#   hwmon_temps_celsius{chip="coretemp",label="package_id_0",kind="current"} 45
#       kind is current, high or critical (the tool's Current, High and
#       Critical). The tool reads a missing attribute as 0, so a high or
#       critical limit of 0 is taken as "no limit" and left out; current is
#       always written.
#   hwmon_temps_alarm{chip="coretemp",label="package_id_0"} 0
#       the kernel's alarm flag, 0 or 1. The tool divides it by 1000 like
#       every attribute (a set alarm reads 0.001 in its document); it is
#       multiplied back by 1000 here, so alert on hwmon_temps_alarm == 1.
#   hwmon_temps_last_success_timestamp_seconds{file="hwmon_temps.prom"} 1.7e9
#       when the readings in the file were taken (Unix time); it ages while
#       runs fail, so it tells how old the readings are.
#
# The status file is written by every run, also when the tool or jq fails:
#
#   hwmon_temps_last_run_success{file="hwmon_temps.prom"} 1
#       1 when the last run replaced the readings, 0 when it failed and left
#       the readings of the last good run in place.
#   hwmon_temps_last_run_timestamp_seconds{file="hwmon_temps.prom"} 1.7e9
#       when the last run started (Unix time).
#
# file is the readings file's name, so that several instances of this script
# can write into one textfile directory. chip, label and file are escaped as
# the text format requires (backslash, double quote, newline).
#
# Both files are replaced atomically: the metrics go to a temporary file in
# the same directory, which is renamed over the old one. The script exits
# with the tool's status when the tool fails, 1 when jq or writing fails.
#
# Needs a POSIX sh, jq, date and mktemp.

set -u

prog=${0##*/}
bin=${HWMON_TEMPS:-hwmon-temps}
out=/var/lib/prometheus/node-exporter/hwmon_temps.prom
status_out=

usage() {
    echo "usage: $prog [-b BINARY] [-o FILE] [-s FILE] [-- TOOL-OPTION...]" >&2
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

# jq programs; their $ are jq's, not the shell's.
# shellcheck disable=SC2016
esc='def esc: split("\\") | join("\\\\") | split("\"") | join("\\\"")
            | split("\n") | join("\\n");'
# shellcheck disable=SC2016
to_prom=$esc'
[ to_entries[] | .key as $chip | .value | to_entries[]
  | .value + { l: "chip=\"\($chip | esc)\",label=\"\(.key | esc)\"" } ]
| ( select(length > 0)
    | "# HELP hwmon_temps_celsius Temperature of an hwmon channel in degrees Celsius, by kind: current reading, high or critical limit.",
      "# TYPE hwmon_temps_celsius gauge",
      ( .[]
        | "hwmon_temps_celsius{\(.l),kind=\"current\"} \(.Current)",
          (select(.High != 0) | "hwmon_temps_celsius{\(.l),kind=\"high\"} \(.High)"),
          (select(.Critical != 0)
           | "hwmon_temps_celsius{\(.l),kind=\"critical\"} \(.Critical)") ),
      "# HELP hwmon_temps_alarm Alarm flag of an hwmon temperature channel (1 when set).",
      "# TYPE hwmon_temps_alarm gauge",
      ( .[] | "hwmon_temps_alarm{\(.l)} \(.Alarm * 1000)" ) ),
  "# HELP hwmon_temps_last_success_timestamp_seconds When the readings in this file were taken, in seconds since the epoch.",
  "# TYPE hwmon_temps_last_success_timestamp_seconds gauge",
  "hwmon_temps_last_success_timestamp_seconds{file=\"\($file | esc)\"} \($now)"
'
# shellcheck disable=SC2016
to_status=$esc'
"# HELP hwmon_temps_last_run_success Whether the last run of hwmon-temps-textfile.sh replaced the readings (1) or failed (0).",
"# TYPE hwmon_temps_last_run_success gauge",
"hwmon_temps_last_run_success{file=\"\($file | esc)\"} \($ok)",
"# HELP hwmon_temps_last_run_timestamp_seconds When the last run of hwmon-temps-textfile.sh started, in seconds since the epoch.",
"# TYPE hwmon_temps_last_run_timestamp_seconds gauge",
"hwmon_temps_last_run_timestamp_seconds{file=\"\($file | esc)\"} \($now)"
'

file=${out##*/}
[ "$out" = - ] && file=-

# status_lines OK: the status metrics for a run that succeeded (1) or not (0).
status_lines() {
    jq -nr --arg file "$file" --argjson now "$now" --argjson ok "$1" "$to_status"
}

# replace FILE COMMAND...: the output of COMMAND becomes FILE's content
# through a temporary file in FILE's directory that is renamed over it. The
# temporary name does not end in .prom, so the collector skips it.
tmp=
trap 'rm -f -- "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
replace() {
    target=$1
    shift
    tmp=$(mktemp "$(dirname -- "$target")/.hwmon_temps.XXXXXX") || return 1
    "$@" >"$tmp" || { rm -f -- "$tmp"; tmp=; return 1; }
    # mktemp creates the file 0600; node_exporter may run as another user.
    if ! chmod 0644 "$tmp" || ! mv -f -- "$tmp" "$target"; then
        rm -f -- "$tmp"
        tmp=
        return 1
    fi
    tmp=
}

readings() {
    printf '%s' "$doc" | jq -r --arg file "$file" --argjson now "$now" "$to_prom"
}

# The document has no trailing newline, so command substitution keeps it
# whole; the tool's own message, if any, goes to standard error.
doc=$("$bin" "$@")
status=$?
if [ "$status" -ne 0 ]; then
    echo "$prog: $bin exited with status $status; the readings are left unchanged" >&2
elif [ "$out" = - ]; then
    readings || status=1
elif ! replace "$out" readings; then
    echo "$prog: writing $out failed; $out left unchanged" >&2
    status=1
fi

ok=1
[ "$status" -eq 0 ] || ok=0
if [ "$out" = - ]; then
    status_lines "$ok" || status=1
elif ! replace "$status_out" status_lines "$ok"; then
    echo "$prog: writing $status_out failed" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"

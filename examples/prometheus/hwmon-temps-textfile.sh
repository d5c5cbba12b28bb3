#!/bin/sh
# hwmon-temps-textfile.sh: write the temperatures that hwmon-temps reports as
# a Prometheus text-format file for node_exporter's textfile collector.
# SPDX-License-Identifier: MIT
#
# Usage: hwmon-temps-textfile.sh [-b BINARY] [-o FILE] [-- TOOL-OPTION...]
#
#   -b BINARY  the hwmon-temps binary (default: $HWMON_TEMPS, else
#              hwmon-temps from PATH)
#   -o FILE    the file to write (default:
#              /var/lib/prometheus/node-exporter/hwmon_temps.prom, the
#              textfile directory of Debian's prometheus-node-exporter);
#              - writes to standard output
#   TOOL-OPTION...  passed to hwmon-temps, e.g. -- -path /sys/class/hwmon
#
# Metrics, one series per channel of the tool's document:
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
#
# chip and label are the tool's names; backslash, double quote and newline
# in them are escaped as the text format requires.
#
# FILE is replaced atomically: the metrics go to a temporary file in the
# same directory, which is renamed over FILE. When hwmon-temps or jq fails,
# FILE is left as it was and the script exits with a non-zero status.
#
# Needs a POSIX sh, jq and mktemp.

set -u

prog=${0##*/}
bin=${HWMON_TEMPS:-hwmon-temps}
out=/var/lib/prometheus/node-exporter/hwmon_temps.prom

usage() {
    echo "usage: $prog [-b BINARY] [-o FILE] [-- TOOL-OPTION...]" >&2
    exit 2
}

while getopts b:o:h opt; do
    case $opt in
        b) bin=$OPTARG ;;
        o) out=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))

# The document has no trailing newline, so command substitution keeps it
# whole; the tool's own message, if any, goes to standard error.
doc=$("$bin" "$@")
status=$?
if [ "$status" -ne 0 ]; then
    echo "$prog: $bin exited with status $status; $out left unchanged" >&2
    exit "$status"
fi

# jq program; its $ are jq's, not the shell's.
# shellcheck disable=SC2016
to_prom='
def esc: split("\\") | join("\\\\") | split("\"") | join("\\\"")
       | split("\n") | join("\\n");
[ to_entries[] | .key as $chip | .value | to_entries[]
  | .value + { l: "chip=\"\($chip | esc)\",label=\"\(.key | esc)\"" } ]
| select(length > 0)
| "# HELP hwmon_temps_celsius Temperature of an hwmon channel in degrees Celsius, by kind: current reading, high or critical limit.",
  "# TYPE hwmon_temps_celsius gauge",
  ( .[]
    | "hwmon_temps_celsius{\(.l),kind=\"current\"} \(.Current)",
      (select(.High != 0) | "hwmon_temps_celsius{\(.l),kind=\"high\"} \(.High)"),
      (select(.Critical != 0)
       | "hwmon_temps_celsius{\(.l),kind=\"critical\"} \(.Critical)") ),
  "# HELP hwmon_temps_alarm Alarm flag of an hwmon temperature channel (1 when set).",
  "# TYPE hwmon_temps_alarm gauge",
  ( .[] | "hwmon_temps_alarm{\(.l)} \(.Alarm * 1000)" )
'

if [ "$out" = - ]; then
    printf '%s' "$doc" | jq -r "$to_prom"
    exit
fi

# The temporary name does not end in .prom, so the collector skips it.
tmp=$(mktemp "$(dirname -- "$out")/.hwmon_temps.XXXXXX") || exit 1
trap 'rm -f -- "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

printf '%s' "$doc" | jq -r "$to_prom" >"$tmp" || {
    echo "$prog: jq failed; $out left unchanged" >&2
    exit 1
}
# mktemp creates the file 0600; node_exporter may run as another user.
chmod 0644 "$tmp" && mv -f -- "$tmp" "$out" || exit 1

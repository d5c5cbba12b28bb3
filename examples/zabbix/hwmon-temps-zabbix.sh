#!/bin/sh
# hwmon-temps-zabbix.sh: the commands behind the Zabbix agent keys of
# hwmon-temps.conf.
# SPDX-License-Identifier: MIT
#
# Usage: hwmon-temps-zabbix.sh get|discovery [DIR]
#
#   get        the tool's document, as it prints it
#   discovery  low-level discovery: a JSON array with one object
#              {"{#CHIP}":"coretemp","{#LABEL}":"core_0","{#HIGH}":"80",
#              "{#CRITICAL}":"100"} per channel; the limits as the tool
#              prints them, "0" where the channel has none
#   DIR        the directory that holds the hwmon* device directories; empty
#              or absent: /sys/class/hwmon
#
# DIR comes from the item key, so it is data, never an option or pattern:
# it reaches the tool as the single argument -path=DIR (which the tool
# cannot take for another option, whatever DIR begins with), with the
# tool's pattern characters * ? [ ] and \ escaped, so that DIR names one
# directory by its exact name.
#
# The tool's binary is $HWMON_TEMPS, else hwmon-temps from PATH. When the
# tool fails, its message goes to standard error, nothing to standard
# output, and the exit status is not 0: the agent makes the item
# unsupported with that message. Needs a POSIX sh, sed and (for discovery) jq.

set -u

bin=${HWMON_TEMPS:-hwmon-temps}

usage() {
    echo "usage: ${0##*/} get|discovery [DIR]" >&2
    exit 2
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    usage
fi
mode=$1
dir=${2-}
[ -n "$dir" ] || dir=/sys/class/hwmon

# A backslash before each pattern character; the x keeps trailing newlines
# of DIR through the command substitution.
pattern=$(printf '%sx' "$dir" | sed 's/[][*?\\]/\\&/g')
pattern=${pattern%x}

case $mode in
    get)
        exec "$bin" -path="$pattern"
        ;;
    discovery)
        doc=$("$bin" -path="$pattern") || exit
        # jq program; its $ are jq's, not the shell's.
        # shellcheck disable=SC2016
        printf '%s' "$doc" | jq -c '
            [ to_entries[] | .key as $chip | .value | to_entries[]
              | { "{#CHIP}": $chip, "{#LABEL}": .key,
                  "{#HIGH}": (.value.High | tostring),
                  "{#CRITICAL}": (.value.Critical | tostring) } ]'
        ;;
    *)
        usage
        ;;
esac

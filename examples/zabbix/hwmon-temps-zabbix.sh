#!/bin/sh
# hwmon-temps-zabbix.sh: the commands behind the Zabbix agent keys of
# hwmon-temps.conf (see doc/zabbix.md).
# SPDX-License-Identifier: MIT
#
# Usage: hwmon-temps-zabbix.sh devices|get [DIR]
#
#   devices  the JSON of hwmon-temps-devices: every channel of every device
#   get      the tool's document, as hwmon-temps prints it
#   DIR      the directory that holds the hwmon* device directories; empty
#            or absent: /sys/class/hwmon
#
# DIR comes from the item key, so it is data, never an option or a
# pattern: it reaches the program as the single argument --path=DIR (or
# -path=DIR), which cannot be taken for another option whatever DIR begins
# with, with the pattern characters * ? [ ] and \ escaped, so that DIR names
# one directory by its exact name.
#
# The programs are $HWMON_TEMPS_DEVICES and $HWMON_TEMPS, else
# hwmon-temps-devices and hwmon-temps from PATH. When one fails, its
# message goes to standard error, nothing to standard output, and the exit
# status is not 0: the agent returns the message as the value, and the
# template makes the item unsupported with it. Needs a POSIX sh and sed.

set -u

usage() {
    echo "usage: ${0##*/} devices|get [DIR]" >&2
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
    devices)
        exec "${HWMON_TEMPS_DEVICES:-hwmon-temps-devices}" --path="$pattern"
        ;;
    get)
        exec "${HWMON_TEMPS:-hwmon-temps}" -path="$pattern"
        ;;
    *)
        usage
        ;;
esac

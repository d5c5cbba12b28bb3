#!/bin/bash
# promtool_test.sh PEERS SOURCE_DIR check|test|metrics [BINARY]
#
# The Prometheus recipe under Debian's promtool, taken into PEERS without
# installing it (Debian 13 has it in the promtool package, Debian 12 in
# prometheus): `check` checks the rules file of examples/prometheus, `test`
# runs its unit tests (hwmon_temps_rules_test.yml beside this script),
# `metrics` runs `promtool check metrics` (the text format's parser and its
# linter) on both files that the textfile script writes with BINARY
# (hwmon-temps-devices) for the two-drive host of hosts.sh, and compares
# its series with those of the same host probed in another order.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

usage="usage: promtool_test.sh PEERS SOURCE_DIR check|test|metrics [BINARY]"
peers=${1:?$usage}
src=${2:?$usage}
mode=${3:?$usage}

fetch_peers "$peers" 'promtool|prometheus'
promtool=$peers/root/usr/bin/promtool
[[ -x $promtool ]] || fail "no usr/bin/promtool in the promtool or prometheus package"
"$promtool" --version 2>&1 | head -n 1

# check_metrics FILE: promtool check metrics reads FILE and says nothing.
check_metrics() {
    local said
    said=$("$promtool" check metrics <"$1" 2>&1) || fail "promtool check metrics $1: $said"
    [[ -z $said ]] || fail "promtool check metrics $1: $said"
}

case $mode in
    check) "$promtool" check rules "$src/examples/prometheus/hwmon-temps.rules.yml" ;;
    test) "$promtool" test rules "$src/tests/integration/hwmon_temps_rules_test.yml" ;;
    metrics)
        bin=${4:?$usage}
        [[ -x $bin ]] || fail "no binary at $bin"
        make_scratch
        two_drive_host "$scratch/sys"
        mkdir "$scratch/textfile" || fail "mkdir"
        out=$scratch/textfile/hwmon_temps.prom
        sh "$src/examples/prometheus/hwmon-temps-textfile.sh" -b "$bin" -o "$out" \
            -- --path="$scratch/sys/class/hwmon" || fail "textfile script failed"
        echo "$out:"
        cat "$out"
        grep -q '^hwmon_temps_unreadable{' "$out" || fail "no unreadable series in $out"
        check_metrics "$out"
        check_metrics "$scratch/textfile/hwmon_temps_status.prom"
        echo "promtool check metrics: clean on both files"

        # The same host probed in another order: the same series, only
        # hwmon_temps_device_info's hwmon labels differ.
        two_drive_host "$scratch/shuffled" hwmon7 hwmon3 hwmon12 hwmon0
        "$bin" --format=prometheus --path="$scratch/shuffled/class/hwmon" >"$scratch/shuffled.prom" ||
            fail "hwmon-temps-devices failed on the shuffled host"
        strip() { grep -v -e '^hwmon_temps_device_info' -e '^hwmon_temps_last_' -e '^# [A-Z]* hwmon_temps_last_' "$1"; }
        diff <(strip "$out") <(strip "$scratch/shuffled.prom") ||
            fail "the shuffled host gives other series"
        info=$(grep '^hwmon_temps_device_info' "$scratch/shuffled.prom")
        echo "$info"
        [[ $info == 'hwmon_temps_device_info{device="pci-0000:00:17.0-ata-1",chip="drivetemp",hwmon="hwmon12"} 1
hwmon_temps_device_info{device="pci-0000:3d:00.0",chip="nvme",hwmon="hwmon7"} 1
hwmon_temps_device_info{device="pci-0000:3e:00.0",chip="nvme",hwmon="hwmon3"} 1
hwmon_temps_device_info{device="thermal-acpitz",chip="acpitz",hwmon="hwmon0"} 1' ]] ||
            fail "the shuffled host's hwmon labels are not its own"
        echo "the host probed in another order gives the same series"
        ;;
    *) fail "unknown mode $mode" ;;
esac

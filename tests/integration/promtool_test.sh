#!/bin/bash
# promtool_test.sh PEERS SOURCE_DIR check|test|metrics|site [BINARY]
#
# The Prometheus recipe under Debian's promtool, taken into PEERS without
# installing it (Debian 13 has it in the promtool package, Debian 12 in
# prometheus): `check` checks the rules file of examples/prometheus, `test`
# runs its unit tests (hwmon_temps_rules_test.yml beside this script),
# `metrics` runs `promtool check metrics` (the text format's parser and its
# linter) on both files that the textfile script writes with BINARY
# (hwmon-temps-devices) for the two-drive host of hosts.sh, and compares
# its series with those of the same host probed in another order.
# `site` takes the site policy's host of hosts.sh through the textfile
# script with BINARY, without a policy and with the site's file, serves
# each file by Debian's node exporter and evaluates the series that it
# serves with the shipped rules (a rules test written from them): the
# alerts that fire are those of site_states, the table that the check and
# the other engines are held to.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

usage="usage: promtool_test.sh PEERS SOURCE_DIR check|test|metrics|site [BINARY]"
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
    site)
        bin=${4:?$usage}
        [[ -x $bin ]] || fail "no binary at $bin"
        command -v curl >/dev/null || skip "curl is missing (the README's test command installs it)"
        fetch_peers "$peers" prometheus-node-exporter
        exporter=$peers/root/usr/bin/prometheus-node-exporter
        [[ -x $exporter ]] || fail "no $exporter in the unpacked package"
        src=$(readlink -f -- "$src")
        make_scratch
        site_host "$scratch/sys"
        mkdir "$scratch/textfile" || fail "mkdir"
        flags=(--collector.textfile.directory="$scratch/textfile")
        if "$exporter" --help 2>&1 | grep -q -- '--collector.disable-defaults'; then
            flags+=(--collector.disable-defaults --collector.textfile)
        fi
        start_server "$scratch/exporter.log" \
            "curl -fsS --max-time 2 -o /dev/null http://127.0.0.1:@PORT@/metrics" \
            "$exporter" --web.listen-address=127.0.0.1:@PORT@ "${flags[@]}"
        echo "node exporter $("$exporter" --version 2>&1 | head -n 1), on 127.0.0.1:$server_port"

        # The rules test: per policy, the series that the exporter served,
        # as Prometheus stores them from its scrape (instance and job
        # added), steady for 5 minutes, and the alerts firing at 3 minutes,
        # past every alert's hold, by name, device, channel and severity.
        tests=$scratch/site_rules_test.yml
        printf 'rule_files:\n  - %s\n\nevaluation_interval: 1m\n\ntests:\n' \
            "$src/examples/prometheus/hwmon-temps.rules.yml" >"$tests"
        declare -A policy_option=([none]=--policy= [site]=--policy="$src/tests/integration/site_policy")
        for policy in none site; do
            sh "$src/examples/prometheus/hwmon-temps-textfile.sh" -b "$bin" \
                -o "$scratch/textfile/hwmon_temps.prom" -- --path="$scratch/sys/class/hwmon" \
                "${policy_option[$policy]}" || fail "textfile script failed, policy $policy"
            curl -fsS --max-time 10 -o "$scratch/$policy.metrics" "http://127.0.0.1:$server_port/metrics" ||
                fail "no metrics from the exporter"
            grep -qx 'node_textfile_scrape_error 0' "$scratch/$policy.metrics" ||
                fail "the exporter could not read the file, policy $policy"
            {
                printf '  # policy %s\n  - interval: 1m\n    input_series:\n' "$policy"
                printf "      - series: 'up{instance=\"site:9100\",job=\"node\"}'\n        values: '1x5'\n"
                grep '^hwmon_temps_' "$scratch/$policy.metrics" | awk '{
                    value = $NF; series = substr($0, 1, length($0) - length(value) - 1)
                    sub(/\{/, "{instance=\"site:9100\",job=\"node\",", series)
                    gsub(/\047/, "\047\047", series)
                    printf "      - series: \047%s\047\n        values: \047%s %s %s %s %s %s\047\n",
                        series, value, value, value, value, value, value }'
                printf '    promql_expr_test:\n      - eval_time: 3m\n'
                printf '        expr: count by (alertname, device, channel, severity) (ALERTS{alertstate="firing"})\n'
                printf '        exp_samples:\n'
                awk -v policy="$policy" '$1 == policy && $6 != "-" {
                    severity = $5 == "CRITICAL" ? "critical" : "warning"
                    n = split($6, alerts, ",")
                    for (i = 1; i <= n; i++)
                        printf "          - labels: \047{alertname=\"%s\",device=\"%s\",channel=\"%s\",severity=\"%s\"}\047\n            value: 1\n",
                            alerts[i], $3, $4, severity }' <<<"$site_states"
            } >>"$tests"
        done

        # One channel that the site's file changes, as the exporter served it:
        # the DIMM at 75 with the site's high of 70 beside the chip's 40, its
        # high alarm flag (which follows the chip's 40) set aside.
        dimm=$(grep '^hwmon_temps_.*device="pci-0000:00:1f.3-i2c-0x19"' "$scratch/site.metrics")
        echo "the series of jc42@pci-0000:00:1f.3-i2c-0x19/temp1 under the site's file:"
        printf '%s\n' "$dimm" | sed 's/^/  /'
        [[ $dimm == 'hwmon_temps_celsius{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="critical",label="temp1"} 85
hwmon_temps_celsius{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="current",label="temp1"} 75
hwmon_temps_celsius{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="high",label="temp1"} 70
hwmon_temps_celsius{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="low",label="temp1"} 0
hwmon_temps_chip_limit_celsius{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="high",label="temp1"} 40
hwmon_temps_device_info{chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",hwmon="hwmon2"} 1
hwmon_temps_device_suspended{chip="jc42",device="pci-0000:00:1f.3-i2c-0x19"} 0
hwmon_temps_limit_alarm{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="critical",label="temp1"} 0
hwmon_temps_limit_alarm{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="low",label="temp1"} 0
hwmon_temps_limit_source{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="critical",label="temp1",rule_line="",source="chip"} 1
hwmon_temps_limit_source{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="high",label="temp1",rule_line="6",source="site"} 1
hwmon_temps_limit_source{channel="temp1",chip="jc42",device="pci-0000:00:1f.3-i2c-0x19",kind="low",label="temp1",rule_line="",source="chip"} 1' ]] ||
            fail "not the series of the site's high limit"

        "$promtool" test rules "$tests" || fail "the shipped rules fire other alerts than site_states says; the test: $(cat "$tests")"
        for policy in none site; do
            echo "the alerts firing, policy $policy (alert, device, channel, severity):"
            awk -v policy="$policy" '$1 == policy && $6 != "-" {
                n = split($6, alerts, ",")
                for (i = 1; i <= n; i++) print "  " alerts[i], $3, $4, ($5 == "CRITICAL" ? "critical" : "warning") }' <<<"$site_states"
        done
        echo "PASS: the shipped rules follow the site's file as the check does"
        ;;
    *) fail "unknown mode $mode" ;;
esac

#!/bin/bash
# prometheus_test.sh BINARY SOURCE_DIR PEERS
#
# The Prometheus recipe end to end, with the rules loaded: the textfile
# script writes the readings of the two-drive host of hosts.sh with BINARY
# (hwmon-temps-devices) every 15 seconds, as the shipped timer runs it,
# Debian's node exporter serves them and Debian's Prometheus scrapes it and
# evaluates the rules every 15 seconds, as its shipped prometheus.yml does,
# both on 127.0.0.1 and taken from their packages into PEERS without
# installing them. With both drives cool, /api/v1/alerts must show
# HwmonTemperatureUnreadable for the disk and the zone whose inputs give no
# value, and nothing else. Then the second drive is heated to 95.85 °C and
# stays so, and the first one is as hot for one run of the script only:
# HwmonTemperatureCritical must fire for the second drive within 2 minutes
# (the time is printed), never for the first; HwmonTemperatureCritical and
# HwmonTemperatureHigh are then the second drive's alone, although both
# drives share chip and label. Then the program is made to fail:
# hwmon_temps_last_run_success must read 0 while the readings of the last
# good run stay. Needs curl and jq (skipped without them).

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

bin=${1:?usage: prometheus_test.sh BINARY SOURCE_DIR PEERS}
src=${2:?usage: prometheus_test.sh BINARY SOURCE_DIR PEERS}
peers=${3:?usage: prometheus_test.sh BINARY SOURCE_DIR PEERS}
script=$src/examples/prometheus/hwmon-temps-textfile.sh
rules=$src/examples/prometheus/hwmon-temps.rules.yml

command -v curl >/dev/null || skip "needs curl"
command -v jq >/dev/null || skip "needs jq"
[[ -x $bin ]] || fail "no binary at $bin"
fetch_peers "$peers" prometheus prometheus-node-exporter
prometheus=$peers/root/usr/bin/prometheus
exporter=$peers/root/usr/bin/prometheus-node-exporter
[[ -x $prometheus && -x $exporter ]] || fail "no prometheus or node exporter in the packages"

make_scratch
textdir=$scratch/textfile
mkdir -p "$textdir" || fail "mkdir"
two_drive_host "$scratch/sys"
base=$scratch/sys/class/hwmon
scratch_write "$hot_input" '40000\n' || fail "cooling the second drive"
cool=pci-0000:3d:00.0
hot=pci-0000:3e:00.0
spike_input=$scratch/sys/devices/pci0000:00/0000:00:01.1/0000:3d:00.0/nvme/nvme0/hwmon1/temp1_input
[[ -f $spike_input ]] || fail "no input file of the first drive at $spike_input"

run_script() {
    sh "$script" -b "$bin" -o "$textdir/hwmon_temps.prom" -- "--path=${1:-$base}"
}
run_script || fail "textfile script failed on the host"

flags=(--collector.textfile.directory="$textdir")
if "$exporter" --help 2>&1 | grep -q -- '--collector.disable-defaults'; then
    flags+=(--collector.disable-defaults --collector.textfile)
fi
start_server "$scratch/exporter.log" \
    'curl -fsS --max-time 2 -o /dev/null http://127.0.0.1:@PORT@/metrics' \
    "$exporter" --web.listen-address=127.0.0.1:@PORT@ "${flags[@]}"
exporter_port=$server_port

cat >"$scratch/prometheus.yml" <<EOF || fail "writing prometheus.yml"
global:
  scrape_interval: 15s
  scrape_timeout: 10s
  evaluation_interval: 15s
rule_files:
  - $rules
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
EOF
start_prometheus "$prometheus"
echo "$("$prometheus" --version 2>&1 | head -n 1) on port $server_port," \
    "node exporter on port $exporter_port"

# wait_for WHAT SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local what=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || fail "no $what after waiting"
        sleep 0.5
    done
}

scraped() {
    [[ $(prometheus_query 'count(hwmon_temps_celsius{kind="current"})' | jq -r '.[0].value[1] // empty') == 4 ]]
}
# The shipped timer: a run every 15 seconds, each counted in the file runs.
timer() {
    local n=0
    while :; do
        run_script || echo "textfile script failed" >&2
        n=$((n + 1))
        scratch_write "$scratch/runs.new" '%s\n' "$n" && scratch_mv "$scratch/runs.new" "$scratch/runs"
        sleep 15
    done
}
timer &
timer_pid=$!
started_pids+=("$timer_pid")
runs() { cat "$scratch/runs" 2>/dev/null || echo 0; }

wait_for "readings in Prometheus" 60 scraped
rules_evaluated() {
    curl -fsS --max-time 5 "$api/rules" |
        jq -e '[.data.groups[].rules[] | select(.lastEvaluation > "2000")] | length == 17' >/dev/null
}
wait_for "evaluation of the 17 rules" 60 rules_evaluated

# alerts: every alert as [name, device, channel, kind, reason, state, value], sorted.
alerts() {
    curl -fsS --max-time 5 "$api/alerts" |
        jq -c '[.data.alerts[] | [.labels.alertname, .labels.device, .labels.channel,
                                  .labels.kind, .labels.reason, .state, .value]] | sort'
}
# alerts_are EXPECTED: alerts, with states and values left out, are EXPECTED.
alerts_are() {
    [[ $(alerts | jq -c 'map(.[0:5])') == "$1" ]]
}

unreadable='[["HwmonTemperatureUnreadable","pci-0000:00:17.0-ata-1","temp1","current","unreadable"],["HwmonTemperatureUnreadable","thermal-acpitz","temp1","current","not_a_number"]]'
wait_for "HwmonTemperatureUnreadable for the disk and the zone" 60 alerts_are "$unreadable"
echo "alerts with both drives cool, from /api/v1/alerts:"
alerts | jq -c '.[]'

# Heat the second drive past both limits for good, and the first one for
# one run of the script.
critical_firing() {
    alerts | jq -e --arg dev "$1" \
        'any(.[]; .[0] == "HwmonTemperatureCritical" and .[1] == $dev and .[5] == "firing")' >/dev/null
}
before=$(runs)
scratch_write "$hot_input" '95850\n'
scratch_write "$spike_input" '95850\n'
heated=$SECONDS spiked= fired=
while ((SECONDS < heated + 180)); do
    sleep 1
    if [[ -z $spiked ]] && (($(runs) > before)); then
        scratch_write "$spike_input" '38850\n'
        spiked=$((SECONDS - heated))
        echo "${spiked}s: a run read the first drive hot; cooled again"
    fi
    critical_firing "$cool" && fail "HwmonTemperatureCritical fired for the first drive's single hot run"
    if [[ -z $fired ]] && critical_firing "$hot"; then
        fired=$((SECONDS - heated))
        echo "${fired}s: HwmonTemperatureCritical fires for $hot"
    fi
    # Done once the first drive's pending alert, if any, is gone too.
    [[ -n $fired ]] && ! alerts | jq -e --arg dev "$cool" 'any(.[]; .[1] == $dev)' >/dev/null && break
done
[[ -n $fired ]] || fail "HwmonTemperatureCritical did not fire for $hot in 180 s: $(alerts)"
((fired <= 120)) || fail "HwmonTemperatureCritical fired ${fired}s after the heat, more than 2 minutes"
echo "time from heat to HwmonTemperatureCritical firing at the shipped intervals: ${fired}s (one hot run: no alert)"
hot_alerts='[["HwmonTemperatureCritical","'$hot'","temp1",null,null],["HwmonTemperatureHigh","'$hot'","temp1",null,null],'${unreadable#[}
wait_for "HwmonTemperatureCritical and HwmonTemperatureHigh for $hot" 60 alerts_are "$hot_alerts"
echo "alerts with the second drive hot, from /api/v1/alerts:"
curl -fsS --max-time 5 "$api/alerts" |
    jq '[.data.alerts[] | select(.labels.alertname | test("High|Critical"))]' | tee "$scratch/hot.json"
jq -e --arg dev "$hot" '
    length == 2 and all(.[];
        .labels.device == $dev and .labels.channel == "temp1" and .labels.chip == "nvme"
        and .labels["label"] == "composite" and .labels.job == "node"
        and (.state == "pending" or .state == "firing") and (.value | tonumber) == 95.85)
    and ([.[] | .labels.severity + ": " + .annotations.description] | sort) == [
        "critical: nvme composite (temp1) of \($dev) on \(.[0].labels.instance) reads 95.85 °C, at or above its critical limit of 84.85 °C.",
        "warning: nvme composite (temp1) of \($dev) on \(.[0].labels.instance) reads 95.85 °C, at or above its high limit of 81.85 °C."]
    ' "$scratch/hot.json" >/dev/null || fail "not exactly the two alerts of $hot"

alerts_are "$hot_alerts" || fail "other alerts than those of $hot and the unreadable inputs: $(alerts)"

series=$(prometheus_query 'hwmon_temps_celsius{kind="current",chip="nvme",label="composite"}')
echo "hwmon_temps_celsius{kind=\"current\",chip=\"nvme\",label=\"composite\"} from /api/v1/query:"
jq -c '.[] | [.metric.device, .value[1]]' <<<"$series"
jq -e --arg cool "$cool" --arg hot "$hot" '
    (map([.metric.device, .value[1]]) | sort) == [[$cool, "38.85"], [$hot, "95.85"]]
    ' <<<"$series" >/dev/null || fail "the drives do not read 38.85 and 95.85"

# Make the program fail: a base directory that is a malformed pattern (the
# timer stopped first, so that its runs do not replace the failed one).
kill "$timer_pid" 2>/dev/null
wait "$timer_pid" 2>/dev/null
sleep 20 # a scrape of the timer's last run
taken=$(prometheus_query 'hwmon_temps_last_success_timestamp_seconds' | jq -r '.[0].value[1]')
sleep 1 # so that a run that wrongly replaced the readings would show a later time
if run_script "$scratch/bad[" 2>"$scratch/failed.err"; then
    fail "textfile script succeeded although the program failed"
fi
grep -q 'syntax error in pattern' "$scratch/failed.err" ||
    fail "no program message: $(cat "$scratch/failed.err")"
failed() {
    [[ $(prometheus_query 'hwmon_temps_last_run_success' | jq -r '.[0].value[1] // empty') == 0 ]]
}
wait_for "hwmon_temps_last_run_success 0" 60 failed
status=$(prometheus_query '{__name__=~"hwmon_temps_last_.*"}')
echo "after the failed run, from /api/v1/query:"
jq -c '.[] | [.metric.__name__, .metric.file, .value[1]]' <<<"$status"
jq -e --arg taken "$taken" '
    ([.[] | select(.metric.__name__ == "hwmon_temps_last_success_timestamp_seconds") | .value[1]] == [$taken])
    and ([.[] | select(.metric.__name__ == "hwmon_temps_last_run_timestamp_seconds") | .value[1] | tonumber] | .[0] > ($taken | tonumber))
    ' <<<"$status" >/dev/null || fail "the failed run's times are wrong"
[[ $(prometheus_query "hwmon_temps_celsius{kind=\"current\",device=\"$hot\",channel=\"temp1\"}" |
    jq -r '.[0].value[1]') == 95.85 ]] || fail "the readings of the last good run are gone"

echo "PASS: Prometheus alerts on the hot drive alone and on the unreadable inputs, and sees the failed run"

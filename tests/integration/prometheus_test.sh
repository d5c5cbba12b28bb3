#!/bin/bash
# prometheus_test.sh BINARY SOURCE_DIR PEERS
#
# The Prometheus recipe end to end, with the rules loaded: the textfile
# script writes a small tree's readings, Debian's node exporter serves them
# and Debian's Prometheus scrapes it every second, both on 127.0.0.1 and
# taken from their packages into PEERS without installing them. One channel
# is heated past its high limit: /api/v1/alerts must show
# HwmonTemperatureHigh, pending or firing, for exactly that chip and label,
# and /api/v1/query its series. Then the tool is made to fail:
# hwmon_temps_last_run_success must read 0 while the readings of the last
# good run stay. Needs curl and jq (skipped without them).

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"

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
tree=$scratch/tree
mkdir -p "$textdir" "$tree/hwmon0" "$tree/hwmon1" || fail "mkdir"

# Two chips; the one to heat has a name and a label that need escaping in
# the text format and in PromQL.
printf 'coretemp\n' >"$tree/hwmon0/name"
printf 'Core 0\n' >"$tree/hwmon0/temp1_label"
printf '45000\n' >"$tree/hwmon0/temp1_input"
printf '80000\n' >"$tree/hwmon0/temp1_max"
printf '100000\n' >"$tree/hwmon0/temp1_crit"
printf 'board "x" \\y\n' >"$tree/hwmon1/name"
printf 'CPU [0]\n' >"$tree/hwmon1/temp1_label"
printf '40000\n' >"$tree/hwmon1/temp1_input"
printf '70000\n' >"$tree/hwmon1/temp1_max"
printf 'System\n' >"$tree/hwmon1/temp2_label"
printf '30000\n' >"$tree/hwmon1/temp2_input"
printf '70000\n' >"$tree/hwmon1/temp2_max"
hot_chip='board "x" \y'
hot_label='cpu_[0]'

run_script() {
    sh "$script" -b "$bin" -o "$textdir/hwmon_temps.prom" -- -path "$tree"
}
run_script || fail "textfile script failed on the tree"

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
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
EOF
start_server "$scratch/prometheus.log" \
    'curl -fsS --max-time 2 -o /dev/null http://127.0.0.1:@PORT@/-/ready' \
    "$prometheus" --config.file="$scratch/prometheus.yml" \
    --storage.tsdb.path="$scratch/data" --web.listen-address=127.0.0.1:@PORT@
api=http://127.0.0.1:$server_port/api/v1
echo "$("$prometheus" --version 2>&1 | head -n 1) on port $server_port," \
    "node exporter on port $exporter_port"

# query PROMQL: the result vector of an instant query, as JSON.
query() {
    curl -fsS --max-time 5 "$api/query" --data-urlencode "query=$1" | jq -c '.data.result'
}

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
    [[ $(query 'count(hwmon_temps_celsius{kind="current"})' | jq -r '.[0].value[1] // empty') == 3 ]]
}
wait_for "readings in Prometheus" 30 scraped
rules_evaluated() {
    curl -fsS --max-time 5 "$api/rules" |
        jq -e '[.data.groups[].rules[] | select(.lastEvaluation > "2000")] | length == 9' >/dev/null
}
wait_for "evaluation of the 9 rules" 30 rules_evaluated
high_alerts() {
    curl -fsS --max-time 5 "$api/alerts" |
        jq -c '[.data.alerts[] | select(.labels.alertname == "HwmonTemperatureHigh")]'
}
[[ $(high_alerts) == '[]' ]] || fail "HwmonTemperatureHigh before heating: $(high_alerts)"

# Heat board's cpu_[0] past its high limit of 70.
printf '75500\n' >"$tree/hwmon1/temp1_input"
run_script || fail "textfile script failed on the heated tree"
heated() { [[ $(high_alerts) != '[]' ]]; }
wait_for "HwmonTemperatureHigh after heating" 30 heated
alerts=$(high_alerts)
echo "HwmonTemperatureHigh from /api/v1/alerts:"
jq . <<<"$alerts"
jq -e --arg chip "$hot_chip" --arg lab "$hot_label" '
    length == 1 and (.[0] |
        .labels.chip == $chip and .labels["label"] == $lab
        and .labels.severity == "warning" and .labels.job == "node"
        and (.state == "pending" or .state == "firing")
        and (.value | tonumber) == 75.5
        and (.annotations.description | endswith("reads 75.5 °C, at or above its high limit of 70 °C.")))
    ' <<<"$alerts" >/dev/null || fail "not one HwmonTemperatureHigh for $hot_chip $hot_label"

series=$(query 'hwmon_temps_celsius{kind="current"}')
echo "hwmon_temps_celsius{kind=\"current\"} from /api/v1/query:"
jq -c '.[] | [.metric.chip, .metric["label"], .value[1]]' <<<"$series"
jq -e --arg chip "$hot_chip" --arg lab "$hot_label" '
    [.[] | select(.metric.chip == $chip and .metric["label"] == $lab) | .value[1]] == ["75.5"]
    ' <<<"$series" >/dev/null || fail "no series of 75.5 for $hot_chip $hot_label"

# Make the tool fail: an attribute that reads not-a-number.
taken=$(query 'hwmon_temps_last_success_timestamp_seconds' | jq -r '.[0].value[1]')
sleep 1 # so that a run that wrongly replaced the readings would show a later time
printf 'nan\n' >"$tree/hwmon0/temp1_input"
if run_script 2>"$scratch/failed.err"; then
    fail "textfile script succeeded although the tool failed"
fi
grep -q 'unsupported value: NaN' "$scratch/failed.err" ||
    fail "no tool message: $(cat "$scratch/failed.err")"
failed() {
    [[ $(query 'hwmon_temps_last_run_success' | jq -r '.[0].value[1] // empty') == 0 ]]
}
wait_for "hwmon_temps_last_run_success 0" 30 failed
status=$(query '{__name__=~"hwmon_temps_last_.*"}')
echo "after the failed run, from /api/v1/query:"
jq -c '.[] | [.metric.__name__, .metric.file, .value[1]]' <<<"$status"
jq -e --arg taken "$taken" '
    ([.[] | select(.metric.__name__ == "hwmon_temps_last_success_timestamp_seconds") | .value[1]] == [$taken])
    and ([.[] | select(.metric.__name__ == "hwmon_temps_last_run_timestamp_seconds") | .value[1] | tonumber] | .[0] > ($taken | tonumber))
    ' <<<"$status" >/dev/null || fail "the failed run's times are wrong"
[[ $(query 'hwmon_temps_celsius{kind="current",chip="board \"x\" \\y",label="cpu_[0]"}' |
    jq -r '.[0].value[1]') == 75.5 ]] || fail "the readings of the last good run are gone"

echo "PASS: Prometheus alerts on the heated channel and sees the failed run"

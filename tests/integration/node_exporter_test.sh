#!/bin/bash
# node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR
#
# The Prometheus recipe end to end: the textfile script turns the document of
# examples/hwmon (and of a small tree with awkward names made here) into
# textfile-collector files, the Debian prometheus-node-exporter serves them on
# 127.0.0.1, and the series fetched from /metrics must carry the expected
# values, with node_textfile_scrape_error 0.
#
# The exporter is not installed: fetch_debian_package.sh unpacks Debian's
# package into PEERS_DIR (in the build tree) and it runs from there, as this
# user, on a free port, and is stopped at the end whatever happens. curl and
# jq are the README's test packages. Exits 77 (skipped) with the reason when
# one of them cannot be had.

set -u

bin=${1:?usage: node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR}
src=${2:?usage: node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR}
peers=${3:?usage: node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR}
script=$src/examples/prometheus/hwmon-temps-textfile.sh

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"

for tool in curl jq; do
    command -v "$tool" >/dev/null ||
        skip "$tool is missing (the README's test command installs it)"
done

fetch_peers "$peers" prometheus-node-exporter
exporter=$peers/root/usr/bin/prometheus-node-exporter
[[ -x $exporter ]] || fail "no $exporter in the unpacked package"

[[ -x $bin ]] || fail "no binary at $bin"
[[ -f $script ]] || fail "no textfile script at $script"

make_scratch
tmp=$scratch
textdir=$tmp/textfile
mkdir "$textdir" || fail "mkdir $textdir"

# A tree whose names need escaping in the text format: a chip name with a
# double quote and a backslash, a label with a newline inside; and values
# that show the division by 1000.
edge=$tmp/edge
mkdir -p "$edge/hwmon0" || fail "mkdir $edge"
printf 'edge "q" \\b\n' >"$edge/hwmon0/name"
printf 'Line\nTwo\n' >"$edge/hwmon0/temp1_label"
printf '1\n' >"$edge/hwmon0/temp1_input"
printf '1\n' >"$edge/hwmon0/temp1_alarm"

sh "$script" -b "$bin" -o "$textdir/hwmon_temps.prom" -- -path "$src/examples/hwmon" ||
    fail "textfile script failed on examples/hwmon"
sh "$script" -b "$bin" -o "$textdir/edge.prom" -- -path "$edge" ||
    fail "textfile script failed on the edge tree"

# A failing run of the tool leaves the old file and no temporary behind.
cp "$textdir/hwmon_temps.prom" "$tmp/before.prom"
if sh "$script" -b "$bin" -o "$textdir/hwmon_temps.prom" -- -path "$tmp/bad[" 2>"$tmp/bad.err"; then
    fail "textfile script succeeded although the tool failed"
fi
grep -q 'syntax error in pattern' "$tmp/bad.err" || fail "no tool message: $(cat "$tmp/bad.err")"
cmp -s "$tmp/before.prom" "$textdir/hwmon_temps.prom" || fail "a failed run changed the output file"
leftover=$(find "$textdir" -mindepth 1 ! -name hwmon_temps.prom ! -name edge.prom ! -name '*_status.prom')
[[ -z $leftover ]] || fail "temporary files left behind: $leftover"

flags=(--collector.textfile.directory="$textdir")
if "$exporter" --help 2>&1 | grep -q -- '--collector.disable-defaults'; then
    flags+=(--collector.disable-defaults --collector.textfile)
fi

metrics=$tmp/metrics
start_server "$tmp/exporter.log" \
    "curl -fsS --max-time 2 -o '$metrics' http://127.0.0.1:@PORT@/metrics" \
    "$exporter" --web.listen-address=127.0.0.1:@PORT@ "${flags[@]}"
port=$server_port

echo "node exporter $("$exporter" --version 2>&1 | head -n 1)"
echo "fetched from 127.0.0.1:$port/metrics:"
grep -E '^(hwmon_temps_|node_textfile_scrape_error)' "$metrics"

expected=(
    'hwmon_temps_celsius{chip="acpitz",kind="critical",label="temp1"} 119'
    'hwmon_temps_celsius{chip="acpitz",kind="current",label="temp1"} 27.8'
    'hwmon_temps_celsius{chip="coretemp",kind="critical",label="core_0"} 100'
    'hwmon_temps_celsius{chip="coretemp",kind="critical",label="core_1"} 100'
    'hwmon_temps_celsius{chip="coretemp",kind="critical",label="package_id_0"} 100'
    'hwmon_temps_celsius{chip="coretemp",kind="current",label="core_0"} 43'
    'hwmon_temps_celsius{chip="coretemp",kind="current",label="core_1"} 47'
    'hwmon_temps_celsius{chip="coretemp",kind="current",label="package_id_0"} 45'
    'hwmon_temps_celsius{chip="coretemp",kind="high",label="core_0"} 80'
    'hwmon_temps_celsius{chip="coretemp",kind="high",label="core_1"} 80'
    'hwmon_temps_celsius{chip="coretemp",kind="high",label="package_id_0"} 80'
    'hwmon_temps_celsius{chip="edge \"q\" \\b",kind="current",label="line\ntwo"} 0.001'
    'hwmon_temps_celsius{chip="nct6798",kind="current",label="auxtin0_\"vrm\\mos\""} 51'
    'hwmon_temps_celsius{chip="nct6798",kind="current",label="cputin"} 92.5'
    'hwmon_temps_celsius{chip="nct6798",kind="current",label="systin"} 36'
    'hwmon_temps_celsius{chip="nct6798",kind="high",label="cputin"} 90'
    'hwmon_temps_celsius{chip="nct6798",kind="high",label="systin"} 80'
    'hwmon_temps_celsius{chip="nvme",kind="critical",label="composite"} 84.85'
    'hwmon_temps_celsius{chip="nvme",kind="current",label="composite"} 38.85'
    'hwmon_temps_celsius{chip="nvme",kind="current",label="sensor_1"} 41.85'
    'hwmon_temps_celsius{chip="nvme",kind="current",label="sensor_2"} 57.85'
    'hwmon_temps_celsius{chip="nvme",kind="high",label="composite"} 81.85'
    'hwmon_temps_alarm{chip="acpitz",label="temp1"} 0'
    'hwmon_temps_alarm{chip="coretemp",label="core_0"} 0'
    'hwmon_temps_alarm{chip="coretemp",label="core_1"} 0'
    'hwmon_temps_alarm{chip="coretemp",label="package_id_0"} 0'
    'hwmon_temps_alarm{chip="edge \"q\" \\b",label="line\ntwo"} 1'
    'hwmon_temps_alarm{chip="nct6798",label="auxtin0_\"vrm\\mos\""} 0'
    'hwmon_temps_alarm{chip="nct6798",label="cputin"} 1'
    'hwmon_temps_alarm{chip="nct6798",label="systin"} 0'
    'hwmon_temps_alarm{chip="nvme",label="composite"} 0'
    'hwmon_temps_alarm{chip="nvme",label="sensor_1"} 0'
    'hwmon_temps_alarm{chip="nvme",label="sensor_2"} 0'
    'hwmon_temps_last_run_success{file="edge.prom"} 1'
    'hwmon_temps_last_run_success{file="hwmon_temps.prom"} 0'
    'node_textfile_scrape_error 0'
)
# Each file also carries the time of its last good and of its last run.
timestamps=(
    'hwmon_temps_last_run_timestamp_seconds{file="edge.prom"}'
    'hwmon_temps_last_run_timestamp_seconds{file="hwmon_temps.prom"}'
    'hwmon_temps_last_success_timestamp_seconds{file="edge.prom"}'
    'hwmon_temps_last_success_timestamp_seconds{file="hwmon_temps.prom"}'
)

bad=0
for line in "${expected[@]}"; do
    if ! grep -Fxq -- "$line" "$metrics"; then
        echo "missing: $line" >&2
        bad=1
    fi
done
for series in "${timestamps[@]}"; do
    if ! grep -Eq -- "^$(printf '%s' "$series" | sed 's/[][{}.]/\\&/g') [1-9][0-9.e+]*$" "$metrics"; then
        echo "missing: $series with a time" >&2
        bad=1
    fi
done
got=$(grep -cE '^hwmon_temps_' "$metrics")
want=$(($(printf '%s\n' "${expected[@]}" | grep -cE '^hwmon_temps_') + ${#timestamps[@]}))
if [[ $got -ne $want ]]; then
    echo "expected $want hwmon_temps series, the exporter serves $got" >&2
    bad=1
fi
((bad == 0)) || fail "series differ from the expected ones"

echo "PASS: the exporter serves the expected series"

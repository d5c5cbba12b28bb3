#!/bin/bash
# node_exporter_test.sh BINARY SOURCE_DIR
#
# The Prometheus recipe end to end: the textfile script turns the document of
# examples/hwmon (and of a small tree with awkward names made here) into
# textfile-collector files, the Debian prometheus-node-exporter serves them on
# 127.0.0.1, and the series fetched from /metrics must carry the expected
# values, with node_textfile_scrape_error 0.
#
# Installs prometheus-node-exporter, curl and jq with apt-get when they are
# missing; exits 77 (skipped) with a message when they cannot be had.

set -u

bin=${1:?usage: node_exporter_test.sh BINARY SOURCE_DIR}
src=${2:?usage: node_exporter_test.sh BINARY SOURCE_DIR}
exporter=/usr/bin/prometheus-node-exporter
script=$src/examples/prometheus/hwmon-temps-textfile.sh

tmp=
pid=
made_policy=false

cleanup() {
    if [[ -n $pid ]]; then
        kill "$pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    if $made_policy; then
        rm -f /usr/sbin/policy-rc.d
    fi
    if [[ -n $tmp ]]; then
        rm -rf -- "$tmp"
    fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    echo "SKIP: $*" >&2
    exit 77
}

apt_install() {
    local apt=(apt-get -y -q --no-install-recommends --no-upgrade
        -o DPkg::Lock::Timeout=120)
    # Keep the package's own exporter service from starting (and staying
    # behind) where nothing forbids it yet.
    if [[ ! -e /usr/sbin/policy-rc.d ]]; then
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d &&
            chmod 755 /usr/sbin/policy-rc.d && made_policy=true
    fi
    local ok=false
    if "${apt[@]}" install "$@" </dev/null; then
        ok=true
    elif apt-get -q update </dev/null && "${apt[@]}" install "$@" </dev/null; then
        ok=true
    fi
    if $made_policy; then
        rm -f /usr/sbin/policy-rc.d
        made_policy=false
    fi
    $ok
}

export DEBIAN_FRONTEND=noninteractive

missing=()
[[ -x $exporter ]] || missing+=(prometheus-node-exporter)
command -v curl >/dev/null || missing+=(curl)
command -v jq >/dev/null || missing+=(jq)
if ((${#missing[@]})); then
    echo "installing ${missing[*]}"
    if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
        skip "needs ${missing[*]}, and cannot install them here (not root, or no apt-get)"
    fi
    apt_install "${missing[@]}" >&2 ||
        skip "needs ${missing[*]}, and apt-get could not install them"
    if [[ ! -x $exporter ]] || ! command -v curl >/dev/null || ! command -v jq >/dev/null; then
        skip "needs ${missing[*]}, still missing after apt-get install"
    fi
fi

[[ -x $bin ]] || fail "no binary at $bin"
[[ -f $script ]] || fail "no textfile script at $script"

tmp=$(mktemp -d) || fail "mktemp -d"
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

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

metrics=$tmp/metrics
up=false
for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    "$exporter" --web.listen-address="127.0.0.1:$port" "${flags[@]}" \
        </dev/null >"$tmp/exporter.log" 2>&1 &
    pid=$!
    deadline=$((SECONDS + 15))
    while ((SECONDS < deadline)); do
        if curl -fsS --max-time 2 -o "$metrics" "http://127.0.0.1:$port/metrics" 2>/dev/null; then
            up=true
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    $up && break
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
    grep -q 'address already in use' "$tmp/exporter.log" ||
        fail "node exporter did not come up (attempt $attempt): $(cat "$tmp/exporter.log")"
done
$up || fail "node exporter found no free port"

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

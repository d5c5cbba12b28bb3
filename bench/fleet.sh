#!/bin/bash
# fleet.sh: a fleet of simulated hosts under one Prometheus and under one
# Zabbix server, at the shipped intervals: the time from a heat to the
# alert (Prometheus firing) and to the problem (Zabbix), the series and
# items each host adds, the servers' CPU and memory per host, and the cost
# of the textfile script and of the agent key per host per hour.
#
#   bench/fleet.sh [--hosts "10 50 200"] [--engine prometheus|zabbix|both|none]
#                  [--build DIR] [--peers DIR]
#
# Each host is its own tree (two NVMe drives of one chip name and a
# coretemp with two cores: five channels, limits on each) with, for
# Prometheus, its own node exporter (textfile collector only) on its own
# port and its own 15 s loop of examples/prometheus/hwmon-temps-textfile.sh,
# as the shipped timer runs it; for Zabbix, its own zabbix_agentd with
# examples/zabbix/hwmon-temps.conf on its own port, polled by the server
# (items at the template's macros as shipped: 1m, critical hold #2).
# Prometheus scrapes and evaluates every 15 s (Debian's shipped
# prometheus.yml) with examples/prometheus/hwmon-temps.rules.yml. A tenth
# of the hosts (at least one) heat their second drive past its critical
# limit; the time to HwmonTemperatureCritical firing (to the Zabbix problem
# "at its critical limit") is taken per host, from the heat.
#
# Engines come from Debian's packages, unpacked into --peers (default
# build/peers) as the integration tests take them; everything listens on
# 127.0.0.1. Output: a Markdown report on standard output. Needs curl, jq.
# --engine none: the costs per run alone.
# No pipefail: the sourced helpers pipe into grep -q, whose early exit it would count as a failure.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
# shellcheck source=../tests/integration/lib.sh
source "$repo/tests/integration/lib.sh"
# shellcheck source=../tests/integration/hosts.sh
source "$repo/tests/integration/hosts.sh"

sizes="10 50 200"
engine=both
build=$repo/build/bench-fleet
peers=$repo/build/peers
while (($#)); do
    case $1 in
        --hosts) sizes=$2; shift 2 ;;
        --engine) engine=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --peers) peers=$2; shift 2 ;;
        *) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
{ command -v curl && command -v jq; } >/dev/null || fail "needs curl and jq"
bench_build "$build" hwmon-temps hwmon-temps-devices
bin=$build/hwmon-temps
devices=$build/hwmon-temps-devices
hz=$(getconf CLK_TCK)

# fleet_host DIR: the host's tree in DIR; its base directory is
# DIR/class/hwmon, the second drive's input DIR/hot.
fleet_host() {
    device_n=0
    sysdev "$1" pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0 nvme Composite 38850 81850 84850 -
    sysdev "$1" pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1 nvme Composite 39850 81850 84850 -
    sysdev "$1" platform/coretemp.0 coretemp 'Package id 0' 45000 80000 100000 - 'Core 0' 47000 80000 100000 - \
        'Core 1' 46000 80000 100000 -
    ln -s devices/pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1/hwmon/hwmon1/temp1_input "$1/hot"
}

# descendants PID...: PID... and every process below them.
descendants() {
    local -A parent=()
    local f pid ppid rest
    for f in /proc/[0-9]*/stat; do
        { read -r pid rest <"$f"; } 2>/dev/null || continue
        rest=${rest##*) }
        read -r _ ppid _ <<<"$rest"
        parent[$pid]=$ppid
    done
    local -A in=()
    for pid in "$@"; do in[$pid]=1; done
    local grew=1
    while ((grew)); do
        grew=0
        for pid in "${!parent[@]}"; do
            [[ -v in[$pid] ]] && continue
            [[ -v in[${parent[$pid]}] ]] && { in[$pid]=1; grew=1; }
        done
    done
    printf '%s\n' "${!in[@]}"
}

# ticks PID...: CPU clock ticks (user, system, and of waited-for children)
# of PID... and every process below them.
ticks() {
    local pid rest total=0 f
    while read -r pid; do
        f=/proc/$pid/stat
        rest=$(cat "$f" 2>/dev/null) || continue
        rest=${rest##*) }
        read -r -a a <<<"$rest"
        total=$((total + a[11] + a[12] + a[13] + a[14]))
    done < <(descendants "$@")
    echo "$total"
}

# pss PID...: the proportional set size in KiB of PID... and every process
# below them (shared pages counted once over them all).
pss() {
    local pid total=0 kb
    while read -r pid; do
        kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
        total=$((total + ${kb:-0}))
    done < <(descendants "$@")
    echo "$total"
}

# window SECONDS PID...: "CPU% MiB" of PID... over SECONDS (the CPU in
# percent of one core, the memory at the end).
window() {
    local s=$1
    shift
    local t0 t1
    t0=$(ticks "$@")
    sleep "$s"
    t1=$(ticks "$@")
    awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$s" -v m="$(pss "$@")" \
        'BEGIN { printf "%.2f %.1f\n", 100 * d / hz / s, m / 1024 }'
}

# cpu_ms_per_run N COMMAND...: the CPU milliseconds (user and system, its
# children's included) of one run of COMMAND, of N runs.
cpu_ms_per_run() {
    local n=$1
    shift
    # This shell's own figures: a command substitution would read its own.
    local before after me=$BASHPID
    before=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$me/stat")
    (for _ in $(seq "$n"); do "$@" >/dev/null 2>&1; done)
    after=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$me/stat")
    awk -v d=$((after - before)) -v hz="$hz" -v n="$n" 'BEGIN { printf "%.2f\n", 1000 * d / hz / n }'
}

# free_base COUNT: a port P such that P .. P+COUNT-1 are free on 127.0.0.1
# (ListenPort of the agent takes at most 32767).
free_base() {
    local p i
    for _ in $(seq 50); do
        p=$((20000 + RANDOM % (12000 - $1)))
        for ((i = 0; i < $1; i++)); do
            port_in_use $((p + i)) && continue 2
        done
        echo "$p"
        return
    done
    fail "no $1 free ports in a row"
}

median_max() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%s %s\n", v[int((NR + 1) / 2)], v[NR]; else print "- -" }'; }

machine="$(uname -srm), $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "# Fleet benchmark, $(date -u +%Y-%m-%d)"
echo
echo "Machine: $machine; $(. /etc/os-release && echo "$PRETTY_NAME"). Command: \`bench/fleet.sh --hosts \"$sizes\" --engine $engine\`."
echo

# --- the script's and the key's cost per run, on one host's tree ------------------
make_scratch
fleet_host "$scratch/one"
script=$repo/examples/prometheus/hwmon-temps-textfile.sh
textfile_ms=$(cpu_ms_per_run 50 sh "$script" -b "$devices" -o "$scratch/one.prom" -- "--path=$scratch/one/class/hwmon")
key_ms=$(HWMON_TEMPS="$bin" HWMON_TEMPS_DEVICES="$devices" cpu_ms_per_run 50 sh "$repo/examples/zabbix/hwmon-temps-zabbix.sh" devices "$scratch/one/class/hwmon")
# What a process costs here at all, and the program alone: the script's
# and the key's figures are mostly the processes they start.
true_ms=$(cpu_ms_per_run 50 /bin/true)
program_ms=$(cpu_ms_per_run 50 "$devices" "--path=$scratch/one/class/hwmon")
stop_started
echo "Per run on one host's tree (5 channels), CPU (user + system) of 50 runs:"
echo "/bin/true $true_ms ms, hwmon-temps-devices alone $program_ms ms,"
echo "textfile script $textfile_ms ms (240 runs an hour at 15 s: $(awk -v m="$textfile_ms" 'BEGIN { printf "%.2f", m * 240 / 1000 }') CPU s per host per hour),"
echo "agent key hwmon.temps.devices $key_ms ms (60 runs an hour at 1m: $(awk -v m="$key_ms" 'BEGIN { printf "%.2f", m * 60 / 1000 }') CPU s per host per hour, the agent's fork of sh besides)."
echo

# --- Prometheus -------------------------------------------------------------------
prometheus_fleet() {
    local n=$1 k=$(($1 / 10 > 0 ? $1 / 10 : 1)) base i h targets="" p
    make_scratch
    base=$(free_base "$n")
    local flags=()
    "$exporter" --help 2>&1 | grep -q -- '--collector.disable-defaults' &&
        flags=(--collector.disable-defaults --collector.textfile)
    local exporters=() loops=()
    for ((i = 0; i < n; i++)); do
        h=$scratch/host$i
        mkdir -p "$h/textfile"
        fleet_host "$h/sys"
        sh "$script" -b "$devices" -o "$h/textfile/hwmon_temps.prom" -- "--path=$h/sys/class/hwmon" || fail "textfile script"
        "$exporter" --web.listen-address=127.0.0.1:$((base + i)) --collector.textfile.directory="$h/textfile" "${flags[@]}" \
            </dev/null >"$h/exporter.log" 2>&1 &
        exporters+=($!)
        started_pids+=($!)
        # The host's timer, each at its own phase.
        (sleep $((RANDOM % 15)); while :; do
             sh "$script" -b "$devices" -o "$h/textfile/hwmon_temps.prom" -- "--path=$h/sys/class/hwmon"
             sleep 15
         done) </dev/null >/dev/null 2>&1 &
        loops+=($!)
        started_pids+=($!)
        targets+="${targets:+, }'127.0.0.1:$((base + i))'"
    done
    cat >"$scratch/prometheus.yml" <<EOF
global:
  scrape_interval: 15s
  evaluation_interval: 15s
rule_files:
  - $repo/examples/prometheus/hwmon-temps.rules.yml
scrape_configs:
  - job_name: node
    static_configs:
      - targets: [$targets]
EOF
    start_server "$scratch/prometheus.log" \
        'curl -fsS --max-time 2 -o /dev/null http://127.0.0.1:@PORT@/-/ready' \
        "$prometheus" --config.file="$scratch/prometheus.yml" \
        --storage.tsdb.path="$scratch/data" --web.listen-address=127.0.0.1:@PORT@
    local prom_pid=$server_pid api=http://127.0.0.1:$server_port/api/v1
    q() { curl -fsS --max-time 10 --data-urlencode "query=$1" "$api/query" | jq -r '.data.result[0].value[1] // empty'; }
    local deadline=$((SECONDS + 120))
    until [[ $(q 'count(up == 1)') == "$n" && $(q 'count(count by (instance) (hwmon_temps_celsius))') == "$n" ]]; do
        ((SECONDS < deadline)) || fail "Prometheus: not every one of $n targets up with readings"
        sleep 2
    done
    local series samples
    series=$(q 'avg(count by (instance) ({__name__=~"hwmon_temps_.+"}))')
    samples=$(q 'avg(scrape_samples_scraped)')
    read -r cpu mem < <(window 60 "$prom_pid")
    read -r ecpu emem < <(window 30 "${exporters[@]}")
    local head
    head=$(curl -fsS "$api/status/tsdb" | jq -r '.data.headStats.numSeries')
    # The heat.
    local t0
    t0=$(date +%s)
    for ((i = 0; i < k; i++)); do printf '95850\n' >"$scratch/host$i/sys/hot"; done
    local -A fired=()
    deadline=$((SECONDS + 300))
    while ((${#fired[@]} < k && SECONDS < deadline)); do
        while read -r inst; do
            [[ -n $inst && ! -v fired[$inst] ]] && fired[$inst]=$(($(date +%s) - t0))
        done < <(curl -fsS --max-time 10 "$api/alerts" |
            jq -r '.data.alerts[] | select(.labels.alertname == "HwmonTemperatureCritical" and .state == "firing") | .labels.instance')
        sleep 1
    done
    read -r med max < <(printf '%s\n' "${fired[@]}" | median_max)
    printf '| %s | %s | %s of %s | %s / %s | %s | %s | %s | %s | %s |\n' "$n" "$k" "${#fired[@]}" "$k" "$med" "$max" \
        "${series%.*}" "${samples%.*}" "$head" "$cpu" "$mem"
    echo "$n $cpu $mem $ecpu $emem" >>"$work/prometheus.points"
    stop_started
}

# --- Zabbix -----------------------------------------------------------------------
zabbix_fleet_stage() {
    local n=$1 have=$2 k i h hostids=() ids
    k=$(((n - have) / 10 > 0 ? (n - have) / 10 : 1))
    for ((i = have; i < n; i++)); do
        h=$scratch/host$i
        mkdir -p "$h"
        fleet_host "$h/sys"
        scratch=$h write_zabbix_agent_config "$bin" "$devices" "$repo" $((agent_base + i)) 1
        "$agentd" -f -c "$h/zabbix_agentd.conf" </dev/null >"$h/agentd.log" 2>&1 &
        agent_pids+=($!)
        started_pids+=($!)
        ids=$(api host.create "$(jq -cn --arg g "$groupid" --arg t "$templateid" --arg p $((agent_base + i)) \
            --arg d "$h/sys/class/hwmon" --arg name "fleet-$i" '{
            host: $name, groups: [{groupid: $g}], templates: [{templateid: $t}],
            macros: [{macro: "{$HWMON.TEMPS.DIR}", value: $d}],
            interfaces: [{type: 1, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $p}]}')" | jq -r '.hostids[0]')
        hostids+=("$ids")
    done
    # Discovered and read: every host's current readings hold values.
    local deadline=$((SECONDS + 600)) got
    while :; do
        got=$(api item.get "$(jq -cn '{search: {key_: "hwmon.temps.current["}, output: ["hostid", "lastclock"]}')" |
            jq '[.[] | select(.lastclock != "0") | .hostid] | unique | length')
        ((got == n)) && break
        ((SECONDS < deadline)) || fail "Zabbix: $got of $n hosts read after 10 minutes"
        sleep 5
    done
    # The fleet's own hosts: the database holds the default hosts and
    # templates too.
    local items triggers
    read -r items triggers < <(api host.get "$(jq -cn --arg g "$groupid" '{groupids: $g, output: ["host"],
        selectItems: "count", selectTriggers: "count"}')" |
        jq -r '"\(map(.items | tonumber) | add) \(map(.triggers | tonumber) | add)"')
    read -r cpu mem < <(window 60 "$server_pid_z")
    read -r dcpu dmem < <(window 30 "$pg_pid")
    read -r acpu amem < <(window 30 "${agent_pids[@]}")
    # The heat: the first k of the hosts this stage added.
    local t0 hot=()
    t0=$(date +%s)
    for ((i = have; i < have + k; i++)); do
        printf '95850\n' >"$scratch/host$i/sys/hot"
        hot+=("fleet-$i")
    done
    local times=() want
    want=$(printf '%s\n' "${hot[@]}" | jq -Rsc 'split("\n") | map(select(. != ""))')
    deadline=$((SECONDS + 400))
    while :; do
        # The problem events since the heat, with their hosts.
        mapfile -t times < <(api event.get "$(jq -cn --argjson f "$t0" '{output: ["clock", "name"], selectHosts: ["host"],
            source: 0, object: 0, value: 1, time_from: $f, search: {name: "critical limit"}}')" |
            jq -r --argjson w "$want" --argjson t0 "$t0" '.[] | select(.hosts[0].host as $h | $w | index($h)) | (.clock | tonumber) - $t0')
        ((${#times[@]} >= k || SECONDS >= deadline)) && break
        sleep 2
    done
    read -r med max < <(printf '%s\n' "${times[@]}" | median_max)
    printf '| %s | %s | %s of %s | %s / %s | %s | %s | %s | %s | %s / %s | %s / %s |\n' "$n" "$k" "${#times[@]}" "$k" "$med" "$max" \
        "$((items / n))" "$((triggers / n))" "$cpu" "$mem" "$dcpu" "$dmem" "$acpu" "$amem"
    echo "$n $cpu $mem $dcpu $dmem $acpu $amem" >>"$work/zabbix.points"
}

zabbix_fleet() {
    fetch_zabbix_stack "$peers" >&2
    make_scratch
    trap stop_zabbix_stack EXIT
    local last=${sizes##* }
    start_zabbix_database >&2
    # Pollers and preprocessors for a few hundred hosts (the package's
    # defaults: 5 pollers, 3 preprocessors, 4 database syncers).
    zabbix_server_extra=$'StartPollers 5\nStartAgentPollers 1\nStartPollersUnreachable 1\nStartPreprocessors 3\nStartDBSyncers 4\nStartTrappers 5\nCacheSize 64M'
    server_port_span=12000 start_server "$scratch/zabbix_server.log" "port_in_use @PORT@" run_zabbix_server @PORT@
    zabbix_port=$server_port
    server_pid_z=$server_pid
    start_zabbix_frontend
    import_zabbix_template "$repo" >&2
    groupid=$(api hostgroup.create '{"name":"fleet"}' | jq -r '.groupids[0]')
    agent_base=$(free_base "$last")
    agent_pids=()
    echo "Zabbix $version (server, PostgreSQL $pg_version), template macros as shipped; passive agents polled by the server."
    echo
    echo '| hosts | heated | problems | time to problem, median / max (s) | items per host | triggers per host | server CPU % of a core | server PSS (MiB) | PostgreSQL CPU % / MiB | agents CPU % / MiB (all) |'
    echo '|---|---|---|---|---|---|---|---|---|---|'
    local have=0 n
    for n in $sizes; do
        zabbix_fleet_stage "$n" "$have"
        have=$n
    done
    stop_zabbix_stack
    trap stop_started EXIT
}

work=$(mktemp -d)
if [[ $engine == prometheus || $engine == both ]]; then
    fetch_peers "$peers" prometheus prometheus-node-exporter >&2
    prometheus=$peers/root/usr/bin/prometheus
    exporter=$peers/root/usr/bin/prometheus-node-exporter
    echo "$("$prometheus" --version 2>&1 | head -n 1), node exporter $("$exporter" --version 2>&1 | head -n 1 | awk '{ print $3 }'); scrape and evaluation every 15 s, textfile script every 15 s, \`for: 1m\` (critical). Time: from the heat to HwmonTemperatureCritical firing in Prometheus' /api/v1/alerts."
    echo
    echo '| hosts | heated | fired | time to firing, median / max (s) | hwmon series per host | samples per scrape | head series | Prometheus CPU % of a core | Prometheus PSS (MiB) |'
    echo '|---|---|---|---|---|---|---|---|---|'
    for n in $sizes; do prometheus_fleet "$n"; done
    echo
    awk '{ printf "node exporters at %d hosts: %.2f%% of a core, %.0f MiB in all\n", $1, $4, $5 }' "$work/prometheus.points"
    echo
fi
if [[ $engine == zabbix || $engine == both ]]; then
    zabbix_fleet
    echo
fi
for f in "$work"/*.points; do
    [[ -f $f ]] || continue
    # Per host: the growth from the smallest fleet to the largest.
    awk -v e="$(basename "$f" .points)" 'NR == 1 { n = $1; c = $2; m = $3 } END {
        if (NR > 1) printf "%s server, per added host (%d to %d hosts): %.3f%% of a core, %.2f MiB\n", e, n, $1, ($2 - c) / ($1 - n), ($3 - m) / ($1 - n) }' "$f"
done
rm -rf "$work"

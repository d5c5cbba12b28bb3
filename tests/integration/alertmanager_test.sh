#!/bin/bash
# alertmanager_test.sh BINARY SOURCE_DIR PEERS
#
# From the heat to the page: five hosts, each with its own tree, textfile
# directory (the script run with BINARY, hwmon-temps-devices) and node
# exporter; Debian's Prometheus scraping them every second with the shipped
# rules; Debian's Alertmanager with the shipped alertmanager.yml; and a
# webhook receiver (socat from Debian's package, a bash script per request)
# that records each notification's body with the time it came and the
# receiver it was meant for. All on 127.0.0.1, nothing installed.
#
# The shipped configuration is used as it is but for the receivers' URLs
# and two intervals that only make the test shorter: the warnings'
# group_wait (1m: 10s) and the pager's group_interval (1m: 10s), which sets
# how soon a resolution is told. The pager's group_wait and every
# repeat_interval are as shipped, and so is every rule's hold.
#
# At once: one host heats past its critical limit, one loses a sensor
# (its input file becomes unreadable), three more heat, the first of them
# on both cores. The pager must get exactly one notification per hot host
# (grouped per host, the first with both cores), each alert with the
# labels an on-call engineer reads and a summary and description that
# give the reading and the limit; the High alerts, which fire a minute
# after the Critical ones, must be inhibited and never told; the dead
# sensor must get a notification of its own from the ticket receiver.
# Then the first host cools: one resolved notification, and no other. The
# time from the heat to each page is printed. Needs curl and jq.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"
# shellcheck source=alertmanager_lib.sh
source "$(dirname -- "$0")/alertmanager_lib.sh"

usage="usage: alertmanager_test.sh BINARY SOURCE_DIR PEERS"
bin=${1:?$usage}
src=${2:?$usage}
peers=${3:?$usage}

command -v curl >/dev/null || skip "needs curl"
command -v jq >/dev/null || skip "needs jq"
[[ -x $bin ]] || fail "no binary at $bin"
bin=$(readlink -f -- "$bin") src=$(readlink -f -- "$src") peers=$(readlink -f -- "$peers")
script=$src/examples/prometheus/hwmon-temps-textfile.sh
rules=$src/examples/prometheus/hwmon-temps.rules.yml
shipped=$src/examples/prometheus/alertmanager.yml
fetch_peers "$peers" prometheus prometheus-node-exporter prometheus-alertmanager socat
fetch_libraries "$peers" socat
root=$peers/root/usr/bin
prometheus=$root/prometheus exporter=$root/prometheus-node-exporter
alertmanager=$root/prometheus-alertmanager amtool=$root/amtool socat=$root/socat
for p in "$prometheus" "$exporter" "$alertmanager" "$amtool" "$socat"; do
    [[ -x $p ]] || fail "no $p in the packages"
done
need_libraries "$socat"
"$amtool" check-config "$shipped" >/dev/null 2>&1 ||
    fail "amtool rejects the shipped configuration: $("$amtool" check-config "$shipped" 2>&1)"

make_scratch
hooks=$scratch/notifications.log

# wait_for WHAT SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local what=$1 wait=$2 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || fail "no $what after waiting $wait s; the webhook has:
$(cat "$hooks" 2>/dev/null)
Prometheus' alerts:
$(curl -fsS --max-time 5 "${api:-none}/alerts" 2>/dev/null | jq -c '.data.alerts[] | [.labels.alertname, .labels.instance, .state]')
Alertmanager's alerts:
$(curl -fsS --max-time 5 "${am:-none}/alerts" 2>/dev/null | jq -c '.[] | [.labels.alertname, .labels.instance, .status.state]')
Prometheus' log ends:
$(tail -n 5 "$scratch/prometheus.log" 2>/dev/null)
Alertmanager's log ends:
$(tail -n 10 "$scratch/alertmanager.log" 2>/dev/null)"
        sleep 0.5
    done
}

webhook_receiver "$socat" "$hooks"

# The hosts: two coretemp cores each (high 80, critical 100).
names=(hot dead fleet1 fleet2 fleet3)
targets=
for h in "${names[@]}"; do
    sysdev "$scratch/$h/sys" platform/coretemp.0 coretemp "Core 0" 45000 80000 100000 0 \
        "Core 1" 46000 80000 100000 0
    mkdir -p "$scratch/$h/textfile" || fail "mkdir"
done
core_input() { # HOST N: the input file of core N
    local dirs=("$scratch/$1/sys/devices/platform/coretemp.0/hwmon/hwmon"*)
    printf '%s\n' "${dirs[0]}/temp$(($2 + 1))_input"
}
run_script() { # HOST
    sh "$script" -b "$bin" -o "$scratch/$1/textfile/hwmon_temps.prom" -- \
        "--path=$scratch/$1/sys/class/hwmon" || fail "textfile script failed on $1"
}
flags=()
if "$exporter" --help 2>&1 | grep -q -- '--collector.disable-defaults'; then
    flags+=(--collector.disable-defaults --collector.textfile)
fi
for h in "${names[@]}"; do
    run_script "$h"
    start_server "$scratch/$h/exporter.log" \
        'curl -fsS --max-time 2 -o /dev/null http://127.0.0.1:@PORT@/metrics' \
        "$exporter" --web.listen-address=127.0.0.1:@PORT@ \
        --collector.textfile.directory="$scratch/$h/textfile" "${flags[@]}"
    targets+="      - targets: ['127.0.0.1:$server_port']
        labels: { instance: '$h.example.org' }
"
done

# The shipped configuration, its receivers pointed at the test's, and two
# intervals shortened.
shipped_receivers "$shipped" "$scratch/alertmanager-urls.yml"
sed -e '/^      group_wait: 1m$/s/1m/10s/' -e '/^          group_interval: 1m$/s/1m/10s/' \
    "$scratch/alertmanager-urls.yml" >"$scratch/alertmanager.yml" || fail "sed"
[[ $(diff "$shipped" "$scratch/alertmanager.yml" | grep -c '^>') == 4 ]] ||
    fail "the shipped configuration has not the two URLs and two intervals the test changes"
start_alertmanager "$alertmanager" "$scratch/alertmanager.yml"

cat >"$scratch/prometheus.yml" <<EOF || fail "writing prometheus.yml"
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:$am_port']
scrape_configs:
  - job_name: node
    static_configs:
$targets
EOF
start_prometheus "$prometheus"
echo "$("$prometheus" --version 2>&1 | head -n 1); $("$alertmanager" --version 2>&1 | head -n 1)"

scraped() {
    [[ $(prometheus_query 'count(hwmon_temps_celsius{kind="current"})' | jq -r '.[0].value[1] // empty') == 10 ]]
}
wait_for "readings of the five hosts in Prometheus" 30 scraped
sent() { # the notifications so far, as one JSON array
    jq -s 'map(.body + {path, at})' "$hooks"
}
[[ $(sent | jq length) == 0 ]] || fail "notifications before anything happened: $(sent)"
echo "${SECONDS}s: five cool hosts scraped, no notification"

# Everything at once.
# heated: when each host's readings file said so, as {"INSTANCE": ns}.
heated={}
changed() { # HOST
    run_script "$1"
    heated=$(jq -c --arg h "$1.example.org" --argjson t "$(date +%s%N)" '.[$h] = $t' <<<"$heated")
}
scratch_rm "$(core_input dead 1)" && mkdir -- "$(core_input dead 1)" || fail "killing the sensor"
changed dead
for h in hot fleet1 fleet2 fleet3; do
    scratch_write "$(core_input "$h" 0)" '101000\n' || fail "heating $h"
done
scratch_write "$(core_input fleet1 1)" '102000\n' || fail "heating fleet1"
for h in hot fleet1 fleet2 fleet3; do
    changed "$h"
done
echo "${SECONDS}s: hot, fleet1 (both cores), fleet2 and fleet3 at 101 °C and above, dead's core 1 unreadable"

# The pages, one per hot host, and the dead sensor's ticket.
firing_pages() {
    [[ $(sent | jq '[.[] | select(.path == "/pager" and .status == "firing")] | length') -ge 4 ]]
}
wait_for "a page for each of the four hot hosts" 120 firing_pages
ticket() {
    [[ $(sent | jq '[.[] | select(.path == "/tickets")] | length') -ge 1 ]]
}
wait_for "a ticket for the dead sensor" 90 ticket

# The High alerts fire a minute after the Critical ones; wait until
# Alertmanager has them (inhibited) and the warnings' group_wait of the
# test has passed twice over, then nothing more may have come.
highs_inhibited() {
    curl -fsS --max-time 5 "$am/alerts?filter=alertname%3D%22HwmonTemperatureHigh%22" |
        jq -e 'length == 5 and all(.[]; .status.state == "suppressed" and (.status.inhibitedBy | length) == 1)' >/dev/null
}
wait_for "the five High alerts in Alertmanager, inhibited" 100 highs_inhibited
highs_at=$SECONDS
sleep 21
echo "$((highs_at))s: High alerts inhibited in Alertmanager:"
curl -fsS --max-time 5 "$am/alerts?filter=alertname%3D%22HwmonTemperatureHigh%22" |
    jq -c '.[] | [.labels.instance, .labels.channel, .status.state, (.status.inhibitedBy | length)]'

# cases NOTIFICATIONS: one line per notification: the receiver's path,
# status, group labels and every alert as [status, name, instance, device,
# channel, chip, label, severity], sorted.
cases() {
    jq -c 'map([.path, .status, .groupLabels.instance,
                (.alerts | map([.status, .labels.alertname, .labels.instance, .labels.device,
                                .labels.channel, .labels.chip, .labels.label, .labels.severity]) | sort)])
           | sort | .[]'
}
sent >"$scratch/hot.json"
echo "notifications, from the webhook:"
cases <"$scratch/hot.json"
page() { # HOST CHANNEL:LABEL...: the firing page of HOST, as cases gives it
    local h=$1 alerts='' c
    shift
    for c in "$@"; do
        alerts+=${alerts:+,}$(printf '["firing","HwmonTemperatureCritical","%s.example.org","platform-coretemp.0","%s","coretemp","%s","critical"]' \
            "$h" "${c%%:*}" "${c#*:}")
    done
    printf '["/pager","firing","%s.example.org",[%s]]\n' "$h" "$alerts"
}
want=$(
    {
        page hot temp1:core_0
        page fleet1 temp1:core_0 temp2:core_1
        page fleet2 temp1:core_0
        page fleet3 temp1:core_0
        echo '["/tickets","firing","dead.example.org",[["firing","HwmonTemperatureUnreadable","dead.example.org","platform-coretemp.0","temp2","coretemp","core_1","warning"]]]'
    } | sort
)
[[ $(cases <"$scratch/hot.json") == "$want" ]] ||
    fail "not the notifications wanted; want:"$'\n'"$want"

# What a page says.
echo "the page of hot.example.org, abbreviated:"
jq '.[] | select(.path == "/pager" and .groupLabels.instance == "hot.example.org")
    | {receiver, status, groupLabels, commonLabels, alerts: [.alerts[] | {status, labels, annotations, startsAt}]}' \
    "$scratch/hot.json"
jq -e '.[] | select(.path == "/pager" and .groupLabels.instance == "hot.example.org")
    | .version == "4" and .receiver == "hwmon-temps-pager"
      and (.alerts[0].annotations.summary == "coretemp core_0 of platform-coretemp.0 on hot.example.org is at its critical limit")
      and (.alerts[0].annotations.description | test("reads 101 °C.*critical limit of 100 °C"))' \
    "$scratch/hot.json" >/dev/null || fail "the page of hot.example.org does not say what it should"
jq -e '.[] | select(.path == "/tickets") | .receiver == "hwmon-temps-tickets"
       and (.alerts[0].labels | .kind == "current" and .reason == "unreadable")' \
    "$scratch/hot.json" >/dev/null || fail "the dead sensor's ticket does not say what it should"
echo "from each host's changed readings file to its notification (scrape and evaluation every 1s):"
jq -r --argjson heated "$heated" 'sort_by(.at) | .[]
    | "  \(.path) \(.groupLabels.instance): \((.at - $heated[.groupLabels.instance]) / 1e9 * 10 | round / 10) s"' \
    "$scratch/hot.json"

# The first host cools: one resolved page.
scratch_write "$(core_input hot 0)" '45000\n' || fail "cooling hot"
run_script hot
resolved() {
    [[ $(sent | jq '[.[] | select(.status == "resolved")] | length') -ge 1 ]]
}
wait_for "a resolved notification for hot.example.org" 60 resolved
sleep 12 # a group_interval of the test, for anything else that might follow
sent | jq '.[5:]' >"$scratch/cool.json"
echo "after hot.example.org cooled, from the webhook:"
cases <"$scratch/cool.json"
[[ $(cases <"$scratch/cool.json") == "$(page hot temp1:core_0 | sed 's/"firing"/"resolved"/g')" ]] ||
    fail "not exactly one resolved page for hot.example.org: $(cases <"$scratch/cool.json")"

stop_started
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "PASS: one page per hot host, High inhibited, the dead sensor's own ticket, one resolved page"

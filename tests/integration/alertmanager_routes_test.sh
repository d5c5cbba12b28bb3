#!/bin/bash
# alertmanager_routes_test.sh SOURCE_DIR PEERS
#
# The shipped alertmanager.yml as a site deploys it: its two receivers'
# URLs set, nothing else changed. Debian's amtool must accept it and route
# each severity where the alerting policy sends it (critical: the pager;
# warning: the tickets); Debian's Alertmanager, run with it, must then
# deliver alerts posted to its API to the right URL: a webhook receiver
# (socat from Debian's package) on a free port of 127.0.0.1 that records
# each request. At once: a critical and a high alert of one channel of
# hot.example.org (the high one is inhibited), a high alert of
# warm.example.org and an unreadable channel of dead.example.org. The
# pager must get the critical one alone, within the pager's group_wait;
# the tickets one notification per warning host after the warnings' 1m.
# Needs curl and jq.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=alertmanager_lib.sh
source "$(dirname -- "$0")/alertmanager_lib.sh"

usage="usage: alertmanager_routes_test.sh SOURCE_DIR PEERS"
src=${1:?$usage}
peers=${2:?$usage}
command -v curl >/dev/null || skip "needs curl"
command -v jq >/dev/null || skip "needs jq"
src=$(readlink -f -- "$src") peers=$(readlink -f -- "$peers")
shipped=$src/examples/prometheus/alertmanager.yml
fetch_peers "$peers" prometheus-alertmanager socat
fetch_libraries "$peers" socat
root=$peers/root/usr/bin
alertmanager=$root/prometheus-alertmanager amtool=$root/amtool socat=$root/socat
for p in "$alertmanager" "$amtool" "$socat"; do
    [[ -x $p ]] || fail "no $p in the packages"
done
need_libraries "$socat"
echo "$("$alertmanager" --version 2>&1 | head -n 1)"

make_scratch
hooks=$scratch/notifications.log
webhook_receiver "$socat" "$hooks"
config=$scratch/alertmanager.yml
shipped_receivers "$shipped" "$config"
echo "the shipped file with the site's URLs, all that differs:"
diff "$shipped" "$config" | sed 's/^/  /'
"$amtool" check-config "$config" || fail "amtool rejects the shipped configuration with its URLs set"

# The routing tree: which receiver each alert of the rules reaches.
bad=0
while read -r line; do
    labels=${line% *} want=${line##* }
    # shellcheck disable=SC2086
    got=$("$amtool" config routes test --config.file="$config" $labels 2>/dev/null)
    printf '  %-70s -> %s\n' "$labels" "$got"
    [[ $got == "$want" ]] || { echo "FAIL: $labels: want $want" >&2; bad=1; }
done <<'CASES'
alertname=HwmonTemperatureCritical severity=critical instance=a hwmon-temps-pager
alertname=HwmonTemperatureLowCritical severity=critical instance=a hwmon-temps-pager
alertname=HwmonLimitAlarm severity=critical instance=a hwmon-temps-pager
alertname=HwmonTemperatureHigh severity=warning instance=a hwmon-temps-tickets
alertname=HwmonTemperatureUnreadable severity=warning instance=a hwmon-temps-tickets
alertname=HwmonTempsStale severity=warning instance=a hwmon-temps-tickets
alertname=HwmonDeviceGone severity=warning instance=a hwmon-temps-tickets
CASES
((bad == 0)) || fail "amtool routes the alerts elsewhere than the policy"
# Every alert of the shipped rules is one of those cases.
for a in $(sed -n 's/^ *- alert: *//p' "$src/examples/prometheus/hwmon-temps.rules.yml" | sort -u); do
    sev=$(awk -v a="$a" '$0 ~ "- alert: *" a "$" { f = 1; next } f && /severity:/ { print $2; exit }' \
        "$src/examples/prometheus/hwmon-temps.rules.yml")
    got=$("$amtool" config routes test --config.file="$config" "alertname=$a" "severity=$sev" instance=a 2>/dev/null)
    case $sev in
        critical) [[ $got == hwmon-temps-pager ]] ;;
        *) [[ $got == hwmon-temps-tickets ]] ;;
    esac || fail "the rules' $a ($sev) reaches $got"
done
echo "every alert of the shipped rules: severity critical to the pager, the others to the tickets"

start_alertmanager "$alertmanager" "$config"
# The alerts as Prometheus sends them (labels of the shipped rules).
alert() { # NAME SEVERITY INSTANCE CHANNEL
    jq -nc --arg n "$1" --arg s "$2" --arg i "$3" --arg c "$4" \
        '{ labels: { alertname: $n, severity: $s, instance: $i, device: "platform-coretemp.0", channel: $c,
                     chip: "coretemp", label: "core_0" },
           annotations: { summary: "\($n) of \($c) on \($i)" } }'
}
alerts=$(jq -sc . < <(alert HwmonTemperatureCritical critical hot.example.org temp1
                      alert HwmonTemperatureHigh warning hot.example.org temp1
                      alert HwmonTemperatureHigh warning warm.example.org temp1
                      alert HwmonTemperatureUnreadable warning dead.example.org temp2))
posted_ns=$(date +%s%N)
curl -fsS --max-time 10 -H 'Content-Type: application/json' -d "$alerts" "$am/alerts" ||
    fail "Alertmanager refused the alerts"
echo "${SECONDS}s: 4 alerts posted"
sent() {
    jq -s 'map(.body + {path, at})' "$hooks"
}
deadline=$((SECONDS + 120))
until [[ $(sent | jq '[.[] | select(.path == "/tickets")] | length') -ge 2 ]]; do
    ((SECONDS < deadline)) || fail "not the notifications wanted in 120 s: $(sent | jq -c .); $(tail -n 5 "$scratch/alertmanager.log")"
    sleep 1
done
sleep 2 # for anything else that might follow
echo "the notifications, receiver URL path, group, alerts (name, instance), seconds after the post:"
sent | jq -r --argjson t "$posted_ns" 'sort_by(.at) | .[]
    | "  \(.path) \(.receiver) \(.groupLabels.instance) \([.alerts[] | .labels.alertname] | join(",")) \((.at - $t) / 1e8 | round / 10) s"'
got=$(sent | jq -c 'map([.path, .receiver, .status, .groupLabels.instance, ([.alerts[] | .labels.alertname] | sort)]) | sort | .[]')
want='["/pager","hwmon-temps-pager","firing","hot.example.org",["HwmonTemperatureCritical"]]
["/tickets","hwmon-temps-tickets","firing","dead.example.org",["HwmonTemperatureUnreadable"]]
["/tickets","hwmon-temps-tickets","firing","warm.example.org",["HwmonTemperatureHigh"]]'
[[ $got == "$want" ]] || fail "not the notifications wanted; got:"$'\n'"$got"$'\n'"want:"$'\n'"$want"

stop_started
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "PASS: the shipped alertmanager.yml, only its URLs set, pages the critical alert and tickets the warnings"

#!/bin/bash
# zabbix_proxy_test.sh BINARY DEVICES SOURCE_DIR PEERS
#
# The Zabbix recipe through a Zabbix proxy, as doc/zabbix.md lays it out:
# zabbix_agentd with examples/zabbix/hwmon-temps.conf on the monitored
# host, an active zabbix_proxy (zabbix-proxy-sqlite3, its own SQLite
# database) that polls the agent and sends to the server, and the server
# with PostgreSQL and the frontend's API as zabbix_server_test.sh has them,
# all from the release's packages, on 127.0.0.1 on free ports.
#
# The template examples/zabbix/hwmon-temps.yaml, unchanged, is linked to a
# host monitored by the proxy: discovery must give both drives of the tree
# their items with the tree's values, and the first drive heated past its
# critical limit must raise its problem. Then the server is stopped for a
# minute and the second drive heated meanwhile: when the server is back,
# every value that the proxy collected meanwhile (its database keeps them)
# must be in the server's history, and the drive's problem must be raised,
# with no "no readings" problem. The times from
# each heat to its problem are printed.
#
# Needs curl and jq.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

usage="usage: zabbix_proxy_test.sh BINARY DEVICES SOURCE_DIR PEERS"
bin=${1:?$usage}
devices=${2:?$usage}
src=${3:?$usage}
peers=${4:?$usage}
zabbix_stack_checks

# sqlite3 makes the proxy's database, as the package's README.Debian does.
fetch_zabbix_stack "$peers" zabbix-proxy-sqlite3 sqlite3
proxy=$root/usr/sbin/zabbix_proxy
proxy_conf=$root/usr/share/zabbix-proxy-sqlite3/zabbix_proxy.conf
sqlite=$root/usr/bin/sqlite3
for f in "$proxy" "$sqlite"; do
    [[ -x $f ]] || fail "no $f in the packages"
    need_libraries "$f"
done
[[ -f $proxy_conf && -f ${proxy_conf%/*}/schema.sql.gz ]] ||
    fail "no zabbix_proxy.conf or schema.sql.gz in zabbix-proxy-sqlite3"

start_zabbix_scratch

# --- the monitored host -------------------------------------------------------
# Two NVMe drives of one chip name; the agent lets the proxy (127.0.0.1)
# poll it.
tree=$scratch/tree
base=$tree/class/hwmon
sysdev "$tree" pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0 nvme Composite 38850 81850 84850 -
drive1=$tree/devices/pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0/hwmon/hwmon0
sysdev "$tree" pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1 nvme Composite 39850 81850 84850 -
drive2=$tree/devices/pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1/hwmon/hwmon1

# --- the agent, the server and the frontend -----------------------------------
start_zabbix_services "$devices"
server_pid_now=$zabbix_server_pid

# --- the proxy ------------------------------------------------------------------
# Active: the proxy connects to the server's port, as a remote site's
# proxy behind a firewall does, and fetches its configuration every
# ConfigFrequency seconds (ProxyConfigFrequency from 7.0 on); it sends what
# it collected every DataSenderFrequency seconds and keeps what the server
# did not take for ProxyOfflineBuffer hours. ProxyLocalBuffer keeps what it
# sent too, so that the test can compare what the proxy collected with
# what the server got.
proxy_name='hwmon-temps-proxy'
"$sqlite" "$scratch/proxy.db" < <(zcat "${proxy_conf%/*}/schema.sql.gz") ||
    fail "loading the proxy's schema into SQLite"
run_proxy() {
    write_zabbix_config "$proxy_conf" "$scratch/zabbix_proxy.conf" <<EOF
ProxyMode 0
Server 127.0.0.1:$zabbix_port
Hostname $proxy_name
LogType console
PidFile $scratch/zabbix_proxy.pid
SocketDir $scratch
TmpDir $scratch
ListenIP 127.0.0.1
ListenPort $1
DBName $scratch/proxy.db
AllowRoot 1
ConfigFrequency 2
ProxyConfigFrequency 2
DataSenderFrequency 1
HeartbeatFrequency 5
ProxyOfflineBuffer 1
ProxyLocalBuffer 1
$(zabbix_processes_config)
StartHistoryPollers 1
StartDBSyncers 1
StartODBCPollers 0
Timeout 10
EOF
    exec "$proxy" -f -c "$scratch/zabbix_proxy.conf"
}
case $version in
    6.*)
        proxyid=$(api proxy.create "$(jq -cn --arg n "$proxy_name" '{host: $n, status: 5}')" | jq -r '.proxyids[0]')
        proxy_field=proxy_hostid
        monitored_by='{}'
        ;;
    *)
        proxyid=$(api proxy.create "$(jq -cn --arg n "$proxy_name" '{name: $n, operating_mode: 0}')" | jq -r '.proxyids[0]')
        proxy_field=proxyid
        # 7.0 takes a host's proxy only with monitored_by 1 (a proxy, not
        # the server or a proxy group).
        monitored_by='{"monitored_by": 1}'
        ;;
esac
server_port_span=12000 start_server "$scratch/zabbix_proxy.log" "port_in_use @PORT@" run_proxy @PORT@
echo "zabbix_proxy $("$proxy" -V | head -n 1 | awk '{ print $NF }') (active, $proxyid) on 127.0.0.1:$server_port, SQLite database $scratch/proxy.db"

# --- the host, monitored by the proxy ---------------------------------------------
groupid=$(api hostgroup.create '{"name":"hwmon-temps test"}' | jq -r '.groupids[0]')
macros=$(jq -cn --arg dir "$base" '[
    {macro: "{$HWMON.TEMPS.DIR}", value: $dir},
    {macro: "{$HWMON.TEMPS.INTERVAL}", value: "2s"},
    {macro: "{$HWMON.TEMPS.DISCOVERY.INTERVAL}", value: "5s"},
    {macro: "{$HWMON.TEMPS.NODATA}", value: "30s"}]')
hostid=$(api host.create "$(jq -cn --arg g "$groupid" --arg t "$templateid" --arg p "$agent_port" \
    --arg f "$proxy_field" --arg x "$proxyid" --argjson m "$macros" --argjson b "$monitored_by" '{
    host: "hwmon-temps-test", groups: [{groupid: $g}], templates: [{templateid: $t}], macros: $m,
    interfaces: [{type: 1, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $p}]} + {($f): $x} + $b')" |
    jq -r '.hostids[0]')
monitored_by=$(api host.get "$(jq -cn --arg h "$hostid" --arg f "$proxy_field" '{hostids: $h, output: [$f]}')" |
    jq -r --arg f "$proxy_field" '.[0][$f]')
[[ $monitored_by == "$proxyid" ]] || fail "the host is monitored by $monitored_by, not by the proxy $proxyid"
echo "host hwmon-temps-test ($hostid) on the agent, monitored by the proxy, linked to the template"

items() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["itemid", "key_", "lastvalue", "state", "lastclock"], sortfield: "key_"}')"
}
readings() {
    items | jq -c '[.[] | select(.key_ | startswith("hwmon.temps.devices") | not) |
        {key: .key_, value: (if .lastclock == "0" then null else .lastvalue end)}] | sort_by(.key)'
}
readings_are() { [[ $(readings) == "$1" ]]; }
want='[{"key":"hwmon.temps.critical[\"pci-0000:01:00.0\",\"temp1\"]","value":"84.85"},{"key":"hwmon.temps.critical[\"pci-0000:02:00.0\",\"temp1\"]","value":"84.85"},{"key":"hwmon.temps.current[\"pci-0000:01:00.0\",\"temp1\"]","value":"38.85"},{"key":"hwmon.temps.current[\"pci-0000:02:00.0\",\"temp1\"]","value":"39.85"},{"key":"hwmon.temps.high[\"pci-0000:01:00.0\",\"temp1\"]","value":"81.85"},{"key":"hwmon.temps.high[\"pci-0000:02:00.0\",\"temp1\"]","value":"81.85"},{"key":"hwmon.temps.limits[\"pci-0000:01:00.0\",\"temp1\"]","value":"ok"},{"key":"hwmon.temps.limits[\"pci-0000:02:00.0\",\"temp1\"]","value":"ok"},{"key":"hwmon.temps.reading[\"pci-0000:01:00.0\",\"temp1\"]","value":"ok"},{"key":"hwmon.temps.reading[\"pci-0000:02:00.0\",\"temp1\"]","value":"ok"}]'
wait_for "discovered through the proxy, items hold the tree's values" 180 readings_are "$want" ||
    fail "discovery through the proxy; want $want; got $(readings)"
items | jq -r '.[] | "    \(.key_) = \(.lastvalue[0:100])"'
# The API's record of the proxy's last contact can lag behind the proxy's
# first data (seen with Zabbix 7.0): it is waited for as the items are.
proxy_heard() {
    lastaccess=$(api proxy.get "$(jq -cn --arg p "$proxyid" '{proxyids: $p, output: ["lastaccess"]}')" | jq -r '.[0].lastaccess // 0')
    ((lastaccess > 0))
}
wait_for "the server's record of the proxy's last contact" 120 proxy_heard ||
    fail "the server has never heard from the proxy"

problems() {
    api problem.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["name", "severity", "clock"], sortfield: ["eventid"]}')"
}
names() { problems | jq -c 'map(.name) | sort'; }
problems_are() { [[ $(names) == "$1" ]]; }
problem_clock() { problems | jq -r --arg n "$1" 'map(select(.name == $n)) | .[0].clock // empty'; }
[[ $(names) == '[]' ]] || fail "problems before any heat: $(names)"

# --- heat with the server up ----------------------------------------------------
hot1="nvme composite on pci-0000:01:00.0: temperature at its critical limit"
hot2="nvme composite on pci-0000:02:00.0: temperature at its critical limit"
heat1=$(date +%s)
scratch_write "$drive1/temp1_input" '95850\n'
wait_for "the first drive's problem raised through the proxy" 120 problems_are "[\"$hot1\"]" ||
    fail "problems after heating the first drive: $(names)"
seen1=$(date +%s)
clock1=$(problem_clock "$hot1")
echo "  time to the problem: $((clock1 - heat1)) s by the event's clock, $((seen1 - heat1)) s to the API"

# --- the server away for a minute --------------------------------------------------
current2=$(items | jq -r '.[] | select(.key_ == "hwmon.temps.current[\"pci-0000:02:00.0\",\"temp1\"]") | .itemid')
[[ -n $current2 ]] || fail "no current item of the second drive"
stopped=$(date +%s)
kill "$server_pid_now" || fail "stopping zabbix_server"
for _ in $(seq 300); do
    kill -0 "$server_pid_now" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$server_pid_now" 2>/dev/null || fail "zabbix_server did not stop"
wait "$server_pid_now" 2>/dev/null
echo "  zabbix_server stopped"
sleep 10
heat2=$(date +%s)
scratch_write "$drive2/temp1_input" '96850\n'
sleep $((60 - (heat2 - stopped)))
# Back on the same port, which the proxy's configuration names.
run_zabbix_server "$zabbix_port" </dev/null >>"$scratch/zabbix_server.log" 2>&1 &
server_pid_now=$!
started_pids+=("$server_pid_now")
back=$(date +%s)
echo "  zabbix_server started again after $((back - stopped)) s away; the second drive heated $((heat2 - stopped)) s into it"
wait_for "the second drive's problem raised from the proxy's buffer" 120 problems_are "[\"$hot1\",\"$hot2\"]" ||
    fail "problems after the outage: $(names); want [\"$hot1\",\"$hot2\"]"
seen2=$(date +%s)
clock2=$(problem_clock "$hot2")
echo "  time to the problem: $((clock2 - heat2)) s by the event's clock, $((seen2 - heat2)) s to the API, $((seen2 - back)) s after the server came back"

# Every value that the proxy collected across the outage reached the
# server: the second drive's readings in the proxy's database (kept by
# ProxyLocalBuffer) and in the server's history, by their timestamps.
sleep 5
from=$((stopped - 10)) till=$((back + 5))
history=$(api history.get "$(jq -cn --arg i "$current2" --argjson f "$from" --argjson t "$till" \
    '{itemids: $i, history: 0, time_from: $f, time_till: $t, sortfield: "clock", sortorder: "ASC", output: ["clock", "ns", "value"]}')")
on_server=$(jq -r '.[] | "\(.clock).\(.ns) \(.value | tonumber)"' <<<"$history" | sort)
# The proxy writes its database while it runs: the read waits for the
# proxy's lock to go (SQLite's busy timeout) instead of failing with
# "database is locked".
rows=$("$sqlite" -readonly -cmd '.timeout 120000' "$scratch/proxy.db" \
    "select clock || '.' || ns || ' ' || value from proxy_history where itemid = $current2 and clock between $from and $till") ||
    fail "reading the proxy's database: $rows"
on_proxy=$(while read -r stamp value; do
    if [[ -n $stamp ]]; then printf '%s %s\n' "$stamp" "$(jq -n "$value")"; fi
done <<<"$rows" | sort)
collected=$(grep -c . <<<"$on_proxy")
during=$(awk -v s="$stopped" -v b="$back" '$1 > s && $1 < b' <<<"$on_proxy" | grep -c .)
lost=$(comm -23 <(printf '%s\n' "$on_proxy") <(printf '%s\n' "$on_server") | grep -c .)
echo "  second drive, from 10 s before the stop to 5 s after the return: the proxy collected $collected values ($during while the server was away), the server has $(grep -c . <<<"$on_server"); values lost: $lost"
((during >= 20)) || fail "the proxy collected only $during values while the server was away: $on_proxy"
((lost == 0)) || fail "values that the proxy collected and the server does not have: $(comm -23 <(printf '%s\n' "$on_proxy") <(printf '%s\n' "$on_server"))"
grep -q ' 96.85$' <<<"$on_server" || fail "the heated reading is not in the server's history: $on_server"
# Past the "no readings" time (30 s), nothing else may fire: the buffer
# filled the outage.
sleep 20
[[ $(names) == "[\"$hot1\",\"$hot2\"]" ]] || fail "problems after the outage: $(names)"
problems | jq -r '.[] | "    \(.name) [severity \(.severity)] since \(.clock)"'

echo "PASS: the template through an active Zabbix proxy on Zabbix $version: discovered, heated, 60 s without the server, values lost: 0, in $((SECONDS - started)) s"

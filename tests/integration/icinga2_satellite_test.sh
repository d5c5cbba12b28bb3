#!/bin/bash
# icinga2_satellite_test.sh PLUGIN SOURCE_DIR PEERS
#
# check_hwmon_temps through the three levels of a distributed Icinga 2
# (Debian's icinga2-bin and icinga2-common, unpacked into PEERS as for
# icinga2_test.sh): a master, a satellite and an agent, each its own
# daemon with its own configuration, state and plugin directory, in three
# zones (master, satellite below it, the agent below the satellite), on
# free ports of 127.0.0.1. Certificates go through the chain: the master
# holds the CA; the satellite's certificate is signed on a ticket over the
# master's port; the agent asks the satellite, which has no CA and passes
# the request on to the master, and the signed certificate comes back the
# same way.
#
# The example files go where doc/nagios.md puts them for three levels: the
# CheckCommand in the global zone, the service file in the satellite's
# zone (beside the hosts that the satellite checks), both as shipped, on
# the master, which syncs them down. Only the agent has the plugin. The
# checks are forced through the master's REST API; the master must then
# show, for each host, the state, output and performance data of a run of
# the plugin by hand, with check_source the agent and scheduling_source
# the satellite.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

usage="usage: icinga2_satellite_test.sh PLUGIN SOURCE_DIR PEERS"
plugin=${1:?$usage}
src=${2:?$usage}
peers=${3:?$usage}

[[ -x $plugin ]] || fail "no plugin at $plugin"
command -v curl >/dev/null || skip "curl is missing"
command -v jq >/dev/null || skip "jq is missing"
plugin=$(readlink -f -- "$plugin") src=$(readlink -f -- "$src") peers=$(readlink -f -- "$peers")
fetch_peers "$peers" icinga2-bin icinga2-common
fetch_libraries "$peers" icinga2-bin
icinga2=$(ls "$peers"/root/usr/lib/*/icinga2/sbin/icinga2 2>/dev/null | head -n 1)
[[ -n $icinga2 && -x $icinga2 ]] || fail "no icinga2 binary in the icinga2-bin package"
need_libraries "$icinga2"
version=$("$icinga2" --version 2>/dev/null | sed -n 's/.*(version: r\{0,1\}\([0-9.]*\).*/\1/p' | head -n 1)
[[ -n $version ]] || fail "$icinga2 --version names no version"
echo "Icinga 2 $version (${SECONDS}s)"

make_scratch
cd "$scratch" || fail "cd $scratch"
master=$scratch/master satellite=$scratch/satellite agent=$scratch/agent
sat_name=satellite.example.org agent_name=agent.example.org

# instance DIR COMMAND ARG...: icinga2 COMMAND for the instance in DIR;
# daemon DIR ARG...: the same, as the process itself.
instance() {
    (daemon "$@")
}
daemon() {
    local dir=$1
    shift
    exec "$icinga2" "$@" -DConfigDir="$dir/etc" -DDataDir="$dir/lib" -DLogDir="$dir/log" \
        -DCacheDir="$dir/cache" -DSpoolDir="$dir/spool" -DInitRunDir="$dir/run" \
        -DZonesDir="$dir/etc/zones.d" -DRunAsUser="$(id -un)" -DRunAsGroup="$(id -gn)" \
        -DIncludeConfDir="$peers/root/usr/share/icinga2/include"
}
for dir in "$master" "$satellite" "$agent"; do
    mkdir -p "$dir"/{etc/features-enabled,lib/certs,log,cache,spool,run,plugins} || fail "mkdir $dir"
    cat >"$dir/etc/icinga2.conf" <<'EOF'
include "constants.conf"
include "zones.conf"
include <itl>
include <plugins>
include "features-enabled/*.conf"
EOF
    echo 'object CheckerComponent "checker" { }' >"$dir/etc/features-enabled/checker.conf"
done
ln -s "$plugin" "$agent/plugins/check_hwmon_temps" || fail "ln -s"

# The agent's trees: one cool host, one hot.
t=$agent/trees
device "$t/cool" coretemp "Core 0" 41000 80000 100000 0 "Core 1" 44500 80000 100000 0
device "$t/cool" nvme Composite 38850 81850 84850 0
device "$t/hot" coretemp "Core 0" 101000 80000 100000 0 "Core 1" 85000 80000 100000 0
device "$t/hot" nvme Composite 38850 81850 84850 0
hosts=(cool hot)

log=$scratch/pki.log
instance "$master" pki new-ca >>"$log" 2>&1 || fail "pki new-ca: $(tail -n 5 "$log")"
instance "$master" pki new-cert --cn master --key "$master/lib/certs/master.key" \
    --csr "$master/lib/certs/master.csr" >>"$log" 2>&1 || fail "pki new-cert: $(tail -n 5 "$log")"
instance "$master" pki sign-csr --csr "$master/lib/certs/master.csr" \
    --cert "$master/lib/certs/master.crt" >>"$log" 2>&1 || fail "pki sign-csr: $(tail -n 5 "$log")"
cp "$master/lib/ca/ca.crt" "$master/lib/certs/ca.crt" || fail "cp ca.crt"

salt=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
# zones NAME [PARENT_HOST PARENT_PORT]: the zones.conf of the three
# levels, the same on each but for where the parent is to be reached.
zones() {
    local me=$1 mhost= shost=
    [[ $me == "$sat_name" ]] && mhost="host = \"127.0.0.1\"; port = \"$2\""
    [[ $me == "$agent_name" ]] && shost="host = \"127.0.0.1\"; port = \"$2\""
    cat <<EOF
object Endpoint "master" { $mhost }
object Zone "master" { endpoints = [ "master" ] }
object Endpoint "$sat_name" { $shost }
object Zone "satellite" { endpoints = [ "$sat_name" ]; parent = "master" }
object Endpoint "$agent_name" { }
object Zone "$agent_name" { endpoints = [ "$agent_name" ]; parent = "satellite" }
object Zone "global-templates" { global = true }
EOF
}
cat >"$master/etc/constants.conf" <<EOF
const NodeName = "master"
const ZoneName = "master"
const PluginDir = "$master/plugins"
const TicketSalt = "$salt"
EOF
zones master >"$master/etc/zones.conf"
cat >"$master/etc/features-enabled/api.conf" <<EOF
object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = ApiPort
  ticket_salt = TicketSalt
}
object ApiUser "test" {
  password = "$password"
  permissions = [ "*" ]
}
EOF
# Where doc/nagios.md puts the example files for three levels.
mkdir -p "$master/etc/zones.d/global-templates" "$master/etc/zones.d/satellite" || fail "mkdir"
cp "$src/examples/icinga2/zones.d/global-templates/hwmon-temps-command.conf" \
    "$master/etc/zones.d/global-templates/" || fail "cp"
cp "$src/examples/icinga2/zones.d/master/hwmon-temps-services.conf" \
    "$master/etc/zones.d/satellite/" || fail "cp"
for h in "${hosts[@]}"; do
    printf 'object Host "%s" {\n  check_command = "dummy"\n  enable_active_checks = false\n  vars.agent_endpoint = "%s"\n  vars.hwmon_temps = true\n  vars.hwmon_temps_path = "%s"\n}\n' \
        "$h" "$agent_name" "$t/$h"
done >"$master/etc/zones.d/satellite/test-hosts.conf"
instance "$master" daemon -C -c "$master/etc/icinga2.conf" -DApiPort=0 >validate.log 2>&1 ||
    fail "the master rejected the configuration: $(grep -E 'critical|warning' validate.log | tail -n 20)"

api() {
    curl -sk --max-time 10 -u "test:$password" -H 'Accept: application/json' "$@"
}
start_server "$scratch/master.log" "api -f https://127.0.0.1:@PORT@/v1/status" \
    daemon "$master" daemon -c "$master/etc/icinga2.conf" -DApiPort=@PORT@
master_port=$server_port
url=https://127.0.0.1:$master_port
echo "${SECONDS}s: the master listens on $master_port"

# child DIR NAME: the constants and the API listener of a level below the
# master, which takes its configuration and commands from its parent.
child() {
    cat >"$1/etc/constants.conf" <<EOF
const NodeName = "$2"
const ZoneName = "${3:-$2}"
const PluginDir = "$1/plugins"
EOF
    cat >"$1/etc/features-enabled/api.conf" <<'EOF'
object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = ApiPort
  accept_config = true
  accept_commands = true
}
EOF
}

# The satellite: its certificate signed on a ticket by the master, as
# `icinga2 node setup --ticket --parent_host MASTER` does.
c=$satellite/lib/certs
ticket=$(instance "$master" pki ticket --cn "$sat_name" --salt "$salt" 2>>"$log") || fail "pki ticket"
instance "$satellite" pki new-cert --cn "$sat_name" --key "$c/$sat_name.key" --cert "$c/$sat_name.crt" \
    >>"$log" 2>&1 || fail "satellite pki new-cert: $(tail -n 5 "$log")"
instance "$satellite" pki save-cert --host 127.0.0.1 --port "$master_port" \
    --trustedcert "$c/trusted-parent.crt" >>"$log" 2>&1 || fail "pki save-cert: $(tail -n 5 "$log")"
instance "$satellite" pki request --host 127.0.0.1 --port "$master_port" --ticket "$ticket" \
    --key "$c/$sat_name.key" --cert "$c/$sat_name.crt" --trustedcert "$c/trusted-parent.crt" \
    --ca "$c/ca.crt" >>"$log" 2>&1 || fail "satellite pki request: $(tail -n 5 "$log")"
child "$satellite" "$sat_name" satellite
zones "$sat_name" "$master_port" >"$satellite/etc/zones.conf"
start_server "$scratch/satellite.log" "port_in_use @PORT@" \
    daemon "$satellite" daemon -c "$satellite/etc/icinga2.conf" -DApiPort=@PORT@
sat_port=$server_port
echo "${SECONDS}s: the satellite listens on $sat_port"

# The agent: its request goes to the satellite, with a ticket from the
# master. The satellite has no CA: it passes the request up and answers
# that it is pending; the agent's daemon, started with the ticket in its
# certificate directory as `node setup` leaves it, asks again when it
# connects and gets the certificate that the master signed.
c=$agent/lib/certs
ticket=$(instance "$master" pki ticket --cn "$agent_name" --salt "$salt" 2>>"$log") || fail "pki ticket"
instance "$agent" pki new-cert --cn "$agent_name" --key "$c/$agent_name.key" --cert "$c/$agent_name.crt" \
    >>"$log" 2>&1 || fail "agent pki new-cert: $(tail -n 5 "$log")"
instance "$agent" pki save-cert --host 127.0.0.1 --port "$sat_port" \
    --trustedcert "$c/trusted-parent.crt" >>"$log" 2>&1 || fail "pki save-cert: $(tail -n 5 "$log")"
instance "$agent" pki request --host 127.0.0.1 --port "$sat_port" --ticket "$ticket" \
    --key "$c/$agent_name.key" --cert "$c/$agent_name.crt" --trustedcert "$c/trusted-parent.crt" \
    --ca "$c/ca.crt" >"$scratch/agent-request.log" 2>&1
echo "the agent's request to the satellite:"
grep -v '^[^:]*: !*$' "$scratch/agent-request.log" | sed -e "s|$scratch/||" -e 's/^/  /'

printf '%s\n' "$ticket" >"$c/ticket"
child "$agent" "$agent_name"
zones "$agent_name" "$sat_port" >"$agent/etc/zones.conf"
start_server "$scratch/agent.log" "port_in_use @PORT@" \
    daemon "$agent" daemon -c "$agent/etc/icinga2.conf" -DApiPort=@PORT@
echo "${SECONDS}s: the agent listens on $server_port"

signed() {
    instance "$agent" pki verify --cn "$agent_name" --cert "$c/$agent_name.crt" \
        --cacert "$master/lib/ca/ca.crt" >/dev/null 2>&1
}
deadline=$((SECONDS + 60))
until signed; do
    ((SECONDS < deadline)) || fail "the agent's certificate was not signed by the master's CA in 60 s: $(tail -n 20 agent.log)"
    sleep 1
done
echo "${SECONDS}s: the agent's certificate is signed by the master's CA, through the satellite"

# Force the checks until each host has a result from the agent that the
# satellite scheduled.
results() {
    api "$url/v1/objects/services?attrs=host_name&attrs=zone&attrs=last_check_result" |
        jq '[.results[].attrs | { key: .host_name, value: ((.last_check_result // {}) + { zone }) }] | from_entries'
}
deadline=$((SECONDS + 120))
since=$(date +%s)
ready=0
while ((SECONDS < deadline)); do
    api -X POST "$url/v1/actions/reschedule-check" \
        -d '{ "type": "Service", "filter": "service.name == \"temperatures\"", "force": true }' >/dev/null
    sleep 2
    results >results.json || continue
    ready=$(jq --arg a "$agent_name" --argjson s "$since" \
        '[to_entries[] | select(.value.check_source == $a and .value.schedule_start >= $s
                                and (.value.output | startswith("HWMON_TEMPS ")))] | length' results.json)
    # The example host of the shipped file, on the agent's own sysfs, too.
    ((ready == ${#hosts[@]} + 1)) && break
done
((ready == ${#hosts[@]} + 1)) ||
    fail "not every service got a result from the agent in 120 s: $(cat results.json; tail -n 20 satellite.log)"
echo "${SECONDS}s: every service checked"

# The master's view against a run by hand: state, output, and the
# performance data (labels here need no quotes, which Icinga drops).
bad=0
printf '%-6s | %s | %s | %s | %s | %s | %s\n' host zone state check_source scheduling_source output performance_data
for h in "${hosts[@]}"; do
    want=$("$plugin" -p "$t/$h" -x 'acpitz/*')
    want_state=$?
    # Icinga keeps the output up to the "|", its space included.
    want_output=${want%%|*} want_perf=${want#*|}
    want_perf=${want_perf# }
    got=$(jq -c --arg h "$h" '.[$h] | [.zone, .exit_status, .check_source, .scheduling_source, .output,
                                        (.performance_data | join(" "))]' results.json)
    jq -r '@text "\(.[0]) | \(.[1]) | \(.[2]) | \(.[3]) | \(.[4]) | \(.[5])"' <<<"$got" | sed "s/^/$(printf '%-6s' "$h") | /"
    expected=$(jq -cn --arg a "$agent_name" --arg s "$sat_name" --argjson st "$want_state" \
        --arg o "$want_output" --arg p "${want_perf//\'/}" '["satellite", $st, $a, $s, $o, $p]')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: $h: want $expected" >&2
        bad=1
    fi
done
((bad == 0)) || fail "the master shows other results than the plugin gives by hand on the agent"
jq -e --arg a "$agent_name" --arg s "$sat_name" '.[$a] | .check_source == $a and .scheduling_source == $s' \
    results.json >/dev/null || fail "the shipped example host was not checked on the agent by the satellite"

stop_started
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "PASS: Icinga 2 $version: the satellite schedules, the agent runs, the master shows every result"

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
# shellcheck source=icinga2_lib.sh
source "$(dirname -- "$0")/icinga2_lib.sh"

icinga2_test_start "usage: icinga2_satellite_test.sh PLUGIN SOURCE_DIR PEERS" "$@"

make_scratch
cd "$scratch" || fail "cd $scratch"
master=$scratch/master satellite=$scratch/satellite agent=$scratch/agent
sat_name=satellite.example.org agent_name=agent.example.org

icinga2_instances "$master" "$satellite" "$agent"
ln -s "$plugin" "$agent/plugins/check_hwmon_temps" || fail "ln -s"

# The agent's trees: one cool host, one hot.
t=$agent/trees
device "$t/cool" coretemp "Core 0" 41000 80000 100000 0 "Core 1" 44500 80000 100000 0
device "$t/cool" nvme Composite 38850 81850 84850 0
device "$t/hot" coretemp "Core 0" 101000 80000 100000 0 "Core 1" 85000 80000 100000 0
device "$t/hot" nvme Composite 38850 81850 84850 0
hosts=(cool hot)

log=$scratch/pki.log
icinga2_master_pki "$master"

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
icinga2_master_config "$master" satellite
zones master >"$master/etc/zones.conf"
for h in "${hosts[@]}"; do
    printf 'object Host "%s" {\n  check_command = "dummy"\n  enable_active_checks = false\n  vars.agent_endpoint = "%s"\n  vars.hwmon_temps = true\n  vars.hwmon_temps_path = "%s"\n}\n' \
        "$h" "$agent_name" "$t/$h"
done >"$master/etc/zones.d/satellite/test-hosts.conf"
icinga2_start_master "$master"

# The satellite: its certificate signed on a ticket by the master, as
# `icinga2 node setup --ticket --parent_host MASTER` does.
ticket=$(icinga2_ticket "$master" "$sat_name") || fail "pki ticket"
icinga2_new_cert "$satellite" "$sat_name" "$master_port"
icinga2_request "$satellite" "$sat_name" "$master_port" "$ticket" >>"$log" ||
    fail "satellite pki request: $(tail -n 5 "$log")"
icinga2_child "$satellite" "$sat_name" satellite
zones "$sat_name" "$master_port" >"$satellite/etc/zones.conf"
icinga2_start "$satellite" satellite
sat_port=$server_port

# The agent: its request goes to the satellite, with a ticket from the
# master. The satellite has no CA: it passes the request up and answers
# that it is pending; the agent's daemon, started with the ticket in its
# certificate directory as `node setup` leaves it, asks again when it
# connects and gets the certificate that the master signed.
c=$agent/lib/certs
ticket=$(icinga2_ticket "$master" "$agent_name") || fail "pki ticket"
icinga2_new_cert "$agent" "$agent_name" "$sat_port"
icinga2_request "$agent" "$agent_name" "$sat_port" "$ticket" >"$scratch/agent-request.log"
echo "the agent's request to the satellite:"
grep -v '^[^:]*: !*$' "$scratch/agent-request.log" | sed -e "s|$scratch/||" -e 's/^/  /'

printf '%s\n' "$ticket" >"$c/ticket"
icinga2_child "$agent" "$agent_name"
zones "$agent_name" "$sat_port" >"$agent/etc/zones.conf"
icinga2_start "$agent" agent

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
    api "$url/v1/objects/services?filter=service.name==%22temperatures%22&attrs=host_name&attrs=zone&attrs=last_check_result" |
        jq '[.results[].attrs | { key: .host_name, value: ((.last_check_result // {}) + { zone }) }] | from_entries'
}
# The example host of the shipped file, on the agent's own sysfs, too.
icinga2_check_all 120 satellite.log $((${#hosts[@]} + 1))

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

#!/bin/bash
# icinga2_test.sh PLUGIN SOURCE_DIR PEERS
#
# check_hwmon_temps under Debian's Icinga 2 (icinga2-bin, icinga2-common and
# the libraries it needs that are not installed, unpacked into PEERS), as
# a master and an agent: two daemons with their own configuration, state,
# plugin directory and hwmon trees, talking over the cluster protocol on
# two free ports of 127.0.0.1. The certificates are made as the docs say:
# a CA and the master's certificate by `icinga2 pki`, the agent's signed on
# request with a ticket. The example files go where doc/nagios.md puts them
# (the CheckCommand in the global zone, the service in the master's zone);
# the test's hosts beside them name the agent as their command endpoint
# and set the hwmon_temps_* variables of each case. Only the agent has the
# plugin, so a check that the master ran itself would fail.
#
# Every check is forced through the master's REST API; each service's
# state, output and performance data as Icinga records them are then
# compared with a run of the plugin by hand with the options that the
# variables stand for, and check_source must be the agent.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"
# shellcheck source=icinga2_lib.sh
source "$(dirname -- "$0")/icinga2_lib.sh"

icinga2_test_start "usage: icinga2_test.sh PLUGIN SOURCE_DIR PEERS" "$@"

make_scratch
cd "$scratch" || fail "cd $scratch"
master=$scratch/master agent=$scratch/agent
agent_name=agent.example.org

icinga2_instances "$master" "$agent"
# Only the agent has the plugin.
ln -s "$plugin" "$agent/plugins/check_hwmon_temps" || fail "ln -s"

# The trees, on the agent's side.
t=$agent/trees
device "$t/cool" coretemp "Core 0" 41000 80000 100000 0 "Core 1" 44500 80000 100000 0
device "$t/cool" nvme Composite 38850 81850 84850 0
device "$t/cool" acpitz - 119500 - 119000 -
device "$t/hot" coretemp "Core 0" 101000 80000 100000 0 "Core 1" 45000 80000 100000 0
device "$t/hot" nct6798 CPUTIN 70500 90000 - 1
device "$t/mixed" coretemp "Core 0" 41000 80000 100000 0
device "$t/mixed" acpitz - 125000 - 119000 -
device "$t/mixed" nct6798 CPUTIN 92500 90000 - 1
mkdir -p "$t/none/hwmon0" || fail "mkdir"
device "$t/quoted" "it's \"fast\" x" "Core 'A' 1|b" 42000 80000 100000 0
# Two cool hosts for the time to a page: one is heated and stays hot, the
# other is hot for a single check.
device "$t/heat" coretemp "Core 0" 41000 80000 100000 0
heat_input=$t/heat/hwmon$((device_n - 1))/temp1_input
device "$t/spike" coretemp "Core 0" 41000 80000 100000 0
spike_input=$t/spike/hwmon$((device_n - 1))/temp1_input

# The cases: the host's variables (Icinga 2 syntax) and the plugin's
# options that they must come to, the command's default -x included: a
# host's exclude list adds to it, an include list drops it (so that what
# the include names is checked).
hosts=(cool hot excluded included no-channels no-channels-ok ranges quoted verbose heat spike)
declare -A vars args
vars[cool]="vars.hwmon_temps_path = \"$t/cool\""
args[cool]="-p '$t/cool' -x 'acpitz/*'"
vars[hot]="vars.hwmon_temps_path = \"$t/hot\""
args[hot]="-p '$t/hot' -x 'acpitz/*'"
vars[excluded]="vars.hwmon_temps_path = \"$t/mixed\"; vars.hwmon_temps_exclude = [ \"nct6798/*\" ]"
args[excluded]="-p '$t/mixed' -x 'acpitz/*' -x 'nct6798/*'"
vars[included]="vars.hwmon_temps_path = \"$t/mixed\"; vars.hwmon_temps_include = [ \"acpitz/*\" ]"
args[included]="-p '$t/mixed' -i 'acpitz/*'"
vars[no-channels]="vars.hwmon_temps_path = \"$t/none\""
args[no-channels]="-p '$t/none' -x 'acpitz/*'"
vars[no-channels-ok]="vars.hwmon_temps_path = \"$t/cool\"; vars.hwmon_temps_include = [ \"gpu/*\" ]; vars.hwmon_temps_no_channels = \"ok\""
args[no-channels-ok]="-p '$t/cool' -i 'gpu/*' --no-channels=ok"
vars[ranges]="vars.hwmon_temps_path = \"$t/cool\"; vars.hwmon_temps_warning = \"40.5\"; vars.hwmon_temps_critical = \"@-10:-0.5\""
args[ranges]="-p '$t/cool' -w 40.5 -c @-10:-0.5 -x 'acpitz/*'"
vars[quoted]="vars.hwmon_temps_path = \"$t/quoted\""
args[quoted]="-p '$t/quoted' -x 'acpitz/*'"
vars[heat]="vars.hwmon_temps_path = \"$t/heat\""
args[heat]="-p '$t/heat' -x 'acpitz/*'"
vars[spike]="vars.hwmon_temps_path = \"$t/spike\""
args[spike]="-p '$t/spike' -x 'acpitz/*'"
# An empty default exclude list leaves -x out: every channel, the ACPI
# zone too.
vars[verbose]="vars.hwmon_temps_path = \"$t/cool\"; vars.hwmon_temps_default_exclude = [ ]; vars.hwmon_temps_verbose = true; vars.hwmon_temps_timeout = \"7\""
args[verbose]="-p '$t/cool' -v -t 7"

log=$scratch/pki.log
icinga2_master_pki "$master"
echo "${SECONDS}s: the CA and the master's certificate"

icinga2_master_config "$master" master
cat >"$master/etc/zones.conf" <<EOF
object Endpoint "master" { }
object Zone "master" { endpoints = [ "master" ] }
object Endpoint "$agent_name" { }
object Zone "$agent_name" { endpoints = [ "$agent_name" ]; parent = "master" }
object Zone "global-templates" { global = true }
EOF
for h in "${hosts[@]}"; do
    printf 'object Host "%s" {\n  check_command = "dummy"\n  enable_active_checks = false\n  vars.agent_endpoint = "%s"\n  vars.hwmon_temps = true\n  %s\n}\n' \
        "$h" "$agent_name" "${vars[$h]//; /$'\n  '}"
done >"$master/etc/zones.d/master/test-hosts.conf"
icinga2_start_master "$master"

# The agent: a key, the master's certificate saved as trusted, and its
# own certificate signed by the master on a ticket, as `icinga2 node
# setup --ticket` does.
ticket=$(icinga2_ticket "$master" "$agent_name") || fail "pki ticket: $(tail -n 5 "$log")"
icinga2_new_cert "$agent" "$agent_name" "$master_port"
icinga2_request "$agent" "$agent_name" "$master_port" "$ticket" >>"$log" ||
    fail "pki request: $(tail -n 5 "$log")"
c=$agent/lib/certs
instance "$agent" pki verify --cn "$agent_name" --cert "$c/$agent_name.crt" --cacert "$master/lib/ca/ca.crt" \
    >>"$log" 2>&1 || fail "the agent's certificate is not the CA's for $agent_name: $(tail -n 5 "$log")"

icinga2_child "$agent" "$agent_name"
cat >"$agent/etc/zones.conf" <<EOF
object Endpoint "master" { host = "127.0.0.1"; port = "$master_port" }
object Zone "master" { endpoints = [ "master" ] }
object Endpoint "$agent_name" { }
object Zone "$agent_name" { endpoints = [ "$agent_name" ]; parent = "master" }
object Zone "global-templates" { global = true }
EOF
icinga2_start "$agent" agent
agent_pid=$server_pid

# Force the checks until every service has a result from the agent's
# plugin: until the agent has connected and taken the global zone, the
# master records why it could not run them.
results() {
    api "$url/v1/objects/services?filter=service.name==%22temperatures%22&attrs=host_name&attrs=last_check_result" |
        jq '[.results[].attrs | { key: .host_name, value: (.last_check_result // {}) }] | from_entries'
}
# result HOST FIELD: the field of the host's last check result, as text.
result() {
    jq -r --arg h "$1" --arg f "$2" '.[$h][$f] // "" | if type == "array" then join("\n") else tostring end' results.json
}
# The example host of the shipped file counts too: it is checked on the
# agent's own sysfs, whatever this machine has.
icinga2_check_all 90 agent.log $((${#hosts[@]} + 1))

# perf_items: the performance data on standard input (one string, or one
# item a line) as one "label<TAB>value;warn;crit;min;max" a line, the
# label unquoted: Icinga keeps each item, but quotes a label only where
# it must.
perf_items() {
    awk '{
        s = $0
        while (s != "") {
            sub(/^ +/, "", s)
            if (s == "") break
            label = ""
            if (substr(s, 1, 1) == "\047") {
                i = 2
                while (i <= length(s)) {
                    c = substr(s, i, 1)
                    if (c == "\047") {
                        if (substr(s, i + 1, 1) != "\047") { i++; break }
                        i++
                    }
                    label = label c
                    i++
                }
                s = substr(s, i)
            } else {
                # An unquoted label ends at the last "=" before the next space.
                sp = index(s, " "); item = sp ? substr(s, 1, sp - 1) : s
                e = match(item, /=[^=]*$/)
                label = substr(s, 1, e - 1)
                s = substr(s, e)
            }
            sp = index(s, " "); if (!sp) sp = length(s) + 1
            print label "\t" substr(s, 2, sp - 2)
            s = substr(s, sp + 1)
        }
    }'
}

# want OPTIONS: the plugin run by hand on the agent's tree, as Icinga must
# record it: the state, the output (its first line up to the "|", then
# the other lines), and the performance data as perf_items gives them.
want() {
    local text rc first
    text=$(eval "\"\$plugin\" $1")
    rc=$?
    first=${text%%$'\n'*}
    want_state=$rc
    want_perf=
    if [[ $first == *"|"* ]]; then
        want_perf=$(perf_items <<<"${first#*|}")
        first=${first%%|*}
    fi
    want_output=$first
    [[ $text == *$'\n'* ]] && want_output+=$'\n'${text#*$'\n'}
}

bad=0
printf '%-15s | %s | %s | %s | %s\n' host state check_source output performance_data
for h in "${hosts[@]}"; do
    got_source=$(result "$h" check_source) got_state=$(result "$h" exit_status)
    got_output=$(result "$h" output) got_perf=$(result "$h" performance_data | perf_items)
    want "${args[$h]}"
    shown=${got_output//$'\n'/\\n}
    printf '%-15s | %s | %s | %s | %s\n' "$h" "$got_state" "$got_source" \
        "${shown//$t\//TREES/}" "$(result "$h" performance_data | tr '\n' ' ')"
    if [[ $got_state != "$want_state" || $got_output != "$want_output" || $got_perf != "$want_perf" ]]; then
        echo "FAIL: $h: want state $want_state, output [$want_output], perfdata [$want_perf]" >&2
        bad=1
    fi
done
((bad == 0)) || fail "Icinga 2 recorded other results than the plugin gives by hand"

# The notifications of these first results, seconds after the agent
# connected: each CRITICAL service on the pager, each WARNING and UNKNOWN
# one on the tickets (a minute later), every cool host none, though its
# first answers were UNKNOWN until the agent had the global zone, and none
# of the agent's health (it stayed connected). The recorder gets what the shipped
# NotificationCommand gives; the shipped file's example host, on this
# machine's sysfs, is left out.
notes=$master/notifications.log
# notified: the notifications so far, one [route, type, host, service,
# state] a line, sorted.
notified() {
    jq -c 'select(.host != "agent.example.org") | [.route, .type, .host, .service, .state]' "$notes" | sort
}
first_want=$(
    for h in hot included verbose; do printf '["pager","PROBLEM","%s","temperatures","CRITICAL"]\n' "$h"; done
    printf '["tickets","PROBLEM","no-channels","temperatures","UNKNOWN"]\n["tickets","PROBLEM","ranges","temperatures","WARNING"]\n'
)
first_want=$(sort <<<"$first_want")
deadline=$((SECONDS + 150))
until [[ $(notified | grep -c .) -ge 5 ]]; do
    ((SECONDS < deadline)) || fail "not the 5 notifications of the first results in 150 s: $(notified)"
    sleep 2
done

# The time to a page with the shipped intervals (check every minute, retry
# every 20 s, 3 attempts), the schedule left to Icinga from here on: the
# heated core must reach a HARD CRITICAL within 2 minutes; the core that is
# hot for one check only gets a SOFT CRITICAL, and its retry finds it OK.
# service HOST: the attributes of the host's service that tell its state.
service() {
    api "$url/v1/objects/services?filter=host.name==%22$1%22%20%26%26%20service.name==%22temperatures%22&attrs=state&attrs=state_type&attrs=last_hard_state&attrs=last_check" |
        jq -c '.results[0].attrs | [.state, .state_type, .last_hard_state, .last_check]'
}
scratch_write "$heat_input" '101000\n' || fail "heating"
scratch_write "$spike_input" '101000\n' || fail "heating"
heated=$SECONDS heated_ns=$(date +%s%N)
spike_soft=
spike_done=
heat_hard=
while ((SECONDS < heated + 200)); do
    sleep 2
    spike=$(service spike) heat=$(service heat)
    # A HARD CRITICAL for the spike is a page for one sample.
    [[ $(jq -r '.[2]' <<<"$spike") == 2 ]] && fail "the one-check spike went HARD: $spike"
    if [[ -z $spike_soft && $(jq -r '.[0]' <<<"$spike") == 2 ]]; then
        spike_soft=$(jq -r '.[3]' <<<"$spike")
        scratch_write "$spike_input" '41000\n' || fail "cooling"
        echo "$((SECONDS - heated))s: the spike host is SOFT CRITICAL ($spike); cooled again"
    fi
    if [[ -n $spike_soft && -z $spike_done ]] &&
        jq -e --argjson t "$spike_soft" '.[0] == 0 and .[3] > $t' <<<"$spike" >/dev/null; then
        spike_done=$((SECONDS - heated))
        echo "${spike_done}s: the spike host's retry found it OK ($spike), never HARD CRITICAL"
    fi
    if [[ -z $heat_hard ]] && jq -e '.[0] == 2 and .[1] == 1' <<<"$heat" >/dev/null; then
        heat_hard=$((SECONDS - heated))
        echo "${heat_hard}s: the heated host is HARD CRITICAL ($heat)"
    fi
    [[ -n $heat_hard && -n $spike_done ]] && break
done
[[ -n $heat_hard ]] || fail "the heated host did not reach HARD CRITICAL in 200 s: $(service heat)"
# The page: the heated host's on the pager, when the recorder ran.
deadline=$((SECONDS + 30))
until jq -se 'any(.host == "heat" and .route == "pager")' "$notes" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "no page for the heated host: $(notified)"
    sleep 1
done
paged=$(jq -r --argjson t "$heated_ns" 'select(.host == "heat" and .route == "pager") | (.at - $t) / 1e8 | round / 10' "$notes")
echo "${paged}s from the heat to the page (the recorder run by the pager's NotificationCommand)"
echo "the notifications the recorder got, route, type, host, service, state, output:"
jq -r 'select(.host != "agent.example.org") | "  \(.at / 1e9 | floor) \(.route) \(.type) \(.host) \(.service) \(.state): \(.output[:90])"' "$notes" | sort -k2
want_notes=$(sort <<<"$first_want"$'\n''["pager","PROBLEM","heat","temperatures","CRITICAL"]')
[[ $(notified) == "$want_notes" ]] ||
    fail "not the notifications wanted (one per CRITICAL service on the pager, per WARNING or UNKNOWN one on the tickets, none for a cool host or the spike); want:"$'\n'"$want_notes"
[[ -n $spike_done ]] || fail "the spike host was not found OK again: $(service spike)"
((heat_hard <= 125)) || fail "HARD CRITICAL after ${heat_hard}s, more than 2 minutes"
echo "time from heat to a HARD CRITICAL with the shipped intervals: ${heat_hard}s (one-check spike: no HARD state)"

# The agent restarted, no heat, the schedule left to Icinga: the agent's
# health may miss a check (a SOFT state), but nothing tells anybody, and
# the services that were paged are not paged again.
kill "$agent_pid" 2>/dev/null
deadline=$((SECONDS + 30))
while kill -0 "$agent_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "the agent did not stop in 30 s"
    sleep 0.5
done
restarted=$SECONDS
icinga2_start "$agent" agent
echo "$((SECONDS - restarted))s: the agent restarted; watching for 100 s (the agent's health checks every minute)"
sleep 100
echo "the agent's health and the temperatures of the heated host after the restart:"
api "$url/v1/objects/services?filter=host.name==%22heat%22&attrs=name&attrs=state&attrs=state_type&attrs=last_check" |
    jq -c '.results[].attrs | [.name, .state, .state_type, .last_check]'
[[ $(notified) == "$want_notes" ]] ||
    fail "notifications after the agent's restart: $(notified)"
echo "after the agent's restart: no notification"

stop_started
# Nothing of the instances runs on: no process names the scratch directory.
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "PASS: Icinga 2 $version ran every service on its agent as the plugin does by hand"

#!/bin/bash
# zabbix_server_test.sh BINARY DEVICES SOURCE_DIR PEERS PNG
#
# The Zabbix recipe end to end on a real Zabbix server of the release the
# machine runs (6.0 on Debian 12, 7.0 on Debian 13), all of it taken from
# Debian's packages into PEERS without installing them: a private
# PostgreSQL cluster in the scratch directory loaded with the schema of
# zabbix-server-pgsql, zabbix_server on it, the frontend
# (zabbix-frontend-php) under PHP's built-in web server (PHP and its
# extensions unpacked too, run with php -n), and zabbix_agentd with
# examples/zabbix/hwmon-temps.conf on a tree built as sysfs is, read by
# hwmon-temps-devices (DEVICES; BINARY is hwmon-temps, for the agent's
# other key). Every process listens on 127.0.0.1 on a free port.
#
# Through the API: the template examples/zabbix/hwmon-temps.yaml is
# imported, a host on that agent is linked to it with short intervals in
# host macros, and discovery must give every channel of every device (two
# NVMe drives of one chip name among them) its items, holding the tree's
# values, or unsupported with the reason where a channel has no reading,
# its triggers with their dependencies and the graph that fits its limits.
# The unreadable channel must raise its "no reading" problem. Then the
# second drive is heated past its critical limit and three other channels
# up: exactly the drive's problem and those of the heated channels with
# limits must be raised. One graph is rendered by the frontend's chart2.php
# into PNG. Two more hosts have the chips whose limits a site corrects
# (site_host), one without a policy and one with the site's file
# (site_policy): the chips' problems on the first, the DIMM at 75 °C's
# alone on the second, whose items carry the site's limits and label; on
# it a macro with context sets that DIMM's high limit from the server (a
# number clears the problem, a word makes that item alone unsupported with
# the macro's name and raises "limit unreadable"), and a limit file that is
# not a number raises "limit unreadable" and nothing of severity High.
# Last the program is made to fail: the master item must become
# unsupported with its message and "no readings" fire.
#
# Needs curl and jq. The shared libraries that zabbix_server, PostgreSQL
# and PHP link against and that are not installed are unpacked into PEERS
# too.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

usage="usage: zabbix_server_test.sh BINARY DEVICES SOURCE_DIR PEERS PNG"
bin=${1:?$usage}
devices=${2:?$usage}
src=${3:?$usage}
peers=${4:?$usage}
png=${5:?$usage}
[[ $png == /* ]] || png=$PWD/$png
zabbix_stack_checks

fetch_zabbix_stack "$peers" socat
socat=$peers/root/usr/bin/socat
[[ -x $socat ]] || fail "no $socat in the socat package"
need_libraries "$socat"

start_zabbix_scratch

# --- the tree and the agent -----------------------------------------------
# Built as sysfs is: two NVMe drives of one chip name (the second one
# probed first), a coretemp with a channel that has a high limit only and
# one whose input cannot be read (a FIFO), names that need escaping in item
# keys, JSON and JSONPath, and a channel without limits; an lm90 with the
# limits' alarm flags, a sensor fault and an emergency limit, a DIMM
# sensor with low and low critical limits, a tmp451 at its power-on low
# limit of 0 (a real limit: a reading of 0 is fine, one below it is not),
# a runtime-suspended GPU past its critical limit and a channel that its
# driver disabled, past its critical limit too and with a high limit that
# is not a number (neither may raise anything).
tree=$scratch/tree
base=$tree/class/hwmon
sysdev "$tree" pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1 nvme Composite 38850 81850 84850 -
nvme2=$tree/devices/pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1/hwmon/hwmon0
sysdev "$tree" pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0 nvme Composite 38850 81850 84850 -
nvme1=$tree/devices/pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0/hwmon/hwmon1
sysdev "$tree" platform/coretemp.0 coretemp 'Package id 0' 45000 80000 100000 - 'Core 0' 47000 80000 - - \
    'Core 1' - 80000 100000 -
coretemp=$tree/devices/platform/coretemp.0/hwmon/hwmon2
mkfifo "$coretemp/temp3_input" || fail "mkfifo"
sysdev "$tree" platform/it87.656 it87 'CPU "x" [0]' 45000 70000 90000 - - 30500 - 85000 -
it87=$tree/devices/platform/it87.656/hwmon/hwmon3
sysdev "$tree" pci0000:00/0000:00:02.0 "gpu\\edge's" - 61000 - - -
gpu=$tree/devices/pci0000:00/0000:00:02.0/hwmon/hwmon4
lm90=$(hwmon_device "$tree" hwmon5 pci0000:00/0000:00:1f.3/i2c-1/1-004c) || exit 1
attrs "$lm90" name=lm90 temp1_input=45000 temp1_max=70000 temp1_crit=85000 temp1_max_alarm=0 \
    temp1_crit_alarm=0 temp2_input=0 temp2_fault=0 temp2_crit=110000 temp2_emergency=120000
jc42=$(hwmon_device "$tree" hwmon6 pci0000:00/0000:00:1f.3/i2c-0/0-0018) || exit 1
attrs "$jc42" name=jc42 temp1_input=30000 temp1_min=5000 temp1_lcrit=3000 temp1_max=80000 temp1_crit=95000
dgpu=$(hwmon_device "$tree" hwmon7 pci0000:00/0000:00:03.0/0000:05:00.0) || exit 1
attrs "$dgpu" name=amdgpu temp1_label=edge temp1_input=99000 temp1_crit=90000
mkdir -p "$tree/devices/pci0000:00/0000:00:03.0/0000:05:00.0/power" || fail "mkdir"
attrs "$tree/devices/pci0000:00/0000:00:03.0/0000:05:00.0/power" runtime_status=suspended
nct=$(hwmon_device "$tree" hwmon8 platform/nct6775.656) || exit 1
attrs "$nct" name=nct6798 temp7_input=120000 temp7_crit=100000 temp7_max=hot temp7_enable=0
tmp451=$(hwmon_device "$tree" hwmon9 pci0000:00/0000:00:1f.3/i2c-1/1-004d) || exit 1
attrs "$tmp451" name=tmp451 temp1_input=0 temp1_min=0 temp1_max=85000

# The program fails (no file descriptor left to open the tree with) while
# the flag file exists. A tree's root stands for its host's file system:
# the host's site policy is ROOT/etc/hwmon-temps/policy where that exists,
# none otherwise (never the policy of the machine that runs the test).
failing=$scratch/failing
cat >"$scratch/hwmon-temps-devices" <<EOF || fail "writing the wrapper"
#!/bin/sh
if [ -e '$failing' ]; then ulimit -n 3; fi
root=\${1#--path=}
root=\${root%/class/hwmon}
policy=
if [ -f "\$root/etc/hwmon-temps/policy" ]; then policy=\$root/etc/hwmon-temps/policy; fi
exec '$devices' --policy="\$policy" "\$@"
EOF
scratch_chmod +x "$scratch/hwmon-temps-devices" || fail "chmod"

# --- the agent, zabbix_server, the frontend and the template --------------
start_zabbix_services "$scratch/hwmon-temps-devices"
dashboard=$(api templatedashboard.get "$(jq -cn --arg t "$templateid" '{templateids: $t, output: ["name"], selectPages: "extend"}')" |
    jq -c 'map({name, widgets: [.pages[].widgets[] | {type, name}]})')
echo "  dashboard: $dashboard"
[[ $dashboard == '[{"name":"hwmon temperatures","widgets":[{"type":"graphprototype","name":"Temperature, high and critical"},{"type":"graphprototype","name":"Every channel"}]}]' ]] ||
    fail "the template's dashboard: $dashboard"

# --- the host ---------------------------------------------------------------
groupid=$(api hostgroup.create '{"name":"hwmon-temps test"}' | jq -r '.groupids[0]')

# --- who is told --------------------------------------------------------------
# The shipped media type, users and actions made by the shipped script
# before the host is, so that they see its first problem; the pager's and
# the tickets' URLs those of a webhook receiver of the test's that records
# each notification with the time it came.
hooks=$scratch/notifications.log
webhook_receiver "$socat" "$hooks"
ZABBIX_API_TOKEN=$auth sh "$src/examples/zabbix/hwmon-temps-notifications.sh" "$api_url" \
    "http://127.0.0.1:$hook_port/pager" "http://127.0.0.1:$hook_port/tickets" "hwmon-temps test" ||
    fail "hwmon-temps-notifications.sh failed"
# notified: the notifications so far, one [route, status, severity,
# problem] a line, sorted.
notified() {
    jq -c '[.path, .body.status, .body.severity, .body.problem]' "$hooks" | sort
}
# routed PROBLEMS: the notifications that the problems (problem.get's, as
# problems gives them) must have made: High on the pager, Warning and
# Average on the tickets.
routed() {
    jq -c '.[] | [if .severity == "4" or .severity == "5" then "/pager" else "/tickets" end, "PROBLEM",
                  {"2": "Warning", "3": "Average", "4": "High", "5": "Disaster"}[.severity], .name]' <<<"$1" | sort
}

macros=$(jq -cn --arg dir "$base" '[
    {macro: "{$HWMON.TEMPS.DIR}", value: $dir},
    {macro: "{$HWMON.TEMPS.INTERVAL}", value: "2s"},
    {macro: "{$HWMON.TEMPS.DISCOVERY.INTERVAL}", value: "5s"},
    {macro: "{$HWMON.TEMPS.NODATA}", value: "30s"}]')
hostid=$(api host.create "$(jq -cn --arg g "$groupid" --arg t "$templateid" --arg p "$agent_port" --argjson m "$macros" '{
    host: "hwmon-temps-test", groups: [{groupid: $g}], templates: [{templateid: $t}], macros: $m,
    interfaces: [{type: 1, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $p}]}')" | jq -r '.hostids[0]')
echo "host hwmon-temps-test ($hostid) on the agent, linked to the template, macros: $macros"

# --- a site's policy ----------------------------------------------------------
# Two hosts of the chips whose limits a site corrects (site_host), in a
# group of their own that no action tells: one without a policy, one with
# the site's file (site_policy) as its /etc/hwmon-temps/policy. Made now so
# that they are discovered while the first host is tested; their checks
# come after its heating.
site_groupid=$(api hostgroup.create '{"name":"hwmon-temps site"}' | jq -r '.groupids[0]')
site_host "$scratch/site-plain"
site_host "$scratch/site"
mkdir -p "$scratch/site/etc/hwmon-temps" || fail "mkdir"
cp "$src/tests/integration/site_policy" "$scratch/site/etc/hwmon-temps/policy" || fail "copying the site policy"
site_hostid() { # NAME ROOT: a host on the agent for the tree ROOT
    local m
    m=$(jq -c --arg dir "$2/class/hwmon" 'map(if .macro == "{$HWMON.TEMPS.DIR}" then .value = $dir else . end)' <<<"$macros")
    api host.create "$(jq -cn --arg n "$1" --arg g "$site_groupid" --arg t "$templateid" --arg p "$agent_port" --argjson m "$m" '{
        host: $n, groups: [{groupid: $g}], templates: [{templateid: $t}], macros: $m,
        interfaces: [{type: 1, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $p}]}')" | jq -r '.hostids[0]'
}
plain_hostid=$(site_hostid hwmon-temps-site-plain "$scratch/site-plain")
site_hostid=$(site_hostid hwmon-temps-site "$scratch/site")
echo "hosts hwmon-temps-site-plain ($plain_hostid, no policy) and hwmon-temps-site ($site_hostid, the site's policy)"



json=$("$devices" --path="$base") || fail "hwmon-temps-devices failed on the tree"
echo "hwmon-temps-devices: $json"
# The devices as the tree has them: the two drives apart.
[[ $(jq -c '[.channels[] | select(.chip == "nvme") | [.device, .hwmon, .current]]' <<<"$json") == \
    '[["pci-0000:01:00.0","hwmon1",38.85],["pci-0000:02:00.0","hwmon0",38.85]]' ]] ||
    fail "the drives in the program's JSON: $json"
# The JSON's channels, with what Zabbix makes of each: key "D","C" ->
# value, the limits only where the channel has them, the reading's
# absence as the item's error.
key() { # jq: the key parameters of a channel
    printf '%s' '([.device, .channel] | map("\"" + gsub("\""; "\\\"") + "\"") | join(","))'
}
want=$(jq -c "[.channels[] | $(key) as \$k |
    {key: (\"hwmon.temps.current[\" + \$k + \"]\"),
     value: (if .absent.current then \"error: \" + .absent.current else .current end)},
    (if .absent.high == \"missing\" then empty else
     {key: (\"hwmon.temps.high[\" + \$k + \"]\"), value: (if .absent.high then \"error: \" + .absent.high else .high end)} end),
    (if .absent.critical == \"missing\" then empty else
     {key: (\"hwmon.temps.critical[\" + \$k + \"]\"), value: (if .absent.critical then \"error: \" + .absent.critical else .critical end)} end),
    (. as \$c | (\"emergency\", \"low\", \"low_critical\") as \$a | select((\$c | has(\$a)) and \$c.absent[\$a] != \"missing\") |
     {key: (\"hwmon.temps.\" + \$a + \"[\" + \$k + \"]\"), value: \$c[\$a]}),
    (. as \$c | [\"alarm\", [\"alarm\", \"high_alarm\", \"low_alarm\"]], [\"limit_alarm\", [\"critical_alarm\", \"low_critical_alarm\", \"emergency_alarm\"]], [\"fault\", [\"fault\"]] |
     select(any(.[1][]; . as \$f | (\$c | has(\$f)) and \$c.absent[\$f] != \"missing\")) |
     {key: (\"hwmon.temps.\" + .[0] + \"[\" + \$k + \"]\"), value: (if any(.[1][]; \$c[.] == 1) then \"1\" else \"0\" end)}),
    {key: (\"hwmon.temps.reading[\" + \$k + \"]\"),
     value: (if .power == \"suspended\" then \"suspended\" elif .enabled == 0 then \"disabled\"
             elif .fault == 1 then \"fault\" else .absent.current // \"ok\" end)},
    {key: (\"hwmon.temps.limits[\" + \$k + \"]\"),
     value: (if .power == \"suspended\" then \"suspended\" elif .enabled == 0 then \"disabled\"
             else [. as \$c | (\"high\", \"critical\", \"emergency\", \"low\", \"low_critical\") as \$a |
                   select((\$c | has(\$a)) and ((\$c.absent[\$a] // \"missing\") as \$r |
                          [\"missing\", \"distrusted\", \"suspended\"] | index([\$r]) | not)) |
                   \"\\(\$a): \\(\$c.absent[\$a])\"] | if length == 0 then \"ok\" else join(\", \") end end)}] | sort_by(.key)" <<<"$json")
items() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["key_", "lastvalue", "state", "error", "lastclock", "value_type"], sortfield: "key_"}')"
}
# The dependent items' keys with their last values (numbers for floats),
# or their errors: the reason, which Zabbix writes last, after the
# preprocessing steps ("...\n2. Failed: unreadable").
readings() {
    items | jq -c '[.[] | select(.key_ | startswith("hwmon.temps.devices") | not) |
        {key: .key_, value: (if .state == "1" then "error: " + (.error | split("\n") | last | sub("^[0-9]+[.] Failed: "; ""))
                             elif .lastclock == "0" then null
                             elif .value_type == "0" then (.lastvalue | tonumber)
                             else .lastvalue end)}] | sort_by(.key)'
}
readings_are() { [[ $(readings) == "$1" ]]; }

wait_for "discovered items hold the tree's values" 180 readings_are "$want" || {
    echo "items: $(items)" >&2
    fail "discovery did not give the items of every channel with the tree's values; want $want; got $(readings)"
}
items | jq -r '.[] | "    \(.key_) = \(if .state == "1" then "not supported: " + .error else .lastvalue[0:120] end)"'

# The triggers: a limit trigger for every limit that the channel has, a "no
# reading" trigger for every channel, each high-limit trigger depending on
# the critical-limit one of its own channel where there is one, and every
# "no reading" trigger on "no readings".
triggers() {
    api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["description"], expandDescription: true,
        selectDependencies: ["description"]}')" |
        jq -c 'map({name: .description, on: ([.dependencies[].description] | sort)}) | sort_by(.name)'
}
# A dependency is named as its trigger is written, user macros unexpanded.
want_triggers=$(jq -c '[{name: "hwmon-temps: no readings for 30s", on: []},
    (.channels[] | "\(.chip) \(.label) on \(.device)" as $n |
        (if .absent.critical == "missing" then empty else
            {name: "\($n): temperature at its critical limit", on: []} end),
        (if .absent.high == "missing" then empty else
            {name: "\($n): temperature at its high limit",
             on: (if .absent.critical == "missing" then [] else ["\($n): temperature at its critical limit"] end)} end),
        (. as $c | ["emergency", "temperature at its emergency limit"], ["low_critical", "temperature at its low critical limit"] |
            select(.[0] as $a | ($c | has($a)) and $c.absent[$a] != "missing") | {name: "\($n): \(.[1])", on: []}),
        (if has("low") and .absent.low != "missing" then
            {name: "\($n): temperature at its low limit",
             on: (if has("low_critical") and .absent.low_critical != "missing" then ["\($n): temperature at its low critical limit"] else [] end)} else empty end),
        (. as $c | [["alarm", "high_alarm", "low_alarm"], "alarm flag set"], [["critical_alarm", "low_critical_alarm", "emergency_alarm"], "critical alarm flag set"], [["fault"], "sensor fault"] |
            select(any(.[0][]; . as $f | ($c | has($f)) and $c.absent[$f] != "missing")) | {name: "\($n): \(.[1])", on: []}),
        {name: "\($n): no reading", on: ["hwmon-temps: no readings for {$HWMON.TEMPS.NODATA}"]},
        {name: "\($n): limit unreadable", on: ["hwmon-temps: no readings for {$HWMON.TEMPS.NODATA}"]})] | sort_by(.name)' <<<"$json")
got=$(triggers)
[[ $got == "$want_triggers" ]] || fail "the host's triggers and their dependencies:
$got
want:
$want_triggers"
echo "  triggers and their dependencies:"
jq -r '.[] | "    \(.name)\(if .on == [] then "" else " (depends on: \(.on | join("; ")))" end)"' <<<"$got"

# The graphs: one for each channel, drawing its temperature and the limits
# it has.
graphs() {
    api graph.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["name"], selectItems: ["key_"]}')" |
        jq -c 'map({name, items: [.items[].key_] | sort}) | sort_by(.name)'
}
want_graphs=$(jq -c "[.channels[] | $(key) as \$k | \"\\(.chip) \\(.label) on \\(.device)\" as \$n |
    (.absent.high != \"missing\") as \$h | (.absent.critical != \"missing\") as \$c |
    {name: (\$n + \": temperature\" + (if \$h and \$c then \", high and critical\" elif \$h then \" and high\"
                                       elif \$c then \" and critical\" else \"\" end)),
     items: ([\"hwmon.temps.current[\" + \$k + \"]\"] +
             (if \$h then [\"hwmon.temps.high[\" + \$k + \"]\"] else [] end) +
             (if \$c then [\"hwmon.temps.critical[\" + \$k + \"]\"] else [] end) | sort)}] | sort_by(.name)" <<<"$json")
got=$(graphs)
[[ $got == "$want_graphs" ]] || fail "the host's graphs:
$got
want:
$want_graphs"
echo "  graphs:"
jq -r '.[] | "    \(.name): \(.items | join(", "))"' <<<"$got"

problems() { # [HOSTID]
    api problem.get "$(jq -cn --arg h "${1:-$hostid}" '{hostids: $h, output: ["name", "severity", "opdata"], sortfield: ["eventid"]}')" |
        jq -c 'map({name, severity}) | sort_by(.name)'
}
problems_are() { [[ $(problems "${2:-$hostid}") == "$1" ]]; } # PROBLEMS [HOSTID]
show_problems() { # [HOSTID]
    api problem.get "$(jq -cn --arg h "${1:-$hostid}" '{hostids: $h, output: ["name", "severity", "opdata"], sortfield: ["eventid"]}')" |
        jq -r 'sort_by(.name) | .[] | "    \(.name) [severity \(.severity)]\(if .opdata != "" then " " + .opdata else "" end)"'
}

# --- a channel without reading ----------------------------------------------
no_reading='{"name":"coretemp core_1 on platform-coretemp.0: no reading","severity":"3"}'
wait_for "the unreadable channel raised its problem" 60 problems_are "[$no_reading]" ||
    fail "problems with an unreadable channel: $(problems); want [$no_reading]"
show_problems

# --- heating ----------------------------------------------------------------
# The second drive past its critical limit (its high-limit trigger depends
# on the critical one), coretemp core_0 past its only limit, it87
# cpu_"x"_[0] past its critical limit, gpu\edge's temp1, without limits,
# far up.
scratch_write "$nvme2/temp1_input" '95850\n'
scratch_write "$coretemp/temp2_input" '85000\n'
scratch_write "$it87/temp1_input" '95000\n'
scratch_write "$gpu/temp1_input" '150000\n'
# The lm90's critical alarm flag, the DIMM sensor below its low critical
# limit (its low-limit trigger depends on that one), the tmp451 below its
# low limit of 0.
scratch_write "$lm90/temp1_crit_alarm" '1\n'
scratch_write "$jc42/temp1_input" '2000\n'
scratch_write "$tmp451/temp1_input" '%s\n' -5000
lm90_dev=$(jq -r '.channels[] | select(.chip == "lm90") | .device' <<<"$json" | head -n 1)
jc42_dev=$(jq -r '.channels[] | select(.chip == "jc42") | .device' <<<"$json" | head -n 1)
tmp451_dev=$(jq -r '.channels[] | select(.chip == "tmp451") | .device' <<<"$json" | head -n 1)
want_problems=$(jq -c --argjson n "$no_reading" --arg lm90 "$lm90_dev" --arg jc42 "$jc42_dev" --arg tmp451 "$tmp451_dev" '. + [$n,
    {name: "lm90 temp1 on \($lm90): critical alarm flag set", severity: "4"},
    {name: "jc42 temp1 on \($jc42): temperature at its low critical limit", severity: "4"},
    {name: "tmp451 temp1 on \($tmp451): temperature at its low limit", severity: "2"}] | sort_by(.name)' <<<'[
    {"name":"coretemp core_0 on platform-coretemp.0: temperature at its high limit","severity":"2"},
    {"name":"it87 cpu_\"x\"_[0] on platform-it87.656: temperature at its critical limit","severity":"4"},
    {"name":"nvme composite on pci-0000:02:00.0: temperature at its critical limit","severity":"4"}]')
wait_for "the heated channels raised their problems" 120 problems_are "$want_problems" ||
    fail "problems after heating: $(problems); want $want_problems"
# Past the longest hold (5 values, 8 s at the test's interval), nothing
# else may fire.
sleep 15
got=$(problems)
[[ $got == "$want_problems" ]] || fail "problems 15 s later: $got; want $want_problems"
echo "  problems (severity 2 warning, 3 average, 4 high):"
show_problems
# Each of them told once, on its route.
want_notes=$(routed "$want_problems")
notes_are() { [[ $(notified) == "$want_notes" ]]; }
wait_for "a notification for each problem on its route" 60 notes_are ||
    fail "the notifications: $(notified); want:"$'\n'"$want_notes"
echo "  notifications, from the webhook (route, status, severity, problem):"
notified | sed 's/^/    /'
alerts=$(api alert.get "$(jq -cn '{output: ["sendto", "status", "error"], sortfield: "alertid"}')")
jq -e 'length == 7 and all(.[]; .status == "1")' <<<"$alerts" >/dev/null ||
    fail "Zabbix has not sent every alert: $alerts"

# No item is in error but the unreadable channel's reading, and no trigger
# is: the limit triggers of the unreadable channel are false by their
# reading condition, every other expression evaluates and every JSONPath
# finds its value.
bad=$(api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["description", "state", "error"], filter: {state: 1}}')" |
    jq -c 'map({description, unsupported_item: (.error | test("item is not supported"))}) | sort_by(.description)')
[[ $bad == '[]' ]] ||
    fail "triggers in error: $bad"
# The items in error are the readings and limits that give no value: the
# unreadable channel's reading, the suspended GPU's reading and limit.
bad=$(items | jq -c 'map(select(.state != "0") | {key_, error: (.error | split("\n") | last | sub("^[0-9]+[.] Failed: "; ""))}) | sort_by(.key_)')
want_bad=$(jq -c "[.channels[] | $(key) as \$k | . as \$c |
    (\"current\", \"high\", \"critical\", \"emergency\", \"low\", \"low_critical\") as \$a |
    select((\$c.absent[\$a] // \"missing\") != \"missing\") |
    {key_: (\"hwmon.temps.\" + \$a + \"[\" + \$k + \"]\"), error: \$c.absent[\$a]}] | sort_by(.key_)" <<<"$json")
[[ $bad == "$want_bad" ]] ||
    fail "items in error: $bad; want $want_bad"
echo "  items in error: $bad"

# --- a graph through the frontend -------------------------------------------
# Signed in as a browser is, the frontend's chart2.php draws the second
# drive's graph with its heated stretch.
graphid=$(api graph.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["graphid"],
    filter: {name: "nvme composite on pci-0000:02:00.0: temperature, high and critical"}}')" | jq -r '.[0].graphid // empty')
[[ -n $graphid ]] || fail "no graph of the second drive"
frontend=${api_url%/api_jsonrpc.php}
# The frontend draws a missing locale's complaint instead of the graph: its
# own language, en_GB up to 6.2 (which needs no locale), en_US from 6.4 on
# (with the locale made above).
own_lang=en_US
case $version in
    [0-5].* | 6.[0-2].*) own_lang=en_GB ;;
esac
api settings.update "{\"default_lang\":\"$own_lang\"}" >/dev/null
curl -sS --max-time 60 -c "$scratch/cookies" -b "$scratch/cookies" -o "$scratch/login.html" \
    --data-urlencode name=Admin --data-urlencode password=zabbix --data-urlencode autologin=1 \
    --data-urlencode 'enter=Sign in' "$frontend/index.php" || fail "signing in to the frontend"
grep -q zbx_session "$scratch/cookies" || fail "the frontend gave no session cookie: $(head -c 500 "$scratch/login.html")"
mkdir -p "$(dirname -- "$png")" || fail "mkdir for $png"
curl -sS --max-time 120 -b "$scratch/cookies" -o "$png" \
    "$frontend/chart2.php?graphid=$graphid&from=now-5m&to=now&width=900&height=300&profileIdx=web.charts.filter" ||
    fail "chart2.php"
# A PNG (its signature, then the IHDR chunk with the width and height)
# of the size asked for: the graph area plus the legend.
signature=$(od -An -tx1 -N 8 "$png" | tr -d ' \n')
[[ $signature == 89504e470d0a1a0a ]] || fail "chart2.php gave no PNG: $(head -c 300 "$png")"
read -r width height < <(od -An -tu1 -j 16 -N 8 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
size=$(wc -c <"$png")
((width > 900 && height > 300 && size > 5000)) ||
    fail "chart2.php gave a ${width}x$height PNG of $size bytes"
echo "  chart2.php drew graph $graphid into $png: ${width}x$height, $size bytes"

# --- a site's policy ------------------------------------------------------------
# The two hosts of the chips whose limits a site corrects. Without a policy
# the chips' own limits and flags raise the tmp451's critical problems, the
# DIMMs' high-limit and alarm-flag warnings and the lm90 remote's sensor
# fault; with the site's file only the DIMM at 75 °C is past its high limit,
# now 70, and the lm90's local channel is "inlet".
site_items() { # HOSTID: the host's dependent items by name, each with its value or error
    api item.get "$(jq -cn --arg h "$1" '{hostids: $h, output: ["name", "key_", "lastvalue", "state", "error", "value_type"], sortfield: "key_"}')" |
        jq -c '[.[] | select(.key_ | startswith("hwmon.temps.devices") | not) |
            {name, value: (if .state == "1" then "error: " + (.error | split("\n") | last | sub("^[0-9]+[.] Failed: "; ""))
                           elif .value_type == "0" and .lastvalue != "" then (.lastvalue | tonumber) else .lastvalue end)}] | sort_by(.name)'
}
dimm=pci-0000:00:1f.3-i2c-0x18 dimm2=pci-0000:00:1f.3-i2c-0x19 tmp451_site=pci-0000:00:1f.3-i2c-0x4c
lm90_site=pci-0000:00:1f.3-i2c-0x4d nvme_site=pci-0000:3d:00.0
want_plain=$(jq -c --arg d "$dimm" --arg d2 "$dimm2" --arg t "$tmp451_site" --arg l "$lm90_site" -n '[
    {name: "jc42 temp1 on \($d): alarm flag set", severity: "2"},
    {name: "jc42 temp1 on \($d): temperature at its high limit", severity: "2"},
    {name: "jc42 temp1 on \($d2): alarm flag set", severity: "2"},
    {name: "jc42 temp1 on \($d2): temperature at its high limit", severity: "2"},
    {name: "lm90 temp2 on \($l): sensor fault", severity: "3"},
    {name: "tmp451 temp1 on \($t): critical alarm flag set", severity: "4"},
    {name: "tmp451 temp1 on \($t): temperature at its critical limit", severity: "4"}] | sort_by(.name)')
wait_for "the host without a policy raised the chips' problems" 120 problems_are "$want_plain" "$plain_hostid" ||
    fail "problems of the host without a policy: $(problems "$plain_hostid"); want $want_plain"
echo "  problems without a policy (hwmon-temps-site-plain; severity 2 warning, 3 average, 4 high):"
show_problems "$plain_hostid"
# Both hosts have had the same values: the first one's full list shows
# that the holds are over.
want_site=$(jq -c --arg d2 "$dimm2" -n '[{name: "jc42 temp1 on \($d2): temperature at its high limit", severity: "2"}]')
wait_for "the host with the site's policy raised the one problem" 120 problems_are "$want_site" "$site_hostid" ||
    fail "problems of the host with the site's policy: $(problems "$site_hostid"); want $want_site"
echo "  problems with the site's policy (hwmon-temps-site):"
show_problems "$site_hostid"
# Its items: the site's limits as the items' values, no item of the
# ignored channel, none of the distrusted limit, the site's label.
got=$(site_items "$site_hostid" | jq -c --arg d "$dimm" --arg d2 "$dimm2" --arg t "$tmp451_site" --arg l "$lm90_site" '
    [.[] | select(.name | test(": (high|critical) limit$|^lm90 "))]')
want_items=$(jq -c --arg d "$dimm" --arg d2 "$dimm2" --arg t "$tmp451_site" --arg l "$lm90_site" --arg n "$nvme_site" -n '[
    {name: "jc42 temp1 on \($d): critical limit", value: 85}, {name: "jc42 temp1 on \($d): high limit", value: 70},
    {name: "jc42 temp1 on \($d2): critical limit", value: 85}, {name: "jc42 temp1 on \($d2): high limit", value: 70},
    {name: "lm90 inlet on \($l): alarm flags", value: "0"}, {name: "lm90 inlet on \($l): critical alarm flags", value: "0"},
    {name: "lm90 inlet on \($l): critical limit", value: 85}, {name: "lm90 inlet on \($l): high limit", value: 70},
    {name: "lm90 inlet on \($l): limits", value: "ok"}, {name: "lm90 inlet on \($l): reading", value: "ok"},
    {name: "lm90 inlet on \($l): temperature", value: 35},
    {name: "nvme composite on \($n): critical limit", value: 84.85}, {name: "nvme composite on \($n): high limit", value: 81.85},
    {name: "tmp451 temp1 on \($t): high limit", value: 85}] | sort_by(.name)')
[[ $got == "$want_items" ]] || fail "the limit and lm90 items of the host with the site's policy:
$got
want:
$want_items"
echo "  its limit items and the lm90's items: $got"

# A macro with context on the host sets the DIMM's high limit from the
# server: 80 clears its problem.
high_macro="{\$HWMON.TEMPS.HIGH:\"$dimm2/temp1\"}"
macroid=$(api usermacro.create "$(jq -cn --arg h "$site_hostid" --arg m "$high_macro" '{hostid: $h, macro: $m, value: "80"}')" |
    jq -r '.hostmacroids[0]')
item_is() { # HOSTID NAME VALUE: the item of that name holds VALUE (or "error: ...")
    site_items "$1" | jq -e --arg n "$2" --arg v "$3" 'any(.name == $n and (.value | tostring) == $v)' >/dev/null
}
wait_for "the macro $high_macro = 80 is the DIMM's high limit" 60 item_is "$site_hostid" "jc42 temp1 on $dimm2: high limit" 80 ||
    fail "the DIMM's high limit after $high_macro = 80: $(site_items "$site_hostid" | jq -c --arg d "$dimm2" '.[] | select(.name | startswith("jc42 temp1 on \($d)"))')"
wait_for "its problem is gone" 60 problems_are '[]' "$site_hostid" ||
    fail "problems after $high_macro = 80: $(problems "$site_hostid"); want none"
echo "  $high_macro = 80: the DIMM's high limit item holds 80; problems: $(problems "$site_hostid")"

# A value that is not a number: that item alone is not supported, with a
# message that names the macro, and the channel's "limit unreadable" tells.
api usermacro.update "$(jq -cn --arg id "$macroid" '{hostmacroid: $id, value: "eighty"}')" >/dev/null
bad_message="$high_macro is not a number: \"eighty\""
wait_for "the DIMM's high limit item is not supported" 60 item_is "$site_hostid" "jc42 temp1 on $dimm2: high limit" "error: $bad_message" ||
    fail "the DIMM's high limit after $high_macro = eighty: $(site_items "$site_hostid" | jq -c --arg d "$dimm2" '.[] | select(.name | startswith("jc42 temp1 on \($d)"))')"
errors() { site_items "$1" | jq -c '[.[] | select(.value | tostring | startswith("error: "))]'; }
got=$(errors "$site_hostid")
[[ $got == "$(jq -cn --arg d "$dimm2" --arg e "error: $bad_message" '[{name: "jc42 temp1 on \($d): high limit", value: $e}]')" ]] ||
    fail "items in error with $high_macro = eighty: $got"
echo "  $high_macro = eighty: items in error: $got"
item_is "$site_hostid" "jc42 temp1 on $dimm2: limits" "high: $high_macro is not a number" ||
    fail "the DIMM's limits item: $(site_items "$site_hostid" | jq -c --arg d "$dimm2" '.[] | select(.name == "jc42 temp1 on \($d): limits")')"
want_site=$(jq -c --arg d2 "$dimm2" -n '[{name: "jc42 temp1 on \($d2): limit unreadable", severity: "3"}]')
wait_for "the DIMM's \"limit unreadable\"" 60 problems_are "$want_site" "$site_hostid" ||
    fail "problems with $high_macro = eighty: $(problems "$site_hostid"); want $want_site"
show_problems "$site_hostid"

# A limit file whose text is not a number: the channel cannot be judged
# against it. "limit unreadable" (Average, the tickets' route) and nothing
# of severity High; a macro with context makes that limit usable again.
nvme_site_dir=$scratch/site/devices/pci0000:00/0000:00:01.1/0000:3d:00.0/nvme/nvme0/hwmon0
scratch_write "$nvme_site_dir/temp1_crit" 'hot\n'
want_site=$(jq -c --arg d2 "$dimm2" --arg n "$nvme_site" -n '[{name: "jc42 temp1 on \($d2): limit unreadable", severity: "3"},
    {name: "nvme composite on \($n): limit unreadable", severity: "3"}] | sort_by(.name)')
wait_for "the drive's \"limit unreadable\"" 60 problems_are "$want_site" "$site_hostid" ||
    fail "problems with the drive's critical limit not a number: $(problems "$site_hostid"); want $want_site"
show_problems "$site_hostid"
echo "  items in error: $(errors "$site_hostid")"
item_is "$site_hostid" "nvme composite on $nvme_site: critical limit" "error: not_a_number" ||
    fail "the drive's critical limit item: $(errors "$site_hostid")"
crit_macro="{\$HWMON.TEMPS.CRITICAL:\"$nvme_site/temp1\"}"
api usermacro.create "$(jq -cn --arg h "$site_hostid" --arg m "$crit_macro" '{hostid: $h, macro: $m, value: "90"}')" >/dev/null
want_site=$(jq -c --arg d2 "$dimm2" -n '[{name: "jc42 temp1 on \($d2): limit unreadable", severity: "3"}]')
wait_for "$crit_macro = 90 made the drive's limit usable" 60 problems_are "$want_site" "$site_hostid" ||
    fail "problems after $crit_macro = 90: $(problems "$site_hostid"); want $want_site"
item_is "$site_hostid" "nvme composite on $nvme_site: critical limit" 90 ||
    fail "the drive's critical limit after $crit_macro = 90: $(errors "$site_hostid")"
echo "  $crit_macro = 90: the drive's critical limit item holds 90; problems: $(problems "$site_hostid")"
# The macro without a context on a host: that limit of each of its
# channels that has one. On the host without a policy, a high limit of 90
# for all clears both DIMMs' high-limit problems (their alarm flags stay).
api usermacro.create "$(jq -cn --arg h "$plain_hostid" '{hostid: $h, macro: "{$HWMON.TEMPS.HIGH}", value: "90"}')" >/dev/null
want_plain=$(jq -c 'map(select(.name | endswith("temperature at its high limit") | not))' <<<"$want_plain")
wait_for "{\$HWMON.TEMPS.HIGH} = 90 on the host without a policy cleared its high-limit problems" 60 \
    problems_are "$want_plain" "$plain_hostid" ||
    fail "problems with {\$HWMON.TEMPS.HIGH} = 90: $(problems "$plain_hostid"); want $want_plain"
got=$(site_items "$plain_hostid" | jq -c '[.[] | select(.name | endswith(": high limit"))]')
want_items=$(jq -c --arg d "$dimm" --arg d2 "$dimm2" --arg t "$tmp451_site" --arg l "$lm90_site" --arg n "$nvme_site" -n '[
    {name: "jc42 temp1 on \($d): high limit", value: 90}, {name: "jc42 temp1 on \($d2): high limit", value: 90},
    {name: "lm90 temp1 on \($l): high limit", value: 90}, {name: "lm90 temp2 on \($l): high limit", value: 90},
    {name: "nvme composite on \($n): high limit", value: 90}, {name: "tmp451 temp1 on \($t): high limit", value: 90}] | sort_by(.name)')
[[ $got == "$want_items" ]] || fail "the high limits with {\$HWMON.TEMPS.HIGH} = 90: $got; want $want_items"
echo "  {\$HWMON.TEMPS.HIGH} = 90 on hwmon-temps-site-plain: every high limit item holds 90; problems:"
show_problems "$plain_hostid"
# The rest of the test as before: the site's hosts go.
api host.delete "[\"$plain_hostid\", \"$site_hostid\"]" >/dev/null

# --- the program fails --------------------------------------------------------
touch "$failing"
master_error() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, search: {key_: "hwmon.temps.devices"}, output: ["key_", "state", "error"]}')" |
        jq -r '.[0] | select(.state == "1") | .error'
}
master_unsupported() { [[ $(master_error) == *'Too many open files'* ]]; }
wait_for "the master item is unsupported with the program's message" 60 master_unsupported ||
    fail "master item after the program failed: $(items | jq -c '.[] | select(.key_ | startswith("hwmon.temps.devices"))')"
echo "    error: $(master_error)"
no_readings() { problems | jq -e 'any(.name == "hwmon-temps: no readings for 30s" and .severity == "2")' >/dev/null; }
wait_for "\"no readings\" fired" 120 no_readings || fail "no \"no readings\" problem: $(problems)"
show_problems

# --- time to a problem with the shipped interval ------------------------------
# The program works again and the host's interval goes back to the
# template's 30s (the hold: 3 values for a critical condition). The package
# sensor is heated past its critical limit and stays hot: its problem must
# come within 2 minutes. The first drive is hot for one value only: its
# critical-limit trigger must not fire.
scratch_rm "$failing"
macroid=$(api usermacro.get "$(jq -cn --arg h "$hostid" '{hostids: $h, filter: {macro: "{$HWMON.TEMPS.INTERVAL}"}, output: ["hostmacroid"]}')" |
    jq -r '.[0].hostmacroid')
api usermacro.delete "[\"$macroid\"]" >/dev/null
master_clock() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, search: {key_: "hwmon.temps.devices"}, output: ["lastclock", "state"]}')" |
        jq -r '.[0] | select(.state == "0") | .lastclock'
}
# The 2 s schedule has ended once no value came for 5 s.
quiet_since=$SECONDS last=$(master_clock)
while ((SECONDS - quiet_since < 5)); do
    sleep 1
    now=$(master_clock)
    [[ $now == "$last" ]] || quiet_since=$SECONDS last=$now
    ((SECONDS < started + 3000)) || fail "the host's interval did not change"
done
value_of() {
    api item.get "$(jq -cn --arg h "$hostid" --arg k "$1" '{hostids: $h, filter: {key_: $k}, output: ["lastvalue", "lastclock"]}')" |
        jq -r '.[0] | "\(.lastclock) \(.lastvalue)"'
}
spike_key='hwmon.temps.current["pci-0000:01:00.0","temp1"]'
spike_problem="nvme composite on pci-0000:01:00.0: temperature at its critical limit"
heat_problem="coretemp package_id_0 on platform-coretemp.0: temperature at its critical limit"
before=$(value_of "$spike_key")
scratch_write "$coretemp/temp1_input" '105000\n'
scratch_write "$nvme1/temp1_input" '95850\n'
heated=$SECONDS heated_ns=$(date +%s%N) spiked= cooled_seen= heat_time=
echo "  heated the package sensor (stays hot) and the first drive (one value) at the shipped 30s interval"
while ((SECONDS < heated + 200)); do
    sleep 1
    got=$(problems)
    jq -e --arg p "$spike_problem" 'any(.name == $p)' <<<"$got" >/dev/null &&
        fail "a single hot value of the first drive raised a problem after $((SECONDS - heated)) s"
    now=$(value_of "$spike_key")
    if [[ -z $spiked && $now != "$before" && ${now#* } == 95.85 ]]; then
        spiked=$((SECONDS - heated))
        scratch_write "$nvme1/temp1_input" '38850\n'
        echo "  ${spiked} s: the first drive's hot value came; cooled again"
    elif [[ -n $spiked && -z $cooled_seen && ${now#* } == 38.85 ]]; then
        cooled_seen=$((SECONDS - heated))
        echo "  ${cooled_seen} s: the first drive's next value is cool: no problem"
    fi
    if [[ -z $heat_time ]] && jq -e --arg p "$heat_problem" 'any(.name == $p and .severity == "4")' <<<"$got" >/dev/null; then
        heat_time=$((SECONDS - heated))
        echo "  ${heat_time} s: $heat_problem (High)"
    fi
    [[ -n $heat_time && -n $cooled_seen ]] && break
done
[[ -n $heat_time ]] || fail "no problem for the package sensor in 200 s: $(problems)"
[[ -n $cooled_seen ]] || fail "the first drive gave no cool value after its spike"
((heat_time <= 125)) || fail "the critical problem came after $heat_time s, more than 2 minutes"
echo "time from heat to a problem at the shipped 30s interval: $heat_time s (one hot value: no problem)"
paged() {
    jq -se --arg p "$heat_problem" 'any(.path == "/pager" and .body.problem == $p and .body.status == "PROBLEM")' "$hooks" >/dev/null
}
wait_for "the page of the package sensor" 60 paged || fail "no page for the package sensor: $(notified)"
jq -r --arg p "$heat_problem" --argjson t "$heated_ns" 'select(.path == "/pager" and .body.problem == $p)
    | "time from heat to the page at the shipped 30s interval: \((.at - $t) / 1e8 | round / 10) s (\(.body.subject))"' "$hooks"
# Over the whole test: the pager told of High problems alone, the tickets
# of Warning and Average ones alone (resolutions with them), the spike of
# nothing.
echo "  every notification of the test (route, status, severity, problem):"
notified | sed 's/^/    /'
jq -se --arg p "$spike_problem" 'all(.[]; (.path == "/pager") == (.body.severity == "High" or .body.severity == "Disaster"))
    and all(.[]; .body.problem != $p)' "$hooks" >/dev/null ||
    fail "a notification on the wrong route, or one for the spike"

echo "PASS: the template on Zabbix $version: imported, discovered every device, read, heated, drawn and failed as documented, in $((SECONDS - started)) s"

#!/bin/bash
# zabbix_deploy_test.sh SOURCE_DIR BUILD_DIR PEERS SUITE
#
# The Zabbix recipe deployed as its pages say, on a Debian SUITE host
# booted under systemd on Debian's kernel with real hwmon drivers (a QEMU
# guest of image.sh), at the shipped settings, down to the notification a
# person gets:
#   - the package from the signed apt repository of tools/make-release.sh,
#     added by the README's own lines (the block marked "rehearsal:
#     apt-repository");
#   - Debian's zabbix-agent set up by the Install steps of doc/zabbix.md
#     (the block marked "rehearsal: zabbix-agent"), the server's address
#     being the host's as the guest sees it (10.0.2.2);
#   - on the host, Debian's zabbix_server with Debian's zabbix_server.conf
#     and only what a site must set (the database, the listening address
#     and port), PostgreSQL with the package's schema, the frontend for the
#     API; the packaged template imported and linked to the guest's host
#     with its shipped macros (30s interval, holds #3 and #5); the media
#     type, users and actions made by the page's own command (the block
#     marked "rehearsal: zabbix-notifications"), the pager's and the
#     tickets' URLs a receiver that records when each notification came.
# Then, with heat written into the jc42 chip's temperature register on the
# i2c-stub bus (high limit 70, critical 85 °C):
#   spike    90 °C for 20 s, between two of the item's values, which one
#            value alone sees: never a notification;
#   heat     90 °C: the pager, never the tickets; the seconds from the
#            write to the problem and to the page (HWMON_TEMPS_REHEARSAL_RUNS
#            runs, default 1); the resolution once it cools;
#   warning  75 °C: the tickets, never the pager;
#   restart  the agent restarted, then the guest rebooted, no heat: no
#            notification, or one that the readings stopped, never one
#            per channel.
# HWMON_TEMPS_REHEARSAL_SCENARIOS (default "spike heat warning restart")
# picks. Prints "RESULT suite=S engine=zabbix scenario=X run=N seconds=T"
# lines for bench/. Root only (the image); needs qemu-system-x86_64,
# qemu-img, ssh, apt-ftparchive, gpg, curl and jq, and Debian's mirror.

# shellcheck source=../integration/lib.sh
source "$(dirname -- "$0")/../integration/lib.sh"
# shellcheck source=guest.sh
source "$(dirname -- "$0")/guest.sh"
# shellcheck source=rehearsal_lib.sh
source "$(dirname -- "$0")/rehearsal_lib.sh"

usage="usage: zabbix_deploy_test.sh SOURCE_DIR BUILD_DIR PEERS SUITE"
src=${1:?$usage}
build=${2:?$usage}
peers=${3:?$usage}
suite=${4:?$usage}
runs=${HWMON_TEMPS_REHEARSAL_RUNS:-1}
scenarios=" ${HWMON_TEMPS_REHEARSAL_SCENARIOS:-spike heat warning restart} "

((EUID == 0)) || skip "the rehearsal's image is made as root"
for tool in qemu-system-x86_64 qemu-img ssh apt-ftparchive gpg gpgconf curl jq dpkg-deb; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done
src=$(readlink -f -- "$src") build=$(readlink -f -- "$build")
mkdir -p "$peers" && peers=$(readlink -f -- "$peers")

t0=$SECONDS
rehearsal_image
grep -q '^zabbix-agent[[:space:]]' "$image/packages.txt" || fail "the image holds no zabbix-agent"
fetch_zabbix_stack "$peers" socat
socat=$root/usr/bin/socat
[[ -x $socat ]] || fail "no $socat in the packages"
need_libraries "$socat"

make_scratch
stop_all() {
    local status=$?
    rehearsal_stop_gpg
    (exit "$status")
    stop_zabbix_stack
}
trap stop_all EXIT
hooks=$scratch/notifications.log

# --- the guest boots while the release is made --------------------------
guest_forwards=(10050)
guest_start "$image" "$scratch/release/apt"
guest_agent_port=${guest_port[10050]}
rehearsal_release

# --- the servers, on the host ---------------------------------------------
# shellcheck disable=SC2034 # started: read by start_zabbix_database
t=$SECONDS started=$SECONDS
start_zabbix_database
db_secs=$((SECONDS - t))
# Debian's zabbix_server.conf with what a site sets: the database's
# address, where the server listens, and (this one running as root in a
# scratch directory) its pid file, sockets and log. Every other setting is
# Debian's: CacheUpdateFrequency 60 s, Timeout 4 s, the default processes.
rehearsal_server() {
    sed -e 's|^LogFile=.*|LogType=console|' -e "s|^PidFile=.*|PidFile=$scratch/zabbix_server.pid|" \
        -e '/^Include=/d' "$sqldir/zabbix_server.conf" >"$scratch/zabbix_server.conf" || fail "sed"
    cat >>"$scratch/zabbix_server.conf" <<EOF
SocketDir=$scratch
DBHost=127.0.0.1
DBPort=$pg_port
ListenIP=127.0.0.1
ListenPort=$1
AllowRoot=1
EOF
    exec "$server" -f -c "$scratch/zabbix_server.conf"
}
t=$SECONDS
server_port_span=12000 start_server "$scratch/zabbix_server.log" "port_in_use @PORT@" rehearsal_server @PORT@
# shellcheck disable=SC2034 # read by start_zabbix_frontend
zabbix_port=$server_port
server_secs=$((SECONDS - t))
echo "zabbix_server.conf: Debian's, with these changes:"
diff "$sqldir/zabbix_server.conf" "$scratch/zabbix_server.conf" | sed "s|$scratch|SCRATCH|g; s/^/    /"
t=$SECONDS
start_zabbix_frontend
frontend_secs=$((SECONDS - t))
echo "Zabbix $version: the database in $db_secs s (initdb, the schema), zabbix_server listening after $server_secs s, the frontend's API after $frontend_secs s"

# The template and the notifications' files as the package installs them.
dpkg-deb -x "$deb" "$scratch/package" || fail "dpkg-deb -x $deb"
doc=$scratch/package/usr/share/doc/hwmon-temps
import_zabbix_template "$doc"
webhook_receiver "$socat" "$hooks"
steps=$(page_steps doc/zabbix.md zabbix-notifications \
    "s|/usr/share/doc/hwmon-temps|$doc|g; s|https://zabbix.example.org/api_jsonrpc.php|$api_url|g; s|PAGER-URL|http://127.0.0.1:$hook_port/pager|g; s|TICKETS-URL|http://127.0.0.1:$hook_port/tickets|g; s|=TOKEN |=$auth |g") ||
    exit 1
echo "the steps of doc/zabbix.md (rehearsal: zabbix-notifications), run on the server's host:"
sed "s|$scratch|SCRATCH|g; s|$auth|SESSION|g; s/^/    /" <<<"$steps"
bash -e <<<"$steps" >"$scratch/zabbix-notifications.out" 2>&1 ||
    fail "the notifications' steps failed: $(cat "$scratch/zabbix-notifications.out")"
sed 's/^/    /' "$scratch/zabbix-notifications.out"

# --- the guest ------------------------------------------------------------
guest_wait_running 1200
# The first boot goes on while the release is made, so the host's clock
# gives the boot's cost only for the reboot below (shutdown, firmware,
# kernel, systemd up to running); systemd's own account is shown here.
echo "guest up: $(guest 'uname -r; systemctl --version | head -n 1; systemd-analyze | head -n 1' </dev/null | tr '\n' ' ')"
run_page_block README.md apt-repository "s|REPOSITORY|http://10.0.2.100|g"
echo "  installed: $(guest "dpkg-query -W -f='\${Package} \${Version}\n' hwmon-temps zabbix-agent | tr '\n' ' '" </dev/null)"
run_page_block doc/zabbix.md zabbix-agent "s|ZABBIX-SERVER|10.0.2.2|g"
echo "  zabbix_agentd -t, abbreviated: $(tail -n 1 "$scratch/zabbix-agent.out" | cut -c1-160)..."
grep -q '^hwmon.temps.devices  *\[t|{.*"chip":"jc42"' "$scratch/zabbix-agent.out" ||
    fail "the key gives no jc42 channel after the page's steps: $(tail -n 5 "$scratch/zabbix-agent.out")"

# The jc42 channel's identity, as the programs make it in this boot.
jc42_device() {
    guest 'hwmon-temps-devices' </dev/null | jq -r '.channels[] | select(.chip == "jc42") | .device'
}
device=$(jc42_device)
[[ -n $device ]] || fail "no jc42 channel in the guest"
echo "  jc42 device: $device"

# --- the host, linked to the template with its shipped macros ---------------
groupid=$(api hostgroup.get '{"filter":{"name":"Linux servers"},"output":["groupid"]}' | jq -r '.[0].groupid')
linked=$(now)
hostid=$(api host.create "$(jq -cn --arg g "$groupid" --arg t "$templateid" --arg p "$guest_agent_port" '{
    host: "hwmon-rehearsal", groups: [{groupid: $g}], templates: [{templateid: $t}],
    interfaces: [{type: 1, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $p}]}')" | jq -r '.hostids[0]')
echo "host hwmon-rehearsal ($hostid) in Linux servers, on the guest's agent, linked with the template's own macros: $(api template.get "$(jq -cn --arg t "$templateid" '{templateids: $t, output: ["host"], selectMacros: ["macro", "value"]}')" | jq -c '.[0].macros | map("\(.macro)=\(.value)")')"

# jc42 KEY: "lastclock lastvalue state" of the jc42 channel's item KEY
# (current, reading, ...).
jc42() {
    api item.get "$(jq -cn --arg h "$hostid" --arg k "hwmon.temps.$1[\"$device\",\"temp1\"]" \
        '{hostids: $h, filter: {key_: $k}, output: ["lastclock", "lastvalue", "state"]}')" |
        jq -r '.[0] // empty | "\(.lastclock) \(.lastvalue) \(.state)"'
}
problems() {
    api problem.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["name", "severity", "clock"], sortfield: ["eventid"]}')"
}
count() { jq -s length "$hooks"; }
sent() { jq -c -s "$1" "$hooks"; }
# wait_until WHAT SECONDS COMMAND...: polls COMMAND every second.
wait_until() {
    local what=$1 wait=$2 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || fail "no $what after $wait s; the receiver has:
$(cat "$hooks")
problems: $(problems)
the agent's log in the guest: $(guest 'tail -n 15 /var/log/zabbix-agent/zabbix_agentd.log' </dev/null)
the server's log: $(tail -n 15 "$scratch/zabbix_server.log")"
        sleep 1
    done
}
# quiet SECONDS WHAT: no notification comes for SECONDS.
quiet() {
    local before
    before=$(count)
    sleep "$1"
    [[ $(count) == "$before" ]] || fail "a notification after $2: $(sent ".[$before:]")"
}
reads() { # VALUE: the jc42 item's last value is VALUE
    local v
    read -r _ v _ <<<"$(jc42 current)"
    [[ $v == "$1" ]]
}
cool_readings() { reads 30.25 && [[ $(jc42 reading) == *" ok 0" ]]; }
wait_until "jc42 reading of 30.25 in Zabbix" 900 cool_readings
readings_secs=$(seconds_between "$linked" "$(now)")
echo "$((SECONDS - t0)) s: the guest's readings in Zabbix, $readings_secs s after the host was linked (the configuration cache's 60 s, discovery, 60 s again)"
echo "  items: $(api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, countOutput: true}')") on the host, $(api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, countOutput: true}')") triggers"
[[ $(problems) == '[]' ]] || fail "problems before any heat: $(problems)"
[[ $(count) == 0 ]] || fail "notifications before any heat: $(sent .)"

crit_problem="jc42 temp1 on $device: temperature at its critical limit"
high_problem="jc42 temp1 on $device: temperature at its high limit"
# problem_clock NAME: the clock of the open problem NAME.
problem_clock() {
    problems | jq -r --arg n "$1" '[.[] | select(.name == $n)][0].clock // empty'
}
calm() { [[ $(problems) == '[]' ]]; }
summary=()

if [[ $scenarios == *" spike "* ]]; then
    # Hot from 20 s after a value to 40 s after it: the value 30 s after it
    # alone sees the heat. What the history holds says whether it did (a
    # late or early poll would miss or double it; then once more).
    for attempt in 1 2 3; do
        read -r last _ <<<"$(jc42 current)"
        moved() { local c; read -r c _ <<<"$(jc42 current)"; [[ $c != "$last" ]]; }
        wait_until "a new jc42 value" 120 moved
        read -r last _ <<<"$(jc42 current)"
        sleep "$(awk -v l="$last" -v n="$(now)" 'BEGIN { s = l + 20 - n; print (s > 0 ? s : 0) }')"
        guest 'hwmon-chips.sh heat 90' </dev/null || fail "heat"
        hot_at=$(now)
        sleep "$(awk -v l="$last" -v n="$(now)" 'BEGIN { s = l + 40 - n; print (s > 0 ? s : 0) }')"
        guest 'hwmon-chips.sh heat 30.25' </dev/null || fail "cool"
        hot_for=$(seconds_between "$hot_at" "$(now)")
        itemid=$(api item.get "$(jq -cn --arg h "$hostid" --arg k "hwmon.temps.current[\"$device\",\"temp1\"]" \
            '{hostids: $h, filter: {key_: $k}, output: ["itemid"]}')" | jq -r '.[0].itemid')
        sleep 35
        spike_values=$(api history.get "$(jq -cn --arg i "$itemid" --argjson f "$((${last%.*} + 1))" \
            '{itemids: $i, history: 0, time_from: $f, output: ["clock", "value"], sortfield: "clock"}')" |
            jq -c --argjson l "$last" 'map([(.clock | tonumber) - $l, (.value | tonumber)])')
        hot=$(jq '[.[] | select(.[1] == 90)] | length' <<<"$spike_values")
        ((hot == 1)) && break
        echo "spike $attempt: the values after it ([seconds after the last cool one, °C]): $spike_values; once more"
        wait_until "no problem" 300 calm
    done
    ((hot == 1)) || fail "no spike of three was seen by exactly one value"
    echo "spike: jc42 at 90 °C for $hot_for s in the register; the values after it ([s, °C]): $spike_values"
    quiet 120 "a one-sample spike"
    [[ -z $(problem_clock "$crit_problem") ]] || fail "a problem for the spike: $(problems)"
    echo "  no problem, no notification in the 120 s after it"
    summary+=("spike: 90 °C for $hot_for s, one value of it, no problem, never notified")
    echo "RESULT suite=$suite engine=zabbix scenario=spike run=1 seconds=none"
fi

if [[ $scenarios == *" heat "* ]]; then
    for run in $(seq "$runs"); do
        # Each run at another point of the item's 30 s: one after another,
        # the runs would all start at about the same one.
        ((run == 1)) || sleep $((RANDOM % 30))
        before=$(count)
        # From before the write: the figure includes SSH's round trip.
        heated=$(now)
        guest 'hwmon-chips.sh heat 90' </dev/null || fail "heat"
        paged() { [[ $(sent "[.[$before:][] | select(.path == \"/pager\" and .body.status == \"PROBLEM\")] | length") -ge 1 ]]; }
        wait_until "page for jc42 at 90 °C" 300 paged
        at=$(sent "[.[$before:][] | select(.path == \"/pager\")][0].at")
        secs=$(awk -v a="$heated" -v b="$at" 'BEGIN { printf "%.1f\n", b / 1e9 - a }')
        clock=$(problem_clock "$crit_problem")
        [[ -n $clock ]] || fail "a page but no problem \"$crit_problem\": $(problems)"
        psecs=$(awk -v a="$heated" -v b="$clock" 'BEGIN { printf "%.1f\n", b - a }')
        page=$(sent "[.[$before:][] | select(.path == \"/pager\")][0].body | [.status, .severity, .problem, .opdata]")
        echo "heat run $run: the problem $psecs s after the write (by its clock), the page $secs s: $page"
        [[ $(sent "[.[$before:][] | select(.path == \"/tickets\")] | length") == 0 ]] ||
            fail "a ticket for the heat: $(sent ".[$before:]")"
        echo "RESULT suite=$suite engine=zabbix scenario=heat-problem run=$run seconds=$psecs"
        echo "RESULT suite=$suite engine=zabbix scenario=heat run=$run seconds=$secs"
        summary+=("heat run $run: $psecs s to the problem, $secs s to the page")
        guest 'hwmon-chips.sh heat 30.25' </dev/null || fail "cool"
        cooled=$(now)
        resolved() { [[ $(sent "[.[$before:][] | select(.path == \"/pager\" and .body.status == \"RESOLVED\")] | length") -ge 1 ]]; }
        wait_until "resolved page" 300 resolved
        at=$(sent "[.[$before:][] | select(.path == \"/pager\" and .body.status == \"RESOLVED\")][0].at")
        echo "  resolved page $(awk -v a="$cooled" -v b="$at" 'BEGIN { printf "%.1f\n", b / 1e9 - a }') s after it cooled"
        wait_until "no problem left" 300 calm
        [[ $(sent "[.[$before:][]] | length") == 2 ]] || fail "not one page and one resolution: $(sent ".[$before:]")"
    done
fi

if [[ $scenarios == *" warning "* ]]; then
    before=$(count)
    heated=$(now)
    guest 'hwmon-chips.sh heat 75' </dev/null || fail "heat"
    ticketed() { [[ $(sent "[.[$before:][] | select(.path == \"/tickets\" and .body.status == \"PROBLEM\")] | length") -ge 1 ]]; }
    wait_until "ticket for jc42 at 75 °C" 420 ticketed
    at=$(sent "[.[$before:][] | select(.path == \"/tickets\")][0].at")
    secs=$(awk -v a="$heated" -v b="$at" 'BEGIN { printf "%.1f\n", b / 1e9 - a }')
    clock=$(problem_clock "$high_problem")
    [[ -n $clock ]] || fail "a ticket but no problem \"$high_problem\": $(problems)"
    psecs=$(awk -v a="$heated" -v b="$clock" 'BEGIN { printf "%.1f\n", b - a }')
    echo "warning: the problem $psecs s after the write (by its clock), the ticket $secs s: $(sent "[.[$before:][] | select(.path == \"/tickets\")][0].body | [.status, .severity, .problem]")"
    echo "RESULT suite=$suite engine=zabbix scenario=warning run=1 seconds=$secs"
    guest 'hwmon-chips.sh heat 30.25' </dev/null || fail "cool"
    resolved() { [[ $(sent "[.[$before:][] | select(.path == \"/tickets\" and .body.status == \"RESOLVED\")] | length") -ge 1 ]]; }
    wait_until "resolved ticket" 300 resolved
    wait_until "no problem left" 300 calm
    [[ $(sent "[.[$before:][] | select(.path == \"/pager\")] | length") == 0 ]] ||
        fail "the pager for a warning: $(sent ".[$before:]")"
    [[ $(sent "[.[$before:][]] | length") == 2 ]] || fail "not one ticket and one resolution: $(sent ".[$before:]")"
    summary+=("warning (75 °C): $psecs s to the problem, $secs s to the ticket, never the pager")
fi

# restart_notes SINCE: the notifications since the SINCEth, checked: none,
# or a problem that the readings stopped (and its resolution), never one
# per channel.
restart_notes() {
    local notes
    notes=$(sent "[.[$1:][] | [.path, .body.status, .body.severity, .body.problem]]")
    jq -e 'all(.[]; .[3] | startswith("hwmon-temps: no readings")) and length <= 2' <<<"$notes" >/dev/null ||
        fail "notifications after a restart: $notes"
    echo "$notes"
}

if [[ $scenarios == *" restart "* ]]; then
    before=$(count)
    restarted=$(now)
    guest 'systemctl restart zabbix-agent' </dev/null || fail "restarting the agent"
    echo "zabbix-agent restarted in the guest"
    sleep 180
    moved() { local c; read -r c _ <<<"$(jc42 current)"; awk -v c="$c" -v r="$restarted" 'BEGIN { exit !(c > r) }'; }
    wait_until "a value after the agent's restart" 120 moved
    notes=$(restart_notes "$before") || exit 1
    echo "  notifications in the 180 s after it: $notes"
    echo "RESULT suite=$suite engine=zabbix scenario=agent-restart run=1 seconds=none"
    summary+=("zabbix-agent restarted: notifications in 180 s: $notes")

    before=$(count)
    rebooted=$(now)
    # In the background: the SSH session itself goes down with the guest.
    guest 'nohup sh -c "sleep 1; systemctl reboot" >/dev/null 2>&1 &' </dev/null
    down() { ! guest true </dev/null 2>/dev/null; }
    wait_until "the guest going down" 120 down
    guest_wait_running 1200
    up=$(seconds_between "$rebooted" "$(now)")
    echo "guest rebooted: up again (systemd running) $up s after the reboot"
    echo "RESULT suite=$suite engine=zabbix scenario=boot run=1 seconds=$up"
    device=$(jc42_device)
    echo "  jc42 device after the reboot: $device"
    crit_problem="jc42 temp1 on $device: temperature at its critical limit"
    back() { local c v; read -r c v _ <<<"$(jc42 current)"; [[ $v == 30.25 ]] && awk -v c="$c" -v r="$rebooted" 'BEGIN { exit !(c > r) }'; }
    wait_until "jc42 reading back in Zabbix" 600 back
    echo "  the jc42 reading back in Zabbix $(seconds_between "$rebooted" "$(now)") s after the reboot"
    # Long enough for what a reboot could raise to be told: "no readings"
    # (5m without a value), a held problem of a value after it (5 values,
    # 2 minutes): 360 s from the reboot and 180 s from the readings' return
    # at the least.
    left=$(awk -v a="$rebooted" -v b="$(now)" 'BEGIN { l = 360 - (b - a); if (l < 180) l = 180; print int(l) }')
    sleep "$left"
    notes=$(restart_notes "$before") || exit 1
    echo "  notifications from the reboot to $(seconds_between "$rebooted" "$(now)") s after it: $notes"
    echo "  problems now: $(problems | jq -c 'map(.name)')"
    echo "RESULT suite=$suite engine=zabbix scenario=reboot run=1 seconds=none"
    summary+=("guest rebooted (up after $up s): notifications: $notes")
fi

echo "every notification received (route, status, severity, problem, seconds after the first):"
jq -r -s '(.[0].at // 0) as $t0 | .[] | "    \(.path) \(.body.status) \(.body.severity) \(.body.problem) [\(((.at - $t0) / 1e9) | floor) s] \(.body.opdata)"' "$hooks"
echo "the alerts Zabbix sent: $(api alert.get '{"output":["status","sendto"],"countOutput":true}') (failed: $(api alert.get '{"filter":{"status":2},"countOutput":true}'))"
echo "the agent in the guest:"
guest 'systemctl status --no-pager zabbix-agent | head -n 5; journalctl -b -u zabbix-agent --no-pager -o short-precise | tail -n 4' </dev/null |
    sed 's/^/    /'
guest_stop
stop_all
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "summary ($suite, $((SECONDS - t0)) s in all):"
printf '  %s\n' "${summary[@]}"
echo "PASS: the package from its signed repository, the agent by the page's steps under systemd, Debian's zabbix_server, the page within the budget, tickets for a warning, no notification for a spike or a restart"

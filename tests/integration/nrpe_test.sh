#!/bin/bash
# nrpe_test.sh PLUGIN SOURCE_DIR PEERS
#
# check_hwmon_temps through NRPE, from Debian's packages unpacked into
# PEERS (nagios-nrpe-server, nagios-nrpe-plugin, nagios4-core and the
# libraries nrpe needs that are not installed). Two hosts in one scratch
# directory: the monitored one, where nrpe (as nobody when the test runs as
# root: nrpe refuses root) serves examples/nrpe/nrpe.d/hwmon-temps.cfg on
# that host's hwmon tree on a free port of 127.0.0.1, the plugin's path
# being the one thing changed; and the monitoring one, where a Nagios core
# with its own configuration calls it through the command of
# examples/nagios/check_hwmon_temps_nrpe.cfg, one service per nrpe.d
# command, beside the same check run locally through the command of
# examples/nagios/check_hwmon_temps.cfg. Every check is forced through the
# command file; the state, output and performance data that Nagios records
# for each must equal the local service's and a run of the line by hand.
# A request with arguments is refused; a long answer (past 1 KiB) comes
# whole, and check_nrpe -2 cuts it with status 0. A server's tree (25
# channels, 4 of them past their critical limit, 3 dead inputs) checked
# with --output-limit=1024 through check_nrpe -2 (NRPE 2's 1,024-byte
# packets): Nagios records the state, the worst channels in the status
# line and well-formed performance data that holds the critical and dead
# channels. Last, the time to a page
# with the shipped service's intervals, the schedule left to the core: a
# core kept past its critical limit must reach a HARD CRITICAL within 2
# minutes, one hot for a single check must not.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"
# shellcheck source=nagios_core.sh
source "$(dirname -- "$0")/nagios_core.sh"

usage="usage: nrpe_test.sh PLUGIN SOURCE_DIR PEERS"
plugin=${1:?$usage}
src=${2:?$usage}
peers=${3:?$usage}

[[ -x $plugin ]] || fail "no plugin at $plugin"
fetch_peers "$peers" nagios4-core nagios-nrpe-server nagios-nrpe-plugin
fetch_libraries "$peers" nagios-nrpe-server nagios-nrpe-plugin
plugin=$(readlink -f -- "$plugin") src=$(readlink -f -- "$src") peers=$(readlink -f -- "$peers")
nagios=$(ls "$peers"/root/usr/sbin/nagios4 "$peers"/root/usr/sbin/nagios 2>/dev/null | head -n 1)
nrpe=$peers/root/usr/sbin/nrpe
check_nrpe=$peers/root/usr/lib/nagios/plugins/check_nrpe
for program in "$nagios" "$nrpe" "$check_nrpe"; do
    [[ -n $program && -x $program ]] || fail "no ${program:-nagios} in the packages"
    need_libraries "$program"
done
nagios_version=$("$nagios" --version 2>/dev/null | sed -n 's/^Nagios Core \([0-9.]*\).*/\1/p')
nrpe_version=$("$nrpe" -V 2>/dev/null | sed -n 's/^Version: *//p')
[[ -n $nagios_version && -n $nrpe_version ]] || fail "no version from nagios or nrpe"
echo "Nagios Core $nagios_version, NRPE $nrpe_version (${SECONDS}s)"

make_scratch
cd "$scratch" || fail "cd $scratch"
monitored=$scratch/monitored server=$scratch/server
mkdir -p "$monitored/plugins" "$monitored/nrpe.d" "$monitored/run" "$server/plugins" ||
    fail "mkdir"

# nrpe refuses to run as root: then it runs as nobody, which must reach the
# monitored host's files (and nothing of the server's is its business).
if (($(id -u) == 0)); then
    nrpe_user=nobody nrpe_group=$(id -gn nobody)
    scratch_chmod 755 "$scratch"
    chown "$nrpe_user:$nrpe_group" "$monitored/run" || fail "chown"
else
    nrpe_user=$(id -un) nrpe_group=$(id -gn)
fi
cp "$plugin" "$monitored/plugins/check_hwmon_temps" || fail "cp"
scratch_chmod 755 "$monitored" "$monitored/plugins" "$monitored/plugins/check_hwmon_temps" || fail "chmod"

# The monitored host's tree: a cool CPU with one core past High, an NVMe
# drive, and an ACPI zone past its trip point.
t=$monitored/hwmon
device "$t" coretemp "Core 0" 41000 80000 100000 0 "Core 1" 83000 80000 100000 0
device "$t" nvme Composite 38850 81850 84850 0
device "$t" acpitz - 125000 - 119000 -
scratch_chmod -R a+rX "$t" || fail "chmod"

# The shipped nrpe.d file with the plugin under test reading that tree.
shipped_plugin=/usr/lib/nagios/plugins/check_hwmon_temps
sed "s|=$shipped_plugin|=$monitored/plugins/check_hwmon_temps -p $t|" \
    "$src/examples/nrpe/nrpe.d/hwmon-temps.cfg" >"$monitored/nrpe.d/hwmon-temps.cfg" || fail "sed"
declare -A line
commands=()
while IFS= read -r l; do
    name=${l#command[}
    name=${name%%]*}
    commands+=("$name")
    line[$name]=${l#*]=}
    [[ ${line[$name]} == "$monitored/plugins/check_hwmon_temps -p $t"* ]] ||
        fail "the nrpe.d command $name does not run $shipped_plugin: ${line[$name]}"
done < <(grep '^command\[' "$monitored/nrpe.d/hwmon-temps.cfg")
((${#commands[@]} >= 3)) || fail "the nrpe.d file has fewer than 3 commands: ${commands[*]}"

# A command of the test's own beside the shipped ones, with a long answer
# (-v on 48 channels, past 1 KiB).
big=$monitored/hwmon-big
for i in $(seq 0 5); do
    mkdir -p "$big/hwmon$i" && printf 'coretemp\n' >"$big/hwmon$i/name" || fail "mkdir"
    for j in $(seq 1 8); do
        scratch_write "$big/hwmon$i/temp${j}_label" '%s\n' "Core $((i * 8 + j))"
        scratch_write "$big/hwmon$i/temp${j}_input" '%s\n' "$((40000 + i * 1000 + j * 100))"
    done
done
scratch_chmod -R a+rX "$big" || fail "chmod"
long_line="$monitored/plugins/check_hwmon_temps -p $big -v"
printf 'command[test_long]=%s\n' "$long_line" >"$monitored/nrpe.d/test-long.cfg"
# A server's tree: two sockets of nine channels, the first with a core
# and the second with its package past critical; two NVMe drives, the
# second past critical; four SATA disks, three of them dead (an input that
# is not a number, a missing one, one that cannot be read); an ACPI zone
# past its trip point. 25 channels, their -v output far past 1 KiB.
srv=$monitored/server
device "$srv" coretemp "Package id 0" 61000 80000 100000 - "Core 0" 105000 80000 100000 - \
    "Core 1" 52000 80000 100000 - "Core 2" 53000 80000 100000 - "Core 3" 54000 80000 100000 - \
    "Core 4" 55000 80000 100000 - "Core 5" 56000 80000 100000 - "Core 6" 57000 80000 100000 - \
    "Core 7" 58000 80000 100000 -
device "$srv" coretemp "Package id 1" 101000 80000 100000 - "Core 0" 62000 80000 100000 - \
    "Core 1" 63000 80000 100000 - "Core 2" 64000 80000 100000 - "Core 3" 65000 80000 100000 - \
    "Core 4" 66000 80000 100000 - "Core 5" 67000 80000 100000 - "Core 6" 68000 80000 100000 - \
    "Core 7" 69000 80000 100000 -
device "$srv" nvme Composite 38850 81850 84850 -
device "$srv" nvme Composite 95850 81850 84850 -
device "$srv" drivetemp - 35000 70000 85000 -
device "$srv" drivetemp - garbage 70000 85000 -
device "$srv" drivetemp - - 70000 85000 -
device "$srv" drivetemp - 36000 70000 85000 -
dead=$srv/hwmon$((device_n - 1))/temp1_input
scratch_rm "$dead" && mkdir -- "$dead" || fail "making $dead unreadable"
device "$srv" acpitz - 125000 - 119000 -
scratch_chmod -R a+rX "$srv" || fail "chmod"
server_line="$monitored/plugins/check_hwmon_temps -p $srv -v --output-limit=1024"
printf 'command[test_server]=%s\n' "$server_line" >"$monitored/nrpe.d/test-server.cfg"
# Two cool hosts for the time to a page: one is heated and stays hot, the
# other is hot for one check.
device "$monitored/heat" coretemp "Core 0" 41000 80000 100000 0
heat_input=$monitored/heat/hwmon$((device_n - 1))/temp1_input
device "$monitored/spike" coretemp "Core 0" 41000 80000 100000 0
spike_input=$monitored/spike/hwmon$((device_n - 1))/temp1_input
scratch_chmod -R a+rX "$monitored/heat" "$monitored/spike" || fail "chmod"
printf 'command[test_%s]=%s\n' heat "$monitored/plugins/check_hwmon_temps -p $monitored/heat" \
    spike "$monitored/plugins/check_hwmon_temps -p $monitored/spike" >"$monitored/nrpe.d/test-timing.cfg"

# run_nrpe PORT: the monitored host's nrpe.cfg, as Debian's but for its
# paths, the port and its one client.
run_nrpe() {
    cat >"$monitored/nrpe.cfg" <<EOF
log_file=$monitored/run/nrpe.log
debug=1
pid_file=$monitored/run/nrpe.pid
server_port=$1
server_address=127.0.0.1
listen_queue_size=5
nrpe_user=$nrpe_user
nrpe_group=$nrpe_group
allowed_hosts=127.0.0.1
dont_blame_nrpe=0
allow_bash_command_substitution=0
command_timeout=60
connection_timeout=300
include_dir=$monitored/nrpe.d
EOF
    exec "$nrpe" -c "$monitored/nrpe.cfg" -f
}
start_server "$scratch/nrpe.out" "port_in_use @PORT@" run_nrpe @PORT@
nrpe_port=$server_port
echo "${SECONDS}s: nrpe listens on $nrpe_port as $nrpe_user"

# A request with arguments: refused, whatever they are.
refused=$("$check_nrpe" -H 127.0.0.1 -p "$nrpe_port" -u -c "${commands[0]}" -a x 2>&1)
refused_status=$?
[[ $refused_status != [012] && $refused != HWMON_TEMPS* ]] ||
    fail "nrpe ran a request with arguments: status $refused_status: $refused"
grep -q 'Request contained command arguments' "$monitored/run/nrpe.log" ||
    fail "nrpe did not log the refusal: $(tail -n 5 "$monitored/run/nrpe.log")"
echo "with arguments: status $refused_status, $refused"

# The long answer travels whole in the packets check_nrpe uses by
# default; the old ones of -2 cut it at 1024 bytes, and the status does not
# show it.
long_want=$(sh -c "$long_line")
long_got=$("$check_nrpe" -H 127.0.0.1 -p "$nrpe_port" -u -c test_long)
long_status=$?
[[ $long_status == 0 && $long_got == "$long_want" ]] ||
    fail "check_nrpe gave another answer than the plugin (${#long_want} bytes): status $long_status, ${#long_got} bytes"
short_got=$("$check_nrpe" -2 -H 127.0.0.1 -p "$nrpe_port" -u -c test_long)
short_status=$?
[[ ${#short_got} -le 1024 && $long_want == "$short_got"* ]] ||
    fail "check_nrpe -2 gave ${#short_got} bytes, not a cut of the plugin's ${#long_want}"
echo "long answer: ${#long_got} of ${#long_want} bytes, status $long_status; with -2: ${#short_got} bytes, status $short_status"

# The monitoring host: the shipped commands, check_nrpe in $USER1$ behind
# a wrapper that gives it the test's port (the shipped line has the
# default, 5666).
sed -n '/^define command/,/^}/p' "$src/examples/nagios/check_hwmon_temps_nrpe.cfg" \
    "$src/examples/nagios/check_hwmon_temps.cfg" >"$server/commands.cfg" || fail "sed"
grep -q 'command_line *\$USER1\$/check_nrpe -H \$HOSTADDRESS\$ .*-c \$ARG1\$$' "$server/commands.cfg" ||
    fail "examples/nagios/check_hwmon_temps_nrpe.cfg has no check_nrpe command to use"
shipped_service=$(sed -n 's/^ *check_command *check_hwmon_temps_nrpe!\(.*\)$/\1/p' \
    "$src/examples/nagios/check_hwmon_temps_nrpe.cfg")
[[ -n $shipped_service && " ${commands[*]} " == *" $shipped_service "* ]] ||
    fail "the shipped NRPE service names no command of the nrpe.d file: ${shipped_service:-none}"
printf '#!/bin/sh\nexec %q -p %q "$@"\n' "$check_nrpe" "$nrpe_port" >"$server/plugins/check_nrpe"
scratch_chmod +x "$server/plugins/check_nrpe" || fail "chmod"
ln -s "$plugin" "$server/plugins/check_hwmon_temps" || fail "ln -s"

cd "$server" || fail "cd $server"
nagios_objects "$server" monitored
# Per nrpe.d command: the service through NRPE, and the same options run
# by the monitoring host's own plugin on the same tree.
services=()
for c in "${commands[@]}"; do
    options=${line[$c]#"$monitored/plugins/check_hwmon_temps "}
    nagios_service "$server" "nrpe $c" "check_hwmon_temps_nrpe!$c"
    nagios_service "$server" "local $c" "check_hwmon_temps!$options"
    services+=("nrpe $c" "local $c")
done
# The server's tree through NRPE 2's packets.
cat >>"$server/commands.cfg" <<'CMD'
define command {
    command_name    check_nrpe_v2
    command_line    $USER1$/check_nrpe -2 -H $HOSTADDRESS$ -u -t 20 -c $ARG1$
}
CMD
nagios_service "$server" "nrpe2 server" "check_nrpe_v2!test_server"
services+=("nrpe2 server")
# The timing services with the shipped service's intervals, in seconds
# (this core's interval_length is 1, Nagios's default 60).
shipped_interval() {
    sed -n "s/^ *$1 *\([0-9.]*\)\$/\1/p" "$src/examples/nagios/check_hwmon_temps_nrpe.cfg"
}
seconds() { # MINUTES: in seconds, as this core counts them
    awk -v m="$1" 'BEGIN { print m * 60 }'
}
check_interval=$(shipped_interval check_interval) retry_interval=$(shipped_interval retry_interval)
attempts=$(shipped_interval max_check_attempts)
[[ -n $check_interval && -n $retry_interval && -n $attempts ]] ||
    fail "the shipped NRPE service sets no check_interval, retry_interval and max_check_attempts"
# They notify as the shipped service does, through the shipped contacts.
nagios_contacts "$src" "$server"
for s in heat spike; do
    cat >>"$server/objects.cfg" <<OBJ
define service {
    use                 hwmon
    service_description timing $s
    check_command       check_hwmon_temps_nrpe!test_$s
    check_interval      $(seconds "$check_interval")
    retry_interval      $(seconds "$retry_interval")
    max_check_attempts  $attempts
    notifications_enabled 1
$(nagios_shipped_notifications "$src" check_hwmon_temps_nrpe.cfg)
}
OBJ
done
printf '$USER1$=%s\n' "$server/plugins" >resource.cfg
# Debian's result reaper (every 10 s), which the time to a page includes.
nagios_reaper=10
run_nagios "$nagios" "$server" monitored "${services[@]}"
echo "${SECONDS}s: every service checked"

trim() {
    local s=$1
    s=${s#"${s%%[! ]*}"}
    printf '%s' "${s%"${s##*[! ]}"}"
}
bad=0
printf '%-32s | %s | %s | %s\n' service state plugin_output performance_data
for c in "${commands[@]}"; do
    # By hand, as nrpe runs it; Nagios keeps the first line's text and
    # data apart, without the spaces around the "|".
    text=$(sh -c "${line[$c]}")
    want_state=$?
    first=${text%%$'\n'*}
    want_output=$(trim "${first%%|*}") want_perf=
    [[ $first == *"|"* ]] && want_perf=$(trim "${first#*|}")
    for s in "nrpe $c" "local $c"; do
        got_state=$(status_value status.read "$s" current_state)
        got_output=$(status_value status.read "$s" plugin_output)
        got_perf=$(status_value status.read "$s" performance_data)
        printf '%-32s | %s | %s | %s\n' "$s" "$got_state" "$got_output" "$got_perf"
        if [[ $got_state != "$want_state" || $got_output != "$want_output" || $got_perf != "$want_perf" ]]; then
            echo "FAIL: $s: want state $want_state, output [$want_output], perfdata [$want_perf]" >&2
            bad=1
        fi
    done
    [[ $(status_value status.read "nrpe $c" long_plugin_output) == \
       "$(status_value status.read "local $c" long_plugin_output)" ]] ||
        { echo "FAIL: nrpe $c: another long output than the local check's" >&2; bad=1; }
done
((bad == 0)) || fail "Nagios recorded other results through NRPE than the plugin gives"

# The server's tree through check_nrpe -2: the plugin's own output fits
# in 1,024 bytes, so Nagios records exactly what a run by hand gives: its
# state, a status line that names the critical channels first, and
# performance data of well-formed items, the 4 critical and 3 dead
# channels among them.
text=$(sh -c "$server_line")
want_state=$?
((${#text} <= 1024)) || fail "the plugin wrote ${#text} bytes at --output-limit=1024"
first=${text%%$'\n'*}
got_state=$(status_value status.read "nrpe2 server" current_state)
got_output=$(status_value status.read "nrpe2 server" plugin_output)
got_perf=$(status_value status.read "nrpe2 server" performance_data)
echo "through check_nrpe -2 ($(printf '%s' "$text" | wc -c) bytes by hand): state $got_state"
echo "  plugin_output: $got_output"
echo "  performance_data: $got_perf"
echo "  long_plugin_output: $(status_value status.read "nrpe2 server" long_plugin_output)"
[[ $want_state == 2 && $got_state == 2 ]] || fail "state $got_state through check_nrpe -2, $want_state by hand; want 2"
[[ $got_output == "$(trim "${first%%|*}")" && $got_perf == "$(trim "${first#*|}")" ]] ||
    fail "Nagios recorded another status line through check_nrpe -2 than the plugin's: [$first]"
[[ $got_output == "HWMON_TEMPS CRITICAL - 25 channels checked, 4 CRITICAL, 3 UNKNOWN"* ]] ||
    fail "the status line does not count the 4 critical and 3 dead channels: $got_output"
summary=${got_output#*: }
summary=${summary%% and [0-9]* more*}
named=$(grep -oE ' ([0-9.-]+|U) (CRITICAL|WARNING|UNKNOWN|OK) ' <<<" $summary" | awk '{ print $2 }' | sort -u)
[[ $named == CRITICAL ]] || fail "the status line names other channels than critical ones first: $summary"
# Each item: a quoted or plain label, =, a number or U, up to four ;fields.
items=$(grep -oE "('([^']|'')+'|[^ '=]+)=[^ ]*" <<<"$got_perf")
[[ $(tr -d ' ' <<<"${got_perf//$'\n'/}") == "$(tr -d ' \n' <<<"$items")" ]] ||
    fail "performance data with text outside its items: $got_perf"
while IFS= read -r item; do
    [[ ${item##*=} =~ ^(-?[0-9]+(\.[0-9]+)?|U)(;[^;]*){0,4}$ ]] || fail "a malformed performance data item: $item"
done <<<"$items"
for item in "acpitz/temp1'=125;" "/core_0'=105;" "/package_id_1'=101;" "/composite'=95.85;"; do
    grep -q -- "$item" <<<"$items" || fail "no performance data item like $item: $got_perf"
done
[[ $(grep -c '=U;' <<<"$items") == 3 ]] || fail "not the 3 dead channels' U in the performance data: $got_perf"

# The time to a page, on the core's own schedule from here on.
echo "shipped intervals: check_interval $check_interval, retry_interval $retry_interval (minutes), max_check_attempts $attempts"
scratch_write "$heat_input" '101000\n' || fail "heating"
scratch_write "$spike_input" '101000\n' || fail "heating"
heated=$SECONDS heated_ns=$(date +%s%N) spike_soft= spike_done= heat_hard=
while ((SECONDS < heated + 200)); do
    sleep 1
    cp status.dat status.poll 2>/dev/null || continue
    [[ $(status_value status.poll "timing spike" last_hard_state) == 2 ]] &&
        fail "the one-check spike went HARD CRITICAL after $((SECONDS - heated))s"
    if [[ -z $spike_soft && $(status_value status.poll "timing spike" current_state) == 2 ]]; then
        spike_soft=$(status_value status.poll "timing spike" last_check)
        scratch_write "$spike_input" '41000\n' || fail "cooling"
        echo "$((SECONDS - heated))s: the spike host is SOFT CRITICAL (attempt $(status_value status.poll "timing spike" current_attempt)); cooled again"
    fi
    if [[ -n $spike_soft && -z $spike_done && $(status_value status.poll "timing spike" current_state) == 0 &&
        $(status_value status.poll "timing spike" last_check) -gt $spike_soft ]]; then
        spike_done=$((SECONDS - heated))
        echo "${spike_done}s: the spike host's retry found it OK, never HARD CRITICAL"
    fi
    if [[ -z $heat_hard && $(status_value status.poll "timing heat" current_state) == 2 &&
        $(status_value status.poll "timing heat" state_type) == 1 ]]; then
        heat_hard=$((SECONDS - heated))
        echo "${heat_hard}s: the heated host is HARD CRITICAL: $(status_value status.poll "timing heat" plugin_output)"
    fi
    [[ -n $heat_hard && -n $spike_done ]] && break
done
[[ -n $heat_hard ]] || fail "the heated host did not reach HARD CRITICAL in 200 s"
[[ -n $spike_done ]] || fail "the spike host was not found OK again in 200 s"
((heat_hard <= 125)) || fail "HARD CRITICAL after ${heat_hard}s, more than 2 minutes"
echo "time from heat to a HARD CRITICAL with the shipped intervals: ${heat_hard}s (one-check spike: no HARD state)"
# The page: the pager's script run for the heated service, and nothing
# for the spike (nor a ticket for either).
deadline=$((SECONDS + 30))
until jq -se 'any(.service == "timing heat")' notifications.log >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "no page for the heated service: $(cat notifications.log)"
    sleep 0.5
done
echo "the notifications the routes' scripts got, route, type, service, state, seconds after the heat:"
jq -r --argjson t "$heated_ns" '"  \(.route) \(.type) \(.service) \(.state) \((.at - $t) / 1e8 | round / 10)"' notifications.log
[[ $(jq -c '[.route, .type, .service, .state]' notifications.log) == '["pager","PROBLEM","timing heat","CRITICAL"]' ]] ||
    fail "not one page for the heated service alone: $(cat notifications.log)"
paged=$(jq -r --argjson t "$heated_ns" '(.at - $t) / 1e8 | round / 10' notifications.log)
((${paged%.*} <= 120)) || fail "paged ${paged}s after the heat, more than 2 minutes"
echo "time from heat to the page with the shipped intervals and Debian's reaper: ${paged}s"

# nrpe ran the checks as its user.
grep -q "Running command: $monitored/plugins/check_hwmon_temps" "$monitored/run/nrpe.log" ||
    fail "nrpe's log names no check it ran: $(tail -n 5 "$monitored/run/nrpe.log")"
stop_started
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "PASS: Nagios Core $nagios_version through NRPE $nrpe_version recorded what the plugin gives locally"

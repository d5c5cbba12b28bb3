# shellcheck shell=bash
# A Nagios 4 core for the Nagios-family tests, from Debian's nagios4-core
# unpacked by the test: a scratch configuration in one directory (its own
# status file, command file, query socket and check results), run as the
# current user, every check forced through the command file and its result
# read back from the status file. Sourced after lib.sh.

# nagios_objects DIR HOST: DIR/objects.cfg with the time period, contact and
# host HOST (127.0.0.1, no checks of its own) that the services need, and
# the service template "hwmon" on HOST; the test adds its services.
nagios_objects() {
    local dir=$1 host=$2
    cat >"$dir/objects.cfg" <<EOT
define timeperiod {
    timeperiod_name always
    alias           always
    sunday 00:00-24:00
    monday 00:00-24:00
    tuesday 00:00-24:00
    wednesday 00:00-24:00
    thursday 00:00-24:00
    friday 00:00-24:00
    saturday 00:00-24:00
}
define timeperiod {
    timeperiod_name 24x7
    alias           24 Hours A Day, 7 Days A Week (Debian's)
    sunday 00:00-24:00
    monday 00:00-24:00
    tuesday 00:00-24:00
    wednesday 00:00-24:00
    thursday 00:00-24:00
    friday 00:00-24:00
    saturday 00:00-24:00
}
define command {
    command_name    notify-nobody
    command_line    /bin/true
}
define contact {
    contact_name                  nobody
    host_notifications_enabled    0
    service_notifications_enabled 0
    host_notification_period      always
    service_notification_period   always
    host_notification_options     n
    service_notification_options  n
    host_notification_commands    notify-nobody
    service_notification_commands notify-nobody
}
define host {
    host_name             $host
    address               127.0.0.1
    max_check_attempts    1
    check_period          always
    active_checks_enabled 0
    contacts              nobody
    notification_period   always
    notifications_enabled 0
}
define service {
    name                  hwmon
    register              0
    host_name             $host
    max_check_attempts    1
    check_interval        3600
    retry_interval        3600
    check_period          always
    contacts              nobody
    notification_period   always
    notifications_enabled 0
}
EOT
}

# nagios_contacts SOURCE DIR: the shipped contacts of
# examples/nagios/hwmon-temps-contacts.cfg as DIR/contacts.cfg, the two
# routes' scripts being DIR/notify (nagios_recorder, its log
# DIR/notifications.log), and nagios.cfg to read them with notifications
# on (nagios_cfg_extra, nagios_notifications).
nagios_contacts() {
    local shipped=$1/examples/nagios/hwmon-temps-contacts.cfg dir=$2
    sed -e "s|^\( *command_line *\)/etc/nagios4/scripts/hwmon-temps-pager |\1$dir/notify pager |" \
        -e "s|^\( *command_line *\)/etc/nagios4/scripts/hwmon-temps-tickets |\1$dir/notify tickets |" \
        "$shipped" >"$dir/contacts.cfg" || fail "sed"
    [[ $(diff "$shipped" "$dir/contacts.cfg" | grep -c '^>') == 2 ]] ||
        fail "the shipped contacts have not the two scripts' paths that the test sets"
    cat >"$dir/notify" <<EOF || fail "writing $dir/notify"
#!/bin/sh
exec jq -nc --argjson at "\$(date +%s%N)" --arg route "\$1" --arg type "\$2" --arg host "\$3" \
    --arg address "\$4" --arg service "\$5" --arg state "\$6" --arg output "\$7" \
    '{ at: \$at, route: \$route, type: \$type, host: \$host, address: \$address, service: \$service, state: \$state, output: \$output }' \
    >>'$dir/notifications.log'
EOF
    scratch_chmod +x "$dir/notify" || fail "chmod"
    : >"$dir/notifications.log"
    nagios_cfg_extra="cfg_file=$dir/contacts.cfg"
    nagios_notifications=1
}

# nagios_shipped_notifications SOURCE FILE: the notification settings of
# the shipped service in examples/nagios/FILE, as lines of a service.
nagios_shipped_notifications() {
    grep -E '^ *(contact_groups|notification_options|notification_interval) ' "$1/examples/nagios/$2" ||
        fail "the shipped service of $2 has no notification settings"
}

# nagios_service DIR DESCRIPTION COMMAND: a service of the "hwmon" template
# in DIR/objects.cfg, checked by COMMAND (with its ! arguments).
nagios_service() {
    printf 'define service {\n    use hwmon\n    service_description %s\n    check_command %s\n}\n' \
        "$2" "$3" >>"$1/objects.cfg"
}

# run_nagios NAGIOS DIR HOST SERVICE...: DIR/nagios.cfg for the files of
# DIR (commands.cfg, objects.cfg, resource.cfg written by the test), checked
# by `nagios -v`; starts the core in DIR, forces a check of each SERVICE of
# HOST and waits up to 60 s until every one has a result. Leaves a complete
# copy of the status file in DIR/status.read; run from DIR.
run_nagios() {
    local nagios=$1 dir=$2 host=$3
    shift 3
    local pid now s done_all deadline
    cat >"$dir/nagios.cfg" <<EOT
log_file=$dir/nagios.log
cfg_file=$dir/commands.cfg
cfg_file=$dir/objects.cfg
resource_file=$dir/resource.cfg
object_cache_file=$dir/objects.cache
precached_object_file=$dir/objects.precache
status_file=$dir/status.dat
status_update_interval=1
nagios_user=$(id -un)
nagios_group=$(id -gn)
check_external_commands=1
command_file=$dir/nagios.cmd
query_socket=$dir/nagios.qh
lock_file=$dir/nagios.lock
temp_file=$dir/nagios.tmp
temp_path=$dir
check_result_path=$dir/checkresults
check_result_reaper_frequency=${nagios_reaper:-1}
retain_state_information=0
state_retention_file=$dir/retention.dat
use_syslog=0
interval_length=1
max_service_check_spread=1
enable_notifications=${nagios_notifications:-0}
${nagios_cfg_extra:-}
enable_flap_detection=0
check_for_updates=0
EOT
    mkdir -p "$dir/checkresults" || fail "mkdir"
    "$nagios" -v "$dir/nagios.cfg" >"$dir/verify.log" 2>&1 ||
        fail "nagios -v rejected the configuration: $(tail -n 20 "$dir/verify.log")"
    "$nagios" "$dir/nagios.cfg" </dev/null >"$dir/nagios.out" 2>&1 &
    pid=$!
    started_pids+=("$pid")

    # The command file appears once the core is up.
    for _ in $(seq 100); do
        [[ -p $dir/nagios.cmd ]] && break
        kill -0 "$pid" 2>/dev/null ||
            fail "nagios exited: $(tail -n 20 "$dir/nagios.out" "$dir/nagios.log" 2>/dev/null)"
        sleep 0.1
    done
    [[ -p $dir/nagios.cmd ]] || fail "no command file after 10 s: $(tail -n 20 "$dir/nagios.log")"
    now=$(date +%s)
    for s in "$@"; do
        printf '[%s] SCHEDULE_FORCED_SVC_CHECK;%s;%s;%s\n' "$now" "$host" "$s" "$now" >"$dir/nagios.cmd"
    done

    deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
        done_all=true
        for s in "$@"; do
            [[ -f $dir/status.dat && $(status_value "$dir/status.dat" "$s" has_been_checked) == 1 ]] ||
                { done_all=false; break; }
        done
        $done_all && break
        sleep 0.5
    done
    $done_all || fail "not every service was checked within 60 s: $(tail -n 20 "$dir/nagios.log")"
    # The status file is written once more after the last result; read a
    # complete copy.
    sleep 1.5
    cp "$dir/status.dat" "$dir/status.copy" && scratch_mv "$dir/status.copy" "$dir/status.read" || fail "cp status.dat"
}

# status_value FILE SERVICE FIELD: the field's value in the service's block
# of the status file FILE.
status_value() {
    awk -v svc="$2" -v field="$3" '
        /^servicestatus \{/ { inblock = 1; name = ""; delete v; next }
        inblock && /^\t}/ { if (name == svc) { print v[field]; exit } inblock = 0; next }
        inblock {
            line = $0; sub(/^\t/, "", line)
            eq = index(line, "="); key = substr(line, 1, eq - 1); val = substr(line, eq + 1)
            v[key] = val
            if (key == "service_description") name = val
        }' "$1"
}

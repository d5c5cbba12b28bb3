#!/bin/bash
# nagios_deploy_test.sh SOURCE_DIR BUILD_DIR PEERS SUITE
#
# The Nagios recipe through NRPE deployed as its pages say, on a Debian
# SUITE host booted under systemd on Debian's kernel with real hwmon
# drivers (a QEMU guest of image.sh), down to the notification a person
# gets:
#   - the package from the signed apt repository of tools/make-release.sh,
#     added by the README's own lines (the block marked "rehearsal:
#     apt-repository");
#   - NRPE (Debian's nagios-nrpe-server) set up by doc/nagios.md's steps
#     (the block marked "rehearsal: nrpe-host"), the Nagios server's
#     address being the guest's gateway, from which its forwarded port
#     comes; the page's try from the server ("rehearsal: nrpe-try");
#   - on the host, Debian's Nagios 4 core with Debian's nagios.cfg
#     (interval_length 60, check_result_reaper_frequency 10, the first
#     checks spread by max_service_check_spread) and objects, the shipped
#     check_hwmon_temps_nrpe.cfg and hwmon-temps-contacts.cfg copied by
#     the page's step ("rehearsal: nagios-nrpe-server") from the installed
#     package, the two routes' scripts (and Debian's e-mail commands) a
#     recorder that notes when each notification came and to whom; the
#     site's host for the shipped service, checked by NRPE's answer.
# Then, with heat written into the jc42 chip's temperature register on the
# i2c-stub bus (high 70, critical 85 °C):
#   heat     90 °C: the pager, and the seconds from the write to it
#            (HWMON_TEMPS_REHEARSAL_RUNS runs, default 1), its recovery;
#   warning  75 °C: the tickets, never the pager;
#   spike    hot for less than one check: never a notification;
#   restart  NRPE restarted, then the guest rebooted, no heat: no
#            notification, or one that the agent is unreachable, never
#            the pager.
# HWMON_TEMPS_REHEARSAL_SCENARIOS (default "heat warning spike restart")
# picks. Prints "RESULT suite=S engine=nagios scenario=X run=N seconds=T"
# lines for bench/. Root only (the image); needs qemu-system-x86_64,
# qemu-img, ssh, apt-ftparchive, gpg and jq, and Debian's mirror for the
# image and the engine's packages.

# shellcheck source=../integration/lib.sh
source "$(dirname -- "$0")/../integration/lib.sh"
# shellcheck source=../integration/nagios_core.sh
source "$(dirname -- "$0")/../integration/nagios_core.sh"
# shellcheck source=guest.sh
source "$(dirname -- "$0")/guest.sh"
# shellcheck source=rehearsal_lib.sh
source "$(dirname -- "$0")/rehearsal_lib.sh"

usage="usage: nagios_deploy_test.sh SOURCE_DIR BUILD_DIR PEERS SUITE"
src=${1:?$usage}
build=${2:?$usage}
peers=${3:?$usage}
suite=${4:?$usage}
runs=${HWMON_TEMPS_REHEARSAL_RUNS:-1}
scenarios=" ${HWMON_TEMPS_REHEARSAL_SCENARIOS:-heat warning spike restart} "

((EUID == 0)) || skip "the rehearsal's image is made as root"
for tool in qemu-system-x86_64 qemu-img ssh apt-ftparchive gpg gpgconf jq; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done
src=$(readlink -f -- "$src") build=$(readlink -f -- "$build")
mkdir -p "$peers" && peers=$(readlink -f -- "$peers")

t0=$SECONDS
rehearsal_image
fetch_peers "$peers" nagios4-core nagios4-common nagios-nrpe-plugin
fetch_libraries "$peers" nagios-nrpe-plugin
nagios=$peers/root/usr/sbin/nagios4
check_nrpe=$peers/root/usr/lib/nagios/plugins/check_nrpe
for p in "$nagios" "$check_nrpe"; do
    [[ -x $p ]] || fail "no $p in the packages"
    need_libraries "$p"
done
[[ -f $peers/root/etc/nagios4/nagios.cfg ]] || fail "no nagios.cfg in nagios4-common"

make_scratch
stop_all() {
    rehearsal_stop_gpg
    stop_started
}
trap stop_all EXIT
N=$scratch/nagios
hooks=$N/notifications.log
rehearsal_release

# --- the guest: the package, NRPE by the page -----------------------------
guest_forwards=(5666)
guest_start "$image" "$repo"
guest_wait_running 1200
booted=$(seconds_between "$guest_started_at" "$(now)")
echo "guest up (systemd running) $booted s after QEMU started: $(guest 'uname -r; systemctl --version | head -n 1' </dev/null | tr '\n' ' ')"
echo "RESULT suite=$suite engine=nagios scenario=boot run=1 seconds=$booted"
echo "  hwmon devices: $(guest 'cat /sys/class/hwmon/*/name' </dev/null | tr '\n' ' ')"
nrpe_port=${guest_port[5666]}

run_page_block README.md apt-repository "s|REPOSITORY|http://10.0.2.100|g"
echo "  installed: $(guest "dpkg-query -W -f='\${Package} \${Version} \${Architecture}; ' hwmon-temps nagios-nrpe-server" </dev/null)"
# The guest's NRPE sees the server's connections (QEMU's forwarded port)
# come from the user-mode network's gateway.
run_page_block doc/nagios.md nrpe-host "s|MONITORING-SERVER|10.0.2.2|g"
echo "  what they printed:"
sed 's/^/    /' "$scratch/nrpe-host.out" | cut -c1-200
grep -q '^HWMON_TEMPS OK - ' "$scratch/nrpe-host.out" || fail "the plugin run as nagios in the guest is not OK"

# The page's try from the server, this server's check_nrpe and the
# forwarded port for the host's name.
steps=$(page_steps doc/nagios.md nrpe-try \
    "s|/usr/lib/nagios/plugins/check_nrpe|$check_nrpe|; s|-H monitored.example.org|-H 127.0.0.1 -p $nrpe_port|") || exit
echo "the page's try from the server (rehearsal: nrpe-try), this server's check_nrpe and the guest's forwarded port:"
tried=$(bash -e <<<"$steps" 2>&1)
echo "    $tried" | cut -c1-200
[[ $tried == "HWMON_TEMPS OK - "* ]] || fail "check_nrpe from the server: $tried"

# --- the server: Debian's Nagios, the page's files -------------------------
# Debian's /etc/nagios4 and nagios.cfg under $N; changed only where a
# file of this host would be touched (paths, the user, syslog), where
# nothing of Debian's monitoring-plugins is here (its commands directory,
# localhost.cfg's checks), and no update check goes out.
mkdir -p "$N/etc" "$N/var/rw" "$N/var/spool/checkresults" "$N/log/archives" "$N/run" "$N/tmp" ||
    fail "mkdir"
cp -r "$peers/root/etc/nagios4" "$N/etc/" || fail "cp /etc/nagios4"
debian_cfg=$peers/root/etc/nagios4/nagios.cfg
sed -e '\|^cfg_dir=/etc/nagios-plugins/config$|d' -e '\|^cfg_file=/etc/nagios4/objects/localhost.cfg$|d' \
    -e "s|/etc/nagios4|$N/etc/nagios4|g" -e "s|/var/lib/nagios4|$N/var|g" \
    -e "s|/var/log/nagios4|$N/log|g" -e "s|/var/run/nagios4|$N/run|g" -e "s|^temp_path=/tmp$|temp_path=$N/tmp|" \
    -e "s|^nagios_user=.*|nagios_user=root|" -e "s|^nagios_group=.*|nagios_group=root|" \
    -e 's|^use_syslog=1$|use_syslog=0|' -e 's|^check_for_updates=1$|check_for_updates=0|' \
    "$debian_cfg" >"$N/etc/nagios4/nagios.cfg" || fail "sed nagios.cfg"
echo "query_socket=$N/var/rw/nagios.qh" >>"$N/etc/nagios4/nagios.cfg"
for setting in interval_length=60 check_result_reaper_frequency=10 max_service_check_spread=30 \
               status_update_interval=10 enable_notifications=1; do
    grep -qx "$setting" "$N/etc/nagios4/nagios.cfg" || fail "Debian's nagios.cfg has not $setting"
done
echo "nagios.cfg: Debian's, with these changes (comments left out; NAGIOS is this server's prefix):"
diff <(grep -v '^#' "$debian_cfg") <(grep -v '^#' "$N/etc/nagios4/nagios.cfg") | grep '^[<>]' | sed "s|$N|NAGIOS|g; s/^/    /"
sed -i "s|^\\\$USER1\\\$=/usr/lib/nagios/plugins$|\$USER1\$=$peers/root/usr/lib/nagios/plugins|" \
    "$N/etc/nagios4/resource.cfg" || fail "sed resource.cfg"
grep -q "^\\\$USER1\\\$=$peers/" "$N/etc/nagios4/resource.cfg" || fail "no \$USER1\$ in Debian's resource.cfg"

# The recorder: every notification, with the host's time in nanoseconds
# and the route, as a JSON line. The routes' scripts are where the shipped
# contacts name them; Debian's e-mail commands (the admins of its
# templates) are recorded as the route "admins".
cat >"$N/notify" <<EOF || fail "writing $N/notify"
#!/bin/sh
exec jq -nc --argjson at "\$(date +%s%N)" --arg route "\$1" --arg type "\$2" --arg host "\$3" \\
    --arg address "\$4" --arg service "\$5" --arg state "\$6" --arg output "\$7" \\
    '{ at: \$at, route: \$route, type: \$type, host: \$host, address: \$address, service: \$service, state: \$state, output: \$output }' \\
    >>'$hooks'
EOF
mkdir -p "$N/etc/nagios4/scripts" || fail "mkdir"
for route in pager tickets; do
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$N/notify" "$route" >"$N/etc/nagios4/scripts/hwmon-temps-$route" ||
        fail "writing the $route script"
done
scratch_chmod 755 "$N/notify" "$N/etc/nagios4/scripts/hwmon-temps-pager" "$N/etc/nagios4/scripts/hwmon-temps-tickets" ||
    fail "chmod"
: >"$hooks"
awk -v rec="$N/notify admins" '
    /command_name[ \t]+notify-host-by-email$/ { which = "host" }
    /command_name[ \t]+notify-service-by-email$/ { which = "service" }
    which && /^[ \t]*command_line/ {
        if (which == "host") print "    command_line    " rec " \"$NOTIFICATIONTYPE$\" \"$HOSTNAME$\" \"$HOSTADDRESS$\" \"\" \"$HOSTSTATE$\" \"$HOSTOUTPUT$\""
        else print "    command_line    " rec " \"$NOTIFICATIONTYPE$\" \"$HOSTNAME$\" \"$HOSTADDRESS$\" \"$SERVICEDESC$\" \"$SERVICESTATE$\" \"$SERVICEOUTPUT$\""
        which = ""; next }
    { print }' "$peers/root/etc/nagios4/objects/commands.cfg" >"$N/etc/nagios4/objects/commands.cfg" ||
    fail "awk commands.cfg"
[[ $(grep -c "$N/notify admins" "$N/etc/nagios4/objects/commands.cfg") == 2 ]] ||
    fail "Debian's commands.cfg has not the two e-mail commands"

# The page's step, with the package's examples as the guest has them
# installed (the same as the source's).
mkdir -p "$N/doc" || fail "mkdir"
guest 'tar -C /usr/share/doc/hwmon-temps -c examples' </dev/null | tar -C "$N/doc" -x ||
    fail "the package's examples from the guest"
diff -r "$src/examples/nagios" "$N/doc/examples/nagios" >/dev/null ||
    fail "the package's examples/nagios differ from the source's"
steps=$(page_steps doc/nagios.md nagios-nrpe-server "s|/usr/share/doc/hwmon-temps|$N/doc|g; s|/etc/nagios4|$N/etc/nagios4|g") || exit
echo "the steps of doc/nagios.md (rehearsal: nagios-nrpe-server), run on the server:"
sed "s|$N|NAGIOS|g; s/^/    /" <<<"$steps"
bash -e <<<"$steps" || fail "the page's steps on the server"
# The one change the page asks for beyond the contacts' scripts: this
# site's NRPE port (the guest's forwarded one, not 5666). The service's
# host_name is the site's host below.
service_cfg=$N/etc/nagios4/conf.d/check_hwmon_temps_nrpe.cfg
sed -i "s|-H \\\$HOSTADDRESS\\\$ |-H \$HOSTADDRESS\$ -p $nrpe_port |" "$service_cfg" || fail "sed"
echo "check_hwmon_temps_nrpe.cfg: shipped, with these changes:"
diff "$src/examples/nagios/check_hwmon_temps_nrpe.cfg" "$service_cfg" | sed 's/^/    /'
[[ $(diff "$src/examples/nagios/check_hwmon_temps_nrpe.cfg" "$service_cfg" | grep -c '^>') == 1 ]] ||
    fail "not one line of check_hwmon_temps_nrpe.cfg changed"
# The contacts' scripts where this server's /etc/nagios4 is: the shipped
# paths under its prefix, nothing else changed.
contacts_cfg=$N/etc/nagios4/conf.d/hwmon-temps-contacts.cfg
sed -i "s|/etc/nagios4/scripts/hwmon-temps-|$N/etc/nagios4/scripts/hwmon-temps-|" "$contacts_cfg" || fail "sed"
[[ $(diff "$src/examples/nagios/hwmon-temps-contacts.cfg" "$contacts_cfg" | grep -c '^>') == 2 &&
   $(diff <(sed "s|$N||" "$contacts_cfg") "$src/examples/nagios/hwmon-temps-contacts.cfg") == "" ]] ||
    fail "hwmon-temps-contacts.cfg is not the shipped one under this server's prefix"
host=$(sed -n 's/^ *host_name *\([^ ]*\)$/\1/p' "$service_cfg")
[[ -n $host ]] || fail "no host_name in the shipped service"
# The site's host: Debian's linux-server template, up while its NRPE
# answers (check_nrpe without a command), so that while the agent is away
# the service's notifications wait for the host's state.
cat >"$N/etc/nagios4/conf.d/site-host.cfg" <<EOF || fail "writing the host"
define command {
    command_name    check-nrpe-alive
    command_line    \$USER1\$/check_nrpe -H \$HOSTADDRESS\$ -p $nrpe_port -t 10
}
define host {
    use             linux-server
    host_name       $host
    alias           the rehearsal's guest
    address         127.0.0.1
    check_command   check-nrpe-alive
}
EOF
echo "the site's host ($N/etc/nagios4/conf.d/site-host.cfg):" | sed "s|$N|NAGIOS|"
sed 's/^/    /' "$N/etc/nagios4/conf.d/site-host.cfg"
"$nagios" -v "$N/etc/nagios4/nagios.cfg" >"$N/verify.log" 2>&1 ||
    fail "nagios -v: $(tail -n 20 "$N/verify.log")"
"$nagios" "$N/etc/nagios4/nagios.cfg" </dev/null >"$N/nagios.out" 2>&1 &
nagios_pid=$!
started_pids+=("$nagios_pid")
nagios_started=$(now)
log=$N/log/nagios.log
echo "$("$nagios" --version | sed -n 's/^\(Nagios Core [0-9.]*\).*/\1/p') started; $("$check_nrpe" -H 127.0.0.1 -p "$nrpe_port")"

status() { # FIELD: the service's FIELD in the status file
    [[ -f $N/var/status.dat ]] && status_value "$N/var/status.dat" Temperatures "$1"
}
# wait_until WHAT SECONDS COMMAND...: polls COMMAND every half second.
wait_until() {
    local what=$1 wait=$2 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        kill -0 "$nagios_pid" 2>/dev/null || fail "Nagios ended: $(tail -n 20 "$N/nagios.out" "$log")"
        ((SECONDS < deadline)) || fail "no $what after $wait s; the recorder has:
$(cat "$hooks")
Nagios' log ends: $(tail -n 15 "$log")"
        sleep 0.5
    done
}
count() { jq -s length "$hooks"; }
sent() { jq -c -s "$1" "$hooks"; }
# alerts_since LINE: Nagios' log of alerts and notifications after its
# line LINE, each with the seconds since $mark.
alerts_since() {
    tail -n +"$(($1 + 1))" "$log" | grep -E 'SERVICE ALERT|HOST ALERT|NOTIFICATION' |
        awk -v m="$mark" '{ t = substr($1, 2, 10); printf "    +%5.1f s  %s\n", t - m, substr($0, 14) }'
}
log_lines() { wc -l <"$log"; }
# quiet SECONDS WHAT: no notification comes for SECONDS.
quiet() {
    local before
    before=$(count)
    sleep "$1"
    [[ $(count) == "$before" ]] || fail "a notification after $2: $(sent ".[$before:]")"
}
calm() { [[ $(status current_state) == 0 && $(status state_type) == 1 && $(status current_attempt) == 1 ]]; }
checked() { [[ $(status has_been_checked) == 1 ]]; }

wait_until "first check of the service" 1900 checked
first=$(status last_check)
echo "first check $(awk -v a="$nagios_started" -v b="$first" 'BEGIN { printf "%.0f", b - a }') s after the core started (max_service_check_spread=30 minutes, check_interval 1): $(status plugin_output | cut -c1-120)"
wait_until "OK service" 120 calm
[[ $(count) == 0 ]] || fail "notifications before any heat: $(sent .)"
echo "$((SECONDS - t0)) s: the guest's temperatures OK in Nagios, no notification"

summary=()
findings=()
# route_sent BEFORE ROUTE TYPE: notifications of ROUTE and TYPE since BEFORE.
route_sent() { sent "[.[$1:][] | select(.route == \"$2\" and .type == \"$3\")] | length"; }
# notification_seconds BEFORE ROUTE SINCE: seconds from SINCE (now's
# format) to the first of ROUTE's notifications since BEFORE.
notification_seconds() {
    awk -v a="$3" -v b="$(sent "[.[$1:][] | select(.route == \"$2\")][0].at")" 'BEGIN { printf "%.1f\n", b / 1e9 - a }'
}

# tell BEFORE ROUTE DEGREES SCENARIO RUN: heats to DEGREES, waits for
# ROUTE's problem notification, prints the seconds, cools, waits for its
# recovery and a calm service; the notifications of the run must be
# exactly ROUTE's problem and recovery.
tell() {
    local before=$1 route=$2 degrees=$3 scenario=$4 run=$5 heated secs cooled lines wait since
    # A heat comes at any time of the check's minute: each run waits a
    # random part of it first (the last one ended at a check), and says
    # how long before the write the last check ran.
    wait=$((RANDOM % 60))
    sleep "$wait"
    lines=$(log_lines)
    # From before the write: the figure includes SSH's round trip.
    heated=$(now) mark=${heated%.*}
    guest "hwmon-chips.sh heat $degrees" </dev/null || fail "heat"
    since=$(awk -v a="$(status last_check)" -v b="$heated" 'BEGIN { printf "%.0f", b - a }')
    told() { [[ $(route_sent "$before" "$route" PROBLEM) -ge 1 ]]; }
    wait_until "$route notification for jc42 at $degrees °C" 300 told
    secs=$(notification_seconds "$before" "$route" "$heated")
    echo "$scenario run $run (written $since s after the last check, as the status file had it): $route $secs s after the write: $(sent "[.[$before:][] | select(.route == \"$route\")][0] | [.type, .host, .service, .state, .output[0:110]]")"
    echo "RESULT suite=$suite engine=nagios scenario=$scenario run=$run seconds=$secs"
    echo "  the check's run through NRPE took $(status check_execution_time) s"
    guest 'hwmon-chips.sh heat 30.25' </dev/null || fail "cool"
    cooled=$(now)
    recovered() { [[ $(route_sent "$before" "$route" RECOVERY) -ge 1 ]]; }
    wait_until "$route recovery" 300 recovered
    echo "  recovery $(awk -v a="$cooled" -v b="$(sent "[.[$before:][] | select(.type == \"RECOVERY\")][0].at")" 'BEGIN { printf "%.1f", b / 1e9 - a }') s after it cooled; Nagios' log, seconds after the write:"
    wait_until "OK service" 120 calm
    alerts_since "$lines"
    local all
    all=$(sent "[.[$before:][] | [.route, .type, .state]]")
    [[ $all == "[[\"$route\",\"PROBLEM\",\"$expected_state\"],[\"$route\",\"RECOVERY\",\"OK\"]]" ]] ||
        findings+=("$scenario run $run: not one $route problem and its recovery: $all")
    summary+=("$scenario run $run: $secs s to the $route; notifications $all")
}

if [[ $scenarios == *" heat "* ]]; then
    for run in $(seq "$runs"); do
        expected_state=CRITICAL
        tell "$(count)" pager 90 heat "$run"
    done
fi

if [[ $scenarios == *" warning "* ]]; then
    expected_state=WARNING
    tell "$(count)" tickets 75 warning 1
fi

if [[ $scenarios == *" spike "* ]]; then
    # Hot until the first check has seen it (its SOFT CRITICAL in Nagios'
    # log), cooled before the retry 30 s after that check.
    before=$(count) lines=$(log_lines)
    heated=$(now) mark=${heated%.*}
    guest 'hwmon-chips.sh heat 90' </dev/null || fail "heat"
    soft() { tail -n +"$((lines + 1))" "$log" | grep -q "SERVICE ALERT: $host;Temperatures;CRITICAL;SOFT;1;"; }
    wait_until "SOFT CRITICAL for the spike" 150 soft
    guest 'hwmon-chips.sh heat 30.25' </dev/null || fail "cool"
    hot_for=$(seconds_between "$heated" "$(now)")
    soft_at=$(tail -n +"$((lines + 1))" "$log" | sed -n "s/^\[\([0-9]*\)\] SERVICE ALERT: $host;Temperatures;CRITICAL;SOFT;1;.*/\1/p" | head -n 1)
    ok_again() { calm && (($(status last_check) > soft_at)); }
    wait_until "the retry's OK after the spike" 120 ok_again
    quiet 150 "a one-check spike"
    echo "spike: hot $hot_for s in the register, seen by one check, OK at the retry, no notification in the 150 s after; Nagios' log:"
    alerts_since "$lines"
    tail -n +"$((lines + 1))" "$log" | grep -q 'HARD' && findings+=("spike: a HARD state: $(tail -n +"$((lines + 1))" "$log" | grep HARD)")
    echo "RESULT suite=$suite engine=nagios scenario=spike run=1 seconds=none"
    summary+=("spike: hot $hot_for s, SOFT CRITICAL then OK, never notified")
fi

if [[ $scenarios == *" restart "* ]]; then
    wait_until "OK service" 120 calm
    before=$(count) lines=$(log_lines)
    restarted=$(now) mark=${restarted%.*}
    guest 'systemctl restart nagios-nrpe-server' </dev/null || fail "restarting NRPE"
    quiet 180 "NRPE's restart"
    echo "NRPE restarted in the guest: no notification in the 180 s after; Nagios' log:"
    alerts_since "$lines"
    echo "RESULT suite=$suite engine=nagios scenario=nrpe-restart run=1 seconds=none"
    summary+=("NRPE restarted: no notification in 180 s")

    before=$(count) lines=$(log_lines)
    rebooted=$(now) mark=${rebooted%.*}
    # In the background: the SSH session itself goes down with the guest.
    guest 'nohup sh -c "sleep 1; systemctl reboot" >/dev/null 2>&1 &' </dev/null
    down() { ! guest true </dev/null 2>/dev/null; }
    wait_until "the guest going down" 120 down
    guest_wait_running 1200
    echo "guest rebooted: up again $(seconds_between "$rebooted" "$(now)") s after the reboot"
    back_ok() { calm && (($(status last_check) > ${rebooted%.*} && $(status last_check) > $(date +%s) - 70)) &&
                [[ $(status plugin_output) == "HWMON_TEMPS OK - "* ]]; }
    wait_until "an OK check after the reboot" 600 back_ok
    # Long enough for a notification held by the retries to come: 300 s
    # from the reboot and 180 s from the first OK check after it at least.
    back=$(now)
    left=$(awk -v a="$rebooted" -v b="$back" 'BEGIN { l = 300 - (b - a); if (l < 180) l = 180; print int(l) }')
    sleep "$left"
    echo "  OK again $(seconds_between "$rebooted" "$back") s after the reboot; notifications in the $(seconds_between "$rebooted" "$(now)") s after it: $(sent "[.[$before:][] | [.route, .type, .host, .service, .state, .output]]")"
    echo "  Nagios' log:"
    alerts_since "$lines"
    reboot_sent=$(sent ".[$before:] | length")
    [[ $(sent "[.[$before:][] | select(.route == \"pager\")] | length") == 0 ]] ||
        findings+=("reboot: the pager was told: $(sent ".[$before:]")")
    ((reboot_sent <= 1)) || findings+=("reboot: $reboot_sent notifications: $(sent ".[$before:]")")
    echo "RESULT suite=$suite engine=nagios scenario=reboot run=1 seconds=none notifications=$reboot_sent"
    summary+=("guest rebooted: $reboot_sent notifications")
fi

echo "every notification of the rehearsal (route, type, host, service, state, output):"
jq -r '"    \(.route) \(.type) \(.host) \(.service) \(.state) \(.output[0:100])"' "$hooks"
echo "NRPE's runs in the guest this boot: $(guest 'journalctl -b -u nagios-nrpe-server --no-pager -o cat | tail -n 3' </dev/null | tr '\n' ' ' | cut -c1-300)"
guest_stop
stop_all
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "summary ($suite, $((SECONDS - t0)) s in all):"
printf '  %s\n' "${summary[@]}"
((${#findings[@]} == 0)) || fail "$(printf '%s\n' "${findings[@]}")"
echo "PASS: the package from its signed repository, NRPE by the page's steps under systemd, the pager for a critical heat, the tickets for a warning, nobody for a spike or a restart"

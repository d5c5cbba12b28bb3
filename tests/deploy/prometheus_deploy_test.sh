#!/bin/bash
# prometheus_deploy_test.sh SOURCE_DIR BUILD_DIR PEERS SUITE
#
# The Prometheus recipe deployed as its pages say, on a Debian SUITE host
# booted under systemd on Debian's kernel with real hwmon drivers (a QEMU
# guest of image.sh), at every engine's shipped settings, down to the
# notification a person gets:
#   - tools/make-release.sh makes the release and a signed apt repository
#     (a throwaway key made here); the guest adds it and installs the
#     package by the README's own lines (the block marked "rehearsal:
#     apt-repository"), with signed-by, from the host alone;
#   - the guest runs the install steps of doc/prometheus.md (the block
#     marked "rehearsal: prometheus-host") as they stand: the textfile
#     service and timer under systemd, as a dynamic user, with Debian's
#     node_exporter;
#   - on the host, Debian's Prometheus with Debian's prometheus.yml (15 s
#     scrapes and evaluations) and the page's additions, the shipped rules,
#     Debian's Alertmanager with the shipped alertmanager.yml whose
#     receivers alone point at a webhook that records when each
#     notification came.
# Then, with heat written into the jc42 chip's temperature register on the
# i2c-stub bus (so that it travels the kernel's driver):
#   spike    hot for one run of the timer: never a notification;
#   heat     past the critical limit: a page, and the seconds from the
#            write to it (HWMON_TEMPS_REHEARSAL_RUNS runs, default 1);
#            the resolved page once it cools;
#   warning  the jc42 between its high (70 °C) and critical (85 °C)
#            limits: a ticket, never the pager, and the seconds to it;
#   fault    the adm1032's remote diode open: lm90 reports temp2_fault,
#            a ticket (HwmonSensorFault), never the pager;
#   restart  node_exporter restarted, then the guest rebooted, no heat:
#            no notification, and every device under the identity it had
#            before the reboot;
#   servers  Prometheus and Alertmanager restarted on this host, no
#            heat: no notification.
# HWMON_TEMPS_REHEARSAL_SCENARIOS (default all, "spike heat warning fault
# restart servers") picks.
# Prints "RESULT suite=S scenario=X run=N seconds=T" lines for bench/.
# Root only (the image); needs qemu-system-x86_64, qemu-img, ssh,
# apt-ftparchive, gpg, curl and jq, and Debian's mirror for the image.

# shellcheck source=../integration/lib.sh
source "$(dirname -- "$0")/../integration/lib.sh"
# shellcheck source=../integration/alertmanager_lib.sh
source "$(dirname -- "$0")/../integration/alertmanager_lib.sh"
# shellcheck source=guest.sh
source "$(dirname -- "$0")/guest.sh"
# shellcheck source=rehearsal_lib.sh
source "$(dirname -- "$0")/rehearsal_lib.sh"

usage="usage: prometheus_deploy_test.sh SOURCE_DIR BUILD_DIR PEERS SUITE"
src=${1:?$usage}
build=${2:?$usage}
peers=${3:?$usage}
suite=${4:?$usage}
runs=${HWMON_TEMPS_REHEARSAL_RUNS:-1}
scenarios=" ${HWMON_TEMPS_REHEARSAL_SCENARIOS:-spike heat warning fault restart servers} "

((EUID == 0)) || skip "the rehearsal's image is made as root"
for tool in qemu-system-x86_64 qemu-img ssh apt-ftparchive gpg gpgconf curl jq; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done
src=$(readlink -f -- "$src") build=$(readlink -f -- "$build")
mkdir -p "$peers" && peers=$(readlink -f -- "$peers")

t0=$SECONDS
rehearsal_image
fetch_peers "$peers" "promtool|prometheus" prometheus prometheus-alertmanager socat
fetch_libraries "$peers" socat
bin=$peers/root/usr/bin
prometheus=$bin/prometheus promtool=$bin/promtool
alertmanager=$bin/prometheus-alertmanager amtool=$bin/amtool socat=$bin/socat
for p in "$prometheus" "$promtool" "$alertmanager" "$amtool" "$socat"; do
    [[ -x $p ]] || fail "no $p in the packages"
done
need_libraries "$socat"

make_scratch
stop_all() {
    rehearsal_stop_gpg
    stop_started
}
trap stop_all EXIT
hooks=$scratch/notifications.log

# --- the release and its repository, as a project publishes them --------
rehearsal_release

# --- the guest ------------------------------------------------------------
guest_start "$image" "$repo"
guest_wait_running 1200
booted=$(seconds_between "$guest_started_at" "$(now)")
echo "guest up (systemd running) $booted s after QEMU started: $(guest 'uname -r; systemctl --version | head -n 1' </dev/null | tr '\n' ' ')"
echo "RESULT suite=$suite scenario=boot run=1 seconds=$booted"
echo "  hwmon devices: $(guest 'cat /sys/class/hwmon/*/name' </dev/null | tr '\n' ' ')"
# stub_first: the i2c-stub's chips are known by its adapter's number,
# which the kernel gives in probe order: hwmon-chips.service registers it
# before udev's coldplug loads the machine's own SMBus controller, so it is
# i2c-0 at every boot (in one boot and i2c-1 in the next, every chip on it
# would be a device gone and a new one).
stub_first() {
    local adapters
    adapters=$(guest 'for b in /sys/bus/i2c/devices/i2c-*; do echo "${b##*/} $(cat "$b/name")"; done' </dev/null)
    echo "  I2C adapters: $(tr '\n' ';' <<<"$adapters" | sed 's/;$//; s/;/; /g')"
    grep -qx 'i2c-0 SMBus stub driver' <<<"$adapters" || fail "the i2c-stub is not i2c-0: $adapters"
}
stub_first
# guest_devices: the devices of the readings file, as "device chip" lines.
guest_devices() {
    guest "grep '^hwmon_temps_device_info{' /var/lib/prometheus/node-exporter/hwmon_temps.prom" </dev/null |
        sed -E 's/.*[{,]device="([^"]*)",chip="([^"]*)".*/\1 \2/' | sort
}

run_page_block README.md apt-repository "s|REPOSITORY|http://10.0.2.100|g"
echo "  installed: $(guest "dpkg-query -W -f='\${Package} \${Version} \${Architecture}' hwmon-temps; echo; apt-cache policy hwmon-temps | sed -n 's/^ *[0-9]* \(http[^ ]*.*\)/\1/p'" </dev/null | tr '\n' ' ')"
run_page_block doc/prometheus.md prometheus-host
echo "  what they printed, abbreviated:"
grep -E 'chip="jc42"|hwmon_temps_last_run|Created symlink' "$scratch/prometheus-host.out" | sed 's/^/    /' | head -n 12
grep -q '^hwmon_temps_celsius{.*chip="jc42".*kind="current"} 30.25$' "$scratch/prometheus-host.out" ||
    fail "node_exporter does not serve the jc42 reading after the page's steps"

# The job's files are the dynamic user's: a uid of systemd's dynamic range
# (61184-65519) with the group of the same number, which exist only while
# the job runs (hence no names: the guest has no libnss-systemd), and
# which own no other file.
echo "systemctl status of the timer and the service in the guest:"
guest 'systemctl status --no-pager hwmon-temps-textfile.timer hwmon-temps-textfile.service' </dev/null |
    sed 's/^/    /'
owner=$(guest 'stat -c "%u %g %a" /var/lib/prometheus/node-exporter/hwmon_temps.prom' </dev/null)
read -r uid gid mode <<<"$owner"
echo "  hwmon_temps.prom: uid $uid, gid $gid, mode $mode; files of uid $uid elsewhere: $(guest "find / -xdev -uid $uid ! -path '/var/lib/prometheus/node-exporter/*' | wc -l" </dev/null)"
((uid >= 61184 && uid <= 65519)) && [[ $gid == "$uid" && $mode == 644 ]] ||
    fail "the readings file is not the dynamic user's: uid, gid, mode $owner"

# --- the servers, on the host ---------------------------------------------
webhook_receiver "$socat" "$hooks"
shipped_receivers "$src/examples/prometheus/alertmanager.yml" "$scratch/alertmanager.yml"
"$amtool" check-config "$scratch/alertmanager.yml" >"$scratch/amtool.log" 2>&1 ||
    fail "amtool check-config: $(cat "$scratch/amtool.log")"
start_alertmanager "$alertmanager" "$scratch/alertmanager.yml"
alertmanager_pid=$server_pid

# Debian's prometheus.yml with what the page adds (the rules file beside
# it) and this site's addresses: the Alertmanager, the guest's exporter.
cp "$src/examples/prometheus/hwmon-temps.rules.yml" "$scratch/" || fail "cp rules"
"$promtool" check rules "$scratch/hwmon-temps.rules.yml" >"$scratch/promtool.log" 2>&1 ||
    fail "promtool check rules: $(cat "$scratch/promtool.log")"
sed -e 's|^rule_files:$|rule_files:\n  - hwmon-temps.rules.yml|' \
    -e "s|'localhost:9093'|'127.0.0.1:$am_port'|" \
    -e "s|'localhost:9100'|'127.0.0.1:$guest_exporter_port'|" \
    "$peers/root/etc/prometheus/prometheus.yml" >"$scratch/prometheus.yml" || fail "sed"
grep -q '^  scrape_interval: *15s' "$scratch/prometheus.yml" &&
    grep -q '^  evaluation_interval: *15s' "$scratch/prometheus.yml" ||
    fail "Debian's prometheus.yml does not scrape and evaluate every 15 s"
echo "prometheus.yml: Debian's, with these changes:"
diff "$peers/root/etc/prometheus/prometheus.yml" "$scratch/prometheus.yml" | sed 's/^/    /'
start_prometheus "$prometheus"
prometheus_pid=$server_pid
echo "$("$prometheus" --version 2>&1 | head -n 1); $("$alertmanager" --version 2>&1 | head -n 1)"

# jc42_current: the jc42 reading that Prometheus has now.
jc42_query='hwmon_temps_celsius{chip="jc42",kind="current"}'
jc42_current() {
    prometheus_query "$jc42_query" | jq -r '.[0].value[1] // empty'
}
# wait_until WHAT SECONDS COMMAND...: polls COMMAND every half second.
wait_until() {
    local what=$1 wait=$2 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || fail "no $what after $wait s; the webhook has:
$(cat "$hooks")
Prometheus' alerts: $(curl -fsS --max-time 5 "$api/alerts" | jq -c '[.data.alerts[] | [.labels.alertname, .state]]')"
        sleep 0.5
    done
}
cool_in_prometheus() { [[ $(jc42_current) == 30.25 ]]; }
wait_until "jc42 reading of 30.25 in Prometheus" 120 cool_in_prometheus
count() { jq -s length "$hooks"; }
sent() { jq -c -s "$1" "$hooks"; }
exporter_shows() { # VALUE: the readings file has the jc42 reading VALUE
    guest "grep -q '^hwmon_temps_celsius{.*chip=\"jc42\".*kind=\"current\"} $1\$' /var/lib/prometheus/node-exporter/hwmon_temps.prom" </dev/null
}
# quiet SECONDS WHAT: no notification comes for SECONDS.
quiet() {
    local before
    before=$(count)
    sleep "$1"
    [[ $(count) == "$before" ]] || fail "a notification after $2: $(sent ".[$before:]")"
}
# calm: nothing pending or firing in Prometheus, nothing active in the
# Alertmanager.
calm() {
    [[ $(curl -fsS --max-time 5 "$api/alerts" | jq '.data.alerts | length') == 0 &&
       $(curl -fsS --max-time 5 "$am/alerts?active=true" | jq length) == 0 ]]
}
[[ $(count) == 0 ]] || fail "notifications before any heat: $(sent .)"
echo "$((SECONDS - t0)) s: the guest's readings in Prometheus, no notification"

summary=()

if [[ $scenarios == *" spike "* ]]; then
    # Hot for one run of the timer: the register is cooled as soon as the
    # readings file has the hot reading, which it keeps until the next run,
    # 15 s later. Prometheus scrapes every 15 s too,
    # so now and then no scrape falls within those 15 s: a spike that it
    # never saw proves nothing, and is made again (three times at most).
    for attempt in 1 2 3; do
        guest 'hwmon-chips.sh heat 90' </dev/null || fail "heat"
        hot_at=$(now)
        wait_until "jc42 at 90 in the readings file" 120 exporter_shows 90
        guest 'hwmon-chips.sh heat 30.25' </dev/null || fail "cool"
        hot_for=$(seconds_between "$hot_at" "$(now)")
        wait_until "jc42 at 30.25 in the readings file again" 120 exporter_shows 30.25
        sleep 16
        seen=$(prometheus_query "max_over_time(${jc42_query}[2m])" | jq -r '.[0].value[1] // empty')
        [[ $seen == 90 ]] && break
        echo "spike $attempt: hot for $hot_for s in the register, no scrape saw it; once more"
        quiet 60 "a spike that no scrape saw"
    done
    [[ $seen == 90 ]] || fail "no scrape saw any of three spikes"
    pending=$(prometheus_query 'max_over_time(ALERTS{alertname="HwmonTemperatureCritical",alertstate="pending"}[3m])' | jq -r '.[0].value[1] // 0')
    echo "spike: jc42 at 90 for $hot_for s in the register, scraped by Prometheus, HwmonTemperatureCritical pending: $pending"
    quiet 150 "a one-sample spike"
    echo "  no notification in the 150 s after it"
    summary+=("spike: hot $hot_for s in the register, scraped, Critical pending $pending, never notified")
    echo "RESULT suite=$suite scenario=spike run=1 seconds=none"
fi

if [[ $scenarios == *" heat "* ]]; then
    for run in $(seq "$runs"); do
        before=$(count)
        # From before the write: the figure includes SSH's round trip.
        heated=$(now)
        guest 'hwmon-chips.sh heat 90' </dev/null || fail "heat"
        paged() { [[ $(sent "[.[$before:][] | select(.path == \"/pager\" and .body.status == \"firing\")] | length") -ge 1 ]]; }
        wait_until "page for jc42 at 90 °C" 300 paged
        at=$(sent "[.[$before:][] | select(.path == \"/pager\")][0].at")
        secs=$(awk -v a="$heated" -v b="$at" 'BEGIN { printf "%.1f\n", b / 1e9 - a }')
        page=$(sent "[.[$before:][] | select(.path == \"/pager\")][0].body | [.receiver, .status, (.alerts[] | [.labels.alertname, .labels.chip, .labels.label, .labels.severity, .annotations.description])]")
        echo "heat run $run: page $secs s after the write: $page"
        [[ $(sent "[.[$before:][] | select(.path == \"/tickets\")] | length") == 0 ]] ||
            fail "a ticket for the heat: $(sent ".[$before:]")"
        echo "RESULT suite=$suite scenario=heat run=$run seconds=$secs"
        summary+=("heat run $run: $secs s to the page")
        guest 'hwmon-chips.sh heat 30.25' </dev/null || fail "cool"
        cooled=$(now)
        resolved() { [[ $(sent "[.[$before:][] | select(.path == \"/pager\" and .body.status == \"resolved\")] | length") -ge 1 ]]; }
        wait_until "resolved page" 300 resolved
        at=$(sent "[.[$before:][] | select(.path == \"/pager\" and .body.status == \"resolved\")][0].at")
        echo "  resolved page $(awk -v a="$cooled" -v b="$at" 'BEGIN { printf "%.1f\n", b / 1e9 - a }') s after it cooled"
        [[ $(sent "[.[$before:][]] | length") == 2 ]] || fail "not one page and one resolution: $(sent ".[$before:]")"
        # The next run starts with nothing pending or firing anywhere.
        wait_until "no alert left" 300 calm
    done
fi

# ticket_run NAME WHAT ALERT SET RESET: writes SET in the guest (a shell
# command), waits for the ticket that must come for it, naming ALERT and
# nothing else, with never a page; prints the seconds from the write, then
# RESET, and waits for the ticket's resolution (the ticket route tells it
# at its group_interval, 5 minutes after the ticket at the most).
ticket_run() {
    local name=$1 what=$2 alert=$3 set=$4 reset=$5 before at secs ticket written
    before=$(count)
    written=$(now)
    guest "$set" </dev/null || fail "$name: $set"
    ticketed() { [[ $(sent "[.[$before:][] | select(.path == \"/tickets\" and .body.status == \"firing\")] | length") -ge 1 ]]; }
    # The rules hold a warning 2m, the tickets wait 1m for the host's
    # others: 3m, and the timer's, the scrape's and the evaluation's 15 s.
    wait_until "ticket for $what" 420 ticketed
    at=$(sent "[.[$before:][] | select(.path == \"/tickets\")][0].at")
    secs=$(awk -v a="$written" -v b="$at" 'BEGIN { printf "%.1f\n", b / 1e9 - a }')
    ticket=$(sent "[.[$before:][] | select(.path == \"/tickets\")][0].body | [.receiver, .status, (.alerts[] | [.status, .labels.alertname, .labels.device, .labels.chip, .labels.label, .labels.severity, .annotations.description])]")
    echo "$name: ticket $secs s after the write: $ticket"
    # Only what fires: an alert of the host that resolved in the last 15
    # minutes comes along as resolved (Prometheus sends a resolved alert
    # again for 15 minutes, and the webhook gets every alert of the group).
    [[ $(sent "[.[$before:][] | select(.path == \"/tickets\")][0].body | [.alerts[] | select(.status == \"firing\") | .labels.alertname] | unique") == "[\"$alert\"]" ]] ||
        fail "$name: the ticket is not $alert alone: $ticket"
    [[ $(sent "[.[$before:][] | select(.path == \"/pager\")] | length") == 0 ]] ||
        fail "$name: a page for $what: $(sent ".[$before:]")"
    echo "RESULT suite=$suite scenario=$name run=1 seconds=$secs"
    summary+=("$name: $secs s to the ticket ($alert), no page")
    guest "$reset" </dev/null || fail "$name: $reset"
    written=$(now)
    resolved() { [[ $(sent "[.[$before:][] | select(.path == \"/tickets\" and .body.status == \"resolved\")] | length") -ge 1 ]]; }
    wait_until "resolved ticket for $what" 420 resolved
    at=$(sent "[.[$before:][] | select(.path == \"/tickets\" and .body.status == \"resolved\")][0].at")
    echo "  resolved ticket $(awk -v a="$written" -v b="$at" 'BEGIN { printf "%.1f\n", b / 1e9 - a }') s after the reset"
    [[ $(count) == $((before + 2)) && $(sent "[.[$before:][] | select(.path == \"/pager\")] | length") == 0 ]] ||
        fail "$name: not one ticket and its resolution: $(sent ".[$before:]")"
    wait_until "no alert left" 300 calm
}

if [[ $scenarios == *" warning "* ]]; then
    ticket_run warning "jc42 at 75 °C (high 70, critical 85)" HwmonTemperatureHigh \
        'hwmon-chips.sh heat 75' 'hwmon-chips.sh heat 30.25'
fi

if [[ $scenarios == *" fault "* ]]; then
    # No driver of the guest's chips turns a register into a reading that
    # gives no value (lm75, tmp421, jc42 and lm90 fail a read only when the
    # bus does, and the stub fails none at an address it emulates): the
    # nearest real case is the kernel saying that a reading means nothing,
    # the adm1032's open remote diode.
    ticket_run fault "the adm1032's open remote diode (temp2_fault)" HwmonSensorFault \
        'hwmon-chips.sh diode open' 'hwmon-chips.sh diode closed'
fi

if [[ $scenarios == *" restart "* ]]; then
    before=$(count)
    guest 'systemctl restart prometheus-node-exporter' </dev/null || fail "restarting node_exporter"
    echo "node_exporter restarted in the guest"
    quiet 240 "node_exporter's restart"
    echo "  no notification in the 240 s after it"
    echo "RESULT suite=$suite scenario=exporter-restart run=1 seconds=none"
    summary+=("node_exporter restarted: no notification in 240 s")

    devices_before=$(guest_devices)
    rebooted=$(now)
    # In the background: the SSH session itself goes down with the guest.
    guest 'nohup sh -c "sleep 1; systemctl reboot" >/dev/null 2>&1 &' </dev/null
    down() { ! guest true </dev/null 2>/dev/null; }
    wait_until "the guest going down" 120 down
    guest_wait_running 1200
    echo "guest rebooted: up again $(seconds_between "$rebooted" "$(now)") s after the reboot"
    stub_first
    # The file of before the reboot is still there until the timer's first
    # run rewrites it.
    written_since_boot() {
        guest '[ "$(stat -c %Y /var/lib/prometheus/node-exporter/hwmon_temps.prom)" -ge "$(awk "/^btime/ { print \$2 }" /proc/stat)" ]' </dev/null
    }
    wait_until "a readings file written since the boot" 300 written_since_boot
    wait_until "jc42 reading back in Prometheus" 300 cool_in_prometheus
    devices_after=$(guest_devices)
    echo "  devices before and after the reboot: $(tr '\n' ',' <<<"$devices_after" | sed 's/,$//; s/,/, /g')"
    [[ -n $devices_after && $devices_after == "$devices_before" ]] ||
        fail "the devices changed with the reboot: before
$devices_before
after
$devices_after"
    # Long enough for what the readings after a reboot could raise to be
    # told: a device under another identity (HwmonDeviceGone holds 1m, the
    # tickets wait 1m more), 300 s from the reboot and 180 s from the
    # readings' return at the least.
    back=$(now)
    left=$(awk -v a="$rebooted" -v b="$back" 'BEGIN { l = 300 - (b - a); if (l < 180) l = 180; print int(l) }')
    quiet "$left" "the guest's reboot"
    [[ $(count) == "$before" ]] || fail "a notification after the reboot: $(sent ".[$before:]")"
    echo "  no notification in the $left s after the readings came back ($(seconds_between "$rebooted" "$(now)") s after the reboot)"
    echo "RESULT suite=$suite scenario=reboot run=1 seconds=none"
    summary+=("guest rebooted: the same device identities, no notification in $(seconds_between "$rebooted" "$(now)") s")
fi

if [[ $scenarios == *" servers "* ]]; then
    # The monitoring host restarted: Prometheus and Alertmanager stopped
    # (SIGTERM, as systemd stops them) and started again with the same
    # command lines, data and ports, no heat.
    before=$(count)
    restarted=$(now)
    restart_argv() { # PID: the process's arguments, NUL-separated
        tr '\0' '\n' <"/proc/$1/cmdline"
    }
    mapfile -t prometheus_argv < <(restart_argv "$prometheus_pid")
    mapfile -t alertmanager_argv < <(restart_argv "$alertmanager_pid")
    for pid in "$prometheus_pid" "$alertmanager_pid"; do
        kill "$pid" 2>/dev/null
        for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -0 "$pid" 2>/dev/null && fail "$pid did not stop in 60 s"
        wait "$pid" 2>/dev/null
        # Its number is no longer ours to stop at the end.
        for i in "${!started_pids[@]}"; do
            [[ ${started_pids[i]} == "$pid" ]] && unset 'started_pids[i]'
        done
    done
    "${alertmanager_argv[@]}" </dev/null >>"$scratch/alertmanager.log" 2>&1 &
    alertmanager_pid=$!
    started_pids+=("$alertmanager_pid")
    am_ready() { curl -fsS --max-time 2 -o /dev/null "http://127.0.0.1:$am_port/-/ready" 2>/dev/null; }
    wait_until "the Alertmanager ready again" 120 am_ready
    "${prometheus_argv[@]}" </dev/null >>"$scratch/prometheus.log" 2>&1 &
    prometheus_pid=$!
    started_pids+=("$prometheus_pid")
    prometheus_ready() { curl -fsS --max-time 2 -o /dev/null "${api%/api/v1}/-/ready" 2>/dev/null; }
    wait_until "Prometheus ready again" 120 prometheus_ready
    echo "Prometheus and the Alertmanager restarted: ready again $(seconds_between "$restarted" "$(now)") s after the stop"
    scraped_again() {
        local t
        t=$(prometheus_query "timestamp(up{instance=\"127.0.0.1:$guest_exporter_port\"} == 1)" | jq -r '.[0].value[1] // 0')
        awk -v t="$t" -v r="$restarted" 'BEGIN { exit !(t + 0 > r + 0) }'
    }
    wait_until "a scrape of the guest after the restart" 120 scraped_again
    quiet 240 "the servers' restart"
    echo "  no notification in the 240 s after they were ready"
    echo "RESULT suite=$suite scenario=servers-restart run=1 seconds=none"
    summary+=("Prometheus and Alertmanager restarted: no notification in 240 s")
fi

echo "the textfile service's journal in the guest (last runs):"
guest 'journalctl -b -u hwmon-temps-textfile.service --no-pager -o short-precise | tail -n 8' </dev/null |
    sed 's/^/    /'
# What the deployment costs the guest: the service's CPU time per run, as
# systemd accounts it ("Consumed ... CPU time"), and node_exporter's time
# for the textfile collector (which parses the readings file) beside its
# own hwmon collector, per scrape, over the rehearsal. Under TCG every
# figure is that of an emulated processor: compare them with each other.
cpu=$(guest 'journalctl -b -u hwmon-temps-textfile.service --no-pager -o cat | sed -n "s/.*Consumed \([0-9.]*\)\(m\{0,1\}s\) CPU time.*/\1 \2/p"' </dev/null |
    awk '{ v = ($2 == "ms") ? $1 / 1000 : $1; sum += v; n++ } END { if (n) printf "%d %.4f\n", n, sum / n }')
if [[ -n $cpu ]]; then
    read -r cpu_runs cpu_mean <<<"$cpu"
    echo "cost: the textfile service used $cpu_mean s of CPU per run (mean of $cpu_runs runs this boot): $(awk -v m="$cpu_mean" 'BEGIN { printf "%.1f", m * 240 }') s an hour at 240 runs"
fi
for collector in textfile hwmon; do
    d=$(prometheus_query "avg_over_time(node_scrape_collector_duration_seconds{collector=\"$collector\"}[30m])" | jq -r '.[0].value[1] // empty')
    [[ -n $d ]] && echo "cost: node_exporter's $collector collector took $(awk -v d="$d" 'BEGIN { printf "%.4f", d }') s per scrape on average: $(awk -v d="$d" 'BEGIN { printf "%.1f", d * 240 }') s an hour at 240 scrapes"
done
guest_stop
stop_all
left=$(processes_naming "$scratch/")
[[ -z $left ]] || fail "processes left running: $left"
echo "summary ($suite, $((SECONDS - t0)) s in all):"
printf '  %s\n' "${summary[@]}"
echo "PASS: the package from its signed repository, the page's steps under systemd, a page within the budget, no page for a spike or a restart"

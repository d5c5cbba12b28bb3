#!/bin/bash
# nagios_test.sh PLUGIN SOURCE_DIR PEERS
#
# check_hwmon_temps under Debian's Nagios 4 core, taken from the
# nagios4-core and nagios4-common packages into PEERS without installing
# them. Nagios runs as the current user with a scratch configuration (its
# own status file, command file, query socket and check results), the
# command of examples/nagios/check_hwmon_temps.cfg, and one service per
# case on generated trees; every check is forced through the command file.
# Each service's state, plugin output and performance data are then read
# back from status.dat and compared with what the tree must give.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"

plugin=${1:?usage: nagios_test.sh PLUGIN SOURCE_DIR PEERS}
src=${2:?usage: nagios_test.sh PLUGIN SOURCE_DIR PEERS}
peers=${3:?usage: nagios_test.sh PLUGIN SOURCE_DIR PEERS}

[[ -x $plugin ]] || fail "no plugin at $plugin"
fetch_peers "$peers" nagios4-core
# The test works in its scratch directory: every path absolute.
plugin=$(readlink -f -- "$plugin") src=$(readlink -f -- "$src") peers=$(readlink -f -- "$peers")
nagios=$(ls "$peers"/root/usr/sbin/nagios4 "$peers"/root/usr/sbin/nagios 2>/dev/null | head -n 1)
[[ -n $nagios && -x $nagios ]] || fail "no nagios binary in the nagios4-core package"
need_libraries "$nagios"
version=$("$nagios" --version 2>/dev/null | sed -n 's/^Nagios Core \([0-9.]*\).*/\1/p')
[[ -n $version ]] || fail "$nagios --version names no Nagios Core version"
echo "Nagios Core $version"

make_scratch
cd "$scratch" || fail "cd $scratch"
plugins=$scratch/plugins
mkdir -p "$plugins" "$scratch/checkresults" || fail "mkdir"
ln -s "$plugin" "$plugins/check_hwmon_temps" || fail "ln -s"

# chip DIR NAME [LABEL CURRENT HIGH CRIT ALARM]...: a device directory in
# millidegrees; "-" leaves a file out.
n=0
device() {
    local dir=$1/hwmon$n name=$2 i=1
    shift 2
    n=$((n + 1))
    mkdir -p "$dir" || fail "mkdir $dir"
    printf '%s\n' "$name" >"$dir/name"
    while (($# >= 5)); do
        [[ $1 == - ]] || printf '%s\n' "$1" >"$dir/temp${i}_label"
        [[ $2 == - ]] || printf '%s\n' "$2" >"$dir/temp${i}_input"
        [[ $3 == - ]] || printf '%s\n' "$3" >"$dir/temp${i}_max"
        [[ $4 == - ]] || printf '%s\n' "$4" >"$dir/temp${i}_crit"
        [[ $5 == - ]] || printf '%s\n' "$5" >"$dir/temp${i}_alarm"
        shift 5
        i=$((i + 1))
    done
}

t=$scratch/trees
device "$t/cool" coretemp "Core 0" 41000 80000 100000 0 "Core 1" 44500 80000 100000 0
device "$t/cool" nvme Composite 38850 81850 84850 0
device "$t/warm" coretemp "Core 0" 41000 80000 100000 0 "Core 1" 83000 80000 100000 0
device "$t/hot" coretemp "Core 0" 101000 80000 100000 0 "Core 1" 45000 80000 100000 0
device "$t/hot" nct6798 CPUTIN 70500 90000 - 1
device "$t/mixed" coretemp "Core 0" 41000 80000 100000 0
device "$t/mixed" acpitz - 125000 - 119000 -
mkdir -p "$t/none/hwmon0" || fail "mkdir"
# A FIFO that nobody writes as a label: read without blocking, as empty.
device "$t/fifo" coretemp - 42000 80000 100000 0
mkfifo "$t/fifo/hwmon$((n - 1))/temp1_label" || fail "mkfifo"
# A chip name with quotes and spaces, a label with a quote, "=" and "|".
device "$t/quoted" "it's \"fast\" x" "Core 'A' = 1|b" 42000 80000 100000 0

# sysdev TREE PLACE NAME [LABEL CURRENT HIGH CRIT ALARM]...: a device laid
# out as sysfs has it, TREE/devices/PLACE/hwmon/hwmonN linked from
# TREE/class/hwmon/hwmonN, with its "device" link.
sysdev() {
    local tree=$1 place=$2
    shift 2
    local before=$n
    device "$tree/devices/$place/hwmon" "$@"
    mkdir -p "$tree/class/hwmon" || fail "mkdir"
    ln -s "../../devices/$place/hwmon/hwmon$before" "$tree/class/hwmon/hwmon$before" || fail "ln -s"
    ln -s ../.. "$tree/devices/$place/hwmon/hwmon$before/device" || fail "ln -s"
}
# Two drives of one chip name, the second hot: each under its own name.
sysdev "$t/drives" pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0 nvme Composite 38850 81850 84850 - \
    "Sensor 1" 41850 - - -
sysdev "$t/drives" pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1 nvme Composite 95850 81850 84850 -
# 300 disks past their Critical: more than Nagios keeps of an output.
for ((i = 0; i < 300; i++)); do
    sysdev "$t/many" "pci0000:00/0000:00:03.0/0000:05:00.0/host0/target0:0:$i/0:0:$i:0" drivetemp \
        - 75000 60000 70000 -
done

# The service descriptions, the options and what Nagios must record.
services=(ok warning critical ranges excluded no-channels no-channels-ok scan-fails quoted fifo drives many)
declare -A options state output perfdata
options[ok]="-p $t/cool"
state[ok]=0
output[ok]="HWMON_TEMPS OK - 3 channels checked, hottest coretemp/core_1 44.5"
perfdata[ok]="'coretemp/core_0'=41;@80:;@100: 'coretemp/core_1'=44.5;@80:;@100: 'nvme/composite'=38.85;@81.85:;@84.85:"
options[warning]="-p $t/warm"
state[warning]=1
output[warning]="HWMON_TEMPS WARNING - 2 channels checked, 1 WARNING: coretemp/core_1 83 WARNING (High 80)"
perfdata[warning]="'coretemp/core_0'=41;@80:;@100: 'coretemp/core_1'=83;@80:;@100:"
options[critical]="-p $t/hot"
state[critical]=2
output[critical]="HWMON_TEMPS CRITICAL - 3 channels checked, 1 CRITICAL, 1 WARNING: coretemp/core_0 101 CRITICAL (Critical 100), nct6798/cputin 70.5 WARNING (alarm)"
perfdata[critical]="'coretemp/core_0'=101;@80:;@100: 'coretemp/core_1'=45;@80:;@100: 'nct6798/cputin'=70.5;@90:;"
options[ranges]="-p $t/cool -w 40.5 -c @-10:-0.5"
state[ranges]=1
output[ranges]="HWMON_TEMPS WARNING - 3 channels checked, 2 WARNING: coretemp/core_0 41 WARNING (warning range 40.5), coretemp/core_1 44.5 WARNING (warning range 40.5)"
perfdata[ranges]="'coretemp/core_0'=41;40.5;@-10:-0.5 'coretemp/core_1'=44.5;40.5;@-10:-0.5 'nvme/composite'=38.85;40.5;@-10:-0.5"
options[excluded]="-p $t/mixed -x 'acpitz/*'"
state[excluded]=0
output[excluded]="HWMON_TEMPS OK - 1 channel checked, hottest coretemp/core_0 41"
perfdata[excluded]="'coretemp/core_0'=41;@80:;@100:"
options[no-channels]="-p $t/none"
state[no-channels]=3
output[no-channels]="HWMON_TEMPS UNKNOWN - no temperature channel checked under $t/none"
perfdata[no-channels]=""
options[no-channels-ok]="-p $t/cool -i 'gpu/*' --no-channels=ok"
state[no-channels-ok]=0
output[no-channels-ok]="HWMON_TEMPS OK - no temperature channel checked under $t/cool"
perfdata[no-channels-ok]=""
options[scan-fails]="-p '$t/cool/[' "
state[scan-fails]=3
output[scan-fails]="HWMON_TEMPS UNKNOWN - scan failed: syntax error in pattern"
perfdata[scan-fails]=""
options[quoted]="-p $t/quoted"
state[quoted]=0
output[quoted]="HWMON_TEMPS OK - 1 channel checked, hottest it's \"fast\" x/core_'a'_%3D_1%7Cb 42"
perfdata[quoted]="'it''s \"fast\" x/core_''a''_%3D_1%7Cb'=42;@80:;@100:"
options[fifo]="-p $t/fifo -t 5"
state[fifo]=0
output[fifo]="HWMON_TEMPS OK - 1 channel checked, hottest coretemp/temp1 42"
perfdata[fifo]="'coretemp/temp1'=42;@80:;@100:"
options[drives]="-p $t/drives/class/hwmon"
state[drives]=2
output[drives]="HWMON_TEMPS CRITICAL - 3 channels checked, 1 CRITICAL: nvme@pci-0000:02:00.0/composite 95.85 CRITICAL (Critical 84.85)"
perfdata[drives]="'nvme@pci-0000:01:00.0/composite'=38.85;@81.85:;@84.85: 'nvme@pci-0000:01:00.0/sensor_1'=41.85;; 'nvme@pci-0000:02:00.0/composite'=95.85;@81.85:;@84.85:"
# The plugin's own first line, cut within the output limit: Nagios must keep
# its text and performance data whole.
options[many]="-p $t/many/class/hwmon"
state[many]=2
many_out=$("$plugin" -p "$t/many/class/hwmon")
(( ${#many_out} < 8192 )) || fail "the plugin wrote ${#many_out} bytes for 300 channels"
many_first=${many_out%%$'\n'*}
output[many]=${many_first%% | *}
perfdata[many]=${many_first#* | }
[[ ${output[many]} == *"and 297 more (performance data of "*" channels left out: output limit 8192 bytes)" ]] ||
    fail "the plugin's first line for 300 channels does not say what it left out: ${output[many]}"

# The example's command, as shipped.
sed -n '/^define command/,/^}/p' "$src/examples/nagios/check_hwmon_temps.cfg" >commands.cfg
grep -q 'command_line *\$USER1\$/check_hwmon_temps \$ARG1\$' commands.cfg ||
    fail "examples/nagios/check_hwmon_temps.cfg has no check_hwmon_temps command to use"

user=$(id -un) group=$(id -gn)
cat >objects.cfg <<EOF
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
    host_name             sensors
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
    host_name             sensors
    max_check_attempts    1
    check_interval        3600
    retry_interval        3600
    check_period          always
    contacts              nobody
    notification_period   always
    notifications_enabled 0
}
EOF
for s in "${services[@]}"; do
    printf 'define service {\n    use hwmon\n    service_description %s\n    check_command check_hwmon_temps!%s\n}\n' \
        "$s" "${options[$s]}" >>objects.cfg
done
printf '$USER1$=%s\n' "$plugins" >resource.cfg
cat >nagios.cfg <<EOF
log_file=$scratch/nagios.log
cfg_file=$scratch/commands.cfg
cfg_file=$scratch/objects.cfg
resource_file=$scratch/resource.cfg
object_cache_file=$scratch/objects.cache
precached_object_file=$scratch/objects.precache
status_file=$scratch/status.dat
status_update_interval=1
nagios_user=$user
nagios_group=$group
check_external_commands=1
command_file=$scratch/nagios.cmd
query_socket=$scratch/nagios.qh
lock_file=$scratch/nagios.lock
temp_file=$scratch/nagios.tmp
temp_path=$scratch
check_result_path=$scratch/checkresults
check_result_reaper_frequency=1
retain_state_information=0
state_retention_file=$scratch/retention.dat
use_syslog=0
interval_length=1
max_service_check_spread=1
enable_notifications=0
enable_flap_detection=0
check_for_updates=0
EOF

"$nagios" -v nagios.cfg >verify.log 2>&1 || fail "nagios -v rejected the configuration: $(tail -n 20 verify.log)"
"$nagios" nagios.cfg </dev/null >nagios.out 2>&1 &
nagios_pid=$!
started_pids+=("$nagios_pid")

# The command file appears once the core is up.
for _ in $(seq 100); do
    [[ -p nagios.cmd ]] && break
    kill -0 "$nagios_pid" 2>/dev/null || fail "nagios exited: $(tail -n 20 nagios.out nagios.log 2>/dev/null)"
    sleep 0.1
done
[[ -p nagios.cmd ]] || fail "no command file after 10 s: $(tail -n 20 nagios.log)"
now=$(date +%s)
for s in "${services[@]}"; do
    printf '[%s] SCHEDULE_FORCED_SVC_CHECK;sensors;%s;%s\n' "$now" "$s" "$now" >nagios.cmd
done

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

deadline=$((SECONDS + 60))
while ((SECONDS < deadline)); do
    done_all=true
    for s in "${services[@]}"; do
        [[ -f status.dat && $(status_value status.dat "$s" has_been_checked) == 1 ]] || { done_all=false; break; }
    done
    $done_all && break
    sleep 0.5
done
$done_all || fail "not every service was checked within 60 s: $(tail -n 20 nagios.log)"
# The status file is written once more after the last result; read a
# complete copy.
sleep 1.5
cp status.dat status.copy && mv status.copy status.read

bad=0
printf '%-15s | %s | %s | %s\n' service state plugin_output performance_data
for s in "${services[@]}"; do
    got_state=$(status_value status.read "$s" current_state)
    got_output=$(status_value status.read "$s" plugin_output)
    got_perf=$(status_value status.read "$s" performance_data)
    shown_perf=$got_perf
    ((${#shown_perf} <= 400)) || shown_perf="${shown_perf:0:200} ... ${shown_perf: -150} (${#got_perf} bytes)"
    printf '%-15s | %s | %s | %s\n' "$s" "$got_state" "${got_output//$scratch/SCRATCH}" "$shown_perf"
    want_output=${output[$s]}
    if [[ $got_state != "${state[$s]}" || $got_output != "$want_output" || $got_perf != "${perfdata[$s]}" ]]; then
        echo "FAIL: $s: want state ${state[$s]}, output [$want_output], perfdata [${perfdata[$s]}]" >&2
        bad=1
    fi
done
# What Nagios keeps of the cut output's long part: the line saying what was
# left out.
many_long=$(status_value status.read many long_plugin_output)
echo "many: long_plugin_output [$many_long]"
[[ $many_long == *"(300 lines left out: output limit 8192 bytes)"* ]] || {
    echo "FAIL: many: the long output does not say what was left out" >&2
    bad=1
}
((bad == 0)) || fail "Nagios recorded other results than the trees give"
echo "PASS: Nagios Core $version recorded every service as expected"

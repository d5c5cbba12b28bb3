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
# back from status.dat and compared with what the tree must give. Two of
# them check the site policy's host (hosts.sh) without a policy and with
# the site's file: the plugin's own run and the core's record of each
# channel are held to the table of what the file means (site_states).
# Every case names its policy, so none reads the machine's own
# /etc/hwmon-temps/policy.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"
# shellcheck source=nagios_core.sh
source "$(dirname -- "$0")/nagios_core.sh"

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
mkdir -p "$plugins" || fail "mkdir"
ln -s "$plugin" "$plugins/check_hwmon_temps" || fail "ln -s"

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
mkfifo "$t/fifo/hwmon$((device_n - 1))/temp1_label" || fail "mkfifo"
# A chip name with quotes and spaces, a label with a quote, "=" and "|".
device "$t/quoted" "it's \"fast\" x" "Core 'A' = 1|b" 42000 80000 100000 0

# Two drives of one chip name, the second hot: each under its own name.
sysdev "$t/drives" pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0 nvme Composite 38850 81850 84850 - \
    "Sensor 1" 41850 - - -
sysdev "$t/drives" pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1 nvme Composite 95850 81850 84850 -
# 300 disks past their Critical: more than Nagios keeps of an output.
for ((i = 0; i < 300; i++)); do
    sysdev "$t/many" "pci0000:00/0000:00:03.0/0000:05:00.0/host0/target0:0:$i/0:0:$i:0" drivetemp \
        - 75000 60000 70000 -
done

# The host whose chips' limits a site corrects, and the site's file.
site_host "$scratch/site"
site_file=$src/tests/integration/site_policy

# The service descriptions, the options and what Nagios must record.
services=(ok warning critical ranges excluded no-channels no-channels-ok scan-fails quoted fifo drives many
    site-none site-file)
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
many_out=$("$plugin" -p "$t/many/class/hwmon" --policy '')
(( ${#many_out} < 8192 )) || fail "the plugin wrote ${#many_out} bytes for 300 channels"
many_first=${many_out%%$'\n'*}
output[many]=${many_first%% | *}
perfdata[many]=${many_first#* | }
[[ ${output[many]} == *"and 297 more (performance data of "*" channels left out: output limit 8192 bytes)" ]] ||
    fail "the plugin's first line for 300 channels does not say what it left out: ${output[many]}"
# The site's host with the chips' word alone: the tmp451's critical limit
# of 21, the DIMMs' firmware high of 40, the lm90's open diode.
options[site-none]="-v -p $scratch/site/class/hwmon --policy ''"
state[site-none]=2
output[site-none]="HWMON_TEMPS CRITICAL - 6 channels checked, 1 CRITICAL, 2 WARNING, 1 UNKNOWN: tmp451/temp1 30 CRITICAL (Critical 21), jc42@pci-0000:00:1f.3-i2c-0x18/temp1 45 WARNING (High 40), jc42@pci-0000:00:1f.3-i2c-0x19/temp1 75 WARNING (High 40) and 1 more"
perfdata[site-none]="'jc42@pci-0000:00:1f.3-i2c-0x18/temp1'=45;@40:;@85: 'jc42@pci-0000:00:1f.3-i2c-0x19/temp1'=75;@40:;@85: 'tmp451/temp1'=30;@85:;@21: 'lm90/temp1'=35;@70:;@85: 'lm90/temp2'=U;@70:;@85: 'nvme/composite'=38.85;@81.85:;@84.85:"
# And with the site's word: the DIMM at 75 past the site's 70 alone.
options[site-file]="-v -p $scratch/site/class/hwmon --policy $site_file"
state[site-file]=1
output[site-file]="HWMON_TEMPS WARNING - 5 channels checked, 1 WARNING: jc42@pci-0000:00:1f.3-i2c-0x19/temp1 75 WARNING (High 70)"
perfdata[site-file]="'jc42@pci-0000:00:1f.3-i2c-0x18/temp1'=45;@70:;@85: 'jc42@pci-0000:00:1f.3-i2c-0x19/temp1'=75;@70:;@85: 'tmp451/temp1'=30;@85:; 'lm90/inlet'=35;@70:;@85: 'nvme/composite'=38.85;@81.85:;@84.85:"
declare -A site_policy=([site-none]=none [site-file]=site)

# states_differ WHAT POLICY LINES: fails the test unless LINES, the
# plugin's verbose lines, give every channel the state of site_states.
bad_sites=0
states_differ() {
    local got want
    got=$(site_verbose_states <<<"$3" | sort)
    want=$(site_check_states "$2" | sort)
    printf '%s, policy %s, per channel:\n%s\n' "$1" "$2" "$(sed 's/^/  /' <<<"$got")"
    [[ $got == "$want" ]] && return 0
    echo "FAIL: $1, policy $2: not the states of site_states:" >&2
    diff <(echo "$want") <(echo "$got") >&2
    bad_sites=1
}
# The plugin's own run first, with the services' options.
site_run() { "$plugin" -v -p "$scratch/site/class/hwmon" --policy "$1" | tail -n +2; }
states_differ "the plugin's own run" none "$(site_run '')"
states_differ "the plugin's own run" site "$(site_run "$site_file")"

# The example's command, as shipped.
sed -n '/^define command/,/^}/p' "$src/examples/nagios/check_hwmon_temps.cfg" >commands.cfg
grep -q 'command_line *\$USER1\$/check_hwmon_temps \$ARG1\$' commands.cfg ||
    fail "examples/nagios/check_hwmon_temps.cfg has no check_hwmon_temps command to use"

# with_policy OPTIONS: OPTIONS with --policy '' unless they name a policy.
with_policy() {
    if [[ $1 == *--policy* ]]; then printf '%s' "$1"; else printf "%s --policy ''" "$1"; fi
}
nagios_objects "$scratch" sensors
for s in "${services[@]}"; do
    nagios_service "$scratch" "$s" "check_hwmon_temps!$(with_policy "${options[$s]}")"
done
# The routes: one service per state with the shipped service's
# notification settings and contacts; each is HARD at its first check
# (the template's single attempt), so that it notifies at once.
nagios_contacts "$src" "$scratch"
routes=(ok warning critical no-channels)
for r in "${routes[@]}"; do
    printf 'define service {\n    use hwmon\n    service_description route %s\n    check_command check_hwmon_temps!%s\n    notifications_enabled 1\n%s\n}\n' \
        "$r" "$(with_policy "${options[$r]}")" "$(nagios_shipped_notifications "$src" check_hwmon_temps.cfg)" >>objects.cfg
done
printf '$USER1$=%s\n' "$plugins" >resource.cfg
run_nagios "$nagios" "$scratch" sensors "${services[@]}" "${routes[@]/#/route }"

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
# What the core recorded of each channel of the site's host: the long
# output, the plugin's lines after the first, "\n" between them.
for s in site-none site-file; do
    long=$(status_value status.read "$s" long_plugin_output)
    states_differ "Nagios" "${site_policy[$s]}" "${long//\\n/$'\n'}"
done
((bad_sites == 0)) || fail "the site's host has not the states of site_states"

# What the routes' scripts were told: the CRITICAL on the pager, the
# WARNING and the UNKNOWN on the tickets, nothing for the OK one.
notified() {
    jq -c '[.route, .type, .host, .service, .state]' notifications.log | sort
}
want_notes='["pager","PROBLEM","sensors","route critical","CRITICAL"]
["tickets","PROBLEM","sensors","route no-channels","UNKNOWN"]
["tickets","PROBLEM","sensors","route warning","WARNING"]'
deadline=$((SECONDS + 30))
until [[ $(notified | grep -c .) -ge 3 ]]; do
    ((SECONDS < deadline)) || fail "not the 3 notifications in 30 s: $(notified; tail -n 20 nagios.log)"
    sleep 0.5
done
sleep 2 # the core's next reaping, for anything else that might follow
echo "the notifications the routes' scripts got, route, type, host, service, state:"
notified | sed 's/^/  /'
[[ $(notified) == "$want_notes" ]] || fail "not the notifications wanted; want:"$'\n'"$want_notes"
jq -se 'map(select(.service == "route critical")) | length == 1 and (.[0].output | startswith("HWMON_TEMPS CRITICAL - 3 channels checked, 1 CRITICAL"))' \
    notifications.log >/dev/null || fail "the page does not give the plugin's output: $(cat notifications.log)"
echo "PASS: Nagios Core $version recorded every service as expected"

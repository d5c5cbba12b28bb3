#!/bin/bash
# node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR
#
# The Prometheus recipe end to end: the textfile script turns what BINARY
# (hwmon-temps-devices) reads from examples/hwmon, from a small tree with
# awkward names and from the two-drive host of hosts.sh (two NVMe drives of
# one chip name and label, a disk whose input cannot be read, a zone whose
# input is not a number) into textfile-collector files; the Debian
# prometheus-node-exporter serves them on 127.0.0.1, and the series fetched
# from /metrics must be exactly the expected ones, with
# node_textfile_scrape_error 0.
#
# The exporter is not installed: fetch_debian_package.sh unpacks Debian's
# package into PEERS_DIR (in the build tree) and it runs from there, as this
# user, on a free port, and is stopped at the end whatever happens. curl is
# one of the README's test packages. Exits 77 (skipped) with the reason when
# it or the exporter cannot be had.

set -u

bin=${1:?usage: node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR}
src=${2:?usage: node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR}
peers=${3:?usage: node_exporter_test.sh BINARY SOURCE_DIR PEERS_DIR}
script=$src/examples/prometheus/hwmon-temps-textfile.sh

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

command -v curl >/dev/null || skip "curl is missing (the README's test command installs it)"

fetch_peers "$peers" prometheus-node-exporter
exporter=$peers/root/usr/bin/prometheus-node-exporter
[[ -x $exporter ]] || fail "no $exporter in the unpacked package"

[[ -x $bin ]] || fail "no binary at $bin"
[[ -f $script ]] || fail "no textfile script at $script"

make_scratch
tmp=$scratch
textdir=$tmp/textfile
mkdir "$textdir" || fail "mkdir $textdir"

# A tree whose names need escaping in the text format: a chip name with a
# double quote, a backslash and a byte outside UTF-8 (which the exporter
# would refuse), a label with a newline inside; and values that show the
# division by 1000.
edge=$tmp/edge
mkdir -p "$edge/hwmon0" || fail "mkdir $edge"
scratch_write "$edge/hwmon0/name" 'edge "q" \\b \377\n'
scratch_write "$edge/hwmon0/temp1_label" 'Line\nTwo\n'
scratch_write "$edge/hwmon0/temp1_input" '1\n'
scratch_write "$edge/hwmon0/temp1_alarm" '1\n'

two_drive_host "$tmp/sys"

# run_script FILE DIR: the textfile script writes FILE from the base directory DIR.
run_script() {
    sh "$script" -b "$bin" -o "$textdir/$1" -- --path="$2"
}
run_script hwmon_temps.prom "$src/examples/hwmon" || fail "textfile script failed on examples/hwmon"
run_script edge.prom "$edge" || fail "textfile script failed on the edge tree"
run_script two_drives.prom "$tmp/sys/class/hwmon" || fail "textfile script failed on the two-drive host"

# A failing run of the program leaves the old file and no temporary behind.
cp "$textdir/hwmon_temps.prom" "$tmp/before.prom"
if run_script hwmon_temps.prom "$tmp/bad[" 2>"$tmp/bad.err"; then
    fail "textfile script succeeded although the program failed"
fi
grep -q 'syntax error in pattern' "$tmp/bad.err" || fail "no program message: $(cat "$tmp/bad.err")"
cmp -s "$tmp/before.prom" "$textdir/hwmon_temps.prom" || fail "a failed run changed the output file"
# So does a run with a bad site policy, and the status file says why:
# the policy's file and line.
scratch_write "$tmp/bad-policy" 'match nvme/*\nhihg 70\n'
if sh "$script" -b "$bin" -o "$textdir/hwmon_temps.prom" -- --path="$src/examples/hwmon" \
    --policy="$tmp/bad-policy" 2>"$tmp/policy.err"; then
    fail "textfile script succeeded with a bad policy"
fi
reason="hwmon-temps-devices: policy $tmp/bad-policy:2: unknown key 'hihg' (match, high, critical, emergency, low, low_critical, label, ignore)"
grep -qxF -- "$reason" "$tmp/policy.err" || fail "no policy message: $(cat "$tmp/policy.err")"
cmp -s "$tmp/before.prom" "$textdir/hwmon_temps.prom" || fail "a bad policy changed the output file"
leftover=$(find "$textdir" -mindepth 1 ! -name hwmon_temps.prom ! -name edge.prom \
    ! -name two_drives.prom ! -name '*_status.prom')
[[ -z $leftover ]] || fail "temporary files left behind: $leftover"

flags=(--collector.textfile.directory="$textdir")
if "$exporter" --help 2>&1 | grep -q -- '--collector.disable-defaults'; then
    flags+=(--collector.disable-defaults --collector.textfile)
fi

metrics=$tmp/metrics
start_server "$tmp/exporter.log" \
    "curl -fsS --max-time 2 -o '$metrics' http://127.0.0.1:@PORT@/metrics" \
    "$exporter" --web.listen-address=127.0.0.1:@PORT@ "${flags[@]}"
port=$server_port

echo "node exporter $("$exporter" --version 2>&1 | head -n 1)"
echo "fetched from 127.0.0.1:$port/metrics:"
grep -E '^(hwmon_temps_|node_textfile_scrape_error)' "$metrics"

# Every series, all three files together: both drives of the two-drive host
# apart, as the two NVMe drives of examples/hwmon; the unreadable input of
# the disk and the not-a-number input of the zone as such, never as 0; the
# byte outside UTF-8 as U+FFFD; the drives' disabled low limit (-273.15) as
# the kernel gives it; every device's power state.
expected=(
    'hwmon_temps_alarm{channel="temp1",chip="edge \"q\" \\b �",device="class-edge \"q\" \\b �",label="line\ntwo"} 1'
    'hwmon_temps_alarm{channel="temp1",chip="nct6798",device="class-nct6798",label="systin"} 0'
    'hwmon_temps_alarm{channel="temp1",chip="nvme",device="class-nvme",label="composite"} 0'
    'hwmon_temps_alarm{channel="temp1",chip="nvme",device="class-nvme-2",label="composite"} 0'
    'hwmon_temps_alarm{channel="temp1",chip="nvme",device="pci-0000:3d:00.0",label="composite"} 0'
    'hwmon_temps_alarm{channel="temp1",chip="nvme",device="pci-0000:3e:00.0",label="composite"} 0'
    'hwmon_temps_alarm{channel="temp2",chip="nct6798",device="class-nct6798",label="cputin"} 1'
    'hwmon_temps_celsius{channel="temp1",chip="acpitz",device="class-acpitz",kind="critical",label="temp1"} 119'
    'hwmon_temps_celsius{channel="temp1",chip="acpitz",device="class-acpitz",kind="current",label="temp1"} 27.8'
    'hwmon_temps_celsius{channel="temp1",chip="acpitz",device="thermal-acpitz",kind="critical",label="temp1"} 119'
    'hwmon_temps_celsius{channel="temp1",chip="coretemp",device="class-coretemp",kind="critical",label="package_id_0"} 100'
    'hwmon_temps_celsius{channel="temp1",chip="coretemp",device="class-coretemp",kind="current",label="package_id_0"} 45'
    'hwmon_temps_celsius{channel="temp1",chip="coretemp",device="class-coretemp",kind="high",label="package_id_0"} 80'
    'hwmon_temps_celsius{channel="temp1",chip="drivetemp",device="pci-0000:00:17.0-ata-1",kind="critical",label="temp1"} 85'
    'hwmon_temps_celsius{channel="temp1",chip="drivetemp",device="pci-0000:00:17.0-ata-1",kind="high",label="temp1"} 70'
    'hwmon_temps_celsius{channel="temp1",chip="edge \"q\" \\b �",device="class-edge \"q\" \\b �",kind="current",label="line\ntwo"} 0.001'
    'hwmon_temps_celsius{channel="temp1",chip="nct6798",device="class-nct6798",kind="current",label="systin"} 36'
    'hwmon_temps_celsius{channel="temp1",chip="nct6798",device="class-nct6798",kind="high",label="systin"} 80'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme",kind="critical",label="composite"} 84.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme",kind="current",label="composite"} 38.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme",kind="high",label="composite"} 81.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme",kind="low",label="composite"} -273.15'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme-2",kind="critical",label="composite"} 84.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme-2",kind="current",label="composite"} 52.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme-2",kind="high",label="composite"} 81.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="class-nvme-2",kind="low",label="composite"} -273.15'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="pci-0000:3d:00.0",kind="critical",label="composite"} 84.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="pci-0000:3d:00.0",kind="current",label="composite"} 38.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="pci-0000:3d:00.0",kind="high",label="composite"} 81.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="pci-0000:3e:00.0",kind="critical",label="composite"} 84.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="pci-0000:3e:00.0",kind="current",label="composite"} 95.85'
    'hwmon_temps_celsius{channel="temp1",chip="nvme",device="pci-0000:3e:00.0",kind="high",label="composite"} 81.85'
    'hwmon_temps_celsius{channel="temp2",chip="coretemp",device="class-coretemp",kind="critical",label="core_0"} 100'
    'hwmon_temps_celsius{channel="temp2",chip="coretemp",device="class-coretemp",kind="current",label="core_0"} 43'
    'hwmon_temps_celsius{channel="temp2",chip="coretemp",device="class-coretemp",kind="high",label="core_0"} 80'
    'hwmon_temps_celsius{channel="temp2",chip="nct6798",device="class-nct6798",kind="current",label="cputin"} 92.5'
    'hwmon_temps_celsius{channel="temp2",chip="nct6798",device="class-nct6798",kind="high",label="cputin"} 90'
    'hwmon_temps_celsius{channel="temp2",chip="nvme",device="class-nvme",kind="current",label="sensor_1"} 41.85'
    'hwmon_temps_celsius{channel="temp2",chip="nvme",device="class-nvme-2",kind="current",label="sensor_2"} 57.85'
    'hwmon_temps_celsius{channel="temp2",chip="nvme",device="pci-0000:3d:00.0",kind="current",label="sensor_1"} 41.85'
    'hwmon_temps_celsius{channel="temp2",chip="nvme",device="pci-0000:3e:00.0",kind="current",label="sensor_1"} 43.85'
    'hwmon_temps_celsius{channel="temp3",chip="coretemp",device="class-coretemp",kind="critical",label="core_1"} 100'
    'hwmon_temps_celsius{channel="temp3",chip="coretemp",device="class-coretemp",kind="current",label="core_1"} 47'
    'hwmon_temps_celsius{channel="temp3",chip="coretemp",device="class-coretemp",kind="high",label="core_1"} 80'
    'hwmon_temps_celsius{channel="temp3",chip="nct6798",device="class-nct6798",kind="current",label="auxtin0_\"vrm\\mos\""} 51'
    'hwmon_temps_device_info{chip="acpitz",device="class-acpitz",hwmon="hwmon2"} 1'
    'hwmon_temps_device_info{chip="acpitz",device="thermal-acpitz",hwmon="hwmon3"} 1'
    'hwmon_temps_device_info{chip="coretemp",device="class-coretemp",hwmon="hwmon0"} 1'
    'hwmon_temps_device_info{chip="drivetemp",device="pci-0000:00:17.0-ata-1",hwmon="hwmon2"} 1'
    'hwmon_temps_device_info{chip="edge \"q\" \\b �",device="class-edge \"q\" \\b �",hwmon="hwmon0"} 1'
    'hwmon_temps_device_info{chip="nct6798",device="class-nct6798",hwmon="hwmon3"} 1'
    'hwmon_temps_device_info{chip="nvme",device="class-nvme",hwmon="hwmon1"} 1'
    'hwmon_temps_device_info{chip="nvme",device="class-nvme-2",hwmon="hwmon10"} 1'
    'hwmon_temps_device_info{chip="nvme",device="pci-0000:3d:00.0",hwmon="hwmon1"} 1'
    'hwmon_temps_device_info{chip="nvme",device="pci-0000:3e:00.0",hwmon="hwmon0"} 1'
    'hwmon_temps_device_suspended{chip="acpitz",device="class-acpitz"} 0'
    'hwmon_temps_device_suspended{chip="acpitz",device="thermal-acpitz"} 0'
    'hwmon_temps_device_suspended{chip="coretemp",device="class-coretemp"} 0'
    'hwmon_temps_device_suspended{chip="drivetemp",device="pci-0000:00:17.0-ata-1"} 0'
    'hwmon_temps_device_suspended{chip="edge \"q\" \\b �",device="class-edge \"q\" \\b �"} 0'
    'hwmon_temps_device_suspended{chip="nct6798",device="class-nct6798"} 0'
    'hwmon_temps_device_suspended{chip="nvme",device="class-nvme"} 0'
    'hwmon_temps_device_suspended{chip="nvme",device="class-nvme-2"} 0'
    'hwmon_temps_device_suspended{chip="nvme",device="pci-0000:3d:00.0"} 0'
    'hwmon_temps_device_suspended{chip="nvme",device="pci-0000:3e:00.0"} 0'
    'hwmon_temps_last_run_success{file="edge.prom"} 1'
    'hwmon_temps_last_run_success{file="hwmon_temps.prom"} 0'
    "hwmon_temps_last_run_error{file=\"hwmon_temps.prom\",reason=\"$reason\"} 1"
    'hwmon_temps_last_run_success{file="two_drives.prom"} 1'
    'hwmon_temps_limit_alarm{channel="temp1",chip="coretemp",device="class-coretemp",kind="critical",label="package_id_0"} 0'
    'hwmon_temps_limit_alarm{channel="temp2",chip="coretemp",device="class-coretemp",kind="critical",label="core_0"} 0'
    'hwmon_temps_limit_alarm{channel="temp3",chip="coretemp",device="class-coretemp",kind="critical",label="core_1"} 0'
    'hwmon_temps_unreadable{channel="temp1",chip="acpitz",device="thermal-acpitz",kind="current",label="temp1",reason="not_a_number"} 1'
    'hwmon_temps_unreadable{channel="temp1",chip="drivetemp",device="pci-0000:00:17.0-ata-1",kind="current",label="temp1",reason="unreadable"} 1'
    'hwmon_temps_driver_label_info{channel="temp1",chip="coretemp",device="class-coretemp",driver_label="Package id 0",label="package_id_0"} 1'
    'hwmon_temps_driver_label_info{channel="temp1",chip="edge \"q\" \\b �",device="class-edge \"q\" \\b �",driver_label="Line\nTwo",label="line\ntwo"} 1'
    'hwmon_temps_driver_label_info{channel="temp1",chip="nct6798",device="class-nct6798",driver_label="SYSTIN",label="systin"} 1'
    'hwmon_temps_driver_label_info{channel="temp1",chip="nvme",device="class-nvme",driver_label="Composite",label="composite"} 1'
    'hwmon_temps_driver_label_info{channel="temp1",chip="nvme",device="class-nvme-2",driver_label="Composite",label="composite"} 1'
    'hwmon_temps_driver_label_info{channel="temp1",chip="nvme",device="pci-0000:3d:00.0",driver_label="Composite",label="composite"} 1'
    'hwmon_temps_driver_label_info{channel="temp1",chip="nvme",device="pci-0000:3e:00.0",driver_label="Composite",label="composite"} 1'
    'hwmon_temps_driver_label_info{channel="temp2",chip="coretemp",device="class-coretemp",driver_label="Core 0",label="core_0"} 1'
    'hwmon_temps_driver_label_info{channel="temp2",chip="nct6798",device="class-nct6798",driver_label="CPUTIN",label="cputin"} 1'
    'hwmon_temps_driver_label_info{channel="temp2",chip="nvme",device="class-nvme",driver_label="Sensor 1",label="sensor_1"} 1'
    'hwmon_temps_driver_label_info{channel="temp2",chip="nvme",device="class-nvme-2",driver_label="Sensor 2",label="sensor_2"} 1'
    'hwmon_temps_driver_label_info{channel="temp2",chip="nvme",device="pci-0000:3d:00.0",driver_label="Sensor 1",label="sensor_1"} 1'
    'hwmon_temps_driver_label_info{channel="temp2",chip="nvme",device="pci-0000:3e:00.0",driver_label="Sensor 1",label="sensor_1"} 1'
    'hwmon_temps_driver_label_info{channel="temp3",chip="coretemp",device="class-coretemp",driver_label="Core 1",label="core_1"} 1'
    'hwmon_temps_driver_label_info{channel="temp3",chip="nct6798",device="class-nct6798",driver_label="AUXTIN0 \"VRM\\MOS\"",label="auxtin0_\"vrm\\mos\""} 1'
    'node_textfile_scrape_error 0'
)
# Each file also carries the time of its last good and of its last run.
timestamps=(
    'hwmon_temps_last_run_timestamp_seconds{file="edge.prom"}'
    'hwmon_temps_last_run_timestamp_seconds{file="hwmon_temps.prom"}'
    'hwmon_temps_last_run_timestamp_seconds{file="two_drives.prom"}'
    'hwmon_temps_last_success_timestamp_seconds{file="edge.prom"}'
    'hwmon_temps_last_success_timestamp_seconds{file="hwmon_temps.prom"}'
    'hwmon_temps_last_success_timestamp_seconds{file="two_drives.prom"}'
)

bad=0
for line in "${expected[@]}"; do
    if ! grep -Fxq -- "$line" "$metrics"; then
        echo "missing: $line" >&2
        bad=1
    fi
done
for series in "${timestamps[@]}"; do
    if ! grep -Eq -- "^$(printf '%s' "$series" | sed 's/[][{}.]/\\&/g') [1-9][0-9.e+]*$" "$metrics"; then
        echo "missing: $series with a time" >&2
        bad=1
    fi
done
got=$(grep -cE '^hwmon_temps_' "$metrics")
want=$(($(printf '%s\n' "${expected[@]}" | grep -cE '^hwmon_temps_') + ${#timestamps[@]}))
if [[ $got -ne $want ]]; then
    echo "expected $want hwmon_temps series, the exporter serves $got" >&2
    bad=1
fi
((bad == 0)) || fail "series differ from the expected ones"

echo "PASS: the exporter serves the expected series"

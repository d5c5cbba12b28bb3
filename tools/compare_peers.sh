#!/bin/bash
# compare_peers.sh [BUILD_DIR]: the host of doc/compare.md (two NVMe drives
# of one chip name, the second hot; a SATA disk whose input cannot be read;
# an ACPI zone whose input is not a number; an lm90 with low limits, alarms
# and a fault flag), built as sysfs is in a scratch directory, and what
# node_exporter's hwmon collector (Debian's package, unpacked into
# BUILD_DIR/peers by tests/integration/fetch_debian_package.sh, as the
# integration tests take it) and the programs of BUILD_DIR (default
# build/test) make of it. Needs curl; changes nothing outside its scratch
# directory and BUILD_DIR/peers, and stops the exporter whatever happens.
# Exits 77 when the exporter cannot be had. tests/integration/
# compare_peers_test.sh checks its output against the page.
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/test}" && pwd) || exit 1
# fail, skip, the scratch directory and the servers, all stopped and
# removed on exit.
# shellcheck source=../tests/integration/lib.sh
source "$src/tests/integration/lib.sh"
# shellcheck source=../tests/integration/hosts.sh
source "$src/tests/integration/hosts.sh"
command -v curl >/dev/null || skip "curl is missing (the README's test command installs it)"
for program in hwmon-temps check_hwmon_temps hwmon-temps-devices; do
    [[ -x $build/$program ]] || fail "no $program in $build (build it first)"
done
fetch_peers "$build/peers" prometheus-node-exporter
exporter=$build/peers/root/usr/bin/prometheus-node-exporter

make_scratch
out=$scratch/out
root=$scratch/sys
mkdir "$out" "$root" || fail "mkdir in $scratch"
two_drive_host "$root"
# An lm90 on the i801 SMBus: local and remote channel, with low limits, alarms and a fault flag.
dir=$(hwmon_device "$root" hwmon4 pci0000:00/0000:00:1f.4/i2c-0/0-004c) || exit 1
attrs "$dir" name=lm90 temp1_label=local temp1_input=41000 temp1_max=85000 temp1_min=-10000 temp1_crit=110000 \
    temp1_crit_hyst=100000 temp1_max_alarm=0 temp1_min_alarm=0 temp1_crit_alarm=0 \
    temp2_label=remote temp2_input=-64000 temp2_max=85000 temp2_min=-10000 temp2_crit=110000 \
    temp2_max_alarm=0 temp2_min_alarm=1 temp2_crit_alarm=0 temp2_fault=1
start_server "$out/node_exporter.log" "curl -sf -o '$out/node_exporter.txt' http://127.0.0.1:@PORT@/metrics" \
    "$exporter" --path.sysfs="$root" --collector.disable-defaults --collector.hwmon \
    --web.listen-address=127.0.0.1:@PORT@
echo "== node_exporter $("$exporter" --version 2>&1 | awk 'NR == 1 { print $3 }')"
grep '^node_hwmon' "$out/node_exporter.txt"
echo "== node_exporter log (warnings and errors)"
grep -E 'level=(warn|error)' "$out/node_exporter.log"
echo "== hwmon-temps"
"$build/hwmon-temps" -path "$root/class/hwmon"
echo
echo "== check"
"$build/check_hwmon_temps" -p "$root/class/hwmon" -v
echo "status $?"
echo "== devices"
"$build/hwmon-temps-devices" -p "$root/class/hwmon" -f prometheus

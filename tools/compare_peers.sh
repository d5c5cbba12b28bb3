#!/bin/bash
# compare_peers.sh [BUILD_DIR]: the host of doc/compare.md (two NVMe drives
# of one chip name, the second hot; a SATA disk whose input cannot be read;
# an ACPI zone whose input is not a number; an lm90 with low limits, alarms
# and a fault flag), built as sysfs is in a scratch directory, and what
# node_exporter's hwmon collector (Debian's package, unpacked into
# BUILD_DIR/compare by tests/integration/fetch_debian_package.sh) and the
# programs of BUILD_DIR (default build/test) make of it. Needs curl and
# python3 (a free port); changes nothing outside its scratch directory.
set -u
fail() { echo "fail: $*" >&2; exit 1; }
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/test}" && pwd) || exit 1
bash "$src/tests/integration/fetch_debian_package.sh" "$build/compare" prometheus-node-exporter || exit
peers=$build/compare/root
# shellcheck source=../tests/integration/hosts.sh
source "$src/tests/integration/hosts.sh"
root=$(mktemp -d) || exit 1
out=$root/out
ne=
trap '[ -z "$ne" ] || kill "$ne" 2>/dev/null; rm -rf -- "$root"' EXIT
mkdir "$out" "$root/sys"
root=$root/sys
two_drive_host "$root"
# An lm90 on the i801 SMBus: local and remote channel, with low limits, alarms and a fault flag.
dir=$(hwmon_device "$root" hwmon4 pci0000:00/0000:00:1f.4/i2c-0/0-004c) || exit 1
attrs "$dir" name=lm90 temp1_label=local temp1_input=41000 temp1_max=85000 temp1_min=-10000 temp1_crit=110000 \
    temp1_crit_hyst=100000 temp1_max_alarm=0 temp1_min_alarm=0 temp1_crit_alarm=0 \
    temp2_label=remote temp2_input=-64000 temp2_max=85000 temp2_min=-10000 temp2_crit=110000 \
    temp2_max_alarm=0 temp2_min_alarm=1 temp2_crit_alarm=0 temp2_fault=1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$peers/usr/bin/prometheus-node-exporter" --path.sysfs="$root" --collector.disable-defaults --collector.hwmon \
    --web.listen-address=127.0.0.1:$port >"$out/node_exporter.log" 2>&1 &
ne=$!
for i in $(seq 50); do curl -sf http://127.0.0.1:$port/metrics >"$out/node_exporter.txt" && break; sleep 0.2; done
echo "== node_exporter"; grep '^node_hwmon' "$out/node_exporter.txt"
echo "== node_exporter log (warnings and errors)"; grep -E 'level=(warn|error)' "$out/node_exporter.log"
echo "== hwmon-temps"; "$build/hwmon-temps" -path "$root/class/hwmon"; echo
echo "== check"; "$build/check_hwmon_temps" -p "$root/class/hwmon" -v; echo "status $?"
echo "== devices"; "$build/hwmon-temps-devices" -p "$root/class/hwmon" -f prometheus

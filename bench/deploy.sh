#!/bin/bash
# bench/deploy.sh [--runs N] [--suite SUITE] [--build DIR]
#
# The deployment rehearsal's figures: tests/deploy/prometheus_deploy_test.sh
# with N heat runs (default 5) on one boot of a Debian SUITE guest
# (default bookworm), then a table of the seconds from the heat's write to
# the page (median and worst), the boot, and what the other scenarios
# gave (HWMON_TEMPS_REHEARSAL_SCENARIOS picks them, as for the test). The build tree (default build/test, made by `cmake --workflow
# --preset test`) holds the guest's image and the engines. Root; what the
# rehearsal needs (DEVELOPING.md, "Deployment rehearsal"). The whole
# output goes to build/.../deploy-bench-SUITE.log, the table to standard
# output, for bench/results/.
set -euo pipefail

runs=5 suite=bookworm build=
while (($#)); do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --suite) suite=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench/deploy.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
src=$(cd "$(dirname "$0")/.." && pwd)
build=${build:-$src/build/test}
log=$build/deploy-bench-$suite.log

HWMON_TEMPS_REHEARSAL_RUNS=$runs bash "$src/tests/deploy/prometheus_deploy_test.sh" \
    "$src" "$build" "$build/peers" "$suite" >"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; echo "bench/deploy.sh: the rehearsal failed; its output: $log" >&2; exit 1; }

# stats SCENARIO: "median worst n" of the RESULT lines' seconds.
stats() {
    sed -n "s/^RESULT suite=$suite scenario=$1 run=[0-9]* seconds=\([0-9.]*\)$/\1/p" "$log" | sort -n |
        awk '{ v[NR] = $1 } END {
            if (NR == 0) { print "- - 0"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.1f %.1f %d\n", m, v[NR], NR }'
}
read -r heat_median heat_worst heat_n <<<"$(stats heat)"
read -r boot_median _ _ <<<"$(stats boot)"
echo "| Debian $suite, Prometheus + Alertmanager | median | worst | runs |"
echo "|---|---|---|---|"
echo "| heat past critical to the page (s) | $heat_median | $heat_worst | $heat_n |"
echo "| each heat run (s) | $(sed -n "s/^RESULT suite=$suite scenario=heat run=[0-9]* seconds=//p" "$log" | tr '\n' ' ') | | |"
grep -q "scenario=spike" "$log" && echo "| one-sample spike | never notified | | 1 |"
for ticket in warning fault; do
    read -r median worst n <<<"$(stats "$ticket")"
    ((n > 0)) && echo "| $ticket to the ticket, never the pager (s) | $median | $worst | $n |"
done
grep -q "scenario=exporter-restart" "$log" && echo "| node_exporter restarted, no heat | no notification in 240 s | | 1 |"
grep -q "scenario=reboot" "$log" && echo "| guest rebooted, no heat | same device identities, no notification in 300 s | | 1 |"
grep -q "scenario=servers-restart" "$log" && echo "| Prometheus and Alertmanager restarted, no heat | no notification in 240 s | | 1 |"
echo "| boot to systemd running (s) | $boot_median | | 1 |"
echo
sed -n 's/^cost: /- /p' "$log"
echo
echo "Log: $log"

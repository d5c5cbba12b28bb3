#!/bin/bash
# bench/vm_site_policy.sh [--vm RUN_IN_VM] [--policy FILE] [--build DIR]
#
# The site policy on the real kernel's test VM: check_hwmon_temps -v with
# --policy '' (the chips' own word), then with the site file (default
# bench/vm-site-policy) installed in the guest as /etc/hwmon-temps/policy,
# the default path, and no --policy given; then hwmon-temps-devices -f
# prometheus and --explain under the same file, and -f prometheus with
# --policy ''. Where the build tree holds promtool (the integration tests
# unpack it into BUILD/peers), both Prometheus texts are evaluated by the
# shipped rules: the alerts firing at 3 minutes, past every hold, must be
# the open diode's and the stuck flag's without the file, none with it.
# Prints each run's output and exit status, for bench/results/.
#
# The VM runner (default ../shared/vm/run-in-vm.sh beside the clone) brings
# one program and its libraries into the guest, and its arguments; it
# carries no other file, and the program runs with /dev/null as its input,
# so neither a path of this machine nor --policy <(...) reaches the guest.
# So the program given to the runner is a small sh script (the guest's
# busybox runs it) that holds the site file and the static program (base64)
# and, in the guest, writes the file to /etc/hwmon-temps/policy, the program
# to /tmp, and execs it with the arguments: the program's output and exit
# status come back as the runner's own.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
vm=$src/../shared/vm/run-in-vm.sh policy=$src/bench/vm-site-policy build=$src/build/test
while (($#)); do
    case $1 in
        --vm) vm=$2; shift 2 ;;
        --policy) policy=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench/vm_site_policy.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ -x $vm ]] || { echo "bench/vm_site_policy.sh: no VM runner at $vm (--vm)" >&2; exit 1; }
[[ -r $policy ]] || { echo "bench/vm_site_policy.sh: no site file at $policy" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# carrier PROGRAM: the script, named as the program, that takes the site
# file and PROGRAM into the guest.
carrier() {
    local prog=$1 name
    name=$(basename -- "$prog")
    file -b -- "$prog" | grep -q 'static' ||
        { echo "bench/vm_site_policy.sh: $prog is not a static program" >&2; exit 1; }
    mkdir -p "$work/carrier"
    {
        printf '#!/bin/sh\nset -e\nmkdir -p /etc/hwmon-temps /tmp/hwmon-temps\n'
        printf "cat >/etc/hwmon-temps/policy <<'END_OF_POLICY'\n"
        cat -- "$policy"
        printf 'END_OF_POLICY\n'
        printf "base64 -d >/tmp/hwmon-temps/%s <<'END_OF_PROGRAM'\n" "$name"
        base64 -- "$prog"
        printf 'END_OF_PROGRAM\nchmod 0755 /tmp/hwmon-temps/%s\nexec /tmp/hwmon-temps/%s "$@"\n' "$name" "$name"
    } >"$work/carrier/$name"
    chmod 0755 "$work/carrier/$name"
    printf '%s\n' "$work/carrier/$name"
}

# run KEY TITLE PROGRAM ARG...: one boot; its program's output and
# status, kept as $work/KEY.out.
run() {
    local key=$1 title=$2 prog=$3 out
    shift 3
    out=$work/out
    rm -rf -- "$out"
    OUT=$out "$vm" "$(carrier "$prog")" "$@" >"$work/vm.log" 2>&1 ||
        { cat "$work/vm.log" >&2; echo "bench/vm_site_policy.sh: the VM run failed" >&2; exit 1; }
    echo "### $title"
    echo
    echo '```'
    echo "\$ $(basename -- "$prog")$(printf ' %q' "$@")"
    cat "$out/prog.stdout" "$out/prog.stderr"
    [[ $(tail -c 1 "$out/prog.stdout") == "" ]] || echo
    echo "(exit status $(cat "$out/prog.status"))"
    echo '```'
    echo
    cp "$out/prog.stdout" "$work/$key.out"
    # The chips of this boot, once.
    [[ -f $work/dump ]] || cp "$out/hwmon-dump.txt" "$work/dump"
}

# rules_test KEY ALERT...: a promtool rules test of the Prometheus text
# $work/KEY.out, steady for 5 minutes, whose alerts firing at 3 minutes
# must be ALERT... ("NAME DEVICE CHANNEL SEVERITY" each).
rules_test() {
    local key=$1 a
    shift
    printf '  - interval: 1m\n    input_series:\n'
    grep '^hwmon_temps_' "$work/$key.out" | awk '{
        value = $NF; series = substr($0, 1, length($0) - length(value) - 1)
        sub(/\{/, "{instance=\"vm:9100\",job=\"node\",", series)
        gsub(/\047/, "\047\047", series)
        printf "      - series: \047%s\047\n        values: \047%sx5\047\n", series, value }'
    printf '    promql_expr_test:\n      - eval_time: 3m\n'
    printf '        expr: count by (alertname, device, channel, severity) (ALERTS{alertstate="firing"})\n'
    printf '        exp_samples:%s\n' "$( (($#)) || echo ' []')"
    for a in "$@"; do
        read -r -a f <<<"$a"
        printf "          - labels: '{alertname=\"%s\",device=\"%s\",channel=\"%s\",severity=\"%s\"}'\n            value: 1\n" \
            "${f[@]}"
    done
}

echo "## The site file, as /etc/hwmon-temps/policy in the guest"
echo
echo '```'
cat -- "$policy"
echo '```'
echo
run check-none "The chips' own word" "$build/check_hwmon_temps" -v --policy ''
run check-site "The site's word (the default path)" "$build/check_hwmon_temps" -v
run prom-site "The Prometheus text under the site file" "$build/hwmon-temps-devices" -f prometheus
run explain "What the site file does to the VM's channels" "$build/hwmon-temps-devices" --explain
run prom-none "The Prometheus text with the chips' own word" "$build/hwmon-temps-devices" -f prometheus --policy ''
promtool=$build/peers/root/usr/bin/promtool
if [[ -x $promtool ]]; then
    {
        printf 'rule_files:\n  - %s\n\nevaluation_interval: 1m\n\ntests:\n' \
            "$src/examples/prometheus/hwmon-temps.rules.yml"
        rules_test prom-none 'HwmonAlarm pci-0000:00:02.0 temp1 warning' \
            'HwmonSensorFault i2c-0-0x4d temp2 warning'
        rules_test prom-site
    } >"$work/rules_test.yml"
    echo "### The shipped rules on both texts"
    echo
    echo '```'
    echo "\$ promtool test rules (the texts above as input series; alerts firing at 3m)"
    "$promtool" test rules "$work/rules_test.yml" 2>&1 | sed "s|$work/||"
    if ((PIPESTATUS[0] == 0)); then
        echo "(exit status 0: the chips' own word fires HwmonAlarm for nvme pci-0000:00:02.0"
        echo " and HwmonSensorFault for adm1032 temp2; the site's word fires nothing)"
    else
        echo "(exit status ${PIPESTATUS[0]}: not the alerts expected)"
    fi
    echo '```'
    echo
fi
echo "## The guest's hwmon chips"
echo
echo '```'
grep -E '^=== |/name |/temp[0-9]+_(input|max|crit|min|alarm|max_alarm|crit_alarm|fault) ' "$work/dump"
echo '```'

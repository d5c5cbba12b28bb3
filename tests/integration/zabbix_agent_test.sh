#!/bin/bash
# zabbix_agent_test.sh BINARY DEVICES SOURCE_DIR PEERS
#
# The Zabbix recipe under Debian's zabbix_agentd, taken from the
# zabbix-agent package into PEERS without installing it, with the shared
# libraries it links against that are not installed. The keys of
# examples/zabbix/hwmon-temps.conf are checked with `zabbix_agentd -t`,
# then asked over the agent's port on 127.0.0.1 as a Zabbix server's
# passive check does, with the ZBXD framing, against a tree built as sysfs
# is (two NVMe drives of one chip name, channels without readings) and
# what the programs (hwmon-temps BINARY, hwmon-temps-devices DEVICES) print
# for it. Needs jq.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

usage="usage: zabbix_agent_test.sh BINARY DEVICES SOURCE_DIR PEERS"
bin=${1:?$usage}
devices=${2:?$usage}
src=${3:?$usage}
peers=${4:?$usage}

command -v jq >/dev/null || skip "needs jq"
[[ -x $bin ]] || fail "no binary at $bin"
[[ -x $devices ]] || fail "no binary at $devices"
fetch_peers "$peers" zabbix-agent
agentd=$peers/root/usr/sbin/zabbix_agentd
[[ -x $agentd ]] || fail "no zabbix_agentd in the zabbix-agent package"
# The libraries it links against: those that are not installed are
# unpacked beside it (their names differ between Debian releases).
fetch_libraries "$peers" zabbix-agent
need_libraries "$agentd"

make_scratch
cd "$scratch" || fail "cd $scratch"

# A tree whose base directory needs quoting in an item key (a space and a
# comma): two NVMe drives of one chip name, the second one hot and probed
# first; names that need escaping in JSON and JSONPath; and a coretemp
# whose inputs are unreadable (a FIFO), missing and not a number.
tree="$scratch/hw mon,1"
base=$tree/class/hwmon
sysdev "$tree" pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1 nvme Composite 95850 81850 84850 -
sysdev "$tree" pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0 nvme Composite 38850 81850 84850 -
sysdev "$tree" platform/it87.656 it87 'CPU "x" [0]' 45000 70000 90000 - - 30500 - - -
sysdev "$tree" platform/coretemp.0 coretemp 'Package id 0' 45000 80000 100000 - 'Core 0' - 80000 100000 - \
    'Core 1' - 80000 100000 - 'Core 2' garbage 80000 100000 -
mkfifo "$tree/devices/platform/coretemp.0/hwmon/hwmon3/temp2_input" || fail "mkfifo"
sysdev "$tree" virtual/gpu "gpu\\edge's" - 61000 - - -
doc=$("$bin" -path="$base") || fail "the tool failed on the tree"
json=$("$devices" --path="$base") || fail "hwmon-temps-devices failed on the tree"
# What the JSON must say of it: every device apart, and why a channel has
# no reading.
want_rows='pci-0000:01:00.0 nvme temp1 composite 38.85 81.85 84.85 -
pci-0000:02:00.0 nvme temp1 composite 95.85 81.85 84.85 -
platform-coretemp.0 coretemp temp1 package_id_0 45 80 100 -
platform-coretemp.0 coretemp temp2 core_0 null 80 100 unreadable
platform-coretemp.0 coretemp temp3 core_1 null 80 100 missing
platform-coretemp.0 coretemp temp4 core_2 null 80 100 not_a_number
platform-it87.656 it87 temp1 cpu_"x"_[0] 45 70 90 -
platform-it87.656 it87 temp2 temp2 30.5 null null -'
rows() {
    jq -r '.channels[] | [.device, .chip, .channel, .label, .current, .high, .critical,
        (.absent.current // "-")] | map(tostring) | join(" ")' | grep -v '^virtual'
}
got_rows=$(rows <<<"$json")
[[ $got_rows == "$want_rows" ]] || fail "hwmon-temps-devices on the tree:
$got_rows
want:
$want_rows"
gpu=$(jq -c '.channels[] | select(.chip | startswith("gpu")) | [.chip, .current]' <<<"$json")
[[ $gpu == '["gpu\\edge'\''s",61]' ]] || fail "the gpu channel: $gpu"

# The programs fail (here: no file descriptor left to open the tree with)
# when a flag file exists; they print their message and nothing else.
failing=$scratch/failing
wrapper() { # wrapper NAME PROGRAM: a script that runs PROGRAM, or fails
    printf '#!/bin/sh\nif [ -e %q ]; then ulimit -n 3; fi\nexec %q "$@"\n' "$failing" "$2" >"$scratch/$1"
    scratch_chmod +x "$scratch/$1"
}
# With no descriptor left only a static program even starts: one that
# loads libraries (a sanitizer build) or runs through an emulator's script
# (a cross build) fails in the loader instead, so the failing runs are left
# out there; the static builds of the host run them.
fails_for_real=0
if readelf -hW "$devices" >/dev/null 2>&1 && ! readelf -dW "$devices" | grep -q '(NEEDED)'; then
    fails_for_real=1
else
    echo "note: $devices is not a static binary; the failing runs are left out"
fi
wrapper hwmon-temps "$bin"
wrapper hwmon-temps-devices "$devices"
bin=$scratch/hwmon-temps
devices=$scratch/hwmon-temps-devices
if ((fails_for_real)); then
    touch "$failing"
    failure=$("$devices" --path="$base" 2>&1)
    [[ $failure == 'Too many open files' ]] || fail "hwmon-temps-devices with no descriptors left: $failure"
    scratch_rm "$failing"
fi

# The project's agent file with the programs under test, in an agent
# configuration of its own.
write_config() {
    write_zabbix_agent_config "$bin" "$devices" "$src" "$1" 1
}
write_config 10050
"$agentd" -V | head -n 1

failures=0
check() { # check WHAT GOT WANT
    if [[ $2 != "$3" ]]; then
        echo "FAIL: $1:" >&2
        echo "  got:  $2" >&2
        echo "  want: $3" >&2
        failures=$((failures + 1))
    fi
}

# zabbix_agentd -t KEY prints "KEY   [t|VALUE]"; the value.
test_key() {
    local out
    out=$("$agentd" -c "$scratch/zabbix_agentd.conf" -t "$1" 2>&1)
    out=${out#*\[t|}
    printf '%s' "${out%]}"
}
echo "zabbix_agentd -t:"
got=$(test_key "hwmon.temps.devices[\"$base\"]")
echo "  hwmon.temps.devices: $got"
check "-t hwmon.temps.devices" "$got" "$json"
got=$(test_key "hwmon.temps.get[\"$base\"]")
echo "  hwmon.temps.get: $got"
check "-t hwmon.temps.get" "$got" "$doc"

# ask KEY: the agent's answer to KEY over its port, framed as a Zabbix
# server frames it: "ZBXD", flags 1, the key's length in 8 bytes little
# endian, the key. The answer comes framed the same way; its header and
# length are checked, and its data printed.
ask() {
    local key=$1 n i header
    n=$(LC_ALL=C; printf '%s' "${#key}")
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    {
        printf 'ZBXD\001'
        for i in 0 1 2 3 4 5 6 7; do
            # shellcheck disable=SC2059 # the format is the octal escape
            printf "\\$(printf '%03o' $(((n >> (8 * i)) & 255)))"
        done
        printf '%s' "$key"
    } >&3
    cat <&3 >"$scratch/answer"
    exec 3<&-
    header=$(head -c 5 "$scratch/answer" | od -An -c | tr -d ' ')
    [[ $header == 'ZBXD001' ]] || { echo "bad header: $header" >&2; return 1; }
    local bytes size
    read -r -a bytes <<<"$(od -An -tu1 -j 5 -N 8 "$scratch/answer")"
    n=0
    for ((i = 7; i >= 0; i--)); do
        n=$((n * 256 + bytes[i]))
    done
    size=$(($(wc -c <"$scratch/answer") - 13))
    ((size == n)) || { echo "length $n in the header, $size bytes of data" >&2; return 1; }
    # A NUL separates ZBX_NOTSUPPORTED from its message; shown as |.
    tail -c +14 "$scratch/answer" | tr '\0' '|'
}

# The agent on a free port of 127.0.0.1, in the foreground, with its own
# configuration and pid files, logging to the server log that start_server
# reads; up once it answers agent.ping.
run_agent() {
    write_config "$1"
    exec "$agentd" -f -c "$scratch/zabbix_agentd.conf"
}
# ListenPort takes 1024 to 32767.
server_port_span=12000 start_server "$scratch/agentd.out" \
    '[[ $(port=@PORT@ ask agent.ping) == 1 ]]' run_agent @PORT@
port=$server_port
echo "zabbix_agentd on 127.0.0.1:$port, asked with ZBXD frames:"

# Each case: the key, then the answer it must give.
keys=(
    "hwmon.temps.devices[\"$base\"]"
    "hwmon.temps.get[\"$base\"]"
    # A parameter that begins with a dash is a directory name (none such
    # here), not an option of the programs.
    'hwmon.temps.devices[-h]'
    'hwmon.temps.devices[--path=/]'
    'hwmon.temps.get[-h]'
    # The agent itself refuses the characters that could leave the quoted
    # word in hwmon-temps.conf.
    "hwmon.temps.devices[a'b]"
)
answers=(
    "$json"
    "$doc"
    '{"version":2,"channels":[]}'
    '{"version":2,"channels":[]}'
    '{}'
    'ZBX_NOTSUPPORTED|Special characters "\, '\'', ", `, *, ?, [, ], {, }, ~, $, !, &, ;, (, ), <, >, |, #, @, 0x0a" are not allowed in the parameters.'
)
for i in "${!keys[@]}"; do
    got=$(ask "${keys[i]}") || fail "no framed answer to ${keys[i]}"
    echo "  ${keys[i]} -> $got"
    check "${keys[i]}" "$got" "${answers[i]}"
done

# No parameter, or an empty one: the system's /sys/class/hwmon, whose
# readings may change between two reads; the channels may not.
shape() { jq -c '[paths(type == "object")]' 2>/dev/null; }
want=$("$bin" | shape)
for key in hwmon.temps.get 'hwmon.temps.get[]'; do
    got=$(ask "$key" | shape)
    echo "  $key -> $(ask "$key" | head -c 200)"
    check "$key (channels)" "$got" "$want"
done
channels() { jq -c '[.channels[] | [.device, .channel]]' 2>/dev/null; }
want=$("$devices" | channels)
for key in hwmon.temps.devices 'hwmon.temps.devices[]'; do
    got=$(ask "$key" | channels)
    echo "  $key -> $(ask "$key" | head -c 200)"
    check "$key (channels)" "$got" "$want"
done

# A failing program: its message is the value (the template makes the item
# unsupported on it).
if ((fails_for_real)); then
    touch "$failing"
    for key in "hwmon.temps.devices[\"$base\"]" "hwmon.temps.get[\"$base\"]"; do
        got=$(ask "$key") || fail "no framed answer to $key"
        echo "  $key, failing -> $got"
        check "$key, failing" "$got" 'Too many open files'
    done
    scratch_rm "$failing"
fi

((failures == 0)) || fail "$failures answers differ"
echo "PASS: the agent answers both keys as the programs do"

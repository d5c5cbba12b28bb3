#!/bin/bash
# zabbix_agent_test.sh BINARY SOURCE_DIR PEERS
#
# The Zabbix recipe under Debian's zabbix_agentd, taken from the
# zabbix-agent package into PEERS without installing it, with the shared
# libraries it links against that are not installed. The keys of examples/zabbix/hwmon-temps.conf
# are checked with `zabbix_agentd -t`, then asked over the agent's port on
# 127.0.0.1 as a Zabbix server's passive check does, with the ZBXD framing,
# against a small tree and the tool's document. Needs jq.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"

bin=${1:?usage: zabbix_agent_test.sh BINARY SOURCE_DIR PEERS}
src=${2:?usage: zabbix_agent_test.sh BINARY SOURCE_DIR PEERS}
peers=${3:?usage: zabbix_agent_test.sh BINARY SOURCE_DIR PEERS}

command -v jq >/dev/null || skip "needs jq"
[[ -x $bin ]] || fail "no binary at $bin"
fetch_peers "$peers" zabbix-agent
agentd=$peers/root/usr/sbin/zabbix_agentd
[[ -x $agentd ]] || fail "no zabbix_agentd in the zabbix-agent package"
# The libraries it links against: those that are not installed are
# unpacked beside it (their names differ between Debian releases).
fetch_libraries "$peers" zabbix-agent
need_libraries "$agentd"

make_scratch
cd "$scratch" || fail "cd $scratch"

# A base directory whose name needs quoting in an item key (a space and a
# comma), with names that need escaping in JSON and JSONPath.
tree="$scratch/hw mon,1"
mkdir -p "$tree/hwmon0" "$tree/hwmon1" || fail "mkdir $tree"
printf 'it87\n' >"$tree/hwmon0/name"
printf 'CPU "x" [0]\n' >"$tree/hwmon0/temp1_label"
printf '45000\n' >"$tree/hwmon0/temp1_input"
printf '70000\n' >"$tree/hwmon0/temp1_max"
printf '90000\n' >"$tree/hwmon0/temp1_crit"
printf '30500\n' >"$tree/hwmon0/temp2_input"
printf "gpu\\\\edge's\\n" >"$tree/hwmon1/name"
printf '61000\n' >"$tree/hwmon1/temp1_input"
doc=$("$bin" -path="$tree") || fail "the tool failed on the tree"
[[ $(jq -r '.it87["cpu_\"x\"_[0]"].High' <<<"$doc") == 70 ]] || fail "unexpected document: $doc"
discovery='[{"{#CHIP}":"gpu\\edge'\''s","{#LABEL}":"temp1","{#HIGH}":"0","{#CRITICAL}":"0"},{"{#CHIP}":"it87","{#LABEL}":"cpu_\"x\"_[0]","{#HIGH}":"70","{#CRITICAL}":"90"},{"{#CHIP}":"it87","{#LABEL}":"temp2","{#HIGH}":"0","{#CRITICAL}":"0"}]'

# A tree on which the tool fails.
bad=$scratch/bad
mkdir -p "$bad/hwmon0" || fail "mkdir $bad"
printf 'x\n' >"$bad/hwmon0/name"
printf 'nan\n' >"$bad/hwmon0/temp1_input"

# The project's agent file with the binary under test, in an agent
# configuration of its own.
write_config() {
    write_zabbix_agent_config "$bin" "$src" "$1" 1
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
got=$(test_key "hwmon.temps.get[\"$tree\"]")
echo "  hwmon.temps.get: $got"
check "-t hwmon.temps.get" "$got" "$doc"
got=$(test_key "hwmon.temps.discovery[\"$tree\"]")
echo "  hwmon.temps.discovery: $got"
check "-t hwmon.temps.discovery" "$got" "$discovery"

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
    "hwmon.temps.get[\"$tree\"]"
    "hwmon.temps.discovery[\"$tree\"]"
    # A parameter that begins with a dash is a directory name (none such
    # here), not an option of the tool.
    'hwmon.temps.get[-h]'
    'hwmon.temps.discovery[-path=/]'
    # The tool's failure: its message is the value (the template makes the
    # item unsupported on it).
    "hwmon.temps.get[$bad]"
    "hwmon.temps.discovery[$bad]"
    # The agent itself refuses the characters that could leave the quoted
    # word in hwmon-temps.conf.
    "hwmon.temps.get[a'b]"
)
answers=(
    "$doc"
    "$discovery"
    '{}'
    '[]'
    'json: unsupported value: NaN'
    'json: unsupported value: NaN'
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

((failures == 0)) || fail "$failures answers differ"
echo "PASS: the agent answers both keys as the tool does"

#!/bin/bash
# zabbix_server_test.sh BINARY SOURCE_DIR PEERS
#
# The Zabbix recipe end to end on a real Zabbix server of the release the
# machine runs (6.0 on Debian 12, 7.0 on Debian 13), all of it taken from
# Debian's packages into PEERS without installing them: a private
# PostgreSQL cluster in the scratch directory loaded with the schema of
# zabbix-server-pgsql, zabbix_server on it, the frontend
# (zabbix-frontend-php) under PHP's built-in web server for the JSON-RPC
# API, and zabbix_agentd with examples/zabbix/hwmon-temps.conf on a small
# tree. Every process listens on 127.0.0.1 on a free port.
#
# Through the API: the template examples/zabbix/hwmon-temps.yaml is
# imported, a host on that agent is linked to it with short intervals in
# host macros, and discovery must give one item per channel and reading
# holding the tree's values. Then one channel is heated past its high
# limit, one past its critical limit and one without limits far up: exactly
# the first two must raise a problem, of the trigger prototypes' names and
# severities. Last the tool is made to fail: the master item must become
# unsupported with the tool's message and "no readings" fire.
#
# Needs curl, jq and PHP with the frontend's extensions (the README's test
# command installs them); skipped, saying which, without them. The shared
# libraries that zabbix_server and PostgreSQL link against and that are
# not installed are unpacked into PEERS too.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"

usage="usage: zabbix_server_test.sh BINARY SOURCE_DIR PEERS"
bin=${1:?$usage}
src=${2:?$usage}
peers=${3:?$usage}
started=$SECONDS
[[ $bin == /* ]] || bin=$PWD/$bin
[[ $src == /* ]] || src=$PWD/$src

command -v curl >/dev/null || skip "needs curl"
command -v jq >/dev/null || skip "needs jq"
command -v php >/dev/null || skip "needs php (php-cli) for the Zabbix frontend"
for module in pgsql mbstring xml gd bcmath ctype session sockets gettext; do
    php -m 2>/dev/null | grep -qix "$module" ||
        skip "needs PHP's $module extension for the Zabbix frontend (php-pgsql, php-mbstring, php-xml, php-gd, php-bcmath)"
done
[[ -x $bin ]] || fail "no binary at $bin"

# PostgreSQL's major version is the one the release's postgresql
# metapackage names.
pg_package=$(apt-cache depends postgresql 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^postgresql-[0-9]+$/ { print $2; exit }')
[[ -n $pg_package ]] || skip "no postgresql-NN package in the package lists (run apt-get update)"
pg_version=${pg_package#postgresql-}
zabbix_packages=(zabbix-server-pgsql zabbix-frontend-php zabbix-agent)
fetch_peers "$peers" "${zabbix_packages[@]}" "$pg_package" "postgresql-client-$pg_version"
# Absolute: PostgreSQL runs from its own directory.
peers=$(cd "$peers" && pwd) || fail "no $peers"
fetch_libraries "$peers" zabbix-server-pgsql zabbix-agent "$pg_package" "postgresql-client-$pg_version"
root=$peers/root
server=$root/usr/sbin/zabbix_server
agentd=$root/usr/sbin/zabbix_agentd
pgbin=$root/usr/lib/postgresql/$pg_version/bin
sqldir=$root/usr/share/zabbix-server-pgsql
for f in "$server" "$agentd" "$pgbin/initdb" "$pgbin/postgres" "$pgbin/psql"; do
    [[ -x $f ]] || fail "no $f in the packages"
done
[[ -f $sqldir/schema.sql.gz && -f $root/usr/share/zabbix/api_jsonrpc.php ]] ||
    fail "no schema.sql.gz in zabbix-server-pgsql or no api_jsonrpc.php in zabbix-frontend-php"
for f in "$server" "$agentd" "$pgbin/postgres" "$pgbin/psql"; do
    need_libraries "$f"
done
"$server" -V | head -n 1

make_scratch
cd "$scratch" || fail "cd $scratch"

# Every process is stopped at the end; PostgreSQL last and by SIGINT (a
# fast shutdown: SIGTERM would wait for the server's connections).
pg_pid=
stop_all() {
    local pid=$pg_pid
    pg_pid=
    if [[ -n $pid ]]; then
        # Everyone else first, then the database.
        local others=() p
        for p in "${started_pids[@]}"; do
            [[ $p == "$pid" ]] || others+=("$p")
        done
        started_pids=("${others[@]}")
        local keep=$scratch
        scratch=
        stop_started
        scratch=$keep
        kill -INT "$pid" 2>/dev/null
        started_pids=("$pid")
    fi
    stop_started
}
trap stop_all EXIT

# --- PostgreSQL -----------------------------------------------------------
# It refuses to run as root: as root, it runs as nobody in a directory
# nobody owns.
pg=$scratch/pg
mkdir -p "$pg" || fail "mkdir $pg"
as_db=()
if ((EUID == 0)); then
    command -v setpriv >/dev/null || skip "needs setpriv (util-linux) to run PostgreSQL as nobody"
    id nobody >/dev/null 2>&1 || skip "needs the account nobody to run PostgreSQL as root"
    chmod 755 "$scratch" || fail "chmod $scratch"
    chown "$(id -u nobody):$(id -g nobody)" "$pg" || fail "chown nobody $pg"
    as_nobody=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
    pg_libraries=$LD_LIBRARY_PATH
    # A build tree under root's home (mode 700) is out of nobody's reach:
    # PostgreSQL and the libraries unpacked for it are then linked (or
    # copied) into the scratch directory, in the same layout.
    if ! "${as_nobody[@]}" test -x "$pgbin/postgres"; then
        pgroot=$scratch/pgroot
        place() {
            mkdir -p "${2%/*}" || fail "mkdir ${2%/*}"
            cp -al "$1" "$2" 2>/dev/null || { rm -rf "$2" && cp -a "$1" "$2"; } || fail "copy $1"
        }
        place "$root/usr/lib/postgresql" "$pgroot/usr/lib/postgresql"
        place "$root/usr/share/postgresql" "$pgroot/usr/share/postgresql"
        pg_libraries=
        IFS=: read -r -a library_dirs <<<"$LD_LIBRARY_PATH"
        for dir in "${library_dirs[@]}"; do
            if [[ $dir == "$peers"/* ]]; then
                place "$dir" "$pgroot/peers/${dir#"$peers"/}"
                dir=$pgroot/peers/${dir#"$peers"/}
            fi
            pg_libraries+=${pg_libraries:+:}$dir
        done
        pgbin=$pgroot/usr/lib/postgresql/$pg_version/bin
        "${as_nobody[@]}" test -x "$pgbin/postgres" || fail "nobody cannot run $pgbin/postgres"
    fi
    as_db=("${as_nobody[@]}" env HOME="$pg" LD_LIBRARY_PATH="$pg_libraries")
fi
(cd "$pg" && "${as_db[@]}" "$pgbin/initdb" -D "$pg/data" -U zabbix --auth=trust -E UTF8 --no-locale \
    >"$pg/initdb.log" 2>&1) || fail "initdb failed: $(tail -n 20 "$pg/initdb.log")"
start_server "$scratch/postgres.log" \
    "\"$pgbin/psql\" -h 127.0.0.1 -p @PORT@ -U zabbix -d postgres -Atc 'select 1'" \
    "${as_db[@]}" "$pgbin/postgres" -D "$pg/data" -k "$pg" -h 127.0.0.1 -p @PORT@ \
    -c fsync=off -c synchronous_commit=off -c full_page_writes=off
pg_pid=$server_pid
pg_port=$server_port
psql=("$pgbin/psql" -h 127.0.0.1 -p "$pg_port" -U zabbix -q -v ON_ERROR_STOP=1)
"${psql[@]}" -d postgres -c 'create database zabbix' || fail "create database"
# The schema, then the images and the initial data, as the package's
# documentation loads them.
for part in schema images data; do
    [[ -f $sqldir/$part.sql.gz ]] || continue
    zcat "$sqldir/$part.sql.gz" | "${psql[@]}" -d zabbix >"$scratch/load-$part.log" 2>&1 ||
        fail "loading $part.sql.gz: $(tail -n 5 "$scratch/load-$part.log")"
done
echo "PostgreSQL $pg_version on 127.0.0.1:$pg_port, schema of zabbix-server-pgsql loaded after $((SECONDS - started)) s"

# --- the tree and the agent -----------------------------------------------
tree=$scratch/tree
mkdir -p "$tree/hwmon0" "$tree/hwmon1" "$tree/hwmon2" || fail "mkdir $tree"
# channel DIR N LABEL INPUT MAX CRIT: one temperature channel (millidegrees;
# an empty LABEL, MAX or CRIT leaves the file out).
channel() {
    [[ -z $3 ]] || printf '%s\n' "$3" >"$1/temp$2_label"
    printf '%s\n' "$4" >"$1/temp$2_input"
    [[ -z $5 ]] || printf '%s\n' "$5" >"$1/temp$2_max"
    [[ -z $6 ]] || printf '%s\n' "$6" >"$1/temp$2_crit"
}
printf 'coretemp\n' >"$tree/hwmon0/name"
channel "$tree/hwmon0" 1 'Core 0' 45000 80000 100000
channel "$tree/hwmon0" 2 'Core 1' 47000 80000 100000
# Names that need escaping in item keys, in JSON and in JSONPath.
printf 'it87\n' >"$tree/hwmon1/name"
channel "$tree/hwmon1" 1 'CPU "x" [0]' 45000 70000 90000
channel "$tree/hwmon1" 2 '' 30500 '' 85000
printf "gpu\\\\edge's\\n" >"$tree/hwmon2/name"
channel "$tree/hwmon2" 1 '' 61000 '' ''

run_agent() {
    write_zabbix_agent_config "$bin" "$src" "$1" 2
    exec "$agentd" -f -c "$scratch/zabbix_agentd.conf"
}
# ListenPort takes 1024 to 32767.
server_port_span=12000 start_server "$scratch/agentd.log" \
    "port_in_use @PORT@" \
    run_agent @PORT@
agent_port=$server_port

# --- zabbix_server ----------------------------------------------------------
# Parameters are written only where the package's own configuration file
# documents them, so that one file suits 6.0 and 7.0 (a parameter that the
# server does not know stops it).
run_server() {
    local conf=$scratch/zabbix_server.conf name value
    : >"$conf"
    while read -r name value; do
        grep -q "^### Option: $name\$" "$sqldir/zabbix_server.conf" &&
            printf '%s=%s\n' "$name" "$value" >>"$conf"
    done <<EOF
LogType console
PidFile $scratch/zabbix_server.pid
SocketDir $scratch
TmpDir $scratch
ListenIP 127.0.0.1
ListenPort $1
DBHost 127.0.0.1
DBPort $pg_port
DBName zabbix
DBUser zabbix
AllowUnsupportedDBVersions 1
AllowRoot 1
CacheUpdateFrequency 1
HousekeepingFrequency 0
StartPollers 1
StartAgentPollers 1
StartPollersUnreachable 1
StartPreprocessors 1
StartTrappers 1
StartPingers 0
StartDiscoverers 0
StartHTTPPollers 0
StartHTTPAgentPollers 0
StartSNMPPollers 0
StartBrowserPollers 0
StartTimers 1
StartEscalators 1
StartAlerters 1
StartHistoryPollers 1
StartLLDProcessors 1
StartDBSyncers 1
StartReportWriters 0
StartODBCPollers 0
StartConnectors 0
ProblemHousekeepingFrequency 60
Timeout 10
EOF
    exec "$server" -f -c "$conf"
}
server_port_span=12000 start_server "$scratch/zabbix_server.log" \
    "port_in_use @PORT@" run_server @PORT@
zabbix_port=$server_port

# --- the frontend -----------------------------------------------------------
# A copy, since Debian's frontend reads its configuration from a fixed
# path under /etc; the copy reads it from the scratch directory.
cp -r "$root/usr/share/zabbix" "$scratch/ui" || fail "copying the frontend"
grep -rlF /etc/zabbix/zabbix.conf.php "$scratch/ui" --include='*.php' |
    while read -r f; do
        sed -i "s|/etc/zabbix/zabbix.conf.php|$scratch/zabbix.conf.php|g" "$f"
    done
cat >"$scratch/zabbix.conf.php" <<EOF || fail "writing zabbix.conf.php"
<?php
\$DB['TYPE'] = 'POSTGRESQL';
\$DB['SERVER'] = '127.0.0.1';
\$DB['PORT'] = '$pg_port';
\$DB['DATABASE'] = 'zabbix';
\$DB['USER'] = 'zabbix';
\$DB['PASSWORD'] = '';
\$DB['SCHEMA'] = '';
\$DB['ENCRYPTION'] = false;
\$DB['KEY_FILE'] = '';
\$DB['CERT_FILE'] = '';
\$DB['CA_FILE'] = '';
\$DB['VERIFY_HOST'] = false;
\$DB['CIPHER_LIST'] = '';
\$DB['VAULT_URL'] = '';
\$DB['VAULT_DB_PATH'] = '';
\$DB['VAULT_TOKEN'] = '';
\$DB['DOUBLE_IEEE754'] = true;
\$ZBX_SERVER = '127.0.0.1';
\$ZBX_SERVER_PORT = '$zabbix_port';
\$ZBX_SERVER_NAME = 'hwmon-temps test';
\$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
EOF
api_body='{"jsonrpc":"2.0","method":"apiinfo.version","params":{},"id":1}'
start_server "$scratch/php.log" \
    "curl -fsS --max-time 5 -H 'Content-Type: application/json-rpc' -d '$api_body' http://127.0.0.1:@PORT@/api_jsonrpc.php | grep -q result" \
    php -d date.timezone=UTC -d memory_limit=512M -d post_max_size=16M -d upload_max_filesize=2M \
    -d max_execution_time=300 -d max_input_time=300 -d display_errors=stderr \
    -S 127.0.0.1:@PORT@ -t "$scratch/ui"
api_url=http://127.0.0.1:$server_port/api_jsonrpc.php

# api METHOD PARAMS: the result of one JSON-RPC call; fails the test on an
# error.
auth=
api() {
    local body answer
    body=$(jq -cn --arg m "$1" --argjson p "$2" --arg a "$auth" \
        '{jsonrpc: "2.0", method: $m, params: $p, id: 1} + (if $a == "" then {} else {auth: $a} end)') ||
        fail "bad parameters for $1: $2"
    answer=$(curl -sS --max-time 60 -H 'Content-Type: application/json-rpc' --data-binary "$body" "$api_url") ||
        fail "$1: no answer from the API"
    jq -e 'has("result")' <<<"$answer" >/dev/null || fail "$1: $answer"
    jq -c .result <<<"$answer"
}
version=$(api apiinfo.version '{}' | jq -r .)
echo "zabbix_server and frontend $version: server on 127.0.0.1:$zabbix_port, API on $api_url, agent on 127.0.0.1:$agent_port"
# The schema's default account of a new installation, in this throwaway
# database only.
auth=$(api user.login '{"username":"Admin","password":"zabbix"}' | jq -r .)

# --- the template -----------------------------------------------------------
rule='{"createMissing":true,"updateExisting":true}'
rules=$(jq -cn --argjson r "$rule" '{templates: $r, items: $r, discoveryRules: $r, triggers: $r}')
case $version in
    6.0.*) rules=$(jq -c --argjson r "$rule" '. + {groups: {createMissing: true}}' <<<"$rules") ;;
    *) rules=$(jq -c --argjson r "$rule" '. + {template_groups: {createMissing: true}}' <<<"$rules") ;;
esac
result=$(api configuration.import "$(jq -cn --rawfile s "$src/examples/zabbix/hwmon-temps.yaml" \
    --argjson r "$rules" '{format: "yaml", source: $s, rules: $r}')")
echo "configuration.import of hwmon-temps.yaml: $result"
[[ $result == true ]] || fail "configuration.import gave $result"
template=$(api template.get '{"filter":{"host":"hwmon-temps by Zabbix agent"},"output":["templateid"],"selectItems":"count","selectDiscoveries":"count","selectTriggers":"count","selectMacros":["macro","value"]}')
echo "  template: $template"
templateid=$(jq -r '.[0].templateid // empty' <<<"$template")
[[ -n $templateid ]] || fail "the template is not there after the import"

# --- the host ---------------------------------------------------------------
groupid=$(api hostgroup.create '{"name":"hwmon-temps test"}' | jq -r '.groupids[0]')
macros=$(jq -cn --arg dir "$tree" '[
    {macro: "{$HWMON.TEMPS.DIR}", value: $dir},
    {macro: "{$HWMON.TEMPS.INTERVAL}", value: "2s"},
    {macro: "{$HWMON.TEMPS.DISCOVERY.INTERVAL}", value: "5s"},
    {macro: "{$HWMON.TEMPS.NODATA}", value: "30s"},
    {macro: "{$HWMON.TEMPS.HIGH.FOR}", value: "20s"},
    {macro: "{$HWMON.TEMPS.CRIT.FOR}", value: "5s"}]')
hostid=$(api host.create "$(jq -cn --arg g "$groupid" --arg t "$templateid" --arg p "$agent_port" --argjson m "$macros" '{
    host: "hwmon-temps-test", groups: [{groupid: $g}], templates: [{templateid: $t}], macros: $m,
    interfaces: [{type: 1, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $p}]}')" | jq -r '.hostids[0]')
echo "host hwmon-temps-test ($hostid) on the agent, linked to the template, macros: $macros"

# wait_for WHAT SECONDS COMMAND...: until COMMAND succeeds.
wait_for() {
    local what=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 1
    done
    echo "  $what after $((SECONDS - started)) s"
}

doc=$("$bin" -path="$tree") || fail "the tool failed on the tree"
# The channels and readings the items must hold: key -> value.
want=$(jq -c '[to_entries[] | .key as $c | .value | to_entries[] | .key as $l | .value |
    (["current", .Current], ["high", .High], ["critical", .Critical]) as [$k, $v] |
    {key: ("hwmon.temps." + $k + "[" + ([$c, $l] | map("\"" + gsub("\""; "\\\"") + "\"") | join(",")) + "]"),
     value: $v}] | sort_by(.key)' <<<"$doc")
items() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["key_", "lastvalue", "state", "error", "lastclock"], sortfield: "key_"}')"
}
# The dependent items' keys with their last values as numbers.
readings() {
    items | jq -c '[.[] | select(.key_ | startswith("hwmon.temps.get") or startswith("hwmon.temps.discovery") | not) |
        {key: .key_, value: (if .lastclock == "0" then null else (.lastvalue | tonumber) end)}] | sort_by(.key)'
}
readings_are() { [[ $(readings) == "$1" ]]; }

echo "the tool's document: $doc"
wait_for "discovered items hold the tree's values" 180 readings_are "$want" || {
    echo "items: $(items)" >&2
    fail "discovery did not give one item per channel and reading with the tree's values; want $want"
}
items | jq -r '.[] | "    \(.key_) = \(.lastvalue | .[0:200])"'

# --- heating ----------------------------------------------------------------
# coretemp core_0 past its high limit (80), it87 cpu_"x"_[0] past its
# critical limit (90; its high-limit trigger depends on the critical one),
# gpu\edge's temp1, without limits, far up.
printf '85000\n' >"$tree/hwmon0/temp1_input"
printf '95000\n' >"$tree/hwmon1/temp1_input"
printf '150000\n' >"$tree/hwmon2/temp1_input"
problems() {
    api problem.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["name", "severity"], sortfield: ["eventid"]}')" |
        jq -c 'map({name, severity}) | sort_by(.name)'
}
want_problems='[{"name":"coretemp core_0: temperature at its high limit","severity":"2"},{"name":"it87 cpu_\"x\"_[0]: temperature at its critical limit","severity":"4"}]'
problems_are() { [[ $(problems) == "$1" ]]; }
wait_for "the heated channels raised their problems" 120 problems_are "$want_problems" ||
    fail "problems after heating: $(problems); want $want_problems"
# Past the longest trigger delay (20 s), nothing else may fire.
sleep 25
got=$(problems)
[[ $got == "$want_problems" ]] || fail "problems 25 s later: $got; want $want_problems"
echo "  problems (severity 2 warning, 4 high):"
jq -r '.[] | "    \(.name) [severity \(.severity)]"' <<<"$got"
api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["description", "priority", "value"], expandDescription: true, sortfield: "description"}')" |
    jq -r '.[] | "    trigger \(.description) [priority \(.priority)] value \(.value)"'
# A limit trigger for every limit that is not 0, and none for a limit of 0
# (gpu\edge's temp1, heated far up, has neither; it87 temp2 only the
# critical one).
triggers=$(api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["description"], expandDescription: true}')" |
    jq -r '.[].description' | sort)
want_triggers=$({ echo 'hwmon-temps: no readings for 30s'
    jq -r 'to_entries[] | .key as $c | .value | to_entries[] | .key as $l | .value |
        (if .High != 0 then "\($c) \($l): temperature at its high limit" else empty end),
        (if .Critical != 0 then "\($c) \($l): temperature at its critical limit" else empty end)' <<<"$doc"
} | sort)
[[ $triggers == "$want_triggers" ]] || fail "the host's triggers:
$triggers
want:
$want_triggers"

# No trigger or item of the host is in error: every expression evaluates
# and every JSONPath finds its value.
bad=$(api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["description", "state", "error"], filter: {state: 1}}')")
[[ $bad == '[]' ]] || fail "triggers in error: $bad"
bad=$(items | jq -c 'map(select(.state != "0"))')
[[ $bad == '[]' ]] || fail "items in error: $bad"

# --- the tool fails -----------------------------------------------------------
printf 'nan\n' >"$tree/hwmon1/temp2_input"
master_error() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, search: {key_: "hwmon.temps.get"}, output: ["key_", "state", "error"]}')" |
        jq -r '.[0] | select(.state == "1") | .error'
}
master_unsupported() { [[ $(master_error) == *'json: unsupported value: NaN'* ]]; }
wait_for "the master item is unsupported with the tool's message" 60 master_unsupported ||
    fail "master item after the tool failed: $(items | jq -c '.[] | select(.key_ | startswith("hwmon.temps.get"))')"
echo "    error: $(master_error)"
rule_error() {
    api discoveryrule.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["state", "error"]}')" |
        jq -r '.[0] | select(.state == "1") | .error'
}
rule_unsupported() { [[ $(rule_error) == *'json: unsupported value: NaN'* ]]; }
wait_for "the discovery rule is unsupported with the tool's message" 60 rule_unsupported ||
    fail "discovery rule after the tool failed: $(api discoveryrule.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: "extend"}')")"
echo "    error: $(rule_error)"
no_readings() { problems | jq -e 'any(.name == "hwmon-temps: no readings for 30s" and .severity == "2")' >/dev/null; }
wait_for "\"no readings\" fired" 120 no_readings || fail "no \"no readings\" problem: $(problems)"
jq -r '.[] | "    \(.name) [severity \(.severity)]"' <<<"$(problems)"

echo "PASS: the template on Zabbix $version: imported, discovered, read, heated and failed as documented, in $((SECONDS - started)) s"

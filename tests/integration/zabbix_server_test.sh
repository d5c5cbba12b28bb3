#!/bin/bash
# zabbix_server_test.sh BINARY DEVICES SOURCE_DIR PEERS PNG
#
# The Zabbix recipe end to end on a real Zabbix server of the release the
# machine runs (6.0 on Debian 12, 7.0 on Debian 13), all of it taken from
# Debian's packages into PEERS without installing them: a private
# PostgreSQL cluster in the scratch directory loaded with the schema of
# zabbix-server-pgsql, zabbix_server on it, the frontend
# (zabbix-frontend-php) under PHP's built-in web server (PHP and its
# extensions unpacked too, run with php -n), and zabbix_agentd with
# examples/zabbix/hwmon-temps.conf on a tree built as sysfs is, read by
# hwmon-temps-devices (DEVICES; BINARY is hwmon-temps, for the agent's
# other key). Every process listens on 127.0.0.1 on a free port.
#
# Through the API: the template examples/zabbix/hwmon-temps.yaml is
# imported, a host on that agent is linked to it with short intervals in
# host macros, and discovery must give every channel of every device (two
# NVMe drives of one chip name among them) its items, holding the tree's
# values, or unsupported with the reason where a channel has no reading,
# its triggers with their dependencies and the graph that fits its limits.
# The unreadable channel must raise its "no reading" problem. Then the
# second drive is heated past its critical limit and three other channels
# up: exactly the drive's problem and those of the heated channels with
# limits must be raised. One graph is rendered by the frontend's chart2.php
# into PNG. Last the program is made to fail: the master item must become
# unsupported with its message and "no readings" fire.
#
# Needs curl and jq. The shared libraries that zabbix_server, PostgreSQL
# and PHP link against and that are not installed are unpacked into PEERS
# too.

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"
# shellcheck source=hosts.sh
source "$(dirname -- "$0")/hosts.sh"

usage="usage: zabbix_server_test.sh BINARY DEVICES SOURCE_DIR PEERS PNG"
bin=${1:?$usage}
devices=${2:?$usage}
src=${3:?$usage}
peers=${4:?$usage}
png=${5:?$usage}
started=$SECONDS
[[ $bin == /* ]] || bin=$PWD/$bin
[[ $devices == /* ]] || devices=$PWD/$devices
[[ $src == /* ]] || src=$PWD/$src
[[ $png == /* ]] || png=$PWD/$png

command -v curl >/dev/null || skip "needs curl"
command -v jq >/dev/null || skip "needs jq"
[[ -x $bin ]] || fail "no binary at $bin"
[[ -x $devices ]] || fail "no binary at $devices"

# PostgreSQL's major version is the one the release's postgresql
# metapackage names.
pg_package=$(apt-cache depends postgresql 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^postgresql-[0-9]+$/ { print $2; exit }')
[[ -n $pg_package ]] || skip "no postgresql-NN package in the package lists (run apt-get update)"
pg_version=${pg_package#postgresql-}
zabbix_packages=(zabbix-server-pgsql zabbix-frontend-php zabbix-agent)
# The frontend draws the text of its graphs with the font of the package
# it depends on (fonts-dejavu-core), linked from its assets.
read -r -a font_packages <<<"$(apt-cache depends zabbix-frontend-php 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^fonts-/ { print $2 }' | tr '\n' ' ')"
((${#font_packages[@]})) || skip "no font package among zabbix-frontend-php's dependencies (run apt-get update)"
fetch_peers "$peers" "${zabbix_packages[@]}" "$pg_package" "postgresql-client-$pg_version" "${font_packages[@]}"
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
fetch_php "$peers"
for module in pgsql mbstring xml xmlreader xmlwriter gd bcmath ctype session sockets gettext; do
    "${php[@]}" -m | grep -qix "$module" || fail "PHP from the packages has no $module extension"
done
"${php[@]}" -v | head -n 1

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
    scratch_chmod 755 "$scratch"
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
# Built as sysfs is: two NVMe drives of one chip name (the second one
# probed first), a coretemp with a channel that has a high limit only and
# one whose input cannot be read (a FIFO), names that need escaping in item
# keys, JSON and JSONPath, and a channel without limits.
tree=$scratch/tree
base=$tree/class/hwmon
sysdev "$tree" pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1 nvme Composite 38850 81850 84850 -
nvme2=$tree/devices/pci0000:00/0000:00:01.1/0000:02:00.0/nvme/nvme1/hwmon/hwmon0
sysdev "$tree" pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0 nvme Composite 38850 81850 84850 -
sysdev "$tree" platform/coretemp.0 coretemp 'Package id 0' 45000 80000 100000 - 'Core 0' 47000 80000 - - \
    'Core 1' - 80000 100000 -
coretemp=$tree/devices/platform/coretemp.0/hwmon/hwmon2
mkfifo "$coretemp/temp3_input" || fail "mkfifo"
sysdev "$tree" platform/it87.656 it87 'CPU "x" [0]' 45000 70000 90000 - - 30500 - 85000 -
it87=$tree/devices/platform/it87.656/hwmon/hwmon3
sysdev "$tree" pci0000:00/0000:00:02.0 "gpu\\edge's" - 61000 - - -
gpu=$tree/devices/pci0000:00/0000:00:02.0/hwmon/hwmon4

# The program fails (no file descriptor left to open the tree with) while
# the flag file exists.
failing=$scratch/failing
printf '#!/bin/sh\nif [ -e %q ]; then ulimit -n 3; fi\nexec %q "$@"\n' "$failing" "$devices" \
    >"$scratch/hwmon-temps-devices" || fail "writing the wrapper"
scratch_chmod +x "$scratch/hwmon-temps-devices" || fail "chmod"

run_agent() {
    write_zabbix_agent_config "$bin" "$scratch/hwmon-temps-devices" "$src" "$1" 2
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
# Its font links point into the system's /usr/share/fonts: into the
# unpacked one instead.
for link in "$scratch"/ui/assets/fonts/*; do
    [[ -L $link ]] || continue
    target=$(realpath -m "$root/usr/share/zabbix/assets/fonts/$(readlink "$link")")
    [[ -f $target ]] || fail "no font $target for the frontend"
    ln -sfn "$target" "$link" || fail "ln $target"
done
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
# From 6.4 on the frontend wants a system locale even for its own language
# (en_US), and a minimal system has none: one is made in the scratch
# directory from the locales package's sources, for PHP alone (LOCPATH).
fetch_peers "$peers" locales
mkdir -p "$scratch/locale"
I18NPATH=$root/usr/share/i18n localedef -i en_US -f UTF-8 "$scratch/locale/en_US.utf8" ||
    fail "localedef could not make en_US.UTF-8 from the locales package"
api_body='{"jsonrpc":"2.0","method":"apiinfo.version","params":{},"id":1}'
start_server "$scratch/php.log" \
    "curl -fsS --max-time 5 -H 'Content-Type: application/json-rpc' -d '$api_body' http://127.0.0.1:@PORT@/api_jsonrpc.php | grep -q result" \
    env "LOCPATH=$scratch/locale" "${php[@]}" -d date.timezone=UTC -d memory_limit=512M -d post_max_size=16M -d upload_max_filesize=2M \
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
rules=$(jq -cn --argjson r "$rule" '{templates: $r, items: $r, discoveryRules: $r, triggers: $r,
    graphs: $r, templateDashboards: $r}')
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
dashboard=$(api templatedashboard.get "$(jq -cn --arg t "$templateid" '{templateids: $t, output: ["name"], selectPages: "extend"}')" |
    jq -c 'map({name, widgets: [.pages[].widgets[] | {type, name}]})')
echo "  dashboard: $dashboard"
[[ $dashboard == '[{"name":"hwmon temperatures","widgets":[{"type":"graphprototype","name":"Temperature, high and critical"},{"type":"graphprototype","name":"Every channel"}]}]' ]] ||
    fail "the template's dashboard: $dashboard"

# --- the host ---------------------------------------------------------------
groupid=$(api hostgroup.create '{"name":"hwmon-temps test"}' | jq -r '.groupids[0]')
macros=$(jq -cn --arg dir "$base" '[
    {macro: "{$HWMON.TEMPS.DIR}", value: $dir},
    {macro: "{$HWMON.TEMPS.INTERVAL}", value: "2s"},
    {macro: "{$HWMON.TEMPS.DISCOVERY.INTERVAL}", value: "5s"},
    {macro: "{$HWMON.TEMPS.NODATA}", value: "30s"},
    {macro: "{$HWMON.TEMPS.HIGH.FOR}", value: "20s"},
    {macro: "{$HWMON.TEMPS.CRIT.FOR}", value: "5s"},
    {macro: "{$HWMON.TEMPS.READING.FOR}", value: "10s"}]')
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

json=$("$devices" --path="$base") || fail "hwmon-temps-devices failed on the tree"
echo "hwmon-temps-devices: $json"
# The devices as the tree has them: the two drives apart.
[[ $(jq -c '[.channels[] | select(.chip == "nvme") | [.device, .hwmon, .current]]' <<<"$json") == \
    '[["pci-0000:01:00.0","hwmon1",38.85],["pci-0000:02:00.0","hwmon0",38.85]]' ]] ||
    fail "the drives in the program's JSON: $json"
# The JSON's channels, with what Zabbix makes of each: key "D","C" ->
# value, the limits only where the channel has them, the reading's
# absence as the item's error.
key() { # jq: the key parameters of a channel
    printf '%s' '([.device, .channel] | map("\"" + gsub("\""; "\\\"") + "\"") | join(","))'
}
want=$(jq -c "[.channels[] | $(key) as \$k |
    {key: (\"hwmon.temps.current[\" + \$k + \"]\"),
     value: (if .absent.current then \"error: \" + .absent.current else .current end)},
    (if .absent.high == \"missing\" then empty else
     {key: (\"hwmon.temps.high[\" + \$k + \"]\"), value: .high} end),
    (if .absent.critical == \"missing\" then empty else
     {key: (\"hwmon.temps.critical[\" + \$k + \"]\"), value: .critical} end),
    {key: (\"hwmon.temps.reading[\" + \$k + \"]\"), value: (.absent.current // \"ok\")}] | sort_by(.key)" <<<"$json")
items() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["key_", "lastvalue", "state", "error", "lastclock", "value_type"], sortfield: "key_"}')"
}
# The dependent items' keys with their last values (numbers for floats),
# or their errors: the reason, which Zabbix writes last, after the
# preprocessing steps ("...\n2. Failed: unreadable").
readings() {
    items | jq -c '[.[] | select(.key_ | startswith("hwmon.temps.devices") | not) |
        {key: .key_, value: (if .state == "1" then "error: " + (.error | split("\n") | last | sub("^[0-9]+[.] Failed: "; ""))
                             elif .lastclock == "0" then null
                             elif .value_type == "0" then (.lastvalue | tonumber)
                             else .lastvalue end)}] | sort_by(.key)'
}
readings_are() { [[ $(readings) == "$1" ]]; }

wait_for "discovered items hold the tree's values" 180 readings_are "$want" || {
    echo "items: $(items)" >&2
    fail "discovery did not give the items of every channel with the tree's values; want $want; got $(readings)"
}
items | jq -r '.[] | "    \(.key_) = \(if .state == "1" then "not supported: " + .error else .lastvalue[0:120] end)"'

# The triggers: a limit trigger for every limit that the channel has, a "no
# reading" trigger for every channel, each high-limit trigger depending on
# the critical-limit one of its own channel where there is one, and every
# "no reading" trigger on "no readings".
triggers() {
    api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["description"], expandDescription: true,
        selectDependencies: ["description"]}')" |
        jq -c 'map({name: .description, on: ([.dependencies[].description] | sort)}) | sort_by(.name)'
}
# A dependency is named as its trigger is written, user macros unexpanded.
want_triggers=$(jq -c '[{name: "hwmon-temps: no readings for 30s", on: []},
    (.channels[] | "\(.chip) \(.label) on \(.device)" as $n |
        (if .absent.critical == "missing" then empty else
            {name: "\($n): temperature at its critical limit", on: []} end),
        (if .absent.high == "missing" then empty else
            {name: "\($n): temperature at its high limit",
             on: (if .absent.critical == "missing" then [] else ["\($n): temperature at its critical limit"] end)} end),
        {name: "\($n): no reading", on: ["hwmon-temps: no readings for {$HWMON.TEMPS.NODATA}"]})] | sort_by(.name)' <<<"$json")
got=$(triggers)
[[ $got == "$want_triggers" ]] || fail "the host's triggers and their dependencies:
$got
want:
$want_triggers"
echo "  triggers and their dependencies:"
jq -r '.[] | "    \(.name)\(if .on == [] then "" else " (depends on: \(.on | join("; ")))" end)"' <<<"$got"

# The graphs: one for each channel, drawing its temperature and the limits
# it has.
graphs() {
    api graph.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["name"], selectItems: ["key_"]}')" |
        jq -c 'map({name, items: [.items[].key_] | sort}) | sort_by(.name)'
}
want_graphs=$(jq -c "[.channels[] | $(key) as \$k | \"\\(.chip) \\(.label) on \\(.device)\" as \$n |
    (.absent.high != \"missing\") as \$h | (.absent.critical != \"missing\") as \$c |
    {name: (\$n + \": temperature\" + (if \$h and \$c then \", high and critical\" elif \$h then \" and high\"
                                       elif \$c then \" and critical\" else \"\" end)),
     items: ([\"hwmon.temps.current[\" + \$k + \"]\"] +
             (if \$h then [\"hwmon.temps.high[\" + \$k + \"]\"] else [] end) +
             (if \$c then [\"hwmon.temps.critical[\" + \$k + \"]\"] else [] end) | sort)}] | sort_by(.name)" <<<"$json")
got=$(graphs)
[[ $got == "$want_graphs" ]] || fail "the host's graphs:
$got
want:
$want_graphs"
echo "  graphs:"
jq -r '.[] | "    \(.name): \(.items | join(", "))"' <<<"$got"

problems() {
    api problem.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["name", "severity", "opdata"], sortfield: ["eventid"]}')" |
        jq -c 'map({name, severity}) | sort_by(.name)'
}
problems_are() { [[ $(problems) == "$1" ]]; }
show_problems() {
    api problem.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["name", "severity", "opdata"], sortfield: ["eventid"]}')" |
        jq -r 'sort_by(.name) | .[] | "    \(.name) [severity \(.severity)]\(if .opdata != "" then " " + .opdata else "" end)"'
}

# --- a channel without reading ----------------------------------------------
no_reading='{"name":"coretemp core_1 on platform-coretemp.0: no reading","severity":"3"}'
wait_for "the unreadable channel raised its problem" 60 problems_are "[$no_reading]" ||
    fail "problems with an unreadable channel: $(problems); want [$no_reading]"
show_problems

# --- heating ----------------------------------------------------------------
# The second drive past its critical limit (its high-limit trigger depends
# on the critical one), coretemp core_0 past its only limit, it87
# cpu_"x"_[0] past its critical limit, gpu\edge's temp1, without limits,
# far up.
scratch_write "$nvme2/temp1_input" '95850\n'
scratch_write "$coretemp/temp2_input" '85000\n'
scratch_write "$it87/temp1_input" '95000\n'
scratch_write "$gpu/temp1_input" '150000\n'
want_problems=$(jq -c --argjson n "$no_reading" '. + [$n] | sort_by(.name)' <<<'[
    {"name":"coretemp core_0 on platform-coretemp.0: temperature at its high limit","severity":"2"},
    {"name":"it87 cpu_\"x\"_[0] on platform-it87.656: temperature at its critical limit","severity":"4"},
    {"name":"nvme composite on pci-0000:02:00.0: temperature at its critical limit","severity":"4"}]')
wait_for "the heated channels raised their problems" 120 problems_are "$want_problems" ||
    fail "problems after heating: $(problems); want $want_problems"
# Past the longest trigger delay (20 s), nothing else may fire.
sleep 25
got=$(problems)
[[ $got == "$want_problems" ]] || fail "problems 25 s later: $got; want $want_problems"
echo "  problems (severity 2 warning, 3 average, 4 high):"
show_problems

# No item is in error but the unreadable channel's reading, and no trigger
# but its limit triggers, which cannot be evaluated without it: every other
# expression evaluates and every JSONPath finds its value.
bad=$(api trigger.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["description", "state", "error"], filter: {state: 1}}')" |
    jq -c 'map({description, unsupported_item: (.error | test("item is not supported"))}) | sort_by(.description)')
[[ $bad == '[{"description":"coretemp core_1 on platform-coretemp.0: temperature at its critical limit","unsupported_item":true},{"description":"coretemp core_1 on platform-coretemp.0: temperature at its high limit","unsupported_item":true}]' ]] ||
    fail "triggers in error: $bad"
bad=$(items | jq -c 'map(select(.state != "0") | {key_, error: (.error | split("\n") | last | sub("^[0-9]+[.] Failed: "; ""))})')
[[ $bad == '[{"key_":"hwmon.temps.current[\"platform-coretemp.0\",\"temp3\"]","error":"unreadable"}]' ]] ||
    fail "items in error: $bad"

# --- a graph through the frontend -------------------------------------------
# Signed in as a browser is, the frontend's chart2.php draws the second
# drive's graph with its heated stretch.
graphid=$(api graph.get "$(jq -cn --arg h "$hostid" '{hostids: $h, output: ["graphid"],
    filter: {name: "nvme composite on pci-0000:02:00.0: temperature, high and critical"}}')" | jq -r '.[0].graphid // empty')
[[ -n $graphid ]] || fail "no graph of the second drive"
frontend=${api_url%/api_jsonrpc.php}
# The frontend draws a missing locale's complaint instead of the graph: its
# own language, en_GB up to 6.2 (which needs no locale), en_US from 6.4 on
# (with the locale made above).
own_lang=en_US
case $version in
    [0-5].* | 6.[0-2].*) own_lang=en_GB ;;
esac
api settings.update "{\"default_lang\":\"$own_lang\"}" >/dev/null
curl -sS --max-time 60 -c "$scratch/cookies" -b "$scratch/cookies" -o "$scratch/login.html" \
    --data-urlencode name=Admin --data-urlencode password=zabbix --data-urlencode autologin=1 \
    --data-urlencode 'enter=Sign in' "$frontend/index.php" || fail "signing in to the frontend"
grep -q zbx_session "$scratch/cookies" || fail "the frontend gave no session cookie: $(head -c 500 "$scratch/login.html")"
mkdir -p "$(dirname -- "$png")" || fail "mkdir for $png"
curl -sS --max-time 120 -b "$scratch/cookies" -o "$png" \
    "$frontend/chart2.php?graphid=$graphid&from=now-5m&to=now&width=900&height=300&profileIdx=web.charts.filter" ||
    fail "chart2.php"
# A PNG (its signature, then the IHDR chunk with the width and height)
# of the size asked for: the graph area plus the legend.
signature=$(od -An -tx1 -N 8 "$png" | tr -d ' \n')
[[ $signature == 89504e470d0a1a0a ]] || fail "chart2.php gave no PNG: $(head -c 300 "$png")"
read -r width height < <(od -An -tu1 -j 16 -N 8 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
size=$(wc -c <"$png")
((width > 900 && height > 300 && size > 5000)) ||
    fail "chart2.php gave a ${width}x$height PNG of $size bytes"
echo "  chart2.php drew graph $graphid into $png: ${width}x$height, $size bytes"

# --- the program fails --------------------------------------------------------
touch "$failing"
master_error() {
    api item.get "$(jq -cn --arg h "$hostid" '{hostids: $h, search: {key_: "hwmon.temps.devices"}, output: ["key_", "state", "error"]}')" |
        jq -r '.[0] | select(.state == "1") | .error'
}
master_unsupported() { [[ $(master_error) == *'Too many open files'* ]]; }
wait_for "the master item is unsupported with the program's message" 60 master_unsupported ||
    fail "master item after the program failed: $(items | jq -c '.[] | select(.key_ | startswith("hwmon.temps.devices"))')"
echo "    error: $(master_error)"
no_readings() { problems | jq -e 'any(.name == "hwmon-temps: no readings for 30s" and .severity == "2")' >/dev/null; }
wait_for "\"no readings\" fired" 120 no_readings || fail "no \"no readings\" problem: $(problems)"
show_problems

echo "PASS: the template on Zabbix $version: imported, discovered every device, read, heated, drawn and failed as documented, in $((SECONDS - started)) s"

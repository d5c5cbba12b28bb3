# shellcheck shell=bash
# Shared by the integration tests (bash, sourced): failing and skipping,
# peers taken from Debian packages without installing them, servers on
# 127.0.0.1 with free ports, and stopping every process a test started.

set -u

# shellcheck source=../scratch_guard.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../scratch_guard.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The programs read a site policy from /etc/hwmon-temps by default, and no
# test may depend on what this machine keeps there: where it keeps that
# directory, the test runs again in a mount namespace of its own in which
# the directory is empty. An ordinary user's mount namespace needs a user
# namespace; the test itself runs in one nested inside that maps the
# user's own ids back, so that it runs as this user, not as its root.
# Where no namespace can be had, the test fails with the reason rather than
# read the machine's policy.
if [[ -d /etc/hwmon-temps && -z ${HWMON_TEMPS_POLICY_HIDDEN:-} ]]; then
    export HWMON_TEMPS_POLICY_HIDDEN=1
    command -v unshare >/dev/null ||
        fail "this machine keeps a site policy in /etc/hwmon-temps, and without unshare the test cannot hide it"
    hide='mount -t tmpfs -o ro,nosuid,nodev,mode=0755,size=4k hwmon-temps-no-policy /etc/hwmon-temps && exec "$@"'
    if ((EUID == 0)); then
        exec unshare --mount --propagation private sh -c "$hide" sh bash "$0" "$@"
    fi
    exec unshare --mount --propagation private --map-root-user sh -c "$hide" sh \
        unshare --user --map-user="$(id -u)" --map-group="$(id -g)" bash "$0" "$@"
fi

skip() {
    echo "SKIP: $*" >&2
    exit 77
}

# A scratch directory and the processes started, cleaned up on any exit.
scratch=
started_pids=()

stop_started() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${started_pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    started_pids=()
    if [[ -n $scratch ]]; then
        scratch_rm --whole "$scratch"
    fi
}
trap stop_started EXIT
trap 'exit 1' HUP INT TERM

make_scratch() {
    scratch_make scratch
}

# processes_naming TEXT: the processes (id and command line) whose command
# line holds TEXT, after up to 5 s for those that are on their way out (the
# children of a stopped server); this shell and its subshells excepted.
processes_naming() {
    local f pid args left
    for _ in $(seq 50); do
        left=
        for f in /proc/[0-9]*/cmdline; do
            pid=${f#/proc/}
            pid=${pid%/cmdline}
            [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
            mapfile -d '' args 2>/dev/null <"$f" || continue
            [[ "${args[*]}" == *"$1"* ]] && left+="$pid: ${args[*]}"$'\n'
        done
        [[ -z $left ]] && return 0
        sleep 0.1
    done
    printf '%s' "$left"
}

# fetch_peers PEERS PACKAGE...: unpacks the packages into PEERS/root (see
# fetch_debian_package.sh); skips the test when they cannot be had.
fetch_peers() {
    local peers=$1
    shift
    local here
    here=$(dirname -- "${BASH_SOURCE[0]}")
    bash "$here/fetch_debian_package.sh" "$peers" "$@"
    case $? in
        0) ;;
        77) skip "cannot take $* from Debian's packages" ;;
        *) fail "fetch_debian_package.sh $peers $* failed" ;;
    esac
}

# need_libraries BINARY: skips the test, naming them, when the shared
# libraries BINARY links against are not all installed.
need_libraries() {
    local missing
    missing=$(ldd "$1" 2>/dev/null | awk '/=> not found/ { print $1 }' | tr '\n' ' ')
    [[ -z $missing ]] || skip "$1 needs shared libraries that are not installed: $missing"
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# start_server LOG READY COMMAND...: starts COMMAND in the background with
# @PORT@ in its arguments replaced by a free port on 127.0.0.1, until the
# command READY (with @PORT@ replaced too) succeeds; retries with another
# port when LOG says the port was taken meanwhile. Ports are taken from
# 20000 on, over server_port_span of them (default 40000). Sets server_port
# and server_pid.
start_server() {
    local log=$1 ready=$2
    shift 2
    local attempt port pid deadline up
    for attempt in 1 2 3 4 5; do
        port=$((20000 + RANDOM % ${server_port_span:-40000}))
        port_in_use "$port" && continue
        "${@//@PORT@/$port}" </dev/null >"$log" 2>&1 &
        pid=$!
        started_pids+=("$pid")
        up=false
        # Two minutes: on a machine busy with builds a Zabbix daemon takes
        # more than half a minute to open its port; one that comes up at
        # once is not slowed.
        deadline=$((SECONDS + 120))
        while ((SECONDS < deadline)); do
            if eval "${ready//@PORT@/$port}" >/dev/null 2>&1; then
                up=true
                break
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        if $up; then
            # shellcheck disable=SC2034 # read by the tests
            server_port=$port server_pid=$pid
            return 0
        fi
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        grep -qi 'address already in use' "$log" ||
            fail "$1 did not come up (attempt $attempt): $(tail -n 20 "$log")"
    done
    fail "$1 found no free port"
}

# fetch_libraries PEERS PACKAGE...: the library packages (lib*) that
# PACKAGE... depend on and that are not installed, with those that they
# depend on in turn, unpacked into PEERS/root like the peers themselves;
# exports LD_LIBRARY_PATH with their directories, so that the peers'
# programs find them. Their names differ between Debian releases
# (libsnmp40, libsnmp40t64, ...), so they are read from the package lists
# rather than written here. Of alternatives (a | b) only the first is
# taken; an installed package's own dependencies are installed already.
# One apt-cache call per level of the walk, not per package: each call
# reads the package lists anew, which takes seconds. A dependency on a
# virtual package (icinga2-bin's <libboost-regex1.74.0-icu72> on Debian 12)
# is taken through its first provider.
fetch_libraries() {
    local peers=$1
    shift
    local level=("$@") seen=" " wanted=() next dep dir
    # Each apt-cache call may rebuild the package cache (images that keep
    # none): one call per level of the dependency tree, and none once the
    # libraries of these packages have been unpacked.
    local done_mark
    done_mark="$peers/root/.libraries-$(printf '%s+' "$@")"
    [[ -e $done_mark ]] && level=()
    while ((${#level[@]})); do
        next=()
        while read -r dep; do
            [[ $seen == *" $dep "* ]] && continue
            seen+="$dep "
            dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'ok installed' && continue
            wanted+=("$dep")
            next+=("$dep")
        done < <(apt-cache -o "APT::Architectures=$(dpkg --print-architecture)" depends --no-recommends --no-suggests --no-conflicts --no-breaks \
                     --no-replaces --no-enhances "${level[@]}" 2>/dev/null |
                 awk '$1 == "|Depends:" || $1 == "Depends:" || $1 == "PreDepends:" {
                          if (!alt && $2 ~ /^lib[^:<>]*$/) print $2
                          provider = (!alt && $2 ~ /^<lib[^:<>]*>$/) }
                      $1 !~ /Depends:$/ && provider { if ($1 ~ /^lib[^:<>]*$/) print $1; provider = 0 }
                      { alt = ($1 == "|Depends:") }')
        level=("${next[@]}")
    done
    ((${#wanted[@]} == 0)) || fetch_peers "$peers" "${wanted[@]}"
    mkdir -p "$peers/root" && touch "$done_mark"
    for dir in "$peers"/root/lib/*-linux-gnu* "$peers"/root/usr/lib/*-linux-gnu*; do
        [[ -d $dir ]] && LD_LIBRARY_PATH=$dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    done
    export LD_LIBRARY_PATH
}

# write_zabbix_agent_config BINARY DEVICES SOURCE_DIR PORT AGENTS: in
# $scratch, the project's agent file (hwmon-temps.conf) with its script
# taken from the repo and the programs under test (hwmon-temps BINARY,
# hwmon-temps-devices DEVICES), everything else as shipped, and a
# zabbix_agentd.conf that includes it, listening on 127.0.0.1:PORT with
# AGENTS passive-check processes.
write_zabbix_agent_config() {
    local bin=$1 devices=$2 src=$3 port=$4 agents=$5
    sed "s|/usr/local/bin/hwmon-temps-zabbix.sh|HWMON_TEMPS='$bin' HWMON_TEMPS_DEVICES='$devices' sh '$src/examples/zabbix/hwmon-temps-zabbix.sh'|" \
        "$src/examples/zabbix/hwmon-temps.conf" >"$scratch/hwmon-temps.conf" || fail "sed"
    grep -q "^UserParameter=hwmon.temps.devices\[\*\],HWMON_TEMPS=" "$scratch/hwmon-temps.conf" ||
        fail "the example file has no hwmon.temps.devices line to adapt"
    cat >"$scratch/zabbix_agentd.conf" <<EOF
LogType=console
PidFile=$scratch/zabbix_agentd.pid
Server=127.0.0.1
ServerActive=
ListenIP=127.0.0.1
ListenPort=$port
StartAgents=$agents
Hostname=hwmon-temps-test
AllowRoot=1
Timeout=10
Include=$scratch/hwmon-temps.conf
EOF
}

# fetch_php PEERS: PHP's command-line interpreter and the extensions that
# the Zabbix frontend needs (pgsql, mbstring, xml, gd, bcmath and those of
# php-common: ctype, gettext, sockets...), unpacked into PEERS/root like
# every peer, with the libraries they link against that are not installed
# (fetch_libraries). Nothing is installed, so php-common's
# phpsessionclean.timer is never enabled. The release's packages
# (php8.2-cli on Debian 12, php8.4-cli on Debian 13) are those that the
# php-* packages depend on. Sets the array php: the interpreter with -n (no
# php.ini of the system) and every unpacked extension named on its command
# line, in the order of the packages' priorities.
fetch_php() {
    local peers=$1 packages=() p dep
    for p in php-cli php-common php-pgsql php-mbstring php-xml php-gd php-bcmath; do
        [[ $p == php-common ]] && continue
        dep=$(apt-cache depends "$p" 2>/dev/null |
            awk '$1 == "Depends:" && $2 ~ /^php[0-9.]+-[a-z]+$/ { print $2; exit }')
        [[ -n $dep ]] || skip "no $p in the package lists (run apt-get update)"
        packages+=("$dep")
    done
    # php8.2-cli: release 8.2; its own php8.2-common holds ctype and the rest.
    local release=${packages[0]#php}
    release=${release%-cli}
    packages+=("php$release-common")
    fetch_peers "$peers" "${packages[@]}"
    fetch_libraries "$peers" "${packages[@]}"
    local bin=$peers/root/usr/bin/php$release extdir ini ext
    [[ -x $bin ]] || fail "no php$release in php$release-cli"
    extdir=$peers/root$("$bin" -n -r 'echo PHP_EXTENSION_DIR;') || fail "php$release does not run"
    # -n reads no php.ini, so the production file's error settings are
    # given here: a deprecation notice must not end up in a page or in a
    # graph that chart2.php draws.
    php=("$bin" -n -d "extension_dir=$extdir" -d display_errors=Off -d "error_reporting=E_ALL & ~E_DEPRECATED")
    # Each package's .ini files say which extension to load, and at which
    # priority (pdo before pdo_pgsql, xml before dom).
    while read -r _ ext; do
        [[ -f $extdir/$ext ]] || fail "no $ext in $extdir"
        php+=(-d "extension=$ext")
    done < <(for ini in "$peers/root/usr/share/php$release"-*/*/*.ini; do
                 awk '/^; *priority *=/ { sub(/.*= */, ""); priority = $0 }
                      /^extension *=/ { sub(/.*= */, ""); ext = $0 }
                      END { if (ext != "") print (priority == "" ? 20 : priority), ext }' "$ini"
             done | sort -n -k1,1 -s)
    ((${#php[@]} > 8)) || fail "no extension .ini files in the php$release packages"
}

# --- a Zabbix server stack ----------------------------------------------------
# Shared by the tests that run a Zabbix server: PostgreSQL, zabbix_server
# and the frontend's API, all from the release's packages, on 127.0.0.1.

# start_prometheus PROMETHEUS: the server PROMETHEUS on 127.0.0.1 on a free
# port with $scratch/prometheus.yml, its data in $scratch/data, once it is
# ready; api is the URL of its HTTP API, server_port its port.
start_prometheus() {
    start_server "$scratch/prometheus.log" \
        'curl -fsS --max-time 2 -o /dev/null http://127.0.0.1:@PORT@/-/ready' \
        "$1" --config.file="$scratch/prometheus.yml" \
        --storage.tsdb.path="$scratch/data" --web.listen-address=127.0.0.1:@PORT@
    api=http://127.0.0.1:$server_port/api/v1
}

# prometheus_query PROMQL: the result vector of an instant query to the
# server of start_prometheus, as JSON.
prometheus_query() {
    curl -fsS --max-time 5 "$api/query" --data-urlencode "query=$1" | jq -c '.data.result'
}

# zabbix_stack_checks: the first checks of a server-stack test, once it has
# bin, devices and src from its arguments: started is now; the three are
# made absolute (the test works in its scratch directory); curl, jq and
# the two programs are there.
zabbix_stack_checks() {
    # shellcheck disable=SC2034 # read by the tests
    started=$SECONDS
    [[ $bin == /* ]] || bin=$PWD/$bin
    [[ $devices == /* ]] || devices=$PWD/$devices
    [[ $src == /* ]] || src=$PWD/$src

    command -v curl >/dev/null || skip "needs curl"
    command -v jq >/dev/null || skip "needs jq"
    [[ -x $bin ]] || fail "no binary at $bin"
    [[ -x $devices ]] || fail "no binary at $devices"
}

# fetch_zabbix_stack PEERS [PACKAGE...]: zabbix-server-pgsql,
# zabbix-frontend-php, zabbix-agent, the release's PostgreSQL and the
# frontend's fonts, with PACKAGE... and the libraries of them all, unpacked
# into PEERS (see fetch_peers, fetch_libraries), and PHP (fetch_php).
# Skips the test when one cannot be had. Sets peers (absolute), root,
# server, agentd, pgbin, sqldir, pg_version and php.
fetch_zabbix_stack() {
    peers=$1
    shift
    # PostgreSQL's major version is the one the release's postgresql
    # metapackage names.
    local pg_package font_packages f module
    pg_package=$(apt-cache depends postgresql 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^postgresql-[0-9]+$/ { print $2; exit }')
    [[ -n $pg_package ]] || skip "no postgresql-NN package in the package lists (run apt-get update)"
    pg_version=${pg_package#postgresql-}
    # The frontend draws the text of its graphs with the font of the
    # package it depends on (fonts-dejavu-core), linked from its assets.
    read -r -a font_packages <<<"$(apt-cache depends zabbix-frontend-php 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^fonts-/ { print $2 }' | tr '\n' ' ')"
    ((${#font_packages[@]})) || skip "no font package among zabbix-frontend-php's dependencies (run apt-get update)"
    fetch_peers "$peers" zabbix-server-pgsql zabbix-frontend-php zabbix-agent "$@" \
        "$pg_package" "postgresql-client-$pg_version" "${font_packages[@]}"
    # Absolute: PostgreSQL runs from its own directory.
    peers=$(cd "$peers" && pwd) || fail "no $peers"
    fetch_libraries "$peers" zabbix-server-pgsql zabbix-agent "$@" "$pg_package" "postgresql-client-$pg_version"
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
}

# stop_zabbix_stack: every process started, PostgreSQL last and by SIGINT
# (a fast shutdown: SIGTERM would wait for the server's connections), after
# the ends of the daemons' logs when the test fails; the EXIT trap of a test
# that started the database.
pg_pid=
stop_zabbix_stack() {
    local status=$? pid=$pg_pid
    # The scratch directory goes with every log in it: a failed test shows
    # the ends of the daemons' logs first, which tell why.
    if ((status != 0)) && [[ -n ${scratch:-} ]]; then
        local log
        for log in postgres.log zabbix_server.log zabbix_proxy.log php.log agentd.log; do
            [[ -s $scratch/$log ]] || continue
            echo "--- the last lines of $log:" >&2
            grep -v -E '\] 127\.0\.0\.1:[0-9]+ (Accepted|Closing)$' "$scratch/$log" | tail -n 25 >&2
        done
    fi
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

# start_zabbix_scratch: the test's scratch directory made and entered, the
# stack stopped at exit (stop_zabbix_stack), then start_zabbix_database.
start_zabbix_scratch() {
    make_scratch
    cd "$scratch" || fail "cd $scratch"
    trap stop_zabbix_stack EXIT
    start_zabbix_database
}

# start_zabbix_services DEVICES: zabbix_agentd with the project's agent
# file running DEVICES (as hwmon-temps-devices), zabbix_server and the
# frontend, each on 127.0.0.1 on a free port, then the template imported
# (import_zabbix_template). Sets agent_port, zabbix_port, zabbix_server_pid
# and what start_zabbix_frontend and import_zabbix_template set.
start_zabbix_services() {
    # ListenPort takes 1024 to 32767.
    server_port_span=12000 start_server "$scratch/agentd.log" "port_in_use @PORT@" \
        run_zabbix_agent "$1" @PORT@
    agent_port=$server_port
    server_port_span=12000 start_server "$scratch/zabbix_server.log" \
        "port_in_use @PORT@" run_zabbix_server @PORT@
    zabbix_port=$server_port
    # shellcheck disable=SC2034 # read by the tests
    zabbix_server_pid=$server_pid
    start_zabbix_frontend
    echo "zabbix_server and frontend $version: server on 127.0.0.1:$zabbix_port, API on $api_url, agent on 127.0.0.1:$agent_port"
    import_zabbix_template "$src"
}

# run_zabbix_agent DEVICES PORT: execs zabbix_agentd in the foreground on
# 127.0.0.1:PORT with the project's agent file (write_zabbix_agent_config,
# two passive-check processes) running DEVICES.
run_zabbix_agent() {
    write_zabbix_agent_config "$bin" "$1" "$src" "$2" 2
    exec "$agentd" -f -c "$scratch/zabbix_agentd.conf"
}

# start_zabbix_database: a private PostgreSQL cluster in $scratch/pg with
# the database zabbix loaded as the package's documentation loads it (the
# schema, the images, the initial data). Sets pg_pid, pg_port and psql (the
# client's command for that cluster).
start_zabbix_database() {
    # It refuses to run as root: as root, it runs as nobody in a directory
    # nobody owns.
    local pg=$scratch/pg part
    mkdir -p "$pg" || fail "mkdir $pg"
    local as_db=()
    if ((EUID == 0)); then
        command -v setpriv >/dev/null || skip "needs setpriv (util-linux) to run PostgreSQL as nobody"
        id nobody >/dev/null 2>&1 || skip "needs the account nobody to run PostgreSQL as root"
        scratch_chmod 755 "$scratch"
        chown "$(id -u nobody):$(id -g nobody)" "$pg" || fail "chown nobody $pg"
        local as_nobody=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
        local pg_libraries=$LD_LIBRARY_PATH
        # A build tree under root's home (mode 700) is out of nobody's
        # reach: PostgreSQL and the libraries unpacked for it are then
        # linked (or copied) into the scratch directory, in the same layout.
        if ! "${as_nobody[@]}" test -x "$pgbin/postgres"; then
            local pgroot=$scratch/pgroot dir library_dirs
            place() {
                mkdir -p "${2%/*}" || fail "mkdir ${2%/*}"
                cp -al "$1" "$2" 2>/dev/null || { scratch_rm "$2" && cp -a "$1" "$2"; } || fail "copy $1"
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
    for part in schema images data; do
        [[ -f $sqldir/$part.sql.gz ]] || continue
        zcat "$sqldir/$part.sql.gz" | "${psql[@]}" -d zabbix >"$scratch/load-$part.log" 2>&1 ||
            fail "loading $part.sql.gz: $(tail -n 5 "$scratch/load-$part.log")"
    done
    echo "PostgreSQL $pg_version on 127.0.0.1:$pg_port, schema of zabbix-server-pgsql loaded after $((SECONDS - ${started:-0})) s"
}

# write_zabbix_config TEMPLATE FILE: FILE with each parameter NAME=VALUE
# (read from standard input, one "NAME VALUE" a line; of a name given twice
# the last) that the package's configuration file TEMPLATE documents, so
# that one list suits 6.0 and 7.0 (a parameter that the daemon does not
# know stops it, and some were renamed).
write_zabbix_config() {
    local template=$1 conf=$2 name value names=() n
    local -A values=()
    while read -r name value; do
        [[ -n $name ]] || continue
        [[ -v values[$name] ]] || names+=("$name")
        values[$name]=$value
    done
    : >"$conf" || fail "writing $conf"
    for n in "${names[@]}"; do
        grep -q "^### Option: $n\$" "$template" &&
            printf '%s=%s\n' "$n" "${values[$n]}" >>"$conf"
    done
    return 0
}

# zabbix_processes_config: the "NAME VALUE" lines, for write_zabbix_config,
# that the server and the proxy share: no housekeeping, and a process of
# each kind of poller that the tests use, none of the others.
zabbix_processes_config() {
    cat <<EOF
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
EOF
}

# run_zabbix_server PORT: execs zabbix_server in the foreground on
# 127.0.0.1:PORT with the database of start_zabbix_database and a process
# or two of each kind that the tests need (zabbix_server_extra: more
# "NAME VALUE" lines, which override those).
run_zabbix_server() {
    write_zabbix_config "$sqldir/zabbix_server.conf" "$scratch/zabbix_server.conf" <<EOF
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
$(zabbix_processes_config)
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
${zabbix_server_extra:-}
EOF
    exec "$server" -f -c "$scratch/zabbix_server.conf"
}

# start_zabbix_frontend: the frontend (a copy in $scratch/ui reading its
# configuration from the scratch directory) under PHP's built-in web
# server, for the server on 127.0.0.1:$zabbix_port; signs in through the
# API with the schema's default account. Sets api_url, version and auth.
start_zabbix_frontend() {
    # shellcheck disable=SC2154 # the test's server port
    : "${zabbix_port:?}"
    local link target f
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
    # From 6.4 on the frontend wants a system locale even for its own
    # language (en_US), and a minimal system has none: one is made in the
    # scratch directory from the locales package's sources, for PHP alone
    # (LOCPATH).
    fetch_peers "$peers" locales
    mkdir -p "$scratch/locale"
    I18NPATH=$root/usr/share/i18n localedef -i en_US -f UTF-8 "$scratch/locale/en_US.utf8" ||
        fail "localedef could not make en_US.UTF-8 from the locales package"
    local api_body='{"jsonrpc":"2.0","method":"apiinfo.version","params":{},"id":1}'
    start_server "$scratch/php.log" \
        "curl -fsS --max-time 5 -H 'Content-Type: application/json-rpc' -d '$api_body' http://127.0.0.1:@PORT@/api_jsonrpc.php | grep -q result" \
        env "LOCPATH=$scratch/locale" "${php[@]}" -d date.timezone=UTC -d memory_limit=512M -d post_max_size=16M -d upload_max_filesize=2M \
        -d max_execution_time=300 -d max_input_time=300 -d display_errors=stderr \
        -S 127.0.0.1:@PORT@ -t "$scratch/ui"
    api_url=http://127.0.0.1:$server_port/api_jsonrpc.php
    version=$(api apiinfo.version '{}' | jq -r .)
    # The schema's default account of a new installation, in this
    # throwaway database only.
    auth=$(api user.login '{"username":"Admin","password":"zabbix"}' | jq -r .)
}

# api METHOD PARAMS: the result of one JSON-RPC call to $api_url; fails the
# test on an error.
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

# import_zabbix_template SOURCE_DIR: examples/zabbix/hwmon-temps.yaml
# through configuration.import, with the rules that doc/zabbix.md names.
# Sets templateid.
import_zabbix_template() {
    local rule='{"createMissing":true,"updateExisting":true}' rules result template
    rules=$(jq -cn --argjson r "$rule" '{templates: $r, items: $r, discoveryRules: $r, triggers: $r,
        graphs: $r, templateDashboards: $r}')
    case $version in
        6.0.*) rules=$(jq -c '. + {groups: {createMissing: true}}' <<<"$rules") ;;
        *) rules=$(jq -c '. + {template_groups: {createMissing: true}}' <<<"$rules") ;;
    esac
    result=$(api configuration.import "$(jq -cn --rawfile s "$1/examples/zabbix/hwmon-temps.yaml" \
        --argjson r "$rules" '{format: "yaml", source: $s, rules: $r}')")
    echo "configuration.import of hwmon-temps.yaml: $result"
    [[ $result == true ]] || fail "configuration.import gave $result"
    template=$(api template.get '{"filter":{"host":"hwmon-temps by Zabbix agent"},"output":["templateid"],"selectItems":"count","selectDiscoveries":"count","selectTriggers":"count","selectMacros":["macro","value"]}')
    echo "  template: $template"
    templateid=$(jq -r '.[0].templateid // empty' <<<"$template")
    [[ -n $templateid ]] || fail "the template is not there after the import"
}

# wait_for WHAT SECONDS COMMAND...: until COMMAND succeeds, once a second;
# says after how many seconds of the test ($started) it did.
wait_for() {
    local what=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 1
    done
    echo "  $what after $((SECONDS - ${started:-0})) s"
}

# webhook_receiver SOCAT LOG: a receiver on a free port of 127.0.0.1
# (hook_port) that appends each request to LOG as one line
# {"at": nanoseconds, "path": PATH, "body": BODY}: socat runs a bash script
# per connection.
webhook_receiver() {
    local socat=$1 hooks=$2
    cat >"$scratch/receiver.sh" <<'EOT'
export LC_ALL=C
log=$1 len=0 line= body=
IFS=' ' read -r _ path _
while IFS= read -r line; do
    line=${line%$'\r'}
    [[ -z $line ]] && break
    case ${line,,} in
        content-length:*) len=${line#*:} len=${len//[^0-9]/} ;;
    esac
done
# A connection without a request (the test's probe of the port) is no
# notification.
((len > 0)) || exit 0
IFS= read -r -d '' -N "$len" body
at=$(date +%s%N)
{
    flock 9
    printf '{"at":%s,"path":"%s","body":%s}\n' "$at" "$path" "${body%$'\n'}" >&9
} 9>>"$log"
printf 'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
EOT
    : >"$hooks"
    start_server "$scratch/receiver.log" "port_in_use @PORT@" \
        "$socat" TCP-LISTEN:@PORT@,bind=127.0.0.1,reuseaddr,fork EXEC:"bash $scratch/receiver.sh $hooks"
    hook_port=$server_port
}

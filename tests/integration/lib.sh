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
        deadline=$((SECONDS + 30))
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

# shellcheck shell=bash
# Icinga 2 for the Icinga tests, from Debian's icinga2-bin and icinga2-common
# unpacked into the peers directory: instances in scratch directories (their
# own configuration, state and plugin directory), run as the current user on
# free ports of 127.0.0.1, certificates made by `icinga2 pki` as `node setup`
# makes them. Sourced after lib.sh; the test sets peers, src, scratch, log
# and agent_name.
# shellcheck disable=SC2154

# icinga2_test_start USAGE PLUGIN SOURCE_DIR PEERS: the arguments of an
# Icinga test (a missing one fails with USAGE) as plugin, src and peers,
# absolute; curl and jq there; then icinga2_fetch.
icinga2_test_start() {
    local usage=$1
    plugin=${2:?$usage}
    src=${3:?$usage}
    peers=${4:?$usage}
    [[ -x $plugin ]] || fail "no plugin at $plugin"
    command -v curl >/dev/null || skip "curl is missing"
    command -v jq >/dev/null || skip "jq is missing"
    plugin=$(readlink -f -- "$plugin") src=$(readlink -f -- "$src") peers=$(readlink -f -- "$peers")
    icinga2_fetch "$peers"
}

# icinga2_fetch PEERS: icinga2 (the binary) and version, from the packages
# and the libraries they need unpacked into PEERS.
icinga2_fetch() {
    fetch_peers "$1" icinga2-bin icinga2-common
    fetch_libraries "$1" icinga2-bin
    # /usr/sbin/icinga2 is a shell wrapper naming the installed path.
    icinga2=$(ls "$1"/root/usr/lib/*/icinga2/sbin/icinga2 2>/dev/null | head -n 1)
    [[ -n $icinga2 && -x $icinga2 ]] || fail "no icinga2 binary in the icinga2-bin package"
    need_libraries "$icinga2"
    version=$("$icinga2" --version 2>/dev/null | sed -n 's/.*(version: r\{0,1\}\([0-9.]*\).*/\1/p' | head -n 1)
    [[ -n $version ]] || fail "$icinga2 --version names no version"
    echo "Icinga 2 $version (${SECONDS}s)"
}

# instance DIR COMMAND ARG...: icinga2 COMMAND for the instance in DIR, its
# paths (the packages' /etc/icinga2, /var/lib/icinga2, ...) under DIR;
# daemon DIR ARG...: the same, as the process itself (for start_server,
# whose process id must be the daemon's).
instance() {
    (daemon "$@")
}
daemon() {
    local dir=$1
    shift
    exec "$icinga2" "$@" -DConfigDir="$dir/etc" -DDataDir="$dir/lib" -DLogDir="$dir/log" \
        -DCacheDir="$dir/cache" -DSpoolDir="$dir/spool" -DInitRunDir="$dir/run" \
        -DZonesDir="$dir/etc/zones.d" -DRunAsUser="$(id -un)" -DRunAsGroup="$(id -gn)" \
        -DIncludeConfDir="$peers/root/usr/share/icinga2/include"
}

# icinga2_instances DIR...: the directories of each instance, its
# icinga2.conf (constants.conf, zones.conf and features-enabled are the
# test's) and the checker feature.
icinga2_instances() {
    local dir
    for dir in "$@"; do
        mkdir -p "$dir"/{etc/features-enabled,lib/certs,log,cache,spool,run,plugins} || fail "mkdir $dir"
        cat >"$dir/etc/icinga2.conf" <<'EOF'
include "constants.conf"
include "zones.conf"
include <itl>
include <plugins>
include "features-enabled/*.conf"
EOF
        echo 'object CheckerComponent "checker" { }' >"$dir/etc/features-enabled/checker.conf"
    done
}

# icinga2_master_pki MASTER: the CA and the master's certificate, as
# `icinga2 node setup --master` makes them.
icinga2_master_pki() {
    local m=$1
    instance "$m" pki new-ca >>"$log" 2>&1 || fail "pki new-ca: $(tail -n 5 "$log")"
    instance "$m" pki new-cert --cn master --key "$m/lib/certs/master.key" \
        --csr "$m/lib/certs/master.csr" >>"$log" 2>&1 || fail "pki new-cert: $(tail -n 5 "$log")"
    instance "$m" pki sign-csr --csr "$m/lib/certs/master.csr" \
        --cert "$m/lib/certs/master.crt" >>"$log" 2>&1 || fail "pki sign-csr: $(tail -n 5 "$log")"
    cp "$m/lib/ca/ca.crt" "$m/lib/certs/ca.crt" || fail "cp ca.crt"
}

# icinga2_master_config MASTER ZONE: new salt and password (the API user
# "test"), the master's constants and API listener, and the example files
# where doc/nagios.md puts them: the CheckCommand in the global zone, the
# service file in ZONE (the test writes its hosts there).
icinga2_master_config() {
    local m=$1 zone=$2
    salt=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
    password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
    cat >"$m/etc/constants.conf" <<EOF
const NodeName = "master"
const ZoneName = "master"
const PluginDir = "$m/plugins"
const TicketSalt = "$salt"
EOF
    cat >"$m/etc/features-enabled/api.conf" <<EOF
object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = ApiPort
  ticket_salt = TicketSalt
}
object ApiUser "test" {
  password = "$password"
  permissions = [ "*" ]
}
EOF
    mkdir -p "$m/etc/zones.d/global-templates" "$m/etc/zones.d/$zone" || fail "mkdir"
    cp "$src/examples/icinga2/zones.d/global-templates/hwmon-temps-command.conf" \
        "$m/etc/zones.d/global-templates/" || fail "cp"
    cp "$src/examples/icinga2/zones.d/master/hwmon-temps-services.conf" \
        "$m/etc/zones.d/$zone/" || fail "cp"
    # The notifications as shipped but for the two routes' scripts, which
    # are the test's recorder (icinga2_recorder); the notification feature
    # is on, as Debian enables it.
    sed -e "s|\"/etc/icinga2/scripts/hwmon-temps-pager\"|\"$m/notify\"|" \
        -e "s|\"/etc/icinga2/scripts/hwmon-temps-tickets\"|\"$m/notify\"|" \
        "$src/examples/icinga2/zones.d/master/hwmon-temps-notifications.conf" \
        >"$m/etc/zones.d/$zone/hwmon-temps-notifications.conf" || fail "sed"
    [[ $(diff "$src/examples/icinga2/zones.d/master/hwmon-temps-notifications.conf" \
        "$m/etc/zones.d/$zone/hwmon-temps-notifications.conf" | grep -c '^>') == 2 ]] ||
        fail "the shipped notifications have not the two scripts' paths that the test sets"
    echo 'object NotificationComponent "notification" { }' >"$m/etc/features-enabled/notification.conf"
    icinga2_recorder "$m/notify" "$m/notifications.log"
}

# icinga2_recorder SCRIPT LOG: SCRIPT, a notification script for both
# routes, appends each notification to LOG as one JSON object a line:
# when it ran (ns), the route (its argument) and the HWMON_TEMPS_* that
# the NotificationCommand gives.
icinga2_recorder() {
    cat >"$1" <<EOF || fail "writing $1"
#!/bin/sh
exec jq -nc --arg route "\$1" --argjson at "\$(date +%s%N)" \
    '{ at: \$at, route: \$route } + (\$ENV | with_entries(select(.key | startswith("HWMON_TEMPS_")) | .key |= (.[12:] | ascii_downcase)))' >>'$2'
EOF
    scratch_chmod +x "$1" || fail "chmod $1"
    : >"$2"
}

# api ARG...: curl on the master's REST API as the user "test".
api() {
    curl -sk --max-time 10 -u "test:$password" -H 'Accept: application/json' "$@"
}

# icinga2_start_master MASTER: the master's configuration checked, then its
# daemon started; master_port and url are where its API listens.
icinga2_start_master() {
    local m=$1
    instance "$m" daemon -C -c "$m/etc/icinga2.conf" -DApiPort=0 >validate.log 2>&1 ||
        fail "the master rejected the configuration: $(grep -E 'critical|warning' validate.log | tail -n 20)"
    echo "${SECONDS}s: the master's configuration is valid"
    start_server "$scratch/master.log" "api -f https://127.0.0.1:@PORT@/v1/status" \
        daemon "$m" daemon -c "$m/etc/icinga2.conf" -DApiPort=@PORT@
    master_port=$server_port
    url=https://127.0.0.1:$master_port
    echo "${SECONDS}s: the master listens on $master_port"
}

# icinga2_child DIR NAME [ZONE]: the constants and the API listener of a
# level below the master, which takes its configuration and commands from
# its parent.
icinga2_child() {
    cat >"$1/etc/constants.conf" <<EOF
const NodeName = "$2"
const ZoneName = "${3:-$2}"
const PluginDir = "$1/plugins"
EOF
    cat >"$1/etc/features-enabled/api.conf" <<'EOF'
object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = ApiPort
  accept_config = true
  accept_commands = true
}
EOF
}

# icinga2_ticket MASTER CN: the master's ticket for CN, on standard output.
icinga2_ticket() {
    instance "$1" pki ticket --cn "$2" --salt "$salt" 2>>"$log"
}

# icinga2_new_cert DIR CN PORT: the key and certificate of CN in DIR's
# certificate directory, and the certificate of its parent on PORT saved
# as trusted.
icinga2_new_cert() {
    local c=$1/lib/certs
    instance "$1" pki new-cert --cn "$2" --key "$c/$2.key" --cert "$c/$2.crt" \
        >>"$log" 2>&1 || fail "pki new-cert for $2: $(tail -n 5 "$log")"
    instance "$1" pki save-cert --host 127.0.0.1 --port "$3" \
        --trustedcert "$c/trusted-parent.crt" >>"$log" 2>&1 || fail "pki save-cert: $(tail -n 5 "$log")"
}

# icinga2_request DIR CN PORT TICKET: CN's certificate requested from the
# parent on PORT with TICKET (the signed certificate and the CA's in DIR's
# certificate directory when the parent can sign); the request's output
# on standard output, its status returned.
icinga2_request() {
    local c=$1/lib/certs
    instance "$1" pki request --host 127.0.0.1 --port "$3" --ticket "$4" \
        --key "$c/$2.key" --cert "$c/$2.crt" --trustedcert "$c/trusted-parent.crt" \
        --ca "$c/ca.crt" 2>&1
}

# icinga2_start DIR NAME: the daemon of the level below the master in DIR
# started, its log $scratch/NAME.log; server_port is where it listens.
icinga2_start() {
    start_server "$scratch/$2.log" "port_in_use @PORT@" \
        daemon "$1" daemon -c "$1/etc/icinga2.conf" -DApiPort=@PORT@
    echo "${SECONDS}s: the $2 listens on $server_port"
}

# icinga2_check_all SECONDS LOG WANT: the temperatures services forced
# through the master's API until WANT of them (results, the test's, into
# results.json) have a result of the plugin run on agent_name since now;
# fails with LOG's end after SECONDS.
icinga2_check_all() {
    local deadline=$((SECONDS + $1)) since
    since=$(date +%s)
    ready=0
    while ((SECONDS < deadline)); do
        api -X POST "$url/v1/actions/reschedule-check" \
            -d '{ "type": "Service", "filter": "service.name == \"temperatures\"", "force": true }' >/dev/null
        sleep 2
        results >results.json || continue
        ready=$(jq --arg a "$agent_name" --argjson s "$since" \
            '[to_entries[] | select(.value.check_source == $a and .value.schedule_start >= $s
                                    and (.value.output | startswith("HWMON_TEMPS ")))] | length' results.json)
        ((ready == $3)) && break
    done
    ((ready == $3)) ||
        fail "not every service got a result from the agent in $1 s: $(cat results.json; tail -n 20 "$2")"
    echo "${SECONDS}s: every service checked"
}

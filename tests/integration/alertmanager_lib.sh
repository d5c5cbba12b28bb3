# shellcheck shell=bash
# Debian's Alertmanager for the Alertmanager tests, pointed at the webhook
# receiver of lib.sh that stands for the pager and the ticket system.
# Sourced after lib.sh; the test sets scratch and peers.
# shellcheck disable=SC2154

# shipped_receivers SHIPPED OUT: the shipped alertmanager.yml as OUT with
# its two receivers' URLs, and nothing else, pointed at the webhook
# receiver (/pager and /tickets on hook_port).
shipped_receivers() {
    sed -e "s|https://pager.example.invalid/hwmon-temps|http://127.0.0.1:$hook_port/pager|" \
        -e "s|https://tickets.example.invalid/hwmon-temps|http://127.0.0.1:$hook_port/tickets|" \
        "$1" >"$2" || fail "sed"
    [[ $(diff "$1" "$2" | grep -c '^>') == 2 ]] ||
        fail "the shipped configuration has not the two receivers' URLs that a site sets"
}

# start_alertmanager ALERTMANAGER CONFIG: Alertmanager with CONFIG on a
# free port of 127.0.0.1, run from the scratch directory; am is its API.
start_alertmanager() {
    local alertmanager=$1 builtin=/usr/share/prometheus/alertmanager relocated=./././././././././././././am-share
    # Debian's Alertmanager reads its notification templates (default.tmpl)
    # from /usr/share/prometheus/alertmanager, a path built into it with no
    # option to change it. A copy of the binary has that path replaced by
    # one of the same length relative to its working directory, the
    # scratch directory, where a link leads to the package's templates. A
    # build without that path has its templates built in, and runs as it is.
    ((${#relocated} == ${#builtin})) || fail "the relocated path must be as long as the built-in one"
    if LC_ALL=C grep -q -F "$builtin" "$alertmanager"; then
        LC_ALL=C sed "s|$builtin|$relocated|g" "$alertmanager" >"$scratch/alertmanager" &&
            scratch_chmod +x "$scratch/alertmanager" || fail "copying the Alertmanager"
        alertmanager=$scratch/alertmanager
        ln -sfn "$peers/root$builtin" "$scratch/am-share" || fail "ln -s"
    fi
    cd "$scratch" || fail "cd $scratch"
    start_server "$scratch/alertmanager.log" \
        'curl -fsS --max-time 2 -o /dev/null http://127.0.0.1:@PORT@/-/ready' \
        "$alertmanager" --config.file="$2" --storage.path="$scratch/am" \
        --web.listen-address=127.0.0.1:@PORT@ --cluster.listen-address=
    am_port=$server_port
    am=http://127.0.0.1:$am_port/api/v2
}

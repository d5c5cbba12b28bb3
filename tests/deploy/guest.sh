# shellcheck shell=bash
# The rehearsal's guest (sourced after tests/integration/lib.sh): a QEMU
# machine booted from an image of image.sh, with systemd as PID 1 on
# Debian's kernel, real hwmon drivers (an NVMe controller, the i2c-stub
# chips of guest/hwmon-chips.sh), and user-mode networking restricted to
# its link to this host: SSH, node_exporter's and the Zabbix agent's ports
# forwarded to 127.0.0.1, and the address 10.0.2.100:80 answered by http_file.sh from
# a folder of the host (the apt repository). Nothing else outside is
# reachable from it.

deploy_dir=$(cd "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)

# page_block FILE NAME: the code block that follows the line
# "<!-- rehearsal: NAME -->" of the Markdown FILE (indented by four spaces,
# or fenced), as its lines without the indent: what a reader copies.
page_block() {
    awk -v name="$2" '
        !found && $0 == "<!-- rehearsal: " name " -->" { found = 1; next }
        found == 1 && /^[[:space:]]*$/ { next }
        found == 1 && /^```/ { found = 3; next }
        found == 1 && /^    / { found = 2 }
        found == 1 { exit 1 }
        found == 2 && !/^    / && !/^[[:space:]]*$/ { exit }
        found == 2 { sub(/^    /, ""); print; next }
        found == 3 && /^```/ { exit }
        found == 3 { print }
        END { if (!found) exit 1 }' "$1" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# guest_start IMAGE_DIR REPOSITORY: boots a copy-on-write overlay of the
# image (in $scratch), with REPOSITORY served at http://10.0.2.100/.
# Returns once it is started; guest_wait_ssh waits for it. Sets guest_pid,
# guest_ssh_port, guest_exporter_port, guest_key, guest_console, and
# guest_port[P] for each port P of the guest in guest_forwards (set by the
# caller: an agent's port beside node_exporter's), forwarded as 9100 is.
declare -a guest_forwards=()
declare -A guest_port=()
guest_start() {
    local image=$1 repository=$2 port p i
    guest_key=$scratch/guest_key
    cp "$image/id_ed25519" "$guest_key" && scratch_chmod 600 "$guest_key" || fail "copying the guest's key"
    qemu-img create -q -f qcow2 -F raw -b "$image/root.img" "$scratch/guest.qcow2" || fail "qemu-img create"
    truncate -s 1M "$scratch/nvme.img" || fail "truncate"
    local ports=()
    while ((${#ports[@]} < 2 + ${#guest_forwards[@]})); do
        port=$((20000 + RANDOM % 40000))
        port_in_use "$port" || [[ " ${ports[*]} " == *" $port "* ]] || ports+=("$port")
    done
    guest_ssh_port=${ports[0]} guest_exporter_port=${ports[1]}
    local forwards=
    i=2
    for p in "${guest_forwards[@]}"; do
        guest_port[$p]=${ports[i]}
        forwards+=",hostfwd=tcp:127.0.0.1:${ports[i]}-:$p"
        i=$((i + 1))
    done
    guest_console=$scratch/console.log
    # shellcheck disable=SC2054 # commas belong to QEMU's options
    local qemu=(qemu-system-x86_64 -machine q35 -accel tcg -cpu max
        -smp "${HWMON_TEMPS_GUEST_SMP:-2}" -m "${HWMON_TEMPS_GUEST_MEMORY:-1024M}"
        -display none -nodefaults -monitor none -serial "file:$guest_console"
        -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
        -append "root=/dev/vda rw console=ttyS0 quiet"
        -drive "if=virtio,format=qcow2,file=$scratch/guest.qcow2"
        -drive "if=none,id=nvm,format=raw,file=$scratch/nvme.img"
        -device nvme,serial=HWMONREHEARSAL1,drive=nvm
        -netdev "user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:$guest_ssh_port-:22,hostfwd=tcp:127.0.0.1:$guest_exporter_port-:9100$forwards,guestfwd=tcp:10.0.2.100:80-cmd:bash $deploy_dir/http_file.sh $repository"
        -device virtio-net-pci,netdev=net0)
    guest_started_at=$(date +%s.%N)
    "${qemu[@]}" </dev/null >"$scratch/qemu.log" 2>&1 &
    guest_pid=$!
    started_pids+=("$guest_pid")
}

# guest COMMAND...: runs COMMAND (one shell command line) in the guest as
# root, through SSH.
guest() {
    ssh -q -i "$guest_key" -p "$guest_ssh_port" -o BatchMode=yes -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=20 \
        -o ServerAliveInterval=10 -o ServerAliveCountMax=6 root@127.0.0.1 "$@"
}

# guest_wait_ssh SECONDS: until the guest answers through SSH; fails with
# the console's end after SECONDS.
guest_wait_ssh() {
    local deadline=$((SECONDS + $1))
    until guest true </dev/null 2>/dev/null; do
        kill -0 "$guest_pid" 2>/dev/null || fail "QEMU ended: $(tail -n 20 "$scratch/qemu.log" "$guest_console")"
        ((SECONDS < deadline)) || fail "no SSH from the guest after $1 s; its console ends:
$(tail -n 30 "$guest_console")"
        sleep 2
    done
}

# guest_wait_running SECONDS: until systemd says the guest is up (running,
# or degraded, which is then shown), after SSH answers.
guest_wait_running() {
    guest_wait_ssh "$1"
    local state
    state=$(guest "timeout $1 systemctl is-system-running --wait" </dev/null)
    case $state in
        running) ;;
        degraded) echo "  the guest is degraded:"; guest systemctl --failed --no-legend </dev/null ;;
        *) fail "the guest's systemd says $state" ;;
    esac
}

# guest_stop: powers the guest off and waits for QEMU to end (killed after
# two minutes).
guest_stop() {
    guest systemctl poweroff </dev/null >/dev/null 2>&1
    for _ in $(seq 120); do
        kill -0 "$guest_pid" 2>/dev/null || break
        sleep 1
    done
    kill "$guest_pid" 2>/dev/null
    wait "$guest_pid" 2>/dev/null
    return 0
}

# now: the host's time in seconds, with nanoseconds.
now() {
    date +%s.%N
}

# seconds_between A B: B - A to a tenth of a second.
seconds_between() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f\n", b - a }'
}

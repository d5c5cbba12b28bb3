#!/bin/bash
# textfile_service_test.sh SOURCE_DIR DEVICES_BINARY
#
# The Prometheus recipe's service runs without root: its unit, written as
# the install writes it (the paths of this build and a scratch textfile
# directory put in), passes `systemd-analyze verify` with its timer; and
# the script it starts, run with the rights that the unit gives it (an
# unprivileged uid whose only extra group is the one that may write the
# textfile directory), replaces the readings and the status file there,
# 0644 and owned by that uid, and leaves no temporary file. Without that
# group the same uid writes nothing and the script says so. As root the
# uid is switched with setpriv; as another user the script runs as that
# user, and the part without the group is skipped (said below). Where
# systemd-analyze is missing the verification is skipped with a note.
set -u

src=${1:?usage: textfile_service_test.sh SOURCE_DIR DEVICES_BINARY}
devices=${2:?usage: textfile_service_test.sh SOURCE_DIR DEVICES_BINARY}

# shellcheck source=scratch_guard.sh
source "$src/tests/scratch_guard.sh"
scratch_make tmp
trap 'scratch_rm --whole "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
scratch_chmod 0755 "$tmp"

bad=0
fail() { echo "FAIL: $*"; bad=1; }

textfile=$tmp/textfile
mkdir "$textfile"
# The service's uid must reach the script, the program and the tree: a
# source or build tree under root's home (mode 700) is out of its reach,
# so they are copied into the scratch directory.
mkdir "$tmp/bin" && cp "$src/examples/prometheus/hwmon-temps-textfile.sh" "$devices" "$tmp/bin/" &&
    cp -R "$src/examples/hwmon" "$tmp/hwmon" || { echo "FAIL: copying the script, the program and the tree"; exit 1; }
script=$tmp/bin/hwmon-temps-textfile.sh
devices=$tmp/bin/${devices##*/}
# A cross build's program is a wrapper that runs the target's binary under
# the emulator: that binary comes along too.
if [[ $(head -c 2 "$devices") == '#!' ]]; then
    target=$(sed -n "s/.* '\([^']*\)' \"\\\$@\"\$/\1/p" "$devices")
    [[ -n $target ]] && cp "$target" "$tmp/bin/${target##*/}.target" ||
        { echo "FAIL: the wrapper $devices names no program to copy"; exit 1; }
    scratch_write "$devices" '#!/bin/sh\nexec %s\n' "$(sed -n 's/^exec //p' "$devices" | sed "s|'$target'|'$tmp/bin/${target##*/}.target'|")"
fi

# The unit as installed, with this build's paths.
unit=$tmp/units/hwmon-temps-textfile.service
mkdir "$tmp/units"
sed -e "s|@HWMON_TEMPS_DEVICES_INSTALLED_BINARY@|$devices|" \
    -e "s|/usr/local/bin/hwmon-temps-textfile.sh|$script|" \
    -e "s|/var/lib/prometheus/node-exporter|$textfile|g" \
    "$src/examples/prometheus/hwmon-temps-textfile.service.in" >"$unit"
cp "$src/examples/prometheus/hwmon-temps-textfile.timer" "$tmp/units/"
grep -qx 'DynamicUser=yes' "$unit" || fail "the unit does not run as a dynamic user"
grep -qx 'SupplementaryGroups=hwmon-temps' "$unit" || fail "the unit has no group for the textfile directory"
grep -qE '^(User|Group)=root$' "$unit" && fail "the unit names root"
grep -qx "ReadWritePaths=$textfile" "$unit" || fail "the unit may write elsewhere than the textfile directory"
if command -v systemd-analyze >/dev/null; then
    # It exits 0 after an unknown key or system-call group, which it only
    # reports: any word from it fails.
    out=$(cd "$tmp/units" && systemd-analyze verify --man=no "$unit" "$tmp/units/hwmon-temps-textfile.timer" 2>&1)
    status=$?
    if [[ $status == 0 && -z $out ]]; then
        echo "systemd-analyze verify: no complaint"
    else
        fail "systemd-analyze verify: status $status: $out"
    fi
else
    echo "note: systemd-analyze is missing: the unit is not verified"
fi

# The rights the unit gives: a uid that owns nothing here (as a dynamic
# user's does) and the textfile directory's group.
uid=61184 gid=61185
run=(sh "$script" -b "$devices" -o "$textfile/hwmon_temps.prom" -- "--path=$tmp/hwmon")
if [[ $(id -u) == 0 ]]; then
    chgrp "$gid" "$textfile" && scratch_chmod 2775 "$textfile" || fail "chgrp $textfile"
    as_service=(setpriv --reuid="$uid" --regid="$uid" --groups="$gid" --inh-caps=-all --no-new-privs)
    without_group=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all --no-new-privs)
    want_uid=$uid
else
    as_service=()
    without_group=()
    want_uid=$(id -u)
    echo "note: not root: the script runs as $(id -un), and the run without the directory's group is skipped"
fi

# Without the group: nothing written, and the script says so.
if ((${#without_group[@]})); then
    out=$("${without_group[@]}" "${run[@]}" 2>&1)
    status=$?
    [[ $status != 0 ]] || fail "without the group the script succeeded"
    [[ $out == *"hwmon-temps-textfile.sh: writing $textfile/hwmon_temps.prom failed"* ]] ||
        fail "without the group the script said: $out"
    [[ -z $(ls -A "$textfile") ]] || fail "without the group it wrote: $(ls -A "$textfile")"
    echo "without the group: status $status, nothing written"
fi

out=$("${as_service[@]}" "${run[@]}" 2>&1)
status=$?
[[ $status == 0 ]] || fail "the script as the service's user: status $status: $out"
for file in hwmon_temps.prom hwmon_temps_status.prom; do
    [[ -f $textfile/$file ]] || { fail "no $file"; continue; }
    read -r mode owner < <(stat -c '%a %u' "$textfile/$file")
    [[ $mode == 644 && $owner == "$want_uid" ]] || fail "$file is mode $mode, owner $owner (want 644, $want_uid)"
done
grep -q '^hwmon_temps_celsius{device=' "$textfile/hwmon_temps.prom" 2>/dev/null || fail "no readings in hwmon_temps.prom"
grep -qx 'hwmon_temps_last_run_success{file="hwmon_temps.prom"} 1' "$textfile/hwmon_temps_status.prom" 2>/dev/null ||
    fail "the status file does not say success"
left=$(ls -A "$textfile" | grep -vxE 'hwmon_temps(_status)?\.prom')
[[ -z $left ]] || fail "left behind: $left"
echo "as uid $want_uid with the directory's group: status $status, $(grep -c '^hwmon_temps_celsius' "$textfile/hwmon_temps.prom") readings"

((bad == 0)) || exit 1
echo "PASS: the service's unit and script need no root"

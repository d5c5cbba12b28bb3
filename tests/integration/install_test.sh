#!/bin/bash
# install_test.sh BUILD_DIR SOURCE_DIR [CROSSCOMPILING]
#
# What `cmake --install --strip` lays out, and what `cpack -G DEB` packs,
# from this build tree, in a fresh temporary directory:
#   - for a plain prefix and for DESTDIR plus a prefix (how the packages are
#     made): the service of the Prometheus recipe names the binary installed
#     under that prefix, without DESTDIR; the binary runs; it has neither
#     symbols nor the .comment section; the manual page and the changelog
#     are gzip -9 without name or time stamp; the plugin check_hwmon_temps
#     is in lib/nagios/plugins, runs, and is stripped like the binary, and
#     has its manual page; the copyright file is DEP-5
#     and there is no separate LICENSE; the README, DEVELOPING.md, every
#     page and image of doc/ and the benchmarks' README and results are in
#     the documentation directory, in the source tree's layout;
#   - the uninstall target's script removes every file and every directory
#     that the install made, and no directory that was there before;
#   - for a static build: the .deb (made without dpkg-shlibdeps or file)
#     holds exactly the expected files, no Depends, and dpkg's architecture.
# CROSSCOMPILING true (CMake's value for a cross build): the installed binary
# is not run and the package's architecture is not dpkg's.

set -u

build=${1:?usage: install_test.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: install_test.sh BUILD_DIR SOURCE_DIR}
cross=false
case ${3:-} in
    1|ON|On|on|TRUE|True|true|YES|Yes|yes|Y|y) cross=true ;;
esac

# shellcheck source=../scratch_guard.sh
source "$src/tests/scratch_guard.sh"
scratch_make tmp
trap 'scratch_rm --whole "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

bad=0
fail() {
    echo "FAIL: $*" >&2
    bad=1
}

# gzip_header_ok FILE: deflate (08), no flags (no name), time 0, XFL 02
# (the slowest, best compression: -9).
gzip_header_ok() {
    [[ $(od -An -tx1 -N10 "$1" | tr -d ' \n') == 1f8b080000000000020? ]]
}

# check_tree ROOT PREFIX: the installed files under ROOT (= DESTDIR+PREFIX).
check_tree() {
    local root=$1 prefix=$2 doc=$1/share/doc/hwmon-temps
    local service=$doc/examples/prometheus/hwmon-temps-textfile.service
    [[ -x $root/bin/hwmon-temps ]] || { fail "no $root/bin/hwmon-temps"; return; }
    local out
    if ! $cross; then
        out=$("$root/bin/hwmon-temps" -path "$src/examples/hwmon/hwmon2")
        [[ $out == '{}' ]] || fail "installed binary printed: $out"
        out=$("$root/bin/hwmon-temps" -path "$src/examples/hwmon" | head -c 16)
        [[ $out == '{"acpitz":{"temp' ]] ||
            fail "installed binary printed: $out..."
    fi
    local plugin=$root/lib/nagios/plugins/check_hwmon_temps
    [[ -x $plugin ]] || fail "no $plugin"
    if ! $cross && [[ -x $plugin ]]; then
        out=$("$plugin" -p "$src/examples/hwmon" -x 'nct6798/*' -i 'coretemp/*')
        [[ $? == 0 && $out == 'HWMON_TEMPS OK - 3 channels checked, hottest coretemp/core_1 47 | '* ]] ||
            fail "installed plugin printed: $out"
    fi
    local devices=$root/bin/hwmon-temps-devices
    [[ -x $devices ]] || fail "no $devices"
    if ! $cross && [[ -x $devices ]]; then
        out=$("$devices" -p "$src/examples/hwmon" | head -c 35)
        [[ $out == '{"version":2,"channels":[{"device":' ]] || fail "installed hwmon-temps-devices printed: $out..."
    fi
    if command -v readelf >/dev/null; then
        local sections bin
        for bin in "$root/bin/hwmon-temps" "$plugin" "$devices"; do
            [[ -f $bin ]] || continue
            sections=$(readelf -SW "$bin")
            grep -qE '\] \.comment ' <<<"$sections" && fail "$prefix: $bin keeps .comment"
            grep -qE '\] \.symtab ' <<<"$sections" && fail "$prefix: $bin is not stripped"
        done
    fi
    local gz
    for gz in "$root/share/man/man1/hwmon-temps.1.gz" "$root/share/man/man1/check_hwmon_temps.1.gz" \
              "$root/share/man/man1/hwmon-temps-devices.1.gz" \
              "$doc/changelog.gz"; do
        [[ -f $gz ]] || { fail "no $gz"; continue; }
        gzip_header_ok "$gz" || fail "$gz: not gzip -9n: $(od -An -tx1 -N10 "$gz")"
    done
    zcat "$doc/changelog.gz" | head -n 1 | grep -qE '^hwmon-temps \([0-9.]+\) unstable; urgency=' ||
        fail "changelog.gz does not start with a Debian changelog entry"
    head -n 1 "$doc/copyright" 2>/dev/null |
        grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "copyright is not machine-readable (DEP-5)"
    [[ -e $doc/LICENSE ]] && fail "a LICENSE beside the copyright file"
    # Every page in the source tree's layout, so that their links hold.
    local page
    for page in "$src"/README.md "$src"/DEVELOPING.md "$src"/doc/*.md "$src"/doc/*.png \
                "$src"/bench/README.md "$src"/bench/results/*.md; do
        [[ -e $page ]] || continue
        cmp -s "$page" "$doc/${page#"$src"/}" || fail "$prefix: ${page#"$src"/} is not installed in the documentation directory"
    done
    # The lintian override is the .deb's alone.
    local override=$root/share/lintian/overrides/hwmon-temps
    if [[ $prefix == /usr ]]; then
        # The tag that the linkage raises and no other: lintian reports an
        # override that is not used. A static PIE is of ELF type DYN without
        # a program interpreter, a plain static binary of type EXEC; a
        # dynamic one (the sanitizers' build) raises neither.
        local program tag t
        for program in bin/hwmon-temps bin/hwmon-temps-devices lib/nagios/plugins/check_hwmon_temps; do
            if readelf -lW "$root/$program" | grep -q 'program interpreter'; then
                tag=
            elif readelf -hW "$root/$program" | grep -q 'Type: *DYN'; then
                tag=shared-library-lacks-prerequisites
            else
                tag=statically-linked-binary
            fi
            if [[ -n $tag ]]; then
                grep -qxF "hwmon-temps: $tag [usr/$program]" "$override" 2>/dev/null ||
                    fail "no lintian override $tag for usr/$program"
            fi
            for t in statically-linked-binary shared-library-lacks-prerequisites; do
                [[ $t == "$tag" ]] && continue
                grep -qF "hwmon-temps: $t [usr/$program]" "$override" &&
                    fail "a lintian override $t for usr/$program, which does not raise it"
            done
        done
    elif [[ -e $override || -e $root/share/lintian ]]; then
        fail "$prefix: an install from the build tree has a lintian override"
    fi
    local exec
    exec=$(grep '^ExecStart=' "$service" 2>/dev/null)
    [[ $exec == *" -b $prefix/bin/hwmon-temps-devices "* ]] ||
        fail "service does not name $prefix/bin/hwmon-temps-devices: ${exec:-no ExecStart}"
}

# A plain prefix, as in the README, under a directory that holds one of
# the install's directories already (share/man, as on Debian); then the
# uninstall target's script: every file and every directory that the
# install made go, the directories that were there stay.
prefix=$tmp/usr/local
mkdir -p "$prefix/share/man" "$prefix/share/doc/other"
cmake --install "$build" --strip --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install --prefix failed"; exit 1; }
check_tree "$prefix" "$prefix"
manifest=$build/install_manifest.txt
record=$build/install_record.txt
grep -q 'hwmon-temps-textfile.service$' "$manifest" || fail "the service is not in the manifest"
grep -qx "$prefix/share/man/man1/" "$record" || fail "the record lacks share/man/man1: $(cat "$record")"
grep -qx "$prefix/share/man/" "$record" && fail "the record has share/man, which was there before"
# A second install finds the directories of the first: they stay recorded.
cmake --install "$build" --strip --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "second cmake --install --prefix failed"; }
sh "$src/cmake/uninstall.sh" "$record" >"$tmp/uninstall.log" 2>&1 ||
    { cat "$tmp/uninstall.log" >&2; fail "uninstall.sh failed"; }
left=$(cd "$tmp/usr" && find . | sort | tr '\n' ' ')
[[ $left == ". ./local ./local/share ./local/share/doc ./local/share/doc/other ./local/share/man " ]] ||
    fail "after the uninstall: $left"
[[ -e $record ]] && fail "the record is left after the uninstall"

# DESTDIR and a prefix: the files under DESTDIR, the service naming the
# prefix alone.
DESTDIR=$tmp/stage cmake --install "$build" --strip --prefix /opt/ht >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "DESTDIR=... cmake --install --prefix /opt/ht failed"; exit 1; }
check_tree "$tmp/stage/opt/ht" /opt/ht

# The .deb of a static build; a dynamic one needs dpkg-shlibdeps and file.
if grep -q 'CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF' "$build/packaging/CPackLinkage.cmake" 2>/dev/null; then
    (cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/deb") >"$tmp/cpack.log" 2>&1 ||
        { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; exit 1; }
    deb=$(ls "$tmp"/deb/hwmon-temps_*.deb)
    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}')
    expected='./usr/bin/hwmon-temps
./usr/bin/hwmon-temps-devices
./usr/lib/nagios/plugins/check_hwmon_temps
./usr/share/bash-completion/completions/hwmon-temps
./usr/share/doc/hwmon-temps/README.md
./usr/share/doc/hwmon-temps/changelog.gz
./usr/share/doc/hwmon-temps/copyright
./usr/share/doc/hwmon-temps/examples/icinga2/zones.d/global-templates/hwmon-temps-command.conf
./usr/share/doc/hwmon-temps/examples/icinga2/zones.d/master/hwmon-temps-notifications.conf
./usr/share/doc/hwmon-temps/examples/icinga2/zones.d/master/hwmon-temps-services.conf
./usr/share/doc/hwmon-temps/examples/nagios/check_hwmon_temps.cfg
./usr/share/doc/hwmon-temps/examples/nagios/check_hwmon_temps_nrpe.cfg
./usr/share/doc/hwmon-temps/examples/nagios/hwmon-temps-contacts.cfg
./usr/share/doc/hwmon-temps/examples/nrpe/nrpe.d/hwmon-temps.cfg
./usr/share/doc/hwmon-temps/examples/prometheus/alertmanager.yml
./usr/share/doc/hwmon-temps/examples/prometheus/hwmon-temps-textfile.service
./usr/share/doc/hwmon-temps/examples/prometheus/hwmon-temps-textfile.sh
./usr/share/doc/hwmon-temps/examples/prometheus/hwmon-temps-textfile.timer
./usr/share/doc/hwmon-temps/examples/prometheus/hwmon-temps.rules.yml
./usr/share/doc/hwmon-temps/examples/zabbix/hwmon-temps-media.yaml
./usr/share/doc/hwmon-temps/examples/zabbix/hwmon-temps-notifications.sh
./usr/share/doc/hwmon-temps/examples/zabbix/hwmon-temps-zabbix.sh
./usr/share/doc/hwmon-temps/examples/zabbix/hwmon-temps.conf
./usr/share/doc/hwmon-temps/examples/zabbix/hwmon-temps.yaml
./usr/share/lintian/overrides/hwmon-temps
./usr/share/man/man1/check_hwmon_temps.1.gz
./usr/share/man/man1/hwmon-temps-devices.1.gz
./usr/share/man/man1/hwmon-temps.1.gz'
    # The pages, whichever doc/ and bench/results hold.
    for page in "$src"/DEVELOPING.md "$src"/doc/*.md "$src"/doc/*.png \
                "$src"/bench/README.md "$src"/bench/results/*.md; do
        [[ -e $page ]] && expected+=$'\n'./usr/share/doc/hwmon-temps/${page#"$src"/}
    done
    expected=$(sort <<<"$expected")
    [[ $(sort <<<"$files") == "$expected" ]] ||
        fail "the .deb holds other files: $(diff <(echo "$expected") <(sort <<<"$files"))"
    [[ -z $(dpkg-deb -f "$deb" Depends) ]] || fail "static package has Depends: $(dpkg-deb -f "$deb" Depends)"
    $cross || [[ $(dpkg-deb -f "$deb" Architecture) == $(dpkg --print-architecture) ]] ||
        fail "Architecture $(dpkg-deb -f "$deb" Architecture), dpkg says $(dpkg --print-architecture)"
    mkdir "$tmp/x" && dpkg-deb -x "$deb" "$tmp/x" && check_tree "$tmp/x/usr" /usr
else
    echo "dynamic build: the .deb is not made here (it needs dpkg-shlibdeps and file)"
fi

((bad == 0)) || exit 1
echo "PASS: installed and packaged trees as expected"

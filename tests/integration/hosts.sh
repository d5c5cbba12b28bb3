# shellcheck shell=bash
# Hosts for the engine tests, built as sysfs is: ROOT/devices/... holds each
# device's hwmonN directory beside a `device` link to its parent, and
# ROOT/class/hwmon/hwmonN links into it, so ROOT/class/hwmon is the base
# directory; and plain device directories for the plugin's cases. Sourced
# after lib.sh.

# hwmon_device ROOT HWMON PARENT [SUBDIR]: the directory
# ROOT/devices/PARENT/SUBDIR/HWMON (SUBDIR "hwmon" as most drivers register,
# "." where the hwmon directory sits right in its parent, as NVMe's does),
# its `device` link to PARENT and the class link; prints the directory.
hwmon_device() {
    local root=$1 hwmon=$2 parent=$3 sub=${4:-hwmon}
    local rel=$parent/$sub/$hwmon up=../../..
    if [[ $sub == . ]]; then
        rel=$parent/$hwmon up=../..
    fi
    local dir=$root/devices/$rel
    mkdir -p "$dir" "$root/class/hwmon" || fail "mkdir $dir"
    # The links that the kernel makes: relative, through the parent's parent.
    ln -s "$up/${parent##*/}" "$dir/device" || fail "device link of $hwmon"
    ln -s "../../devices/$rel" "$root/class/hwmon/$hwmon" || fail "class link of $hwmon"
    printf '%s\n' "$dir"
}

# attrs DIR NAME=TEXT...: writes each TEXT, ended by a newline, to DIR/NAME.
attrs() {
    local dir=$1 pair
    shift
    for pair in "$@"; do
        scratch_write "$dir/${pair%%=*}" '%s\n' "${pair#*=}" || fail "writing $dir/${pair%%=*}"
    done
}

# two_drive_host ROOT [HWMON...]: two NVMe drives of one chip name and label (nvme,
# Composite, high 81.85, critical 84.85); the second one, at 0000:3e:00.0,
# probed first (hwmon0), is at 95.85 °C. Beside them, a SATA disk whose
# input cannot be read (a directory stands in for a dead sensor, which
# root cannot read either) and an ACPI zone whose input is not a number.
# HWMON... name the four hwmon directories in that order (default hwmon1
# hwmon0 hwmon2 hwmon3), for a host probed in another order. Sets hot_input
# to the second drive's input file.
two_drive_host() {
    local root=$1 dir
    local h=("${2:-hwmon1}" "${3:-hwmon0}" "${4:-hwmon2}" "${5:-hwmon3}")
    dir=$(hwmon_device "$root" "${h[0]}" pci0000:00/0000:00:01.1/0000:3d:00.0/nvme/nvme0 .) || exit 1
    attrs "$dir" name=nvme temp1_label=Composite temp1_input=38850 temp1_max=81850 \
        temp1_crit=84850 temp1_alarm=0 temp2_label='Sensor 1' temp2_input=41850
    dir=$(hwmon_device "$root" "${h[1]}" pci0000:00/0000:00:01.2/0000:3e:00.0/nvme/nvme1 .) || exit 1
    attrs "$dir" name=nvme temp1_label=Composite temp1_input=95850 temp1_max=81850 \
        temp1_crit=84850 temp1_alarm=0 temp2_label='Sensor 1' temp2_input=43850
    # shellcheck disable=SC2034 # for the test that sources this
    hot_input=$dir/temp1_input
    # An NVMe controller links to its PCI function, as in sysfs.
    ln -s ../../../0000:3d:00.0 "$root/devices/pci0000:00/0000:00:01.1/0000:3d:00.0/nvme/nvme0/device" ||
        fail "controller link"
    ln -s ../../../0000:3e:00.0 "$root/devices/pci0000:00/0000:00:01.2/0000:3e:00.0/nvme/nvme1/device" ||
        fail "controller link"
    dir=$(hwmon_device "$root" "${h[2]}" pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0) || exit 1
    attrs "$dir" name=drivetemp temp1_max=70000 temp1_crit=85000
    mkdir -p "$root/devices/pci0000:00/0000:00:17.0/ata1/ata_port/ata1" || fail "mkdir ata_port"
    attrs "$root/devices/pci0000:00/0000:00:17.0/ata1/ata_port/ata1" port_no=1
    mkdir "$dir/temp1_input" || fail "mkdir $dir/temp1_input"
    dir=$(hwmon_device "$root" "${h[3]}" virtual/thermal/thermal_zone0 .) || exit 1
    attrs "$dir" name=acpitz temp1_input=garbage temp1_crit=119000
}

# device DIR NAME [LABEL CURRENT HIGH CRIT ALARM]...: a plain device
# directory DIR/hwmonN (N counting every device made, from device_n) with
# its name and channels in millidegrees; "-" leaves a file out.
device_n=0
device() {
    local dir=$1/hwmon$device_n name=$2 i=1
    shift 2
    device_n=$((device_n + 1))
    mkdir -p "$dir" || fail "mkdir $dir"
    scratch_write "$dir/name" '%s\n' "$name"
    while (($# >= 5)); do
        [[ $1 == - ]] || scratch_write "$dir/temp${i}_label" '%s\n' "$1"
        [[ $2 == - ]] || scratch_write "$dir/temp${i}_input" '%s\n' "$2"
        [[ $3 == - ]] || scratch_write "$dir/temp${i}_max" '%s\n' "$3"
        [[ $4 == - ]] || scratch_write "$dir/temp${i}_crit" '%s\n' "$4"
        [[ $5 == - ]] || scratch_write "$dir/temp${i}_alarm" '%s\n' "$5"
        shift 5
        i=$((i + 1))
    done
}

# sysdev ROOT PLACE NAME [LABEL CURRENT HIGH CRIT ALARM]...: the same device
# laid out as sysfs has it, ROOT/devices/PLACE/hwmon/hwmonN linked from
# ROOT/class/hwmon/hwmonN, with its "device" link.
sysdev() {
    local root=$1 place=$2
    shift 2
    local before=$device_n
    device "$root/devices/$place/hwmon" "$@"
    mkdir -p "$root/class/hwmon" || fail "mkdir"
    ln -s "../../devices/$place/hwmon/hwmon$before" "$root/class/hwmon/hwmon$before" || fail "ln -s"
    ln -s ../.. "$root/devices/$place/hwmon/hwmon$before/device" || fail "ln -s"
}

# site_host ROOT: a host whose chips' own limits a site corrects, for the
# site policy that every engine follows (site_policy, beside this file).
# On the SMBus adapter of 0000:00:1f.3 (i2c-0): two DIMM sensors (jc42 at
# 0x18 and 0x19) whose firmware wrote a high limit of 40 °C, at 45 and at
# 75 °C, their high alarm flags set; a tmp451 at 0x4c at 30 °C whose
# critical limit reads 21 °C (its flag set); an lm90 at 0x4d, its local
# channel at 35 °C, its remote one an open diode (fault 1). Beside them an
# NVMe drive at 38.85 °C. Without a policy the host is CRITICAL; with the
# site's it is WARNING for the DIMM at 75 alone.
site_host() {
    local root=$1 dir adapter=pci0000:00/0000:00:1f.3/i2c-0
    dir=$(hwmon_device "$root" hwmon0 pci0000:00/0000:00:01.1/0000:3d:00.0/nvme/nvme0 .) || exit 1
    attrs "$dir" name=nvme temp1_label=Composite temp1_input=38850 temp1_max=81850 \
        temp1_crit=84850 temp1_alarm=0
    ln -s ../../../0000:3d:00.0 "$root/devices/pci0000:00/0000:00:01.1/0000:3d:00.0/nvme/nvme0/device" ||
        fail "controller link"
    dir=$(hwmon_device "$root" hwmon1 "$adapter/0-0018") || exit 1
    attrs "$dir" name=jc42 temp1_input=45000 temp1_max=40000 temp1_crit=85000 temp1_min=0 \
        temp1_max_alarm=1 temp1_crit_alarm=0 temp1_min_alarm=0
    dir=$(hwmon_device "$root" hwmon2 "$adapter/0-0019") || exit 1
    attrs "$dir" name=jc42 temp1_input=75000 temp1_max=40000 temp1_crit=85000 temp1_min=0 \
        temp1_max_alarm=1 temp1_crit_alarm=0 temp1_min_alarm=0
    dir=$(hwmon_device "$root" hwmon3 "$adapter/0-004c") || exit 1
    attrs "$dir" name=tmp451 temp1_input=30000 temp1_max=85000 temp1_crit=21000 \
        temp1_crit_alarm=1 temp1_max_alarm=0
    dir=$(hwmon_device "$root" hwmon4 "$adapter/0-004d") || exit 1
    attrs "$dir" name=lm90 temp1_input=35000 temp1_max=70000 temp1_crit=85000 \
        temp1_max_alarm=0 temp1_crit_alarm=0 temp2_input=-64000 temp2_max=70000 temp2_crit=85000 \
        temp2_fault=1 temp2_max_alarm=0 temp2_crit_alarm=0
}

# What the site policy means on site_host, the one table that the check's
# own run and every engine's test are held to: a row per channel and
# policy ("none": --policy '', "site": the file site_policy), with the
# check's name of the channel, the device and channel that name it in the
# Prometheus series, the check's state and why, and the alerts of the
# shipped Prometheus rules that fire for it (- for none); each alert's
# severity is critical for a CRITICAL channel and warning otherwise. The
# site file's lm90/temp2 is ignored: it has no row.
site_states='none jc42@pci-0000:00:1f.3-i2c-0x18/temp1 pci-0000:00:1f.3-i2c-0x18 temp1 WARNING HwmonTemperatureHigh,HwmonAlarm High 40
none jc42@pci-0000:00:1f.3-i2c-0x19/temp1 pci-0000:00:1f.3-i2c-0x19 temp1 WARNING HwmonTemperatureHigh,HwmonAlarm High 40
none tmp451/temp1 pci-0000:00:1f.3-i2c-0x4c temp1 CRITICAL HwmonTemperatureCritical,HwmonLimitAlarm Critical 21
none lm90/temp1 pci-0000:00:1f.3-i2c-0x4d temp1 OK -
none lm90/temp2 pci-0000:00:1f.3-i2c-0x4d temp2 UNKNOWN HwmonSensorFault sensor fault
none nvme/composite pci-0000:3d:00.0 temp1 OK -
site jc42@pci-0000:00:1f.3-i2c-0x18/temp1 pci-0000:00:1f.3-i2c-0x18 temp1 OK -
site jc42@pci-0000:00:1f.3-i2c-0x19/temp1 pci-0000:00:1f.3-i2c-0x19 temp1 WARNING HwmonTemperatureHigh High 70
site tmp451/temp1 pci-0000:00:1f.3-i2c-0x4c temp1 OK -
site lm90/inlet pci-0000:00:1f.3-i2c-0x4d temp1 OK -
site nvme/composite pci-0000:3d:00.0 temp1 OK -'

# site_check_states POLICY: the table's channels of POLICY as the check's
# verbose lines give them, without the reading: "NAME STATE" or
# "NAME STATE (WHY)", in the table's order.
site_check_states() {
    awk -v policy="$1" '$1 == policy {
        why = ""
        for (i = 7; i <= NF; i++) why = why (i > 7 ? " " : "") $i
        print $2 " " $5 (why == "" ? "" : " (" why ")") }' <<<"$site_states"
}

# site_verbose_states: the check's verbose lines on standard input (one
# per channel: NAME READING STATE [(WHY)]) as site_check_states gives them.
site_verbose_states() {
    awk '{ $2 = ""; sub(/  /, " "); print }'
}

#!/bin/sh
# hwmon-chips.sh setup | heat DEGREES | diode open|closed | bus
#
# The rehearsal guest's sensors: four chips on the i2c-stub bus, each
# bound to its real kernel driver (lm75, tmp421, jc42, adm1032 on lm90),
# so that a reading travels the kernel's path from a chip register through
# the driver to /sys/class/hwmon.
#   setup        presets the registers and instantiates the four devices
#                (run once at boot by hwmon-chips.service)
#   heat DEGREES writes the jc42 DIMM sensor's temperature register (its
#                limits: high 70, critical 85 °C); whole or .25 degrees
#   diode open|closed
#                sets or clears the adm1032's remote diode open flag (its
#                status register's bit 2), which lm90 reports as temp2_fault
#   bus          prints the stub's bus number
# Words are given as SMBus word values, i.e. byte-swapped for these
# big-endian chips (0x801b = register bytes 1b 80).
set -eu

bus() {
    for b in /sys/bus/i2c/devices/i2c-*; do
        [ "$(cat "$b/name" 2>/dev/null)" = "SMBus stub driver" ] && { echo "${b##*-}"; return 0; }
    done
    echo "hwmon-chips: no i2c-stub bus" >&2
    return 1
}

# jc42_word DEGREES: the SMBus word of a jc42 temperature register (13-bit
# two's complement in sixteenths of a degree, alarm bits clear).
jc42_word() {
    awk -v t="$1" 'BEGIN {
        raw = int(t * 16 + (t < 0 ? -0.5 : 0.5)); if (raw < 0) raw += 8192
        printf "0x%02x%02x\n", raw % 256, int(raw / 256) }'
}

case ${1:-} in
setup)
    modprobe i2c-dev
    modprobe i2c-stub chip_addr=0x18,0x48,0x4c,0x4d
    BUS=$(bus)
    w() { i2cset -f -y "$BUS" "$@"; }
    # lm75 @0x48: temp 27.5 C, Thyst 75 C, Tos 80 C
    w 0x48 0x01 0x00 b
    w 0x48 0x00 0x801b w
    w 0x48 0x02 0x004b w
    w 0x48 0x03 0x0050 w
    # tmp421 @0x4c: local 45.25 C, remote 32.5 C
    w 0x4c 0x00 0x2d b; w 0x4c 0x10 0x40 b
    w 0x4c 0x01 0x20 b; w 0x4c 0x11 0x80 b
    w 0x4c 0x09 0x00 b; w 0x4c 0x0a 0x1c b; w 0x4c 0x0b 0x07 b
    w 0x4c 0xfe 0x55 b; w 0x4c 0xff 0x21 b
    # jc42 (DIMM sensor) @0x18: temp 30.25 C, max 70, min 0, crit 85 C
    w 0x18 0x00 0x0100 w
    w 0x18 0x01 0x0000 w
    w 0x18 0x02 0x6004 w
    w 0x18 0x03 0x0000 w
    w 0x18 0x04 0x5005 w
    w 0x18 0x05 "$(jc42_word 30.25)" w
    w 0x18 0x06 0x5400 w
    w 0x18 0x07 0x0001 w
    # adm1032 (lm90 family) @0x4d: local 28 C, remote 45.875 C, no fault:
    # a healthy host raises nothing.
    for r in "0x03 0x00" "0x09 0x00" "0x00 0x1c" "0x01 0x2d" "0x10 0xe0" "0x02 0x00" \
             "0x05 0x46" "0x06 0x00" "0x07 0x55" "0x08 0xec" "0x13 0x00" "0x14 0x00" \
             "0x19 0x6e" "0x20 0x55" "0x21 0x0a" "0xfe 0x41" "0xff 0x41"; do
        # shellcheck disable=SC2086 # register and value
        w 0x4d $r b
    done
    for dev in "lm75 0x48" "tmp421 0x4c" "jc42 0x18" "adm1032 0x4d"; do
        echo "$dev" >"/sys/bus/i2c/devices/i2c-$BUS/new_device"
    done
    # The drivers are loaded here, once every chip is instantiated, rather
    # than left to udev: each binds its device as it registers, so that
    # all four are bound when this ends, and their probing of the stub's
    # other addresses finds none of the four unclaimed.
    modprobe -a lm75 tmp421 jc42 lm90
    for client in 0018 0048 004c 004d; do
        [ -d "/sys/bus/i2c/devices/$BUS-$client/hwmon" ] ||
            { echo "hwmon-chips: $BUS-$client has no hwmon device" >&2; exit 1; }
    done
    for b in /sys/bus/i2c/devices/i2c-*; do
        echo "hwmon-chips: ${b##*/} is $(cat "$b/name")"
    done
    ;;
heat)
    i2cset -f -y "$(bus)" 0x18 0x05 "$(jc42_word "${2:?hwmon-chips.sh heat DEGREES}")" w
    ;;
diode)
    case ${2:-} in
        open) i2cset -f -y "$(bus)" 0x4d 0x02 0x04 b ;;
        closed) i2cset -f -y "$(bus)" 0x4d 0x02 0x00 b ;;
        *) echo "usage: hwmon-chips.sh diode open|closed" >&2; exit 2 ;;
    esac
    ;;
bus)
    bus
    ;;
*)
    echo "usage: hwmon-chips.sh setup | heat DEGREES | diode open|closed | bus" >&2
    exit 2
    ;;
esac

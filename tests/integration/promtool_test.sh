#!/bin/bash
# promtool_test.sh PEERS SOURCE_DIR check|test
#
# The Prometheus rules of examples/prometheus under Debian's promtool, taken
# into PEERS without installing it (Debian 13 has it in the promtool
# package, Debian 12 in prometheus): `check`
# checks the rules file, `test` runs its unit tests
# (hwmon_temps_rules_test.yml beside this script).

# shellcheck source=lib.sh
source "$(dirname -- "$0")/lib.sh"

peers=${1:?usage: promtool_test.sh PEERS SOURCE_DIR check|test}
src=${2:?usage: promtool_test.sh PEERS SOURCE_DIR check|test}
mode=${3:?usage: promtool_test.sh PEERS SOURCE_DIR check|test}

fetch_peers "$peers" 'promtool|prometheus'
promtool=$peers/root/usr/bin/promtool
[[ -x $promtool ]] || fail "no usr/bin/promtool in the promtool or prometheus package"
"$promtool" --version 2>&1 | head -n 1

case $mode in
    check) "$promtool" check rules "$src/examples/prometheus/hwmon-temps.rules.yml" ;;
    test) "$promtool" test rules "$src/tests/integration/hwmon_temps_rules_test.yml" ;;
    *) fail "unknown mode $mode" ;;
esac

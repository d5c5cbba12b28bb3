#!/bin/sh
# hwmon-temps-notifications.sh: who Zabbix tells of hwmon-temps' problems,
# made through the API of Zabbix 6.0 or 7.0. See doc/zabbix.md (installed
# as share/doc/hwmon-temps/doc/zabbix.md).
#
#   ZABBIX_API_TOKEN=TOKEN hwmon-temps-notifications.sh API_URL PAGER_URL TICKETS_URL HOST_GROUP...
#
# API_URL is the frontend's api_jsonrpc.php; TOKEN an API token (Users >
# API tokens) or a session of user.login, of a Super admin. It imports the
# media type hwmon-temps-media.yaml (beside this script, or
# $HWMON_TEMPS_MEDIA), then makes or updates, all named hwmon-temps:
#   - the user group hwmon-temps, with read access to each HOST_GROUP
#     (Zabbix tells a user only of hosts that the user may read) and no
#     frontend access;
#   - the users hwmon-temps-pager and hwmon-temps-tickets, whose media
#     post to PAGER_URL and TICKETS_URL;
#   - the actions "hwmon-temps: pager", for the problems of the template's
#     triggers of severity High and Disaster (the alerting policy's
#     critical; told again every hour while it lasts), and "hwmon-temps:
#     tickets", for Warning and Average (told once); both tell the
#     resolution to whom they told the problem.
# Run it again to change a URL or a host group: it updates what it made.
# Needs curl and jq.

set -eu

usage="usage: ZABBIX_API_TOKEN=TOKEN $0 API_URL PAGER_URL TICKETS_URL HOST_GROUP..."
[ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
api_url=$1 pager_url=$2 tickets_url=$3
shift 3
: "${ZABBIX_API_TOKEN:?$usage}"
media=${HWMON_TEMPS_MEDIA:-$(dirname -- "$0")/hwmon-temps-media.yaml}
template="hwmon-temps by Zabbix agent"

# api METHOD PARAMS: the call's result, or its error on standard error and
# exit status 1 (apiinfo.version takes no token).
api() {
    answer=$(jq -cn --arg m "$1" --argjson p "$2" --arg a "$ZABBIX_API_TOKEN" \
        '{jsonrpc: "2.0", method: $m, params: $p, id: 1} + (if $m == "apiinfo.version" then {} else {auth: $a} end)' |
        curl -fsS --max-time 60 -H 'Content-Type: application/json-rpc' --data-binary @- "$api_url") || {
        echo "$0: $1: no answer from $api_url" >&2
        return 1
    }
    if ! printf '%s' "$answer" | jq -e 'has("result")' >/dev/null; then
        echo "$0: $1: $(printf '%s' "$answer" | jq -c '.error // .')" >&2
        return 1
    fi
    printf '%s' "$answer" | jq -c .result
}

# id JSON FILTER: the filter's value of the JSON, which must be there.
id() {
    value=$(printf '%s' "$1" | jq -r "$2 // empty")
    [ -n "$value" ] || { echo "$0: no $2 in $1" >&2; exit 1; }
    printf '%s\n' "$value"
}

r=$(api apiinfo.version '[]') && version=$(id "$r" .)
case $version in
    6.0.*) rights=rights ;;
    *) rights=hostgroup_rights ;;
esac

api configuration.import "$(jq -cn --rawfile s "$media" '{format: "yaml", source: $s,
    rules: {mediaTypes: {createMissing: true, updateExisting: true}}}')" >/dev/null || exit 1
r=$(api mediatype.get '{"filter": {"name": "hwmon-temps webhook"}, "output": ["mediatypeid"]}') &&
    mediatypeid=$(id "$r" '.[0].mediatypeid')
r=$(api template.get "$(jq -cn --arg t "$template" '{filter: {host: $t}, output: ["templateid"]}')")
templateid=$(printf '%s' "$r" | jq -r '.[0].templateid // empty')
[ -n "$templateid" ] || { echo "$0: no template \"$template\": import hwmon-temps.yaml first" >&2; exit 1; }

groups=$(for g in "$@"; do printf '%s\n' "$g"; done | jq -Rsc 'split("\n")[:-1]')
groupids=$(api hostgroup.get "$(jq -cn --argjson g "$groups" '{filter: {name: $g}, output: ["groupid", "name"]}')") || exit 1
[ "$(printf '%s' "$groupids" | jq length)" = "$#" ] || {
    echo "$0: not every host group exists: $groups; found $(printf '%s' "$groupids" | jq -c 'map(.name)')" >&2
    exit 1
}
group=$(jq -cn --arg r "$rights" --argjson g "$groupids" \
    '{name: "hwmon-temps", gui_access: 3, ($r): [$g[] | {permission: 2, id: .groupid}]}')
r=$(api usergroup.get '{"filter": {"name": "hwmon-temps"}, "output": ["usrgrpid"]}') || exit 1
usrgrpid=$(printf '%s' "$r" | jq -r '.[0].usrgrpid // empty')
if [ -n "$usrgrpid" ]; then
    api usergroup.update "$(printf '%s' "$group" | jq -c --arg i "$usrgrpid" '. + {usrgrpid: $i}')" >/dev/null || exit 1
else
    r=$(api usergroup.create "$group") && usrgrpid=$(id "$r" '.usrgrpids[0]') || exit 1
fi

# user NAME URL: the user's id, the user made or updated with one medium
# that posts to URL at every severity (the actions choose them).
user() {
    medias=$(jq -cn --arg m "$mediatypeid" --arg u "$2" \
        '[{mediatypeid: $m, sendto: $u, active: 0, severity: 63, period: "1-7,00:00-24:00"}]')
    r=$(api user.get "$(jq -cn --arg n "$1" '{filter: {username: $n}, output: ["userid"]}')") || exit 1
    userid=$(printf '%s' "$r" | jq -r '.[0].userid // empty')
    if [ -n "$userid" ]; then
        api user.update "$(jq -cn --arg i "$userid" --argjson m "$medias" '{userid: $i, medias: $m}')" >/dev/null || exit 1
    else
        # The group has no frontend access; the password is never used.
        password=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
        r=$(api user.create "$(jq -cn --arg n "$1" --arg g "$usrgrpid" --arg p "$password" --argjson m "$medias" \
            '{username: $n, passwd: $p, roleid: "1", usrgrps: [{usrgrpid: $g}], medias: $m}')") &&
            userid=$(id "$r" '.userids[0]') || exit 1
    fi
    printf '%s\n' "$userid"
}
pager=$(user hwmon-temps-pager "$pager_url") || exit 1
tickets=$(user hwmon-temps-tickets "$tickets_url") || exit 1

# action NAME USERID STEPS SEVERITY...: the action made anew: for problems
# of the template's triggers of these severities, a message to the user
# through the media type, repeated every hour up to STEPS times (0: while
# the problem lasts); the resolution to all who were told.
action() {
    name=$1 userid=$2 steps=$3
    shift 3
    r=$(api action.get "$(jq -cn --arg n "$name" '{filter: {name: $n}, output: ["actionid"]}')") || exit 1
    old=$(printf '%s' "$r" | jq -c 'map(.actionid)')
    [ "$old" = "[]" ] || api action.delete "$old" >/dev/null || exit 1
    severities=$(printf '%s\n' "$@" | jq -Rsc 'split("\n")[:-1] | map(tonumber)')
    api action.create "$(jq -cn --arg n "$name" --arg t "$templateid" --arg u "$userid" --arg m "$mediatypeid" \
        --argjson s "$severities" --argjson steps "$steps" '
        ($s | to_entries | map({conditiontype: 4, operator: 0, value: (.value | tostring),
                                formulaid: ([66 + .key] | implode)})) as $sev
        | {name: $n, eventsource: 0, status: 0, esc_period: "1h",
           filter: {evaltype: 3,
                    formula: "A and (\($sev | map(.formulaid) | join(" or ")))",
                    conditions: ([{conditiontype: 13, operator: 0, value: $t, formulaid: "A"}] + $sev)},
           operations: [{operationtype: 0, esc_step_from: 1, esc_step_to: $steps,
                         opmessage: {default_msg: 1, mediatypeid: $m}, opmessage_usr: [{userid: $u}]}],
           recovery_operations: [{operationtype: 11, opmessage: {default_msg: 1}}]}')" >/dev/null || exit 1
    echo "action \"$name\": severities $severities to user $userid"
}
# Severities: 2 Warning, 3 Average, 4 High, 5 Disaster.
action "hwmon-temps: pager" "$pager" 0 4 5
action "hwmon-temps: tickets" "$tickets" 1 2 3
echo "media type $mediatypeid, user group $usrgrpid: pager $pager_url, tickets $tickets_url"

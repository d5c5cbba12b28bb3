#!/bin/bash
# http_file.sh ROOT
#
# Serves one HTTP request read from standard input with the file under
# ROOT that its path names (GET or HEAD), then closes: the rehearsal's
# apt repository, run by QEMU for each connection of the guest to the
# repository's address (guestfwd=...-cmd:). 404 for anything else; paths
# with ".." are refused.
export LC_ALL=C
root=${1:?usage: http_file.sh ROOT}
IFS=' ' read -r method path _ || exit 0
while IFS= read -r line; do
    line=${line%$'\r'}
    [[ -z $line ]] && break
done
path=${path%%\?*}
reply() { # STATUS [FILE]
    local length=0
    [[ -n ${2:-} ]] && length=$(stat -c %s "$2")
    printf 'HTTP/1.1 %s\r\nContent-Length: %s\r\nConnection: close\r\n\r\n' "$1" "$length"
    [[ -n ${2:-} && $method == GET ]] && cat "$2"
}
if [[ ($method == GET || $method == HEAD) && $path == /* && $path != *..* && -f $root$path ]]; then
    reply "200 OK" "$root$path"
else
    reply "404 Not Found"
fi

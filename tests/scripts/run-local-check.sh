#!/usr/bin/env bash
# Runs scripts/run-local as a newcomer would, with a stand-in for a real
# /etc/asterisk made read-only, and checks that the try-out writes nothing
# there, that the curl line it prints gets a successful answer from the
# web services, and that the scripted calls play to their end.
#
#   run-local-check.sh SOURCE_DIR
#
# Needs a built ./build (kestrovane and simasterisk), the PostgreSQL server
# binaries and curl. Waits are bounded polls, generous for a loaded machine.
set -uo pipefail
top=$1
work=$(mktemp -d /tmp/kestrovane-runlocal-check.XXXXXX)
chmod 755 "$work"
script_pid=
tryout=
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/out" ] && sed 's/^/  | /' "$work/out" >&2
    exit 1
}

# The processes of the try-out in folder $1: those whose command line,
# environment, working folder or open files name it (the cluster, the
# simulated Asterisk reading its FIFO, the daemon and its logs, the tail).
tryout_processes() {
    local folder=$1 pid
    {
        grep -lsF -- "$folder" /proc/[0-9]*/cmdline /proc/[0-9]*/environ
        find /proc/[0-9]*/cwd /proc/[0-9]*/fd -maxdepth 1 -lname "$folder*" 2>/dev/null
    } | sed -n 's|^/proc/\([0-9]*\)/.*|\1|p' | sort -u | while read -r pid; do
        # Not this script, nor a look-up of its own that has ended since.
        [ "$pid" != $$ ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
    done
}

# Stops whatever of the try-out is still running (the script should have
# stopped it all), so that a failing run leaves nothing behind either.
stop_leftovers() {
    local pids
    [ -n "$tryout" ] || return 0
    pids=$(tryout_processes "$tryout")
    [ -n "$pids" ] || return 0
    kill -KILL $pids 2>/dev/null
    for _ in $(seq 50); do
        [ -z "$(tryout_processes "$tryout")" ] && break
        sleep 0.1
    done
    rm -rf "$tryout"
}

cleanup() {
    if [ -n "$script_pid" ] && kill -0 "$script_pid" 2>/dev/null; then
        kill -TERM "$script_pid" 2>/dev/null
        wait "$script_pid" 2>/dev/null
    fi
    stop_leftovers
    exec 4>&- 2>/dev/null
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The stand-in for /etc/asterisk: the two files the include editors edit,
# read-only, and what they hold before.
etc="$work/etc-asterisk"
mkdir -p "$etc"
printf '[general]\nstatic=yes\n\n[from-internal]\nexten => 100,1,Dial(SIP/100)\n' >"$etc/extensions.conf"
printf '[default]\nmode=files\ndirectory=moh\n' >"$etc/musiconhold.conf"
chmod 444 "$etc"/*.conf
chmod 555 "$etc"
snapshot() {
    stat -c '%n %s %y %a' "$etc" "$etc"/* && sha256sum "$etc"/*
}
before=$(snapshot)

# Waits up to `seconds` for `pattern` in the script's output.
wait_for() {
    local pattern=$1 seconds=$2
    for _ in $(seq $((seconds * 10))); do
        grep -q -- "$pattern" "$work/out" && return 0
        kill -0 "$script_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

mkfifo "$work/in"
"$top/scripts/run-local" --no-build --asterisk-conf "$etc" <"$work/in" >"$work/out" 2>&1 &
script_pid=$!
exec 4>"$work/in"

wait_for ' runs in /' 180 || fail "the daemon was not started"
tryout=$(sed -n 's/^Kestrovane (pid [0-9]*) runs in \(.*\)\/root$/\1/p' "$work/out")
[ -n "$tryout" ] || fail "the try-out's folder is not named"
wait_for '^curl ' 180 || fail "no curl line was printed"
curl_line=$(grep -m 1 '^curl ' "$work/out")
reply=$(bash -c "$curl_line") || fail "the curl line failed: $curl_line"
case "$reply" in
*ERROR*) fail "the service answered an error: $reply" ;;
*'<sourceName>web</sourceName>'*) ;;
*) fail "the service's answer lacks the lead source: $reply" ;;
esac

# The include editors ran on the try-out's copies, which carry the daemon's
# include lines; the reloads went to the logging stand-in.
wait_for 'Asterisk files: copies in ' 1 || fail "the copies' folder is not named"
copies=$(sed -n 's/^  Asterisk files: copies in \([^ ]*\) .*/\1/p' "$work/out")
for _ in $(seq 600); do
    grep -q 'extensions_kestrovane.conf' "$copies/extensions.conf" 2>/dev/null && break
    sleep 0.1
done
grep -q 'extensions_kestrovane.conf' "$copies/extensions.conf" || fail "the copy of extensions.conf got no include line"
grep -q 'exten => 100,1,Dial(SIP/100)' "$copies/extensions.conf" || fail "the copy lost the original's lines"

# The scripted calls, one after another, each to its end.
echo calls >&4
for last in queue-abandoned.txt queue-abandoned-waiting.txt; do
    wait_for "$last to 1 connection" 120 || fail "the scripted calls were not all played"
done

kill -TERM "$script_pid"
wait "$script_pid"
script_pid=
left=$(tryout_processes "$tryout")
[ -z "$left" ] || fail "the try-out left processes running: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")"
grep -q '^daemon exit status: 0$' "$work/out" || fail "the daemon did not end gracefully"
[ ! -e "$copies" ] || fail "the try-out's folder was left behind"

after=$(snapshot)
[ "$before" = "$after" ] || fail "the Asterisk configuration folder changed"
echo "run-local left the Asterisk configuration untouched and served $(echo "$curl_line" | sed 's/.* //')"

#!/bin/sh
# The program keeps its files where the XDG variables say and --trace prints
# its transcript: a read in the demo, then the window closed. Checks the
# frames on standard error, the transcript file and the demo's backup.
set -u
app=$1
xdg=$(mktemp -d) || { echo "no temporary folder"; exit 1; }
trap 'rm -rf "$xdg"' EXIT
export XDG_DATA_HOME="$xdg/data" XDG_STATE_HOME="$xdg/state" XDG_CONFIG_HOME="$xdg/config"
QT_QPA_PLATFORM=offscreen "$app" --demo --trace --test-drive start,close >"$xdg/out" 2>"$xdg/err"
status=$?
fail() { echo "$1"; echo "--- stdout"; cat "$xdg/out"; echo "--- stderr"; cat "$xdg/err"; exit 1; }
[ $status -eq 0 ] || fail "exited with $status"
for line in "job     read: start" "sent    Ping 01 72 92 74 ef 04" "recv    ReplyPing" "sent    EnterTuningMode" \
            "sent    ReadBlock" "recv    ReplyData" "job     read: completed"; do
  grep -q "$line" "$xdg/err" || fail "not on standard error: $line"
done
logs=$(ls "$xdg/state/trelvik/logs"/*.log 2>/dev/null | wc -l)
[ "$logs" -eq 1 ] || fail "$logs transcripts in $xdg/state/trelvik/logs, not 1"
grep -q "recv    ReplyData" "$xdg/state/trelvik/logs"/*.log || fail "the transcript file lacks the data reply"
backups=$(ls "$xdg/data/trelvik/demo-backups"/*.trelvik-block 2>/dev/null | wc -l)
[ "$backups" -eq 1 ] || fail "$backups demo backups, not 1"
[ ! -e "$xdg/data/trelvik/backups" ] || fail "the simulated radio's block went among the real backups"
echo "transcript, trace and backup as expected"

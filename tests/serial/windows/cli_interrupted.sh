#!/bin/sh
# trelvik-cli.exe stopped by Ctrl+C while it waits for a radio that never
# answers: Wine turns SIGINT into the console's CTRL_C_EVENT, so the program's
# console handler is what runs. It must stop the exchange at once, say so and
# end with status 130, its JSON object on standard output.
#
#   cli_interrupted.sh WINE_RUN WINEPREFIX CLI
set -u
wine_run=$1 prefix=$2 cli=$3

devices="$prefix/dosdevices"
mkdir -p "$devices"
n=120
while ! mkdir "$devices/.trelvik-com$n.lock" 2>/dev/null; do
  n=$((n + 1))
  if [ $n -gt 250 ]; then
    echo "no free COM number in $devices" >&2
    exit 1
  fi
done
work=$(mktemp -d)
line_pid=
cleanup() {
  [ -n "$line_pid" ] && kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
  rm -f "$devices/com$n"
  rmdir "$devices/.trelvik-com$n.lock"
  rm -rf "$work"
}
trap cleanup EXIT

# A serial line with nobody at its other end: a pseudo-terminal that script(1)
# holds open; what the program sends on it lands in $work/line. Its input is
# a FIFO held open here, so it does not end early; nothing of it outlives
# this script (its command gets the hang-up when script goes).
mkfifo "$work/in"
script -q -c "tty >'$work/tty'; sleep 60" /dev/null <"$work/in" >"$work/line" 2>&1 &
line_pid=$!
exec 3>"$work/in"
tries=0
while [ ! -s "$work/tty" ]; do
  tries=$((tries + 1))
  [ $tries -le 100 ] || { echo "no pseudo-terminal" >&2; exit 1; }
  sleep 0.05
done
ln -sfn "$(head -n 1 "$work/tty")" "$devices/com$n"

"$wine_run" "$cli" --port "COM$n" --json ping >"$work/out" 2>"$work/err" &
cli_pid=$!
# Ctrl+C once the first Ping is on the line (its five tries take 4 s).
tries=0
while [ ! -s "$work/line" ]; do
  tries=$((tries + 1))
  [ $tries -le 600 ] || { echo "no Ping on the line" >&2; kill "$cli_pid"; exit 1; }
  sleep 0.05
done
kill -INT "$cli_pid"
wait "$cli_pid"
status=$?

failed=0
[ $status -eq 130 ] || { echo "status $status, not 130" >&2; failed=1; }
grep -q 'Interrupted by Ctrl+C' "$work/err" || { echo "standard error does not say it was interrupted" >&2; failed=1; }
grep -q '"exit":130' "$work/out" || { echo "no JSON object with exit 130" >&2; failed=1; }
[ $failed -eq 0 ] || cat "$work/out" "$work/err" >&2
exit $failed

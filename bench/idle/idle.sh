#!/usr/bin/env bash
# Idle cost of the open window: starts the tool on the simulated radio
# (--demo), waits until its start-up is over, then counts over a quiet window
# the CPU time (utime+stime of /proc/PID/stat, all threads) and the voluntary
# context switches (summed over /proc/PID/task/*/status) the process spends
# while nobody touches it. An idle window makes no periodic wake-ups, so both
# should stay at zero, or a tick or two of noise.
#
#   bench/idle/idle.sh [--seconds N] [--app PATH] [--offscreen]
#
# By default the window runs on a virtual X display (xvfb-run), as it would
# on a desktop; --offscreen uses Qt's offscreen platform instead.
set -euo pipefail

seconds=30
app="$(cd "$(dirname "$0")/../.." && pwd)/build-bench/app/trelvik"
offscreen=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --offscreen) offscreen=1; shift ;;
    *) echo "usage: $0 [--seconds N] [--app PATH] [--offscreen]" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "idle: $app is not built" >&2; exit 1; }

if [ "$offscreen" -eq 0 ] && [ -n "${DISPLAY:-}" ]; then
  platform="the display $DISPLAY"
elif [ "$offscreen" -eq 0 ] && command -v xvfb-run >/dev/null; then
  # Runs this script again inside a virtual display.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --seconds "$seconds" --app "$app"
else
  export QT_QPA_PLATFORM=offscreen
  platform="Qt's offscreen platform"
fi

hz=$(getconf CLK_TCK)

# utime + stime of the whole process, in clock ticks. The command name in
# field 2 may hold spaces, so the fields are counted after its ')'.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  set -- $stat
  echo $(( ${12} + ${13} ))
}

switches() {
  local total=0 n
  for status in /proc/"$1"/task/*/status; do
    n=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$status" 2>/dev/null || echo 0)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}

threads() { ls "/proc/$1/task" | wc -l; }

"$app" --demo >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

# On an X display the window is waited for by its title (xwininfo, when
# installed); then, and without X, start-up is over once the process has
# used no CPU for a whole second (at most 20 s each).
if [ -n "${DISPLAY:-}" ] && command -v xwininfo >/dev/null; then
  for _ in $(seq 1 200); do
    xwininfo -root -tree 2>/dev/null | grep -q 'Trelvik V02.00' && break
    sleep 0.1
  done
  xwininfo -root -tree 2>/dev/null | grep -q 'Trelvik V02.00' || { echo "idle: no window appeared" >&2; exit 1; }
fi
last=-1
for _ in $(seq 1 40); do
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || { echo "idle: the tool ended during start-up" >&2; exit 1; }
  now=$(cpu_ticks "$pid")
  if [ "$now" -eq "$last" ]; then
    sleep 0.5
    [ "$(cpu_ticks "$pid")" -eq "$now" ] && break
  fi
  last=$now
done

cpu0=$(cpu_ticks "$pid"); sw0=$(switches "$pid"); rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
sleep "$seconds"
cpu1=$(cpu_ticks "$pid"); sw1=$(switches "$pid")

echo "idle window: ${seconds} s on ${platform}, ${hz} clock ticks a second, $(threads "$pid") threads"
echo "  CPU time            $((cpu1 - cpu0)) ticks ($(( (cpu1 - cpu0) * 1000 / hz )) ms)"
echo "  voluntary switches  $((sw1 - sw0)) (all threads)"
echo "  VmRSS               ${rss} kB"

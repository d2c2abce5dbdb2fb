#!/usr/bin/env bash
# Idle cost of the open window: starts the tool on the simulated radio
# (--demo), waits until its start-up is over, then counts over a quiet window
# the CPU time (utime+stime of /proc/PID/stat, all threads) and the voluntary
# context switches (summed over /proc/PID/task/*/status) the process spends
# while nobody touches it. An idle window makes no periodic wake-ups, so both
# should stay at zero, or a tick or two of noise.
#
#   bench/idle/idle.sh [--seconds N] [--wait N] [--app PATH] [--offscreen]
#
# --wait N lets N more seconds pass after start-up before the window opens.
# Qt's global thread pool, used once during start-up, lets its idle threads
# expire 30 s after their last task: a one-off, not a periodic wake-up, which
# falls inside a window that opens right after start-up (--wait 30 skips it).
#
# By default the window runs on a virtual X display (xvfb-run), as it would
# on a desktop; --offscreen uses Qt's offscreen platform instead.
set -euo pipefail

seconds=30
wait=0
app="$(cd "$(dirname "$0")/../.." && pwd)/build-bench/app/trelvik"
offscreen=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --wait) wait=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --offscreen) offscreen=1; shift ;;
    *) echo "usage: $0 [--seconds N] [--wait N] [--app PATH] [--offscreen]" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "idle: $app is not built" >&2; exit 1; }

if [ "$offscreen" -eq 0 ] && [ -n "${DISPLAY:-}" ]; then
  platform="the display $DISPLAY"
elif [ "$offscreen" -eq 0 ] && command -v xvfb-run >/dev/null; then
  # Runs this script again inside a virtual display.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --seconds "$seconds" --wait "$wait" --app "$app"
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

# "tid switches name" for every thread: a thread that ends takes its count
# with it, so the window's figure sums only threads alive at both ends.
switches() {
  local task n
  for task in /proc/"$1"/task/*; do
    n=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null) || continue
    echo "${task##*/} ${n:-0} $(tr ' ' _ < "$task/comm" 2>/dev/null)"
  done
}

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

[ "$wait" -gt 0 ] && sleep "$wait"

cpu0=$(cpu_ticks "$pid"); sw0=$(switches "$pid"); rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
sleep "$seconds"
cpu1=$(cpu_ticks "$pid"); sw1=$(switches "$pid")

read -r delta ended <<<"$(awk '
  NR == FNR { before[$1] = $2; name[$1] = $3; next }
  { after[$1] = $2 }
  END {
    d = 0; e = ""
    for (t in before) {
      if (t in after) d += after[t] - before[t]
      else e = e (e == "" ? "" : ",") name[t]
    }
    print d, (e == "" ? "none" : e)
  }' <(echo "$sw0") <(echo "$sw1"))"

echo "idle window: ${seconds} s on ${platform}, $(echo "$sw1" | wc -l) threads, ${hz} clock ticks a second"
echo "  CPU time            $((cpu1 - cpu0)) ticks ($(( (cpu1 - cpu0) * 1000 / hz )) ms, whole process)"
echo "  voluntary switches  ${delta} (threads alive throughout)"
echo "  threads that ended  ${ended}"
echo "  VmRSS               ${rss} kB"

#!/bin/sh
# Runs a Windows test program under Wine with the Linux simulated radio on a
# pseudo-terminal that Wine sees as a COM port: a link comN -> the pty in the
# prefix's dosdevices folder. The program learns, from its environment:
#   TRELVIK_TEST_COM          the port's name, COMn
#   TRELVIK_TEST_SIM_CONTROL  a Windows path to write the simulator's commands to
#   TRELVIK_TEST_SIM_LOG      a Windows path to the simulator's frame log
# With --bench the simulator also serves its bench instruments on the
# loopback, which Wine's sockets reach, following the radio's carrier:
#   TRELVIK_TEST_SIM_BENCH    a Windows path to the instruments it serves, one
#                             a line: "<role> <resource> <profile> loss <dB>"
#
# An argument @COM@ is given to the program as that port's name.
#
#   with_sim_com_port.sh [--bench] HOST_SIM WINE_RUN WINEPREFIX PROGRAM [ARGS...]
set -u
bench=
if [ "${1-}" = --bench ]; then
  bench=--bench
  shift
fi
sim=$1 wine_run=$2 prefix=$3
shift 3

if [ ! -x "$sim" ]; then
  echo "the Linux simulated radio $sim is not built (./dev windows builds it)" >&2
  exit 1
fi

# A COM number of its own for each run: ctest runs several side by side.
devices="$prefix/dosdevices"
mkdir -p "$devices"
n=20
while ! mkdir "$devices/.trelvik-com$n.lock" 2>/dev/null; do
  n=$((n + 1))
  if [ $n -gt 250 ]; then
    echo "no free COM number in $devices" >&2
    exit 1
  fi
done
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
  rm -f "$devices/com$n"
  rmdir "$devices/.trelvik-com$n.lock"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkfifo "$work/control"
"$sim" --commands $bench <"$work/control" >"$work/port" 2>"$work/sim.log" &
sim_pid=$!
# Held open here, so the simulator's input does not end between commands.
exec 3>"$work/control"

# The port's line comes first; with --bench an empty line ends the
# instruments' lines.
announced() {
  if [ -n "$bench" ]; then grep -q '^$' "$work/port"; else [ -s "$work/port" ]; fi
}
tries=0
while ! announced; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ] || ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "the simulated radio did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
  fi
  sleep 0.05
done
ln -sfn "$(head -n 1 "$work/port")" "$devices/com$n"
sed -n '2,${/^$/q;p;}' "$work/port" >"$work/bench"

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
for arg in "$@"; do
  shift
  if [ "$arg" = @COM@ ]; then set -- "$@" "COM$n"; else set -- "$@" "$arg"; fi
done
TRELVIK_TEST_COM="COM$n" \
TRELVIK_TEST_SIM_CONTROL=$(windows_path "$work/control") \
TRELVIK_TEST_SIM_LOG=$(windows_path "$work/sim.log") \
TRELVIK_TEST_SIM_BENCH=$(windows_path "$work/bench") \
  "$wine_run" "$@"
status=$?
exit $status

#!/bin/sh
# trelvik-cli.exe autotune stopped by Ctrl+C mid-tune, the radio keyed and a
# power step under way: Wine turns SIGINT into the console's CTRL_C_EVENT.
# The tune must stop, the transmitter go off (the radio acknowledging it),
# nothing be written, the radio leave tuning mode, and the program end with
# status 130 within 10 s. Run by with_sim_com_port.sh --bench in place of
# WINE_RUN, so the Linux simulated radio answers on the COM port and its bench
# on the loopback:
#
#   with_sim_com_port.sh --bench HOST_SIM cli_autotune_interrupted.sh WINEPREFIX WINE_RUN CLI
set -u
wine_run=$1 cli=$2

linux_path() { printf '%s' "${1#Z:}" | tr '\\' /; }
log=$(linux_path "$TRELVIK_TEST_SIM_LOG")
bench=$(linux_path "$TRELVIK_TEST_SIM_BENCH")
meter=$(awk '$1 == "power-meter" && $2 ~ /^TCPIP::/ { print $2; exit }' "$bench")
loss=$(awk '$1 == "power-meter" && $2 ~ /^TCPIP::/ { print $5; exit }' "$bench")
if [ -z "$meter" ]; then
  echo "FAILED: the simulated bench announced no power meter on the loopback" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The radio's frames from this run on: "rx HEX  (Name)", its answers "tx HEX".
start=$(wc -c <"$log")
frames() { tail -c +$((start + 1)) "$log"; }
# Keyed now, with a power step tried on the air since.
keyed_mid_step() {
  frames | awk '/\(TransmitOn/ { on = NR } /\(TransmitOff/ { off = NR } /\(SetPowerLive/ { step = NR }
                END { exit !(on > off && step > on) }'
}

# All ten power settings: the simulated bench settles each in well under a
# second, and the tune must still be under way when Ctrl+C comes.
"$wine_run" "$cli" autotune --port "$TRELVIK_TEST_COM" --power-meter "$meter" --loss "$loss" \
  --only F1-low,F1-high,F2-low,F2-high,F3-low,F3-high,F4-low,F4-high,F5-low,F5-high --json \
  >"$work/out" 2>"$work/err" &
cli_pid=$!
tries=0
while ! keyed_mid_step; do
  tries=$((tries + 1))
  if [ $tries -gt 1200 ] || ! kill -0 "$cli_pid" 2>/dev/null; then
    echo "FAILED: the tune never keyed the radio and stepped a setting" >&2
    kill "$cli_pid" 2>/dev/null
    cat "$work/err" >&2
    exit 1
  fi
  sleep 0.05
done
kill -INT "$cli_pid"
interrupted=$(date +%s)
wait "$cli_pid"
status=$?
took=$(($(date +%s) - interrupted))

failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
[ $status -eq 130 ] || fail "status $status, not 130"
[ $took -le 10 ] || fail "the program took $took s to end after Ctrl+C"
frames >"$work/frames"
awk '/\(TransmitOn/ { on = NR } /\(TransmitOff/ { off = NR } /^tx / && off && NR > off { acked = NR }
     /\(ExitTuningMode/ { left = NR }
     END { exit !(on && off > on && acked > off && left > off) }' "$work/frames" ||
  fail "the radio's last TransmitOn was not followed by an acknowledged TransmitOff and ExitTuningMode"
if grep -q '(WriteBlock' "$work/frames"; then fail "a block was written to the radio"; fi
grep -q '"exit":130' "$work/out" || fail "no JSON report with exit 130"
if [ $failed -eq 0 ]; then
  echo "all checks passed"
else
  cat "$work/out" "$work/err" >&2
fi
exit $failed

#!/bin/sh
# trelvik-cli.exe --demo on the simulated bench, served by the program itself
# on the loopback through Winsock: the instruments listed with their *IDN?,
# one reading, and a short auto-tune that ends within tolerance with its
# report and writes nothing.
#
#   cli_demo_bench.sh WINE_RUN CLI
set -u
wine_run=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
  echo "$1" >&2
  cat "$work/out" "$work/err" >&2
  failed=1
}

# run EXPECTED_STATUS ARGS...
run() {
  expected=$1
  shift
  "$wine_run" "$cli" "$@" <"/dev/null" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq "$expected" ] || fail "trelvik-cli.exe $*: status $status (expected $expected)"
}

# Each of the three instruments on a loopback socket, asked for its identity.
run 0 --demo instruments
for idn in "PM-20 POWER METER" "FC-3 FREQUENCY COUNTER" "RT-8 RADIO TEST SET"; do
  grep -q "^    \*IDN? TRELVIK SIM,$idn," "$work/out" || fail "--demo instruments: no *IDN? of the $idn"
done
[ "$(grep -c '^  TCPIP::127\.0\.0\.1::[0-9]*::SOCKET  simulated ' "$work/out")" -eq 3 ] ||
  fail "--demo instruments: not three instruments on the loopback"

# One reading of the demo's carrier, at the radio's antenna port.
run 0 --demo measure power
grep -Eq '^[0-9]+\.[0-9]+ dBm  [0-9]+\.[0-9]+ W' "$work/out" || fail "--demo measure power: no reading"

# A short tune, not written: its JSON report says so, every setting tuned.
run 0 --demo autotune --no-write --only F1-low,vctcxo --json
for field in '"end":"completed"' '"all_in_tolerance":true' '"written":false' '"transmitter_off":true' \
  '"setting":"F1-low"' '"setting":"vctcxo"' '"idn":"TRELVIK SIM,PM-20 POWER METER,' \
  '"idn":"TRELVIK SIM,FC-3 FREQUENCY COUNTER,'; do
  grep -qF "$field" "$work/out" || fail "--demo autotune --json: no $field"
done
exit $failed

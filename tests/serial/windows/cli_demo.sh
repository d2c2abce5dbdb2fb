#!/bin/sh
# trelvik-cli.exe --demo: every command on the simulated radio inside the
# program, each with one JSON object on standard output; and the usage errors
# a script may make, in JSON too.
#
#   cli_demo.sh WINE_RUN CLI
set -u
wine_run=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows_file=$(printf 'Z:%s/demo.trelvik-block' "$work" | tr / '\\')
failed=0

# run EXPECTED_STATUS ARGS...: the status, and stdout one line that opens a JSON object.
run() {
  expected=$1
  shift
  "$wine_run" "$cli" --json "$@" >"$work/out" 2>"$work/err"
  status=$?
  lines=$(wc -l <"$work/out")
  if [ "$status" -ne "$expected" ] || [ "$lines" -ne 1 ] || ! head -c 1 "$work/out" | grep -q '{'; then
    echo "trelvik-cli.exe --json $*: status $status (expected $expected), $lines lines on standard output:" >&2
    cat "$work/out" "$work/err" >&2
    failed=1
  fi
}

run 0 --demo ping
run 0 --demo read -o "$windows_file"
run 0 --demo write "$windows_file" --verify
run 0 --demo tx-off
run 2 --demo --port COM1 ping
run 2 --port= ping
run 2 --port "" ping
exit $failed

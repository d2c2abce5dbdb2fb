#!/bin/sh
# programs-answer.sh [--run RUNNER] VERSION PROGRAM...
# Each program, run without any display, answers --version with its name and
# VERSION and --help with its options under a first line "Usage: NAME ...",
# both on standard output with status 0,
# and refuses an unknown option with a non-zero status and words naming it on
# standard error only. With --run, each program is started through RUNNER
# (Wine, for the Windows programs: a name's .exe is dropped, and so are the
# carriage returns of their output).
set -u
runner=
if [ "${1-}" = "--run" ]; then
  runner=$2
  shift 2
fi
version=$1
shift
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run() {
  if [ -n "$runner" ]; then "$runner" "$@"; else "$@"; fi
}

for program in "$@"; do
  name=$(basename "$program" .exe)

  run "$program" --version >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --version exited with $status: $(cat "$scratch/err")"
  printed=$(tr -d '\r' <"$scratch/out")
  [ "$printed" = "$name $version" ] || fail "$name --version printed '$printed', not '$name $version'"

  run "$program" --help >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --help exited with $status: $(cat "$scratch/err")"
  grep -q -- "--version" "$scratch/out" && grep -q -- "--help" "$scratch/out" ||
    fail "$name --help does not list --help and --version on standard output"
  usage=$(head -n 1 "$scratch/out" | tr -d '\r')
  case "$usage" in
    "Usage: $name "*) ;;
    *) fail "$name --help begins '$usage', not 'Usage: $name ...'" ;;
  esac

  run "$program" --no-such-option >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  [ $status -ne 0 ] || fail "$name --no-such-option exited with 0"
  grep -q -- "no-such-option" "$scratch/err" || fail "$name --no-such-option did not name the option on standard error"
  [ ! -s "$scratch/out" ] || fail "$name --no-such-option wrote to standard output"

  echo "$name: --version, --help and a wrong option answered"
done
[ $failures -eq 0 ]

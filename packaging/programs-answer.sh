#!/bin/sh
# programs-answer.sh VERSION PROGRAM...
# Each program, run without any display, answers --version with its name and
# VERSION and --help with its options, both on standard output with status 0,
# and refuses an unknown option with a non-zero status and words on standard
# error only.
set -u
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

for program in "$@"; do
  name=$(basename "$program")

  "$program" --version >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --version exited with $status: $(cat "$scratch/err")"
  [ "$(cat "$scratch/out")" = "$name $version" ] || fail "$name --version printed '$(cat "$scratch/out")', not '$name $version'"

  "$program" --help >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --help exited with $status: $(cat "$scratch/err")"
  grep -q -- "--version" "$scratch/out" && grep -q -- "--help" "$scratch/out" ||
    fail "$name --help does not list --help and --version on standard output"

  "$program" --no-such-option >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  [ $status -ne 0 ] || fail "$name --no-such-option exited with 0"
  [ -s "$scratch/err" ] || fail "$name --no-such-option said nothing on standard error"
  [ ! -s "$scratch/out" ] || fail "$name --no-such-option wrote to standard output"

  echo "$name: --version, --help and a wrong option answered"
done
[ $failures -eq 0 ]

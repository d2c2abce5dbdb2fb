#!/bin/sh
# programs_answer.sh WINE_RUN VERSION PROGRAM.exe...
# Under Wine, each Windows program answers --version with its name and
# VERSION and --help with its options on standard output, status 0, and
# refuses an unknown option with a non-zero status and words on standard
# error only, as the Linux programs do.
set -u
wine_run=$1 version=$2
shift 2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for program in "$@"; do
  name=$(basename "$program" .exe)
  "$wine_run" "$program" --version >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --version exited with $status"
  [ "$(tr -d '\r' <"$scratch/out")" = "$name $version" ] || fail "$name --version printed '$(cat "$scratch/out")'"

  "$wine_run" "$program" --help >"$scratch/out" 2>"$scratch/err"
  status=$?
  [ $status -eq 0 ] || fail "$name --help exited with $status"
  grep -q -- "--version" "$scratch/out" && grep -q -- "--help" "$scratch/out" ||
    fail "$name --help does not list --help and --version on standard output"

  "$wine_run" "$program" --no-such-option >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  [ $status -ne 0 ] || fail "$name --no-such-option exited with 0"
  grep -q -- "--no-such-option" "$scratch/err" || fail "$name --no-such-option did not say what was wrong on standard error"
  [ ! -s "$scratch/out" ] || fail "$name --no-such-option wrote to standard output"
  echo "$name: --version, --help and a wrong option answered"
done
exit $failures

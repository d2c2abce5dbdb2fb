#!/bin/sh
# install_udev_notice.sh CMAKE BUILD_DIR
# A plain install says when udev does not read the directory the radio's rule
# went to, and is quiet about it where udev does read it.
set -u
cmake=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# install_into NAME PREFIX [DESTDIR]: the install's whole output in $scratch/NAME.log
install_into() {
  DESTDIR=${3:-} "$cmake" --install "$build" --prefix "$2" >"$scratch/$1.log" 2>&1 || fail "install $1: $(cat "$scratch/$1.log")"
}

# A prefix of one's own: the rule lands where udev never looks, and the
# install says so with the way out.
install_into own "$scratch/own"
[ -f "$scratch/own/lib/udev/rules.d/60-trelvik-radio.rules" ] || fail "own prefix: no rule installed"
grep -q "udev does not read $scratch/own/lib/udev/rules.d" "$scratch/own.log" || fail "own prefix: no warning"
grep -q "/etc/udev/rules.d" "$scratch/own.log" || fail "own prefix: the warning does not say where the rule works"

# Staged into the system's prefixes (as the package and distributions do):
# udev reads both, nothing to warn about.
for prefix in /usr /usr/local; do
  name=$(echo "$prefix" | tr / _)
  install_into "$name" "$prefix" "$scratch/stage$name"
  [ -f "$scratch/stage$name$prefix/lib/udev/rules.d/60-trelvik-radio.rules" ] || fail "$prefix: no rule installed"
  if grep -q "udev does not read" "$scratch/$name.log"; then fail "$prefix: warned: $(cat "$scratch/$name.log")"; fi
done

[ $failures -eq 0 ] && echo "the install says where udev does not read the rule, and only there"
[ $failures -eq 0 ]

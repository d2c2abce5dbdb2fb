#!/bin/sh
# check-deb.sh DEB VERSION PROGRAM...
# Checks a built trelvik package as a Debian user would meet it: its name and
# control fields, every file where Debian expects it (programs, gzipped manual
# pages, desktop entry, hicolor icons with a scalable one, the udev rule,
# copyright and changelog), the programs answering from the unpacked tree
# without a display, the maintainer scripts tolerating a machine without udev,
# and, where lintian is installed, no lintian error.
set -u
deb=$1
version=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "trelvik_${version}_${arch}.deb" ] || fail "package file is $(basename "$deb"), not trelvik_${version}_${arch}.deb"

# ---- control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trelvik ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
depends=$(field Depends)
echo "Depends: $depends"
# Computed from the binaries: the C library always, Qt's widgets with the window.
echo "$depends" | grep -q "libc6 (>=" || fail "Depends does not name libc6 with a version: '$depends'"
for program in "$@"; do
  if [ "$program" = trelvik ]; then
    echo "$depends" | grep -q "libqt6widgets6" || fail "Depends lacks libqt6widgets6: '$depends'"
  fi
done

# ---- files ----
dpkg-deb -c "$deb" >"$scratch/contents"
has() {
  # has MODE PATH: the package holds PATH with permissions MODE, owned by root.
  grep -q "^$1 root/root .* \./$2\$" "$scratch/contents" || fail "missing $1 root/root ./$2"
}
for program in "$@"; do
  has -rwxr-xr-x "usr/bin/$program"
done
# Every program in the package, expected or not, has its manual page and is
# named in the package's description.
description=$(field Description)
for program in $(sed -n 's|.* \./usr/bin/\([^/]*\)$|\1|p' "$scratch/contents"); do
  has -rw-r--r-- "usr/share/man/man1/$program.1.gz"
  echo "$description" | grep -q "($program)" || fail "the package's description does not name $program"
done
has -rw-r--r-- usr/share/applications/trelvik.desktop
for size in 16 32 48 64 128 256; do
  has -rw-r--r-- "usr/share/icons/hicolor/${size}x${size}/apps/trelvik.png"
done
has -rw-r--r-- usr/share/icons/hicolor/scalable/apps/trelvik.svg
has -rw-r--r-- usr/lib/udev/rules.d/60-trelvik-radio.rules
# The shipped tuning profile autotune takes by default.
has -rw-r--r-- usr/share/trelvik/tuning/uhf-portable.json
has -rw-r--r-- usr/share/doc/trelvik/copyright
has -rw-r--r-- usr/share/doc/trelvik/changelog.gz
has -rw-r--r-- usr/share/doc/trelvik/instruments.md
has -rw-r--r-- usr/share/doc/trelvik/line.md
has drwxr-xr-x usr/share/trelvik/instruments/
for profile in generic-power-meter generic-frequency-counter generic-radio-test-set; do
  has -rw-r--r-- "usr/share/trelvik/instruments/$profile.json"
done
if grep -v " root/root " "$scratch/contents" | grep -q .; then fail "files not owned by root: $(grep -v ' root/root ' "$scratch/contents")"; fi
if grep -q "\./usr/local/" "$scratch/contents"; then fail "files under /usr/local"; fi

# ---- what the files hold ----
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  gzip -t "$page" || fail "$(basename "$page") is not gzip"
  if command -v man >/dev/null 2>&1; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  fi
done
if command -v python3 >/dev/null 2>&1; then
  for profile in "$root"/usr/share/trelvik/instruments/*.json; do
    python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$profile" 2>/dev/null || fail "$(basename "$profile") is not JSON"
  done
fi
zcat "$root/usr/share/doc/trelvik/changelog.gz" | head -n 1 | grep -q "^trelvik ($version) " ||
  fail "changelog.gz does not start with trelvik ($version)"
desktop="$root/usr/share/applications/trelvik.desktop"
for key in Type=Application Exec=trelvik Icon=trelvik Keywords=; do
  grep -q "^$key" "$desktop" || fail "desktop entry lacks $key"
done
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
if command -v python3 >/dev/null 2>&1; then
  python3 -c 'import sys, xml.etree.ElementTree as t; sys.exit(t.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' \
    "$root/usr/share/icons/hicolor/scalable/apps/trelvik.svg" || fail "trelvik.svg is not an SVG document"
fi
grep -q 'ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60"' "$root/usr/lib/udev/rules.d/60-trelvik-radio.rules" ||
  fail "the udev rule does not match the radio's bridge"

# The stripped programs as installed, with the system's libraries.
programs=""
for program in "$@"; do programs="$programs $root/usr/bin/$program"; done
# shellcheck disable=SC2086
"$here/programs-answer.sh" "$version" $programs || fail "the installed programs do not answer"

# ---- maintainer scripts ----
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst postrm; do
  [ -x "$scratch/control/$script" ] || fail "no executable $script"
done
# No udev running here (no control socket), or none at all: every action
# dpkg may call them with ends well.
for action in configure abort-upgrade abort-remove; do
  sh "$scratch/control/postinst" "$action" 2.0 || fail "postinst $action exited with $?"
done
for action in remove purge upgrade failed-upgrade abort-install; do
  sh "$scratch/control/postrm" "$action" || fail "postrm $action exited with $?"
done

# ---- lintian ----
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
else
  echo "lintian is not installed: not run"
fi

if [ $failures -eq 0 ]; then
  echo "$(basename "$deb"): all checks passed"
fi
[ $failures -eq 0 ]

#!/bin/sh
# installer.sh WINE_RUN WINEPREFIX SETUP.exe VERSION
# The installer under Wine, silently, for the current user and then for all
# users: the program where each mode puts it, runnable; the Start-menu entry;
# the entry in Apps & Features with its version and publisher; then the uninstaller takes
# all of it away again.
set -u
wine_run=$1 prefix=$2 setup=$3 version=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
users="$prefix/drive_c/users"

# reg.exe's answer for a value, or nothing.
reg_value() {
  "$wine_run" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"
}

# Waits for the uninstaller, which runs on from a copy in the temporary
# folder after its first process has ended.
wait_gone() {
  tries=0
  while [ -e "$1" ] && [ $tries -lt 100 ]; do
    sleep 0.2
    tries=$((tries + 1))
  done
  [ ! -e "$1" ]
}

check_mode() {
  mode=$1 root=$2 exe=$3 menu=$4
  "$wine_run" "$setup" /S "/$mode" || fail "$mode: the installer exited with $?"
  [ -f "$exe" ] || { fail "$mode: no $exe"; return; }
  [ -f "$menu" ] || fail "$mode: no Start-menu entry $menu"
  for profile in generic-power-meter generic-frequency-counter generic-radio-test-set; do
    [ -f "$(dirname "$exe")/instruments/$profile.json" ] || fail "$mode: no instruments\\$profile.json beside the program"
  done
  # Without it the installed auto-tune, --demo's too, has no profile to tune to.
  [ -f "$(dirname "$exe")/tuning/uhf-portable.json" ] || fail "$mode: no tuning\\uhf-portable.json beside the program"
  got=$("$wine_run" "$exe" --version 2>/dev/null | tr -d '\r')
  [ "$got" = "trelvik $version" ] || fail "$mode: the installed program says '$got'"
  key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Trelvik"
  [ "$(reg_value "$key" DisplayVersion)" = "$version" ] || fail "$mode: Apps & Features does not list version $version"
  publisher=$(reg_value "$key" Publisher)
  [ "$publisher" = "The Trelvik developers" ] || fail "$mode: Apps & Features names the publisher '$publisher'"
  uninstall=$(reg_value "$key" QuietUninstallString)
  [ -n "$uninstall" ] || { fail "$mode: no QuietUninstallString"; return; }
  dir=$(dirname "$exe")
  "$wine_run" "$dir/uninstall.exe" /S "/$mode"
  wait_gone "$exe" || fail "$mode: the uninstaller left $exe"
  wait_gone "$menu" || fail "$mode: the uninstaller left the Start-menu entry"
  wait_gone "$dir" || fail "$mode: the uninstaller left $dir"
  [ -z "$(reg_value "$key" DisplayVersion)" ] || fail "$mode: Apps & Features still lists it"
  echo "$mode: installed, ran, listed and uninstalled"
}

user_dir=$(find "$users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
check_mode CurrentUser HKCU "$user_dir/AppData/Local/Programs/Trelvik/trelvik.exe" \
  "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Trelvik.lnk"
check_mode AllUsers HKLM "$prefix/drive_c/Program Files/Trelvik/trelvik.exe" \
  "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Trelvik.lnk"
exit $failures

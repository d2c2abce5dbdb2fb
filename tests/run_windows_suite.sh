#!/bin/sh
# Runs the Windows build's test suite under Wine: one wineserver for the whole
# run, its system processes (services, the desktop) started up front with
# their output going nowhere, since a process that keeps a test's output pipe
# open would hold that test until its time-out. Run it inside a virtual
# display (xvfb-run) for the window's tests.
#
#   tests/run_windows_suite.sh BUILD_DIR [ctest arguments...]
set -u
build=$(cd "$1" && pwd)
shift
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# File names outside ASCII need a UTF-8 locale under Wine, whatever the
# caller's (see cmake/wine-run.in).
export LC_ALL=C.UTF-8 LANG=C.UTF-8
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=wineserver

# The server opens the serial devices for the programs; when the simulated
# radio's pty hangs up, the server takes the SIGHUP and dumps its objects to
# its output, which is no test's business.
"$server" -p 60 >/dev/null 2>&1
"$build/wine-run" wineboot </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure "$@"
status=$?
"$server" -k
"$server" -w
exit $status

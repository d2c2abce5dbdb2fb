#!/bin/sh
# Runs the demo walkthrough under a virtual X display and checks that it
# passed and left a screenshot of every stage. Exit 77 (skipped) without xvfb-run.
set -u
app=$1
shots=$2
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed: skipped"
  exit 77
fi
# The demo's backups, transcript and preferences go to a folder of the test's
# own, never into the home of whoever runs the suite.
xdg=$(mktemp -d) || { echo "no temporary folder"; exit 1; }
trap 'rm -rf "$xdg"' EXIT
export XDG_DATA_HOME="$xdg/data" XDG_STATE_HOME="$xdg/state" XDG_CONFIG_HOME="$xdg/config"
# Old screenshots that cannot be removed would pass for new ones.
rm -rf "$shots" || { echo "cannot remove $shots"; exit 1; }
xvfb-run -a -s "-screen 0 1280x1024x24" "$app" --demo --walkthrough "$shots"
status=$?
if [ $status -ne 0 ]; then
  echo "walkthrough exited with $status"
  exit 1
fi
for stage in 00-start 01-read 02-focus-f2 03-power-step 04-ptt-toggle 05-write; do
  if [ ! -s "$shots/$stage.png" ]; then
    echo "missing screenshot $shots/$stage.png"
    exit 1
  fi
done
echo "screenshots in $shots"

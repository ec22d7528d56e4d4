#!/usr/bin/env bash
# Takes docs/velmora-machine.png: the window under Xvfb sending a GRBL program
# to grblHAL's simulator, with the machine panel and the console beside it,
# a fifth of the way into the job; and docs/velmora-machine-panel.png: the
# panel after jogging, the origin at the laser, and the summary Send shows
# first. The window test does the driving (its screenshotOfAJobInProgress and
# screenshotOfThePanelBeforeASend cases, which only run when asked to like
# this).
#   docs/machine_screenshot.sh [BUILD]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The drawing of docs/screenshot.sh, small: 120 x 90 pixels, 12 x 9 mm at 10
# pixels per mm, half a minute of engraving.
. docs/drawing.sh
drawing "$work/picture.png" 120x90

# Runs the window test's case CASE ($1) under Xvfb on a screen of SIZE ($2),
# with the environment that follows, and fails with its log unless it passed.
shoot_case() {
  env "${@:3}" VELMORA_MACHINE_SCREENSHOT_PICTURE="$work/picture.png" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 ${2}x24" "$build/tests/ui/machine_panel_test" "$1" >"$work/test.log" 2>&1 &&
    grep -q "^PASS   : MachinePanelTest::$1()" "$work/test.log" ||
    { cat "$work/test.log" >&2; exit 1; }
}

shoot_case screenshotOfAJobInProgress 1600x640 VELMORA_MACHINE_SCREENSHOT="$work/screen.png"
store_shot "$work/screen.png" docs/velmora-machine.png -trim +repage

shoot_case screenshotOfThePanelBeforeASend 1600x900 VELMORA_PANEL_SCREENSHOT="$work/panel.png"
store_shot "$work/panel.png" docs/velmora-machine-panel.png -trim +repage

#!/usr/bin/env bash
# Takes docs/velmora-window.png: the window under Xvfb with a drawn picture
# loaded from the command line, "Preview" ticked, "Create Gcode" clicked and
# the Picture menu open; then docs/velmora-output-menu.png: the same window
# with the Output menu open. The window starts without remembered settings.
#   docs/screenshot.sh [VELMORA]      (default: build/src/app/velmora)
set -euo pipefail
cd "$(dirname "$0")/.."
. docs/drawing.sh
start_shots "${1:-}"

{
  open_window "$velmora" "$work/picture.png"
  cat <<SHOOT
eval \$(xdotool getwindowgeometry --shell "\$id")
bar=\$((HEIGHT - 550))   # the menu bar above the designed 550 pixels
xdotool mousemove --window "\$id" 370 \$((385 + bar)) click 1   # Preview
sleep 0.5
xdotool mousemove --window "\$id" 671 \$((178 + bar)) click 1   # Create Gcode
sleep 4
xdotool mousemove --window "\$id" 600 480
xdotool key --window "\$id" alt+p   # the Picture menu
sleep 1
SHOOT
  grab_window id "$work/window.png"
  cat <<SHOOT
xdotool key --window "\$id" Escape
sleep 0.5
xdotool key --window "\$id" alt+o   # the Output menu
sleep 1
SHOOT
  grab_window id "$work/output.png"
  echo "kill \$pid"
} >"$work/shoot.sh"
xvfb-run -a -s "-screen 0 1024x700x24" bash "$work/shoot.sh"
store_shot "$work/window.png" docs/velmora-window.png
store_shot "$work/output.png" docs/velmora-output-menu.png

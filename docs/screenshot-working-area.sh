#!/usr/bin/env bash
# Takes docs/velmora-working-area.png: the window under Xvfb with the drawn
# picture loaded for a GRBL machine of 400 x 400 mm travel, placed at
# X 120.5 Y 80.25 by decimal millimetres, and View > Working area... open.
#   docs/screenshot-working-area.sh [VELMORA]   (default: build/src/app/velmora)
set -euo pipefail
cd "$(dirname "$0")/.."
. docs/drawing.sh
start_shots "${1:-}"
mkdir -p "$XDG_CONFIG_HOME/velmora"
cat >"$XDG_CONFIG_HOME/velmora/velmora.conf" <<CONF
[output]
dialect=grbl
grbl\travelX=400
grbl\travelY=400
grbl\decimalPlace=true
grbl\placeX=120.5
grbl\placeY=80.25
CONF

{
  open_window "$velmora" "$work/picture.png"
  cat <<SHOOT
xdotool mousemove --window "\$id" 700 520 click 1   # the window gets the keyboard
sleep 0.5
xdotool key --window "\$id" alt+v   # the View menu
sleep 0.5
xdotool key w                       # Working area... (the open menu has the keyboard)
SHOOT
  wait_window area '^Working area$'
  cat <<SHOOT
sleep 1
SHOOT
  grab_window area "$work/area.png"
  echo "kill \$pid"
} >"$work/shoot.sh"
xvfb-run -a -s "-screen 0 1024x700x24" bash "$work/shoot.sh"
store_shot "$work/area.png" docs/velmora-working-area.png

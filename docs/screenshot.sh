#!/usr/bin/env bash
# Takes docs/velmora-window.png: the window under Xvfb with a drawn picture
# loaded from the command line, "Preview" ticked, "Create Gcode" clicked and
# the Picture menu open; then docs/velmora-output-menu.png: the same window
# with the Output menu open. The window starts without remembered settings.
#   docs/screenshot.sh [VELMORA]      (default: build/src/app/velmora)
set -euo pipefail
cd "$(dirname "$0")/.."
velmora=$(realpath "${1:-build/src/app/velmora}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

. docs/drawing.sh
drawing "$work/picture.png"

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
import -window root -crop "\${WIDTH}x\${HEIGHT}+\${X}+\${Y}" +repage "$work/window.png"
xdotool key --window "\$id" Escape
sleep 0.5
xdotool key --window "\$id" alt+o   # the Output menu
sleep 1
import -window root -crop "\${WIDTH}x\${HEIGHT}+\${X}+\${Y}" +repage "$work/output.png"
kill \$pid
SHOOT
} >"$work/shoot.sh"
xvfb-run -a -s "-screen 0 1024x700x24" bash "$work/shoot.sh"
for shot in window:velmora-window output:velmora-output-menu; do
  convert "$work/${shot%%:*}.png" -strip -define png:compression-level=9 "docs/${shot#*:}.png"
  echo "docs/${shot#*:}.png"
done

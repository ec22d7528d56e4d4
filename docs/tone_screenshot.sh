#!/usr/bin/env bash
# Takes docs/velmora-adjust-tone.png: Picture > Adjust tone... under Xvfb over
# a drawn picture loaded from the command line, with brightness 10, contrast
# 30 and gamma 1.8 typed in, so that the preview and its levels graph show
# them. The window starts without remembered settings.
#   docs/tone_screenshot.sh [VELMORA]      (default: build/src/app/velmora)
set -euo pipefail
cd "$(dirname "$0")/.."
. docs/drawing.sh
start_shots "${1:-}"

{
  open_window "$velmora" "$work/picture.png"
  cat <<SHOOT
xdotool mousemove --window "\$id" 65 8 click 1      # the Picture menu
sleep 1
xdotool mousemove --window "\$id" 108 187 click 1   # Adjust tone...
SHOOT
  wait_window dialog "Adjust tone"
  cat <<SHOOT
sleep 1
xdotool mousemove --window "\$dialog" 20 20   # keys go where the pointer is
for field in b:10 c:30 g:1.8; do    # Brightness, Contrast, Gamma by their mnemonics
  xdotool key alt+\${field%%:*} ctrl+a
  xdotool type "\${field#*:}"
  xdotool key Tab
  sleep 0.3
done
sleep 1
SHOOT
  grab_window dialog "$work/tone.png"
  echo "kill \$pid"
} >"$work/shoot.sh"
xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/shoot.sh"
store_shot "$work/tone.png" docs/velmora-adjust-tone.png

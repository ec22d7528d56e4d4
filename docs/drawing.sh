# The drawing the screenshots load (a ring and a star on a radial gradient),
# 480 x 360 pixels, or resized to $2 when given.
#   . docs/drawing.sh; drawing OUT.png [SIZE]
# Also the lines a shooting script (run under xvfb-run) starts with and waits
# with: see open_window and wait_window.
drawing() {
  convert -size 480x360 radial-gradient:'#f4f4f4'-'#303030' \
    \( -size 480x360 xc:none -fill '#1a1a1a' -draw "circle 150,180 150,90" \
       -fill '#808080' -draw "polygon 300,80 330,170 420,170 345,220 375,310 300,255 225,310 255,220 180,170 270,170" \
       -fill white -draw "circle 150,180 150,150" \) -composite ${2:+-resize "$2"} "$1"
}

# The start of a shooting script: VELMORA ($1) opens PICTURE ($2) in the
# background ($pid); the script goes on once the window is up, its id in $id.
#   { open_window "$velmora" "$work/picture.png"; cat <<SHOOT ... SHOOT; } >"$work/shoot.sh"
open_window() {
  cat <<START
set -e
"$1" "$2" 2>/dev/null &
pid=\$!
START
  wait_window id "Velmora Grayscale"
  echo "sleep 2"
}

# Lines that wait, up to 10 s, for a window whose name matches NAME ($2) and
# put its id in the shell variable VARIABLE ($1).
wait_window() {
  cat <<WAIT
for i in \$(seq 50); do
  $1=\$(xdotool search --name "$2" 2>/dev/null | head -n 1) && [ -n "\$$1" ] && break
  sleep 0.2
done
WAIT
}

# The drawing the screenshots load (a ring and a star on a radial gradient),
# 480 x 360 pixels, or resized to $2 when given.
#   . docs/drawing.sh; drawing OUT.png [SIZE]
# Also the start of a script that shoots the window (start_shots), the lines
# its shooting script (run under xvfb-run) starts with, waits and grabs with
# (open_window, wait_window, grab_window), and the storing of a shot in docs/
# (store_shot).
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

# The start of a script that shoots the window: the program VELMORA ($1,
# default build/src/app/velmora) in $velmora, a temporary folder $work
# removed on exit, no remembered settings (their folder is in $work) and the
# drawing in $work/picture.png.
start_shots() {
  velmora=$(realpath "${1:-build/src/app/velmora}")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export XDG_CONFIG_HOME="$work/config"
  drawing "$work/picture.png"
}

# Lines that save the window whose id is in the shell variable VARIABLE ($1)
# as the picture FILE ($2).
grab_window() {
  cat <<GRAB
eval \$(xdotool getwindowgeometry --shell "\$$1")
import -window root -crop "\${WIDTH}x\${HEIGHT}+\${X}+\${Y}" +repage "$2"
GRAB
}

# Stores the shot SHOT ($1) as the picture DOCS ($2), through the convert
# options that follow, stripped and compressed, and says its name.
store_shot() {
  convert "$1" "${@:3}" -strip -define png:compression-level=9 "$2"
  echo "$2"
}

# The drawing the screenshots load (a ring and a star on a radial gradient),
# 480 x 360 pixels, or resized to $2 when given.
#   . docs/drawing.sh; drawing OUT.png [SIZE]
drawing() {
  convert -size 480x360 radial-gradient:'#f4f4f4'-'#303030' \
    \( -size 480x360 xc:none -fill '#1a1a1a' -draw "circle 150,180 150,90" \
       -fill '#808080' -draw "polygon 300,80 330,170 420,170 345,220 375,310 300,255 225,310 255,220 180,170 270,170" \
       -fill white -draw "circle 150,180 150,150" \) -composite ${2:+-resize "$2"} "$1"
}

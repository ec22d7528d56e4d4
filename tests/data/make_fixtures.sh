#!/usr/bin/env bash
# Remakes the picture fixtures with ImageMagick (run from this folder): the
# types and variants that Qt cannot write. Palette and RLE bitmaps are built by
# the tests themselves. Each "halves" picture is 8 x 4: columns 0-3 red,
# columns 4-7 blue.
set -euo pipefail
halves() { convert -size 4x4 xc:red -size 4x4 xc:blue +append "$@"; }
halves -define bmp:subtype=RGB565 bmp:halves_16bit.bmp
halves -alpha on bmp:halves_32bit.bmp
halves halves.gif
halves -compress lzw halves.tiff
# Animation: the first frame is red, the second blue.
convert -size 6x4 xc:red -size 6x4 xc:blue -delay 10 anim.gif
# Left half transparent, right half blue.
convert -size 4x2 xc:none -fill blue -draw "rectangle 2,0 3,1" transparent.gif
# Entries 16x16 blue, 48x48 red, 32x32 lime: the largest is the second.
convert -size 16x16 xc:blue -size 48x48 xc:red -size 32x32 xc:lime -colors 4 multi.ico
convert -size 1x1 xc:red odd_1x1.gif
convert -size 1x5000 xc:blue odd_1x5000.gif
convert -size 1x1 xc:red odd_1x1.ico
convert -size 1x1 xc:red odd_1x1.tiff
convert -size 1x5000 xc:blue -compress lzw odd_1x5000.tiff
# A 16x16 entry first, then a 256x256 entry stored as PNG (as newer icons keep it).
convert -size 256x256 xc:red -define icon:auto-resize=16,256 png_entry.ico

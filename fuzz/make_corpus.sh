#!/usr/bin/env bash
# Remakes the seed corpus: one small file of each type and variant (run from
# the project root; needs ImageMagick and python3).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus
mkdir -p "$out"
halves() { convert -size 4x4 xc:red -size 4x4 xc:blue +append "$@"; }
halves -quality 90 "$out/halves.jpg"
halves -interlace JPEG "$out/progressive.jpg"
halves "$out/halves.png"
convert -size 4x2 xc:none -fill blue -draw "rectangle 2,0 3,1" PNG32:"$out/alpha.png"
halves -interlace PNG PNG8:"$out/interlaced8.png"
halves bmp3:"$out/halves24.bmp"
halves -type palette -compress RLE bmp3:"$out/rle8.bmp"
halves -define bmp:subtype=RGB565 bmp:"$out/rgb565.bmp"
halves -compress lzw "$out/lzw.tiff"
halves -compress zip "$out/zip.tiff"
halves -type palette "$out/palette.tiff"
cp tests/data/anim.gif tests/data/transparent.gif tests/data/multi.ico tests/data/odd_1x1.ico "$out/"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def rec(func, *params):
    body = b''.join(struct.pack('<H', p & 0xFFFF) for p in params)
    return struct.pack('<IH', 3 + len(body) // 2, func) + body
def wmf(records, placeable=None):
    recs = b''.join(records) + struct.pack('<IH', 3, 0)
    out = struct.pack('<HHHIHIH', 1, 9, 0x0300, (18 + len(recs)) // 2, 4, 10, 0) + recs
    if placeable:
        words = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, *placeable, 0)
        cs = 0
        for i in range(0, 20, 2): cs ^= struct.unpack('<H', words[i:i + 2])[0]
        out = words + struct.pack('<H', cs) + out
    return out
brush = lambda c: rec(0x02FC, 0, c & 0xFFFF, c >> 16, 0)
pen = lambda c: rec(0x02FA, 0, 3, 0, c & 0xFFFF, c >> 16)
nullpen = rec(0x02FA, 5, 0, 0, 0, 0)
sel = lambda i: rec(0x012D, i)
shapes = [nullpen, sel(0), brush(0x0000FF), sel(1), rec(0x041B, 720, 720, 0, 0),
          pen(0x00FF00), sel(2), rec(0x0418, 700, 1400, 100, 800),             # ellipse
          rec(0x0214, 10, 10), rec(0x0213, 700, 1400),                          # move, line
          rec(0x0324, 3, 0, 0, 1440, 0, 720, 720)]                               # polygon
open(f'{out}/placeable.wmf', 'wb').write(wmf([rec(0x020B, 0, 0), rec(0x020C, 720, 1440)] + shapes, (0, 0, 1440, 720, 1440)))
open(f'{out}/plain_aniso.wmf', 'wb').write(wmf([rec(0x0103, 8), rec(0x020B, 0, 0), rec(0x020C, 720, 1440)] + shapes))
open(f'{out}/plain_text.wmf', 'wb').write(wmf(shapes[:5]))
text = rec(0x0521, 5, *struct.unpack('<3h', b'Hello\0'), 100, 100)                # TextOut
font = rec(0x02FB, -200, 0, 0, 0, 400, 0, 0, 0, 0, *struct.unpack('<4h', b'Arial\0\0\0'))
open(f'{out}/text.wmf', 'wb').write(wmf([rec(0x020B, 0, 0), rec(0x020C, 720, 1440), font, sel(0), text], (0, 0, 1440, 720, 1440)))

def er(t, body): return struct.pack('<II', t, 8 + len(body)) + body
def emf(records, bounds, frame):
    recs = b''.join(records) + er(14, struct.pack('<III', 0, 16, 20))
    hdr = struct.pack('<4i4iIIIIHHIII2i2i', *bounds, *frame, 0x464D4520, 0x10000, 88 + len(recs), len(records) + 2, 3, 0, 0, 0, 0, 1920, 1080, 508, 286)
    return er(1, hdr) + recs
ebrush = lambda ih, c: er(39, struct.pack('<IIII', ih, 0, c, 0))
esel = lambda ih: er(37, struct.pack('<I', ih))
erect = lambda *r: er(43, struct.pack('<4i', *r))
eellipse = lambda *r: er(42, struct.pack('<4i', *r))
epen = lambda ih, c: er(38, struct.pack('<IIiiI', ih, 0, 2, 0, c))
emoveto = lambda x, y: er(27, struct.pack('<ii', x, y))
elineto = lambda x, y: er(54, struct.pack('<ii', x, y))
open(f'{out}/shapes.emf', 'wb').write(emf([ebrush(1, 0xFF), esel(1), esel(0x80000008), erect(0, 0, 50, 50),
    epen(2, 0xFF00), esel(2), eellipse(40, 5, 95, 45), emoveto(0, 49), elineto(99, 0)], (0, 0, 99, 49), (0, 0, 2645, 1322)))
open(f'{out}/empty.emf', 'wb').write(emf([], (0, 0, -1, -1), (0, 0, 2645, 1322)))

# The hostile trial's metafiles, refused by the drawing budget: a pen 30000
# wide round 1 x 1 boxes (Arc, Ellipse), 200 texts of 2000 characters in a
# font of height 0 (WMF and EMF).
thick = rec(0x02FA, 0, 30000, 0, 0, 0)
open(f'{out}/trial_arcs_thick_pen.wmf', 'wb').write(
    wmf([thick, sel(0)] + [rec(0x0817, 0, 0, 0, 0, 1, 1, 0, 0)] * 2000, (0, 0, 1000, 1000, 1440)))
open(f'{out}/trial_ellipses_thick_pen.wmf', 'wb').write(
    wmf([thick, sel(0)] + [rec(0x0418, 1, 1, 0, 0)] * 20000, (0, 0, 1000, 1000, 1440)))
font0 = rec(0x02FB, 0, 0, 0, 0, 400, 0, 0, 0, 0)
long_text = rec(0x0521, 2000, *([0x5757] * 1000), 100, 100)
open(f'{out}/trial_text_height0.wmf', 'wb').write(wmf([font0, sel(0)] + [long_text] * 200, (0, 0, 4000, 4000, 96)))
efont0 = er(82, struct.pack('<8i', 1, 0, 0, 0, 0, 400, 0, 0))
etext = er(84, struct.pack('<4iiff2iIIi4iI', 0, 0, 3999, 3999, 1, 0.0, 0.0, 100, 100, 2000, 76, 0, 0, 0, 0, 0, 0) + b'W' * 4000)
open(f'{out}/trial_text_height0.emf', 'wb').write(emf([efont0, esel(1)] + [etext] * 200, (0, 0, 3999, 3999), (0, 0, 105820, 105820)))
ethick = er(38, struct.pack('<IIiiI', 1, 0, 30000, 0, 0))
earc = er(45, struct.pack('<8i', 0, 0, 1, 1, 0, 0, 1, 1))
open(f'{out}/trial_arcs_thick_pen.emf', 'wb').write(emf([ethick, esel(1)] + [earc] * 2000, (0, 0, 99, 99), (0, 0, 2645, 2645)))

# Icons whose directories list tens of thousands of 1 x 1 entries, all of
# one 32-bit bitmap: refused from their count.
def icon(entries):
    data_at = 6 + 16 * entries
    bmp = struct.pack('<IiiHHIIiiII', 40, 1, 2, 1, 32, 0, 8, 0, 0, 0, 0) + b'\0\0\xff\xff' + b'\0' * 4
    return struct.pack('<HHH', 0, 1, entries) + struct.pack('<BBBBHHII', 1, 1, 0, 0, 1, 32, len(bmp), data_at) * entries + bmp
open(f'{out}/trial_icon_24000_entries.ico', 'wb').write(icon(24000))
open(f'{out}/trial_icon_43000_entries.ico', 'wb').write(icon(43000))
PY
ls -la "$out"

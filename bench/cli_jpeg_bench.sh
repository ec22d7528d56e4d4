#!/bin/sh
# velmora-cli on a 12-megapixel JPEG (4032 x 3024, as a phone takes it) to a
# 40 mm wide Floyd-Steinberg program (--width 40 --dither floyd-steinberg, 10
# pixels per mm: 400 x 300), against the same command of a reference build
# (e.g. one of the commit before both faces decoded JPEGs whole, which
# decoded it at 1/8 of its size): interleaved, nine runs each, reporting the
# best of the first five and the median of all nine, their ratio (bound 1.5),
# the load average before and after, and the peak memory of one run
# (/usr/bin/time -v). The two programs must be the same bytes unless the
# reference decoded a reduced picture; that is reported, not required.
#   bench/cli_jpeg_bench.sh BUILD_DIR REFERENCE_BUILD_DIR [FOLDER]
#   (FOLDER default: /tmp/velmora-cli-jpeg-bench)
# Exits 1 when the bound is missed.
set -eu
build=${1:?usage: cli_jpeg_bench.sh BUILD_DIR REFERENCE_BUILD_DIR [FOLDER]}
reference_build=${2:?usage: cli_jpeg_bench.sh BUILD_DIR REFERENCE_BUILD_DIR [FOLDER]}
folder=${3:-/tmp/velmora-cli-jpeg-bench}
cli="$build/src/app/velmora-cli"
reference="$reference_build/src/app/velmora-cli"
runs=9
best_of=5
mkdir -p "$folder"
photo="$folder/photo.jpg"
[ -f "$photo" ] || convert -size 4032x3024 -seed 7 plasma:fractal -blur 0x1 -quality 92 -sampling-factor 2x2 "$photo"
out="$folder/out.nc"
reference_out="$folder/reference.nc"

cli_run() { "$cli" -q --width 40 --dither floyd-steinberg "$photo" "$out"; }
reference_run() { "$reference" -q --width 40 --dither floyd-steinberg "$photo" "$reference_out"; }
cli_run >/dev/null
reference_run >/dev/null
if cmp -s "$out" "$reference_out"; then same="the same bytes"; else same="different bytes"; fi

. "$(dirname "$0")/timing.sh"

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
cli_times=""
reference_times=""
run=1
while [ $run -le $runs ]; do
  reference_times="$reference_times $(seconds reference_run)"
  cli_times="$cli_times $(seconds cli_run)"
  run=$((run + 1))
done
echo "12-megapixel JPEG, --width 40 --dither floyd-steinberg ($same as the reference):"
compare velmora-cli "$cli_times" reference "$reference_times" 1.5
echo "load average: $load_before before, $(cut -d ' ' -f 1-3 /proc/loadavg) after ($(nproc) processors)"
/usr/bin/time -v "$cli" -q --width 40 --dither floyd-steinberg "$photo" "$out" >/dev/null 2>"$folder/time.txt"
echo "peak memory: $(awk -F': ' '/Maximum resident set size/ {print $2}' "$folder/time.txt") KB"
rm -f "$out" "$reference_out"
awk -v r="$best_ratio" 'BEGIN {exit !(r <= 1.5)}'

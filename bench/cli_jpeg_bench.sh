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

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
best() { tr ' ' '\n' | grep . | head -n "$best_of" | sort -n | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
seconds() {  # the wall time of "$@" in seconds
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
cli_times=""
reference_times=""
run=1
while [ $run -le $runs ]; do
  reference_times="$reference_times $(seconds reference_run)"
  cli_times="$cli_times $(seconds cli_run)"
  run=$((run + 1))
done
cli_best=$(echo "$cli_times" | best)
reference_best=$(echo "$reference_times" | best)
cli_median=$(echo "$cli_times" | median)
reference_median=$(echo "$reference_times" | median)
best_ratio=$(ratio "$cli_best" "$reference_best")
echo "12-megapixel JPEG, --width 40 --dither floyd-steinberg ($same as the reference):"
echo "  best of $best_of: velmora-cli $cli_best s / reference $reference_best s = $best_ratio (bound 1.5)"
echo "  median of $runs: velmora-cli $cli_median s / reference $reference_median s = $(ratio "$cli_median" "$reference_median")"
echo "  velmora-cli:$cli_times"
echo "  reference:  $reference_times"
echo "load average: $load_before before, $(cut -d ' ' -f 1-3 /proc/loadavg) after ($(nproc) processors)"
/usr/bin/time -v "$cli" -q --width 40 --dither floyd-steinberg "$photo" "$out" >/dev/null 2>"$folder/time.txt"
echo "peak memory: $(awk -F': ' '/Maximum resident set size/ {print $2}' "$folder/time.txt") KB"
rm -f "$out" "$reference_out"
awk -v r="$best_ratio" 'BEGIN {exit !(r <= 1.5)}'

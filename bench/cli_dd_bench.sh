#!/bin/sh
# velmora-cli on a 4000 x 4000 24-bit BMP (scale 67, offsets -3 and 7: about
# 564 MB of G-code) against dd writing the same number of bytes with a reused
# 8 MB buffer, side by side, five runs each:
#  - time: the median of the CLI over the median of dd (bound 3);
#  - peak memory of the CLI (/usr/bin/time -v) over the 24-bit pixel buffer
#    of 48 000 000 bytes (bound 3).
#   bench/cli_dd_bench.sh [BUILD_DIR] [FOLDER]   (defaults: build, /tmp/velmora-cli-dd-bench)
# Exits 1 when a bound is missed.
set -eu
build=${1:-build}
folder=${2:-/tmp/velmora-cli-dd-bench}
cli="$build/src/app/velmora-cli"
mkdir -p "$folder"
picture="$folder/picture.bmp"
[ -f "$picture" ] || convert -size 4000x4000 -seed 42 plasma:fractal -depth 8 -type TrueColor "BMP3:$picture"

out="$folder/out.nc"
"$cli" -q -s 67 -x -3 -y 7 "$picture" "$out" >/dev/null
bytes=$(stat -c %s "$out")

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seconds() {  # the wall time of "$@" in seconds
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
cli_times=""
dd_times=""
for run in 1 2 3 4 5; do
  cli_times="$cli_times $(seconds "$cli" -q -s 67 -x -3 -y 7 "$picture" "$out")"
  rm -f "$folder/dd.out"
  dd_times="$dd_times $(seconds dd if=/dev/zero of="$folder/dd.out" bs=8M iflag=count_bytes count="$bytes")"
done
cli_median=$(echo "$cli_times" | tr ' ' '\n' | grep . | median)
dd_median=$(echo "$dd_times" | tr ' ' '\n' | grep . | median)
ratio=$(awk -v a="$cli_median" -v b="$dd_median" 'BEGIN {printf "%.2f", a / b}')
echo "velmora-cli $cli_median s / dd $dd_median s for $bytes bytes = $ratio (bound 3)"

/usr/bin/time -v "$cli" -q -s 67 -x -3 -y 7 "$picture" "$out" >/dev/null 2>"$folder/time.txt"
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$folder/time.txt")
buffer=$((4000 * 4000 * 3 / 1024))
peak_ratio=$(awk -v a="$peak" -v b="$buffer" 'BEGIN {printf "%.2f", a / b}')
echo "peak memory: $peak KB = $peak_ratio x the pixel buffer of $buffer KB (bound 3)"
rm -f "$out" "$folder/dd.out"

status=0
awk -v r="$ratio" 'BEGIN {exit !(r <= 3)}' || status=1
awk -v r="$peak_ratio" 'BEGIN {exit !(r <= 3)}' || status=1
exit $status

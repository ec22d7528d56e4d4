#!/bin/sh
# velmora-cli on a 4000 x 4000 24-bit BMP (scale 67, offsets -3 and 7: about
# 569 MB of G-code) against dd writing the same number of bytes with a reused
# 8 MB buffer, the two interleaved, nine runs each, in two cases:
#  - new: both write a file that does not exist yet;
#  - over: both write over an existing file of that size (dd truncates it, the
#    CLI renames its new file over it; on ext4 either way has the file system
#    write the new blocks out before it lets go of the old ones).
# Each run starts after a sync, with no dirty pages left by the run before
# (which would otherwise slow whichever program comes next).
# Reported: the median of each over the median of dd (bound 2 in both cases),
# the load average before and after, and the CLI's peak memory
# (/usr/bin/time -v) over the 24-bit pixel buffer of 48 000 000 bytes (bound 3).
#   bench/cli_dd_bench.sh [BUILD_DIR] [FOLDER]   (defaults: build, /tmp/velmora-cli-dd-bench)
# Exits 1 when a bound is missed.
set -eu
build=${1:-build}
folder=${2:-/tmp/velmora-cli-dd-bench}
cli="$build/src/app/velmora-cli"
runs=9
mkdir -p "$folder"
picture="$folder/picture.bmp"
[ -f "$picture" ] || convert -size 4000x4000 -seed 42 plasma:fractal -depth 8 -type TrueColor "BMP3:$picture"

out="$folder/out.nc"
copy="$folder/dd.out"
rm -f "$out" "$copy"
"$cli" -q -s 67 -x -3 -y 7 "$picture" "$out" >/dev/null
bytes=$(stat -c %s "$out")

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seconds() {  # the wall time of "$@" in seconds
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
cli_run() { "$cli" -q -s 67 -x -3 -y 7 "$picture" "$out"; }
dd_run() { dd if=/dev/zero of="$copy" bs=8M iflag=count_bytes count="$bytes" status=none; }

status=0
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
for case in new over; do
  cli_times=""
  dd_times=""
  run=1
  while [ $run -le $runs ]; do
    if [ $case = new ]; then rm -f "$out" "$copy"; else [ -f "$out" ] && [ -f "$copy" ] || dd_run; fi
    sync
    cli_times="$cli_times $(seconds cli_run)"
    sync
    dd_times="$dd_times $(seconds dd_run)"
    run=$((run + 1))
  done
  cli_median=$(echo "$cli_times" | median)
  dd_median=$(echo "$dd_times" | median)
  ratio=$(awk -v a="$cli_median" -v b="$dd_median" 'BEGIN {printf "%.2f", a / b}')
  echo "$case file: velmora-cli $cli_median s / dd $dd_median s for $bytes bytes = $ratio (median of $runs, bound 2)"
  echo "  velmora-cli:$cli_times"
  echo "  dd:         $dd_times"
  awk -v r="$ratio" 'BEGIN {exit !(r <= 2)}' || status=1
done
echo "load average: $load_before before, $(cut -d ' ' -f 1-3 /proc/loadavg) after ($(nproc) processors)"

rm -f "$out"
sync
/usr/bin/time -v "$cli" -q -s 67 -x -3 -y 7 "$picture" "$out" >/dev/null 2>"$folder/time.txt"
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$folder/time.txt")
buffer=$((4000 * 4000 * 3 / 1024))
peak_ratio=$(awk -v a="$peak" -v b="$buffer" 'BEGIN {printf "%.2f", a / b}')
echo "peak memory: $peak KB = $peak_ratio x the pixel buffer of $buffer KB (bound 3)"
rm -f "$out" "$copy"
awk -v r="$peak_ratio" 'BEGIN {exit !(r <= 3)}' || status=1
exit $status

#!/bin/sh
# velmora-cli on a 4000 x 4000 24-bit BMP (scale 67, offsets -3 and 7: about
# 569 MB of G-code) against dd writing the same number of bytes with a reused
# 8 MB buffer, interleaved, nine runs each, in two cases:
#  - new: both write a file that does not exist yet;
#  - over: both write over an existing file of that size (dd truncates it, the
#    CLI renames its new file over it).
# A sync comes before each run, outside the timed command, so that no run
# pays for the dirty pages of the one before; nothing inside a timed command
# syncs. The programs take turns at running first in a round. With a second
# build made with -DVELMORA_SOFT_REAL=ON its CLI runs too, in the same rounds
# (new files).
# Reported per program and case: the best of the first five runs and the
# median of all nine; the CLI over dd for both (bound 2), the software Real
# over the x87 (bound 1.1), the load average before and after, and the CLI's
# peak memory (/usr/bin/time -v) over the 24-bit pixel buffer of
# 48 000 000 bytes (bound 3).
#   bench/cli_dd_bench.sh [BUILD_DIR] [SOFT_BUILD_DIR] [FOLDER]
#   (defaults: build, none, /tmp/velmora-cli-dd-bench)
# Exits 1 when a bound is missed.
set -eu
build=${1:-build}
soft_build=${2:-}
folder=${3:-/tmp/velmora-cli-dd-bench}
cli="$build/src/app/velmora-cli"
soft_cli=""
[ -n "$soft_build" ] && soft_cli="$soft_build/src/app/velmora-cli"
runs=9
best_of=5
mkdir -p "$folder"
picture="$folder/picture.bmp"
[ -f "$picture" ] || convert -size 4000x4000 -seed 42 plasma:fractal -depth 8 -type TrueColor "BMP3:$picture"

out="$folder/out.nc"
soft_out="$folder/soft.nc"
copy="$folder/dd.out"
rm -f "$out" "$copy" "$soft_out"
"$cli" -q -s 67 -x -3 -y 7 "$picture" "$out" >/dev/null
bytes=$(stat -c %s "$out")
if [ -n "$soft_cli" ]; then
  "$soft_cli" -q -s 67 -x -3 -y 7 "$picture" "$soft_out" >/dev/null
  cmp "$out" "$soft_out" || { echo "the software Real's G-code differs" >&2; exit 1; }
fi

. "$(dirname "$0")/timing.sh"
cli_run() { "$cli" -q -s 67 -x -3 -y 7 "$picture" "$out"; }
soft_run() { "$soft_cli" -q -s 67 -x -3 -y 7 "$picture" "$soft_out"; }
dd_run() { dd if=/dev/zero of="$copy" bs=8M iflag=count_bytes count="$bytes" status=none; }

status=0
check() {  # check RATIO BOUND
  awk -v r="$1" -v b="$2" 'BEGIN {exit !(r <= b)}' || status=1
}
# One timed run of PROGRAM (cli, dd or soft) in CASE: for a new file its own
# output is removed first, and the disk is synced, outside the timing.
timed() {  # timed PROGRAM CASE
  case $1 in cli) file=$out ;; dd) file=$copy ;; soft) file=$soft_out ;; esac
  [ "$2" = new ] && rm -f "$file"
  sync
  t=$(seconds "${1}_run")
  case $1 in
    cli) cli_times="$cli_times $t" ;;
    dd) dd_times="$dd_times $t" ;;
    soft) soft_times="$soft_times $t" ;;
  esac
}
# The words from the Kth (from 0) on, then those before it.
rotated() {  # rotated K WORD...
  k=$1
  shift
  i=0
  front=""
  back=""
  for word in "$@"; do
    if [ $i -lt "$k" ]; then back="$back $word"; else front="$front $word"; fi
    i=$((i + 1))
  done
  echo $front $back
}
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
soft_times=""
for case in new over; do
  cli_times=""
  dd_times=""
  programs="cli dd"
  [ $case = new ] && [ -n "$soft_cli" ] && programs="cli dd soft"
  count=$(echo $programs | wc -w)
  [ $case = over ] && { [ -f "$out" ] && [ -f "$copy" ] || { cli_run; dd_run; }; }
  run=1
  while [ $run -le $runs ]; do
    # Each round in another order, so that no program always runs first
    # after the removals (the file system's discards of freed blocks can
    # slow whatever follows them).
    for program in $(rotated $(((run - 1) % count)) $programs); do
      timed "$program" $case
    done
    run=$((run + 1))
  done
  echo "$case file, $bytes bytes:"
  compare velmora-cli "$cli_times" dd "$dd_times" 2
  check "$best_ratio" 2
  if [ $case = new ]; then new_cli_times=$cli_times; fi
done
if [ -n "$soft_cli" ]; then
  soft_best=$(echo "$soft_times" | best)
  soft_median=$(echo "$soft_times" | median)
  native_best=$(echo "$new_cli_times" | best)
  native_median=$(echo "$new_cli_times" | median)
  echo "software Real (new file): best of $best_of $soft_best s = $(ratio "$soft_best" "$native_best") x the x87 build;" \
       "median of $runs $soft_median s = $(ratio "$soft_median" "$native_median") x (bound 1.1)"
  echo "  soft velmora-cli:$soft_times"
  check "$(ratio "$soft_best" "$native_best")" 1.1
fi
echo "load average: $load_before before, $(cut -d ' ' -f 1-3 /proc/loadavg) after ($(nproc) processors)"

rm -f "$out"
sync
/usr/bin/time -v "$cli" -q -s 67 -x -3 -y 7 "$picture" "$out" >/dev/null 2>"$folder/time.txt"
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$folder/time.txt")
buffer=$((4000 * 4000 * 3 / 1024))
peak_ratio=$(ratio "$peak" "$buffer")
echo "peak memory: $peak KB = $peak_ratio x the pixel buffer of $buffer KB (bound 3)"
rm -f "$out" "$copy" "$soft_out"
check "$peak_ratio" 3
exit $status

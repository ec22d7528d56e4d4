#!/bin/sh
# Planning a large file from elsewhere before a send: a raster of 5 million
# lines (about 60 MB) scanned, then read again for the estimate's moves. The
# moves are never kept: the peak memory must stay under 32 MB.
#   bench/plan_bench.sh [BUILD_DIR] [FOLDER]     (defaults: build, /tmp/velmora-bench)
# Exits 1 when the plan or the estimate is wrong or the bound is missed.
set -eu
build=${1:-build}
folder=${2:-/tmp/velmora-bench}
mkdir -p "$folder"
status=0
/usr/bin/time -v "$build/bench/plan_bench" "$folder/plan-bench.nc" 2>"$folder/plan_bench.time" || status=1
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$folder/plan_bench.time")
echo "peak memory: $peak kB (bound 32768)"
[ "$peak" -le 32768 ] || status=1
rm -f "$folder/plan-bench.nc" "$folder/plan_bench.time"
exit $status

#!/bin/sh
# velmora-cli end to end on a 4000 x 4000 JPEG:
#  - time: at most 1.3 x (decoding the JPEG alone + writing as many bytes as the
#    CLI writes the way dd does, one 8 MB buffer again and again), for a new
#    output file and for one that is replaced;
#  - peak memory (/usr/bin/time -v): at most 4 x the 24-bit pixel buffer,
#    4 x 48 000 000 bytes.
#   bench/cli_bench.sh [BUILD_DIR] [FOLDER]     (defaults: build, /tmp/velmora-cli-bench)
# Exits 1 when a bound is missed.
set -eu
build=${1:-build}
folder=${2:-/tmp/velmora-cli-bench}
bench="$build/bench/cli_bench"
cli="$build/src/app/velmora-cli"

picture=$("$bench" --prepare "$folder")
"$bench" "$folder" --benchmark_filter='^BM_(Decode|WriteOnce|CliEndToEnd)/' \
  --benchmark_out="$folder/cli_bench.json" --benchmark_out_format=json

status=0
python3 - "$folder/cli_bench.json" <<'PY' || status=1
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
def time(prefix):
    return next(t for name, t in runs.items() if name.startswith(prefix))
decode = time("BM_Decode")
failed = False
for replace in ("0", "1"):
    write = time("BM_WriteBound/replace:" + replace)
    cli = time("BM_CliEndToEnd/replace:" + replace)
    ratio = cli / (decode + write)
    what = "replacing OUTPUT" if replace == "1" else "new OUTPUT"
    print(f"{what}: cli {cli:.0f} ms / (decode {decode:.0f} ms + write {write:.0f} ms) = {ratio:.2f} (bound 1.3)")
    failed |= ratio > 1.3
sys.exit(1 if failed else 0)
PY

rm -f "$folder/peak.nc"
/usr/bin/time -v "$cli" -q "$picture" "$folder/peak.nc" >/dev/null 2>"$folder/time.txt"
rm -f "$folder/peak.nc"
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$folder/time.txt")
limit=$((4 * 4000 * 4000 * 3 / 1024))
echo "peak memory: $peak KB (bound 4 x pixel buffer = $limit KB)"
[ "$peak" -le "$limit" ] || status=1
exit $status

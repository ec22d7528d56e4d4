#!/bin/sh
# velmora-cli on a 4032 x 3024 JPEG engraved 50 mm wide at 10 pixels per mm
# with Floyd-Steinberg dithering (--width 50 -s 10 --dither floyd-steinberg),
# end to end, against decoding that JPEG alone with Qt's reader:
#  - as a process of its own (start, decode, exit), like the CLI: at most 1.5 x;
#  - in the bench process with its image reused (no process start, no new
#    pages): shown for comparison.
# Medians of three rounds.
#   bench/cli_resample_bench.sh [BUILD_DIR] [FOLDER]   (defaults: build, /tmp/velmora-cli-bench)
# Exits 1 when the bound is missed.
set -eu
build=${1:-build}
folder=${2:-/tmp/velmora-cli-bench}
bench="$build/bench/cli_bench"

"$bench" --prepare "$folder" >/dev/null
"$bench" "$folder" --benchmark_filter='Photo' --benchmark_out="$folder/cli_resample_bench.json" \
  --benchmark_out_format=json

python3 - "$folder/cli_resample_bench.json" <<'PY'
import json, sys
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
def median(prefix):
    return next(t for name, t in runs.items() if name.startswith(prefix + "/") and name.endswith("_median"))
process = median("BM_DecodePhotoProcess")
inside = median("BM_DecodePhoto")
cli = median("BM_CliPhotoToFiftyMillimetres")
print(f"--width 50 -s 10 --dither floyd-steinberg: cli {cli:.0f} ms / decoding process {process:.0f} ms = {cli / process:.2f} (bound 1.5)")
print(f"  for comparison: cli / decoding in the bench process {inside:.0f} ms = {cli / inside:.2f}")
sys.exit(1 if cli / process > 1.5 else 0)
PY

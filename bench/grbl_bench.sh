#!/bin/sh
# The GRBL dialect on a 4000 x 4000 photo, against the exact dialect:
#  - bytes: the GRBL program at most a third of the exact one's;
#  - time: Create + Save of the GRBL program at most that of the exact one
#    (both in one run of gcode_bench);
#  - GRBL 1.1h's parser (gvalidate, built with the tests) answers "ok" to
#    every line of the GRBL program.
#   bench/grbl_bench.sh [BUILD_DIR] [FOLDER]     (defaults: build, /tmp/velmora-bench)
# Exits 1 when a bound is missed.
set -eu
build=${1:-build}
folder=${2:-/tmp/velmora-bench}
bench="$build/bench/gcode_bench"
# gvalidate keeps its settings in EEPROM.DAT in its working folder: it runs in $folder.
gvalidate="$(cd "$build" && pwd)/tests/third_party/grbl/gvalidate"
mkdir -p "$folder"

"$bench" --benchmark_filter='^BM_Photo' --benchmark_out="$folder/grbl_bench.json" --benchmark_out_format=json

status=0
python3 - "$folder/grbl_bench.json" <<'PY' || status=1
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
exact, grbl = runs["BM_PhotoExact"], runs["BM_PhotoGrbl"]
size = grbl["bytes"] / exact["bytes"]
time = grbl["real_time"] / exact["real_time"]
print(f"bytes: GRBL {grbl['bytes']:.0f} / exact {exact['bytes']:.0f} = {size:.3f} (bound 0.333)")
print(f"Create + Save: GRBL {grbl['real_time']:.0f} ms / exact {exact['real_time']:.0f} ms = {time:.2f} (bound 1.0)")
sys.exit(1 if size > 1 / 3 or time > 1.0 else 0)
PY

"$bench" --grbl-program "$folder/photo-grbl.nc"
if (cd "$folder" && "$gvalidate" -s photo-grbl.nc); then
  echo "gvalidate: every line ok"
else
  echo "gvalidate: an error (run $gvalidate $folder/photo-grbl.nc | grep -v ok)"
  status=1
fi
rm -f "$folder/photo-grbl.nc" "$folder/EEPROM.DAT"
exit $status

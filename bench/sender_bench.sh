#!/bin/sh
# Streaming to grblHAL's simulator (about two minutes, more on a busy host):
#  - a raster program with about 20 s of motion, character counting against
#    send-and-wait: counting must end within 1.2 x the motion time and first;
#  - 100,000 lines streamed completely (the long simulator test).
#   bench/sender_bench.sh [BUILD_DIR]     (default build)
# Exits 1 when a bound is missed or the long test fails.
set -eu
build=${1:-build}
status=0
"$build/bench/sender_bench" || status=1
VELMORA_LONG_SIMULATOR_TESTS=1 "$build/tests/machine/machine_simulator_tests" \
  --gtest_filter='*HundredThousand*' || status=1
exit $status

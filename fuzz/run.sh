#!/usr/bin/env bash
# Builds the intake fuzz target with clang's libFuzzer (plus ASan and UBSan)
# and runs it on one core for the given number of minutes:
#   fuzz/run.sh <minutes> [seed folders or files...]     (default seeds: fuzz/corpus)
#   fuzz/run.sh --metafiles <minutes>
#     WMF and EMF only: the metafile seeds, inputs up to 1 MB (the target's
#     metafile limit) instead of 64 KB, new inputs in fuzz/corpus-work-metafiles/.
# New inputs go to fuzz/corpus-work/ (or $FUZZ_WORK_DIR, e.g. one per format),
# crashing inputs to fuzz-build/artifacts/.
# Replay one with: fuzz-build/fuzz/intake_fuzz <file>
set -euo pipefail
cd "$(dirname "$0")/.."
max_len=65536
work=${FUZZ_WORK_DIR:-fuzz/corpus-work}
if [[ "${1:-}" == "--metafiles" ]]; then
  shift
  max_len=1048576
  work=${FUZZ_WORK_DIR:-fuzz/corpus-work-metafiles}
  minutes=${1:?usage: fuzz/run.sh --metafiles <minutes>}
  shift
  seeds=(fuzz/corpus-metafile-seeds)
else
  minutes=${1:?usage: fuzz/run.sh <minutes> [seed folders or files...]}
  shift
  seeds=("$@")
  if ((${#seeds[@]} == 0)); then seeds=(fuzz/corpus); fi
fi

missing=()
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
if ((${#missing[@]})); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=${FUZZ_BUILD_DIR:-fuzz-build}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_WERROR=OFF -DVELMORA_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" --target intake_fuzz -j "${FUZZ_BUILD_JOBS:-2}"

mkdir -p "$work" "$build/artifacts"
if [[ "${seeds[0]}" == fuzz/corpus-metafile-seeds ]]; then
  # libFuzzer takes folders of seeds: the metafiles of the corpus, copied.
  rm -rf fuzz/corpus-metafile-seeds
  mkdir -p fuzz/corpus-metafile-seeds
  cp fuzz/corpus/*.wmf fuzz/corpus/*.emf fuzz/corpus-metafile-seeds/
fi
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/fuzz/intake_fuzz" "$work" "${seeds[@]}" \
  -max_total_time=$((minutes * 60)) -max_len=$max_len -rss_limit_mb=2560 -timeout=30 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1

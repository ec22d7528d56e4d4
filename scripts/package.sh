#!/usr/bin/env bash
# Builds the Debian package as a packager would: a Release build without the
# tests in build-release/, then "cpack -G DEB" there.
#   scripts/package.sh      -> build-release/velmora_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [[ ! -f build-release/build.ninja ]]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build-release --parallel "$(nproc)"
rm -f build-release/velmora_*.deb
(cd build-release && cpack -G DEB >/dev/null)
ls build-release/velmora_*.deb

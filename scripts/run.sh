#!/usr/bin/env bash
# Sets up, builds velmora and velmora-cli and opens the Velmora window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --build build --parallel "$(nproc)" --target velmora velmora-cli
exec build/src/app/velmora "$@"

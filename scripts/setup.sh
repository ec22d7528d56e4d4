#!/usr/bin/env bash
# Installs every Debian package Velmora needs (only when something is missing)
# and configures the normal build (build/), the sanitizer build (build-asan/),
# the software-Real build (build-soft/) and the aarch64 cross-build of the
# core (build-aarch64/, run under qemu-aarch64).
#   scripts/setup.sh            packages + both builds
#   scripts/setup.sh --fuzz     also the clang packages for the fuzz targets
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins
  libwmf-dev libemf2svg-dev libjpeg-dev libpng-dev libexpat1-dev fonts-urw-base35 libseccomp-dev
  xvfb xauth xdotool x11-apps imagemagick
  desktop-file-utils appstream mandoc man-db dpkg-dev file locales
  libserialport-dev socat
  googletest g++-aarch64-linux-gnu qemu-user
)
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Configures $1 with the -DNAME=VALUE settings that follow, when it is new or
# its cache lacks one of them (a build directory made before a setting existed).
configure() {
  local dir=$1
  shift
  local stale=1
  if [[ -f "$dir/build.ninja" ]]; then
    stale=0
    local setting
    for setting in "$@"; do
      setting=${setting#-D}
      grep -q "^${setting%%=*}:[A-Z]*=${setting#*=}\$" "$dir/CMakeCache.txt" || stale=1
    done
  fi
  if ((stale)); then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
}
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_BENCHMARKS=ON
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON -DVELMORA_BENCHMARKS=OFF
configure build-soft -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SOFT_REAL=ON -DVELMORA_WERROR=ON -DVELMORA_BENCHMARKS=OFF
configure build-aarch64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_CORE_ONLY=ON -DVELMORA_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/aarch64-linux-gnu.cmake"

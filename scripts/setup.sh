#!/usr/bin/env bash
# Installs every Debian package the project needs (idempotent, non-interactive), then configures and builds
# the given targets (default: all of them, the tests and benchmarks included).
# Usage: scripts/setup.sh [build-dir [target...]]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
targets=("${@:2}")

packages=(
  cmake ninja-build ccache g++ pkg-config libgtest-dev libgmock-dev libsdl2-dev xvfb xauth libgl1-mesa-dri
  libglx-mesa0 libegl-mesa0 libgl-dev libegl-dev libimgui-dev libstb-dev libvulkan-dev mesa-vulkan-drivers
  vulkan-validationlayers glslang-tools spirv-tools libtoml11-dev libfmt-dev zlib1g-dev libzstd-dev liblzma-dev
  libflac-dev libnice-dev coturn mame-tools genisoimage xorriso xdelta3 gcc-mipsel-linux-gnu
  binutils-mipsel-linux-gnu python3-websockets zenity libzip-dev libunwind-dev libssl-dev sox nlohmann-json3-dev
  python3 fonts-lato fonts-noto-core fonts-noto-cjk fonttools xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# TESSALY_WERROR=ON makes every compiler warning an error (the CI build); unset, a build folder keeps its choice.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  ${TESSALY_WERROR:+-DTESSALY_WERROR="$TESSALY_WERROR"}
# TESSALY_JOBS caps the build's parallel jobs (default: ninja's own choice).
cmake --build "$build" ${TESSALY_JOBS:+-j "$TESSALY_JOBS"} ${targets[@]:+--target "${targets[@]}"}

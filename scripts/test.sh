#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs the whole test suite in parallel.
# Usage: scripts/test.sh [build-dir]   (default: build)
# Tests that open windows (OpenGL on Mesa llvmpipe, Vulkan on lavapipe, the launcher) run on an Xvfb
# display that this script starts when none is set.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
"$here/scripts/setup.sh" "$build"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  # -noreset: an X server resets when its last client leaves and refuses connections meanwhile.
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
fi

jobs=${TESSALY_JOBS:-$(nproc)}
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 600

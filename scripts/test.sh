#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs the whole test suite in parallel.
# Usage: scripts/test.sh [build-dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
"$here/scripts/setup.sh" "$build"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
jobs=$(nproc)
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 600

#!/usr/bin/env bash
# Soak of the random-program differential test: builds the routines of many seeds in batches, in a
# build directory of its own, and runs every batch interpreted and translated with the instruction
# cache on and off. A seed whose runs differ prints its program; fix the cause, then add the seed to
# the suite's fixed set in tests/differential/CMakeLists.txt.
# Usage: scripts/differential_soak.sh [COUNT [FIRST [BATCH]]]   (default: 2000 seeds from 100, 250 a batch)
# TESSALY_SOAK_BUILD names the build directory (default build-soak); TESSALY_JOBS caps parallel jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALY_SOAK_BUILD:-"$here/build-soak"}
count=${1:-2000}
first=${2:-100}
batch=${3:-250}
if ! [[ "$count" =~ ^[0-9]+$ && "$first" =~ ^[0-9]+$ && "$batch" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [COUNT [FIRST [BATCH]]]" >&2
  exit 2
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
mkdir -p "$build"
log="$build/soak-build.log"
start=$(date +%s)
last_seed=$((first + count - 1))
status=0
for ((s = first; s <= last_seed; s += batch)); do
  e=$((s + batch - 1))
  ((e > last_seed)) && e=$last_seed
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DTESSALY_DIFF_SOAK_SEEDS="$s-$e" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  cmake --build "$build" --target test_differential_random_soak ${TESSALY_JOBS:+-j "$TESSALY_JOBS"} \
    >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
  echo "seeds $s-$e"
  "$build/tests/differential/test_differential_random_soak" --gtest_brief=1 || status=1
done
if ((status)); then verdict="differences found (above)"; else verdict="no difference"; fi
echo "differential soak: $count seeds from $first in $(($(date +%s) - start)) s: $verdict"
exit $status

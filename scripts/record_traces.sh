#!/usr/bin/env bash
# Records the behaviour references again (tests/e2e/machine_trace.ref, tests/e2e/snapshot_sections.ref,
# tests/differential/cpu_trace.ref, the in-game menu's pictures in tests/launcher_runtime_menu/menu_pictures.ref)
# from the build's current code: run it only for a change that is meant
# to change what the machine does, and say so in the commit.
# Usage: scripts/record_traces.sh [build-dir]   (default: build; it must be built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
TESSALY_RECORD_TRACE=1 ctest --test-dir "$build" -R 'MachineTrace|SnapshotSections|BothRunsEndAsRecorded|SoftwarePicturesAtTwoSizes|RuntimeMenuScreenshot' \
  -j"${TESSALY_JOBS:-$(nproc)}" -V | sed -n 's/^.*trace-ref: //p' > "$out"
for f in e2e/machine_trace.ref e2e/snapshot_sections.ref differential/cpu_trace.ref \
         launcher_runtime_menu/menu_pictures.ref; do
  ref="$here/tests/$f"
  {
    grep '^#' "$ref"
    # the lines of each run in the order its test printed them, the runs by name
    awk -v f="$f" '$1 == f { $1 = ""; print substr($0, 2) }' "$out" | sort -s -k1,1
  } > "$ref.new"
  mv "$ref.new" "$ref"
done

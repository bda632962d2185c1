#!/usr/bin/env bash
# Sets up (packages, configure, build) and starts the runtime with the given arguments. Without arguments it
# runs the project's own scene disc for 600 frames and writes the last picture to scene.ppm.
# Usage: scripts/run.sh [tessaly arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" >&2
if [ $# -eq 0 ]; then
  set -- "$here/build/guest/e2e/discs/SCENE.cue" --frames 600 --screenshot scene.ppm
fi
exec "$here/build/tessaly" "$@"

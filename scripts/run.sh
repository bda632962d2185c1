#!/usr/bin/env bash
# Sets up (packages, configure, build) and starts the runtime with the given arguments. Without arguments it
# runs the project's own scene disc headless for 600 frames and writes the last picture to scene.png.
# Usage: scripts/run.sh [tessaly arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" >&2
if [ $# -eq 0 ]; then
  export TESSALY_SCRIPT="${TESSALY_SCRIPT:-600 png scene.png; 600 quit}"
  set -- --headless --memcard-dir memcards --disc "$here/build/guest/e2e/discs/SCENE.cue"
fi
exec "$here/build/tessaly" "$@"

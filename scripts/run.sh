#!/usr/bin/env bash
# Sets up (packages, configure, build of the program and what it plays: the bundled BIOS, the launcher's
# fonts and pictures, the scene disc) and starts the runtime with the given arguments. Without arguments it
# runs the project's own scene disc in the game window for 600 frames and writes the last picture to
# build/scene.png; without a display, on a virtual one (Xvfb).
# Usage: scripts/run.sh [tessaly arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" tessaly launcher_assets guest_e2e_disc_SCENE >&2
if [ $# -eq 0 ]; then
  export TESSALY_SCRIPT="${TESSALY_SCRIPT:-600 png $here/build/scene.png; 600 quit}"
  set -- --no-launcher --memcard-dir memcards --disc "$here/build/guest/e2e/discs/SCENE.cue"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$here/build/tessaly" "$@"
  fi
fi
exec "$here/build/tessaly" "$@"

#!/usr/bin/env bash
# Sets up (packages, configure, build) and starts the runtime with the given arguments.
# Usage: scripts/run.sh [tessaly arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" >&2
exec "$here/build/tessaly" "$@"

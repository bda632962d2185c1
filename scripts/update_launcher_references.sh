#!/usr/bin/env bash
# Writes the launcher's reference screenshots (tests/launcher_ui/references/*.png,
# tests/launcher_othersys_ui/references/*.png and the program's own run in tests/launcher_e2e/references/)
# again from the built tests, after a deliberate change of a screen or a new Mesa.
# Usage: scripts/update_launcher_references.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
for suite in launcher_ui launcher_othersys_ui launcher_e2e; do
  [ -x "$build/tests/$suite/test_$suite" ] || continue
  mkdir -p "$here/tests/$suite/references"
  cd "$build/tests/$suite"
  for test in $(./test_$suite --gtest_list_tests --gtest_filter='LauncherReference.*:LauncherEndToEnd.*' | awk '/^[^ ]/{s=$1} /^  /{print s $1}'); do
    LAUNCHER_UPDATE_REFERENCES=1 "$here/tests/launcher_ui/with_xvfb.sh" ./test_$suite --gtest_filter="$test" >/dev/null
  done
  ls -l "$here/tests/$suite/references"
done

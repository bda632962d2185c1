#!/usr/bin/env bash
# Runs one command on an X display of its own (Xvfb, 1920x1080x24, Mesa's software OpenGL), so that tests
# that move the pointer, focus and photograph windows never meet another test's window. The server picks
# a free display number itself (-displayfd), so parallel runs cannot race for one; -noreset keeps it from
# resetting (and refusing connections meanwhile) whenever its last client has gone.
set -u
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
for _ in $(seq 200); do
  grep -q '^[0-9]\+$' "$dir/display" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q '^[0-9]\+$' "$dir/display" 2>/dev/null; then
  echo "with_xvfb: Xvfb did not start" >&2
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
display=":$(head -n1 "$dir/display")"
DISPLAY="$display" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $status

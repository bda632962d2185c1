#!/usr/bin/env bash
# A recording stand-in for zenity. Each call writes its arguments, NUL-separated, to the next
# "$FAKE_ZENITY_DIR/call-N" file. A --warning call answers 0; a dialog prints $FAKE_ZENITY_OUTPUT (when set,
# followed by a line feed) and exits with $FAKE_ZENITY_STATUS (default 0).
n=$(ls "$FAKE_ZENITY_DIR" 2>/dev/null | grep -c '^call-')
printf '%s\0' "$@" > "$FAKE_ZENITY_DIR/call-$n"
if [ "${1:-}" = "--warning" ]; then
  exit 0
fi
if [ -n "${FAKE_ZENITY_OUTPUT+set}" ]; then
  printf '%s\n' "$FAKE_ZENITY_OUTPUT"
fi
exit "${FAKE_ZENITY_STATUS:-0}"

#!/usr/bin/env bash
# The real zenity, ended after a minute so that a dialog nobody answers cannot hold a test forever.
# GSETTINGS_BACKEND=memory: no session bus here for the settings store to warn about.
GSETTINGS_BACKEND=memory exec timeout 60 zenity "$@"

#!/usr/bin/env bash
# The real zenity, ended after a minute so that a dialog nobody answers cannot hold a test forever.
exec timeout 60 zenity "$@"

// Installs the host's implementations of the machine's hooks (core/host_hooks.h): the front end's frame
// counter and save-state polls, netplay, the mod runtime, the overlay loader and capture, text
// translation and the hardware renderers, into the record the program passes with the debug layer's slots
// (the debug server and the diagnostics) set; and the sound output's catch-up that the machine-state file
// calls before it takes a state (state/boot_state.h); and the BIOS search the lobby's session BIOS offer
// asks (net/lobby_settings.h); and what netplay asks of the front end (netplay/netplay_host.h); and what the
// hardware presenters draw over the game (render/present_host.h).
//
// Every program that links the whole system gets them installed before main runs
// (frontend/program_install.cpp); machine construction may install them again (it changes nothing) or
// install its own record.
#pragma once

#include "core/host_hooks.h"

void frontend_install_host_hooks(HostHooks hooks);

// Installs the host's implementations of the machine's hooks (core/host_hooks.h): the front end's frame
// counter and save-state polls, netplay, the mod runtime, the overlay loader and capture, text
// translation, the hardware renderers, the debug server and the diagnostics; and the sound output's
// catch-up that the machine-state file calls before it takes a state (state/boot_state.h); and the BIOS
// search the lobby's session BIOS offer asks (net/lobby_settings.h); and what netplay asks of the front end
// (netplay/netplay_host.h); and what the hardware presenters draw over the game (render/present_host.h).
//
// Every program that links the host libraries (tessaly_all) gets them installed before main runs; machine
// construction may install them again (it changes nothing) or install its own record.
#pragma once

void frontend_install_host_hooks();

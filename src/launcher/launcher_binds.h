// The bindings facade: the screens' one road to the binding files (keyboard, gamepad mapping, hotkeys),
// the labels shown for every binding, and the assignment of gamepads to players.
#pragma once

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

// Loads the binding files once per launcher window (paths may be null) and fills every label.
void launcher_binds_load(LauncherModel* model, const char* config_ini_path, const char* keybinds_ini_path);
// Every frame: assigns connected or remembered gamepads to the players set to gamepad.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
// On PLAY and relaunch: settles the pads the game will use and saves their profiles.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count);

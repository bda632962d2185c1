// The bindings facade's branches for consoles other than the PS1: the facade hands every call whose
// profile platform id is not "psx" here, and this picks the console's binding module (N64 input.cfg,
// NES keybinds.ini, Genesis settings.ini, Game Boy runtime_prefs.ini, the SNES gamepad order in
// config.ini, or the default two-player keybinds.ini) and keeps the model's labels in step. Players
// are 1..8 as in the facade.
#pragma once

#include "launcher/launcher_model.h"

void othersys_binds_load(LauncherModel* model);
void othersys_binds_reload_player(LauncherModel* model, int player);
void othersys_binds_set_button(LauncherModel* model, int player, int input, int code);
void othersys_binds_set_pad_button(LauncherModel* model, int player, int input, int kind, int code, int direction);
// N64 only: kind 1 key, 2 pad button, 3 axis positive, 4 axis negative, into the keyboard or (for a
// gamepad player) the gamepad device.
void othersys_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int code);
int othersys_binds_wants_pad_capture(const LauncherModel* model, int player);
void othersys_binds_reset_player(LauncherModel* model, int player);

// NES camera keys (index 0..11) and their labels.
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_camera(LauncherModel* model, int index, int code);
void launcher_binds_reset_camera(LauncherModel* model);
// Both light-gun flags into the NES file.
void launcher_binds_set_zapper(int mouse, int crosshair);

// What the controller page shares with the Dashboard's controller cards.
#pragma once

#include "launcher/launcher_model.h"

// The tooltip of an input-source choice the game has locked.
inline constexpr const char* kDeviceLockedNote = "This game sets the input device; it cannot be changed here.";

// The items of an open input-source combo box for player p (0..7): none, the keyboard (with or without
// the mouse for player 1), and the gamepads remembered or connected; a pad another visible player uses is
// shown greyed.
void draw_source_selectables(LauncherModel* model, int player);

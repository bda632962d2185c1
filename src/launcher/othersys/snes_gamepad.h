// The SNES runtime's gamepad order: twelve token texts in section "GamepadMap" of config.ini (key
// "Controls" for the first player, "ControlsP2" for the second), one per slot of the game's control
// order Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R. Player 1 means the second player, any
// other value the first. The file is the facade's config.ini.
#pragma once

#include "launcher/launcher_model.h"

inline constexpr int kSnesGamepadSlots = 12;
inline constexpr int kSnesTokenChars = 48;  // 47 and a NUL

// The slot of the game's order that each button of the launcher's SNES list feeds.
extern const int kSnesUiToGamepadConfig[kSnesGamepadSlots];

// The defaults, then the order the file holds.
void snes_gamepad_read_config_order(int player, char slots[12][48]);
void snes_gamepad_write_config_order(int player, const char slots[12][48]);
void snes_gamepad_reset_player(int player);
// A captured gamepad input (kind 1 button, kind 2 axis with its sign) for button 0..11 of the
// launcher's list: stored in its slot, written, and the model's pad label of that button refreshed.
void snes_gamepad_set_button(LauncherModel* model, int player, int button, int input_kind, int input, int sign);
// "L1", "D-Pad Up", ...; an unknown token is its own label (31 characters at most).
void snes_gamepad_label(const char* token, char out[32]);

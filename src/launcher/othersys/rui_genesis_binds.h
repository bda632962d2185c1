// The Genesis runtime's settings.ini, sections "input.p1" and "input.p2": per player 12 keyboard keys
// and 12 gamepad bindings (a button, or an axis with its direction). Loaded on first use; a change
// rewrites the player's section, keeping every other line. Players 0 and 1; nothing is reported.
#pragma once

inline constexpr int kGenesisPlayers = 2;
inline constexpr int kGenesisInputs = 12;

// Pad binding kinds.
enum GenesisPadKind : int { kGenPadNone = 0, kGenPadButton = 1, kGenPadAxis = 2 };

// Input names in order: Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode.
extern const char* const kGenKeyName[kGenesisInputs];

// Defaults, then the file; 1 when the file was read.
int rui_genesis_binds_init(const char* path);
int rui_genesis_binds_get_key(const char* path, int player, int index);
// The pad binding; returns its direction (-1 or 1 for an axis, 0 otherwise). Out of range: all 0.
int rui_genesis_binds_get_pad(const char* path, int player, int index, int* kind, int* input, int* direction);
void rui_genesis_binds_set_key(const char* path, int player, int index, int scancode);
// kind 1 button, 2 axis (direction from the sign, -1 when negative), anything else unbinds.
void rui_genesis_binds_set_pad(const char* path, int player, int index, int kind, int input, int sign);
void rui_genesis_binds_reset(const char* path, int player);

// "(unbound)", SDL's name of the button, or SDL's name of the axis followed by '+' or '-'.
void genesis_pad_label(int kind, int input, int sign, char out[32]);

// Keyboard and mouse bindings for the five emulated pads, kept in keybinds.ini: a primary and an alternate
// binding for each of 16 buttons and the eight stick directions.
#pragma once

#include <cstdint>

inline constexpr int kKeybindPlayers = 5;
inline constexpr int kKeybindInputs = 24;
// Binding codes: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5.
inline constexpr int kKeybindMouseFirst = 513;
inline constexpr int kKeybindMouseLast = 517;

// Sets the file location (a folder, or a file in the folder of keybinds.ini) and reads the file. A missing
// file is written from the current bindings; one that cannot be read or holds no key bindings is first
// moved aside to keybinds.ini.bad, or, when it cannot be moved, left as it is and never saved over this run.
void psx_keybinds_init(const char* path);
// Active-low pad button word for a player 1..5 (-1 for a bad player or null state).
int psx_keybinds_pad_word(const uint8_t* key_state, int player);
// Stick bytes (left x, left y, right x, right y), written only for held directions.
void psx_keybinds_sticks(const uint8_t* key_state, int player, uint8_t* out4);
int psx_keybinds_dpad_active(const uint8_t* key_state, int player);

using KeybindRecord = int[kKeybindInputs];
const KeybindRecord* psx_keybinds_get();
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
int psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, int code);
int psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, int code);
void psx_keybinds_reset_player(int player);
void psx_keybinds_save();
// Every player back to the default keys, no alternates, no file path.
void psx_keybinds_reset();

// The key name of a binding code as the file writes it, and the code a name stands for (0 when unknown).
const char* psx_keybinds_code_name(int code);
int psx_keybinds_name_to_code(const char* name);

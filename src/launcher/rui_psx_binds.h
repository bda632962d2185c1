// The launcher's module for keybinds.ini: keyboard bindings of five PS1 pads, 24 inputs each, with a primary
// and an alternate key per input. The table is loaded on first use, every change rewrites the whole file at
// once, and no operation reports an error (a file that cannot be written keeps its old contents while the
// table keeps the change). Players 0..4 and inputs 0..23 here; slot 1 is the alternate key, anything else
// the primary. Binding codes: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5.
#pragma once

inline constexpr int kPsxKbPlayers = 5;
inline constexpr int kPsxInputs = 24;

// The 24 input names, in input order, shared with input.ini.
extern const char* const kPsxKbKeyName[kPsxInputs];

// Loads (or reloads) the table from path. A missing file is created with the defaults; one that cannot be
// read, or holds no PS1 bindings, is moved aside to "keybinds.ini.bad" first (binding_file.h).
void rui_psx_binds_init(const char* path);
int rui_psx_binds_get(const char* path, int player, int input);
void rui_psx_binds_set(const char* path, int player, int input, int code);
int rui_psx_binds_get_slot(const char* path, int player, int input, int slot);
void rui_psx_binds_set_slot(const char* path, int player, int input, int slot, int code);
// The player's primaries back to the defaults, no alternates.
void rui_psx_binds_reset(const char* path, int player);

// The binding code a key name stands for (SDL's names, a few aliases, mouse names); 0 when unknown.
int psx_kb_name_to_scancode(const char* name);
// The name the file writes for a code: "None", "Mouse1".."Mouse5" or SDL's scancode name.
const char* psx_kb_code_name(int code);
// Writes the whole table to path.
void psx_kb_write_ini(const char* path);

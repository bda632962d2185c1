// The bindings facade: the screens' one road to the binding files (keybinds.ini, input.ini and the hotkeys in
// config.ini's "KeyMap" section), the labels shown for every binding, and the assignment of gamepads to
// players. Everything dispatches on the profile's platform id; this program always has "psx", and every other
// id goes to the other consoles' binding modules (launcher/othersys). Players are 1..8 here.
#pragma once

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

#include <string>

// Loads the binding files once per launcher window (paths may be null: "config.ini" and "keybinds.ini" in
// the working folder) and fills every label.
void launcher_binds_load(LauncherModel* model, const char* config_ini_path, const char* keybinds_ini_path);
// Rebuilds the labels of players 1..8.
void launcher_binds_refresh(LauncherModel* model);

// Keyboard bindings (slot 0 primary, 1 alternate); the label shows what the file now holds.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int input, int slot, int code);
void launcher_binds_set_button(LauncherModel* model, int player, int input, int code);
// Gamepad bindings of the player's pad: kind 1 button code, kind 2 axis code in the direction's sign.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int input, int kind, int code, int direction);
// Other consoles' combined key/pad fields (nothing for the PS1).
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int code);
int launcher_binds_wants_pad_capture(const LauncherModel* model, int player);
// The player's pad profile back to the default sources when it has a pad, else its keyboard bindings.
void launcher_binds_reset_player(LauncherModel* model, int player);

// Hotkey index 0..15: writes "Ctrl+", "Alt+", "Shift+" (in that order, as held) and SDL's key name under
// "KeyMap" in config.ini; key code 0 writes an empty value, shown as "(unbound)".
void launcher_binds_set_hotkey(LauncherModel* model, int index, int key_code, int modifiers);
// The hotkey the game takes a host shortcut's key from (the PS1's Rewind and Save states), or -1 when the
// shortcut's key is the settings record's own.
int launcher_binds_shortcut_hotkey(const LauncherModel* model, int shortcut);
// The hotkey's binding in effect: config.ini's, or the default where the file binds nothing (an empty
// value, "(unbound)" or "None"), or "(unbound)".
const char* launcher_binds_hotkey_in_effect(const LauncherModel* model, int index);
// Replaces or adds the line "key = value" in the section, keeping every other line of the file.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// Gamepads of the PS1 players.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
// Every frame: assigns connected or remembered gamepads to the players set to gamepad.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
// On PLAY and relaunch: settles the pads the game will use and saves their profiles.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
// Forgets the player's pad; every player on that pad goes back to the keyboard.
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);

// The host's keybinds.ini path ("" when none) and the config.ini in use (the host's, else "config.ini").
const char* launcher_binds_keybinds_path();
const char* launcher_binds_config_file();
// The largest config.ini the launcher reads.
inline constexpr uint64_t kLauncherConfigIniMaxBytes = 4 << 20;
// The label of a keyboard binding code: "(unbound)" for 0 or a code without a name, "Mouse1".."Mouse5",
// else SDL's scancode name.
const char* launcher_binds_key_label(int code);

// The gamepad mapping file in use: input.ini beside the keybinds file, else in the working folder.
std::string launcher_binds_input_ini_path();
// "Controller …XXXXXXXX" (the GUID's last 8 characters), "Controller GUID" or "Controller".
std::string psx_fallback_pad_label(const char* guid);

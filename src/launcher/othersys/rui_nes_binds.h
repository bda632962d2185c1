// The NES runtime's keybinds.ini: two keyboard players of 8 keys, the Zapper (light gun) options, 12
// camera keys and gamepad sections that only the game's runtime reads. The table is loaded on first
// use; every change writes its keys through the launcher's INI key writer, keeping the rest of the
// file. Players 0 and 1; nothing is reported.
#pragma once

inline constexpr int kNesPlayers = 2;
inline constexpr int kNesKeys = 8;
inline constexpr int kNesCameraKeys = 12;

// Key names of a player section in input order: up, down, left, right, a, b, start, select.
extern const char* const kNesKbKeyName[kNesKeys];
// Key names of the camera section: look_up ... toggle.
extern const char* const kNesCameraKeyName[kNesCameraKeys];

// Defaults, then the file (adding the camera keys it lacks), or a new file when there is none.
void rui_nes_binds_init(const char* path);
int rui_nes_binds_get(const char* path, int player, int index);
void rui_nes_binds_set(const char* path, int player, int index, int scancode);
void rui_nes_binds_reset(const char* path, int player);
void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
// Stores both flags and writes them; the file is not loaded first.
void rui_nes_zapper_set(const char* path, int mouse, int crosshair);
int rui_nes_camera_bind_get(const char* path, int index);
void rui_nes_camera_bind_set(const char* path, int index, int code);
void rui_nes_camera_bind_reset(const char* path);

// The launcher's module for its sections of input.ini: one global gamepad mapping ([mapping]) and up to
// 16 remembered gamepads, each with a name, a dead zone and a mapping of its own ([gamepads] and
// [mapping.<guid>]). The game runtime owns the [controller] section and reads the same file; every line
// outside the launcher's sections survives each rewrite. A source is SDL's lower-case game-controller name
// of a button or axis ("a", "dpup", "lefttrigger", "lefty-"); empty means unbound. Every operation takes the
// file path first (null: "input.ini") and loads it on first use; none reports an error.
#pragma once

#include <cstddef>

inline constexpr int kPsxPadProfiles = 16;

// Forgets the loaded state and loads path again.
void rui_psx_pad_binds_init(const char* path);
// Records that the pad exists (creating its profile); the name is kept unless it is empty, "Gamepad" or the
// profile holds a custom one; a dead zone of 0 or more is stored (capped at 100).
void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void rui_psx_pad_binds_delete(const char* path, const char* guid);
// Kind 1: SDL button number code; kind 2: SDL axis code in the direction's sign; else unbound.
void rui_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction);
void rui_psx_pad_binds_reset(const char* path, const char* guid);
// The shown source: the profile's, else the global mapping's, else the default; "(unbound)" out of range.
void rui_psx_pad_binds_label(const char* path, const char* guid, int input, char* out, int out_size);
int rui_psx_pad_binds_known_count(const char* path);
int rui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size);
void rui_psx_pad_binds_name(const char* path, const char* guid, char* out, int out_size);
int rui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int rui_psx_pad_binds_deadzone(const char* path, const char* guid);

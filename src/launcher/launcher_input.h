// The gamepads the launcher sees each frame: up to eight SDL game controllers held open, their names,
// GUID texts and gyroscope samples, and two queries for gamepad navigation and binding capture.
// Button bits and indices follow SDL's game-controller numbering (0 south face button .. 20 touchpad;
// 21..25 exist on newer controllers and always read released here); axes 0..5 are left x, left y,
// right x, right y, left trigger, right trigger.
#pragma once

#include <cstdint>

struct LauncherGamepadInfo {
    uint32_t instance_id;  // launcher instance id (never 0 for a real pad), see launcher_input_instance_id
    char name[64];         // SDL's name, or "Gamepad"
    char guid[40];         // SDL's GUID text, 32 hex digits
    int32_t gyro_valid;    // gyro_z holds a sample of this poll
    float gyro_z;          // rad/s about the pad's z axis
};

inline constexpr int kLauncherMaxGamepads = 8;
inline constexpr int kLauncherPadButtons = 26;
inline constexpr int kLauncherPadAxes = 6;
// Sticks and triggers within this band count as released.
inline constexpr int kLauncherPadRestBand = 7999;

// The launcher's instance id of an SDL joystick: SDL counts its instance ids from 0, while the launcher
// keeps 0 for "no pad", so every id is SDL's plus one. Events carry SDL's id; compare through this.
inline uint32_t launcher_input_instance_id(int32_t sdl_joystick_id) {
    return sdl_joystick_id < 0 ? 0u : static_cast<uint32_t>(sdl_joystick_id) + 1u;
}

// Fills up to min(max, 8) records for the connected pads in SDL's order, opens new pads lazily, and
// closes held pads that are no longer among them. Returns the number filled (0 for null out or max < 1,
// touching nothing).
int launcher_input_poll(LauncherGamepadInfo* out, int max, int want_gyro);
// Bit i set while button i is pressed; 0 for a pad this module does not hold open.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
// 1 when no button is pressed and every axis lies within the rest band; a pad not held counts as at rest.
int launcher_input_gamepad_at_rest(uint32_t instance_id);
// Closes every held pad.
void launcher_input_shutdown();
// The number of pads this module holds open (diagnostics and tests).
int launcher_input_open_count();

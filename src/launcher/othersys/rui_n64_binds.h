// The N64 runtime's input.cfg: two devices (0 keyboard "kb", 1 gamepad "pad", shared by all gamepads) by
// 18 inputs by two bindings, each a kind and a value. The table is loaded on first use and every change
// rewrites the whole file; nothing is reported.
#pragma once

#include <cstddef>

inline constexpr int kN64Devices = 2;
inline constexpr int kN64Inputs = 18;
inline constexpr int kN64BindingsPerInput = 2;

// Binding kinds; an empty binding is (kN64None, -1).
enum N64BindKind : int {
    kN64None = 0,
    kN64Key = 1,        // SDL scancode
    kN64Button = 2,     // gamepad button
    kN64AxisPos = 3,    // gamepad axis, positive direction
    kN64AxisNeg = 4,
    kN64JoyButton = 5,  // raw joystick button
    kN64JoyAxisPos = 6,
    kN64JoyAxisNeg = 7,
};

// The input names of the file, in input order: A, B, Z, START, DPAD_UP ... STICK_RIGHT.
extern const char* const kN64InputKey[kN64Inputs];

// Loads the file over the defaults (a missing file keeps them).
void rui_n64_binds_init(const char* path);
// *kind and *value are set to 0 and -1 first; out-of-range device, input or index leave them so.
void rui_n64_binds_get(const char* path, int device, int input, int index, int* kind, int* value);
void rui_n64_binds_set(const char* path, int device, int input, int index, int kind, int value);
void rui_n64_binds_reset_device(const char* path, int device);
// What the screens show for a binding ("X", "D-Pad Up", "L-Stick Left", "Btn 3", ...).
void rui_n64_binds_label(int kind, int value, char* buf, size_t size);

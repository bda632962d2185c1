// The controller policies mod plugins install: per player slot, a callback that decides each frame whether
// the pad presents as analog or digital. The mod system owns the table; the front end's pad sampling reads it.
#pragma once

#include <cstdint>

inline constexpr int kModPolicySlots = 2;  // the two player slots

// The record a mod's controller policy receives (48 bytes, every field u32).
struct ControllerPolicyContext {
    uint32_t size;
    uint32_t player;  // 1 or 2
    uint32_t slot;    // 0 or 1
    uint32_t current_mode;   // 1 analog, 2 digital
    uint32_t requested_mode; // the same value
    uint32_t left_stick_moved;
    uint32_t dpad_pressed;
    uint32_t buttons;  // active low
    uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(ControllerPolicyContext) == 48, "the policy context is 48 bytes");
using ControllerPolicyCallback = uint32_t (*)(const ControllerPolicyContext* context);  // 1 analog, 2 digital
struct ControllerPolicyEntry {
    ControllerPolicyCallback callback = nullptr;  // null: no policy for the slot
    int32_t initial_mode = 1;
    int32_t config_capable = 0;
};
extern ControllerPolicyEntry g_mod_controller_policy[kModPolicySlots];

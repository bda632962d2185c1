// The plain-function interface of compiled-in mod plugins: the option values and resources of the feature
// that named the plugin, guest memory, the mod memory regions, display facts, and requests for front-end
// settings. Texts are NUL-terminated byte strings; a bool result is 1 for true. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_controller_policy.h"

extern "C" {

// The option's value under the player's selection into `out` (always emptied first). False when the
// runtime has no plan, or when the value is empty or does not fit with its NUL: never a cut value.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t size);
// The chosen file of the running plugin's feature resource; false outside a plugin callback.
int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t size);
int psx_mod_game_started();

uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// A word of code: translated code that covered it is no longer trusted.
void psx_mod_write_code_word(uint32_t address, uint32_t word);
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

int psx_mod_widescreen_x_margin();
int psx_mod_display_width();
int psx_mod_display_height();

// Callbacks on guest function entries, by name and address; nothing in the system dispatches to them yet.
using PsxModFunctionEntryCallback = void (*)(void* context, uint32_t address);
int psx_mod_register_function_entry_plugin(const char* name, uint32_t address, PsxModFunctionEntryCallback callback);
void psx_mod_function_entry(void* context, uint32_t address);

// Front-end settings a plugin may ask for. Each checks its arguments and either stores them (true) or
// prints its rejection and changes nothing (false).
int psx_mod_set_fixed_display_aspect(uint32_t numerator, uint32_t denominator);
int psx_mod_set_adaptive_display_aspect(uint32_t max_numerator, uint32_t max_denominator);
int psx_mod_set_native_vblank_rate(uint32_t frames_per_second);
int psx_mod_set_frame_interpolation(uint32_t presents_per_second);
int psx_mod_set_frame_interpolation_blend(uint32_t mode);
int psx_mod_set_auto_skip_fmv(int enabled);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, ControllerPolicyCallback decide, uint32_t initial_mode,
                                               int configurable);

}  // extern "C"

namespace TessalyV4 {

struct FunctionEntryPlugin {
    std::string name;
    uint32_t address = 0;
    PsxModFunctionEntryCallback callback = nullptr;
};
// In registration order.
const std::vector<FunctionEntryPlugin>& function_entry_plugins();

}  // namespace TessalyV4

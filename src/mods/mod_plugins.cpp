// The plugin interface and the plan plugins' callbacks.
#include "mods/mod_plugin_api.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_loader.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "mods/mod_front_settings.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

// Carries calls from plugins into the runtime. Lookups read the active plan, guest memory calls go
// on to the core accessors, and setting requests are checked in full before their first store, so
// a refused one leaves earlier values standing. While the plan's plugins run, the shared state
// names the current one, and the resource lookup depends on that to know whose files it may
// return. Function-entry registrations and controller policies live in process-wide storage apart
// from the plan, and nothing here takes a lock.
ControllerPolicyEntry g_mod_controller_policy[kModPolicySlots];

namespace TessalyV4 {

namespace {

constexpr uint32_t kMaxAspectTerm = 99;
constexpr uint32_t kMinPaceRate = 60;
constexpr uint32_t kMaxPaceRate = 1000;
constexpr uint32_t kStockPaceRate = 60;
constexpr uint32_t kMaxLoadMultiplier = 1024;
constexpr uint32_t kMaxLoadReleaseFrames = 60;
constexpr uint32_t kMaxDiscSpeedDivisor = 1024;
// Counts only when the divisor is 0; with a divisor of 1 or more the budget is not tested at all.
constexpr uint32_t kMaxInstantBudgetSectors = 256;

// A static inside the function is built on the first call, so a plugin may register from another
// file's static initializer without depending on initialization order.
std::vector<FunctionEntryPlugin>& entry_plugins() {
    static std::vector<FunctionEntryPlugin> plugins;
    return plugins;
}

// Copies a non-empty value that fits with its NUL; otherwise leaves `out` empty.
int copy_whole(const std::string& value, char* out, uint32_t size) {
    // Nothing is written on refusal: `out` ends up empty only because both callers put a NUL in it
    // beforehand. An 8-byte buffer takes a 7-character value (7 + 1 > 8 is false) and refuses one
    // of 8.
    if (value.empty() || value.size() + 1 > size) return 0;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

bool plan_active() {
    const RuntimeMods& s = mod_runtime_state();
    return s.initialized && s.active.ok;
}

// From 4:3 to 32:9, each term 1 to 99.
bool aspect_in_range(uint32_t num, uint32_t den) {
    // Cross-multiplied to stay in integers, with both ends included. 16:9 passes, as 48 >= 36 and
    // 288 >= 144; 5:4 fails, as 15 < 16. The term limits are tested first, which keeps the
    // products at 3168 or less, so they cannot wrap.
    return num >= 1 && num <= kMaxAspectTerm && den >= 1 && den <= kMaxAspectTerm && 3 * num >= 4 * den &&
           32 * den >= 9 * num;
}

// Zero is a request of its own: uncapped for the VBlank rate, display refresh for interpolation. 1
// to 59 are refused; 60 and 1000 are both accepted.
bool pace_rate_valid(uint32_t rate) { return rate == 0 || (rate >= kMinPaceRate && rate <= kMaxPaceRate); }

// Must hold before a player number is used as an array index. The type is unsigned, so a plugin's
// -1 arrives as 4294967295 and is refused.
bool valid_player(uint32_t player) { return player < uint32_t(kModPolicySlots); }
bool valid_pad_mode(uint32_t mode) { return mode == uint32_t(kPadModeAnalog) || mode == uint32_t(kPadModeDigital); }

}  // namespace

const std::vector<FunctionEntryPlugin>& function_entry_plugins() { return entry_plugins(); }

// Calls `invoke` for the plan's plugins in plan order. Both the loop and `current_plugin` point
// into the active plan's own list, so a callback must not cause that plan to be replaced.
void mod_run_plan_plugins(void (*invoke)(const std::string& id)) {
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized || !s.active.ok) return;
    for (const ModResolution::Plugin& p : s.active.plugins) {
        s.current_plugin = &p;
        invoke(p.id);
        // Cleared after each callback, so a resource lookup made between callbacks returns 0
        // instead of answering for the plugin that ran last.
        s.current_plugin = nullptr;
    }
}

}  // namespace TessalyV4

using namespace TessalyV4;

void mod_runtime_on_vblank() { mod_run_plan_plugins(mod_invoke_vblank_plugin); }

extern "C" {

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* out,
                         uint32_t size) {
    // Done ahead of the argument checks, so whichever of them fails, the caller still finds an
    // empty string. With size 0 there is no byte to write.
    if (out && size) out[0] = '\0';
    if (!package_id || !feature_id || !option_id || !out || !size || !plan_active()) return 0;
    return copy_whole(mod_runtime_state().manager.feature_option_value(package_id, feature_id, option_id), out, size);
}

int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t size) {
    if (out && size) out[0] = '\0';
    const RuntimeMods& s = mod_runtime_state();
    if (!resource_id || !*resource_id || !out || !size || !plan_active() || !s.current_plugin) return 0;
    for (const ModResolution::Resource& r : s.active.resources) {
        // All three ids must match, so two features can use the same resource id without getting
        // each other's file.
        if (r.package_id != s.current_plugin->package_id || r.feature_id != s.current_plugin->feature_id ||
            r.resource_id != resource_id)
            continue;
        // The first match decides: if its path is empty or too long the call fails, and no later
        // entry is tried.
        return copy_whole(r.path.string(), out, size);
    }
    return 0;
}

int psx_mod_game_started() { return fntrace_is_game_started() ? 1 : 0; }

uint32_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address); }
uint32_t psx_mod_read_half(uint32_t address) { return psx_read_half(address); }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }
// The plain writes do not mark the range as executable; a change to instructions belongs in
// psx_mod_write_code_word.
void psx_mod_write_byte(uint32_t address, uint32_t value) { psx_write_byte(address, value); }
void psx_mod_write_half(uint32_t address, uint32_t value) { psx_write_half(address, value); }
void psx_mod_write_word(uint32_t address, uint32_t value) { psx_write_word(address, value); }

void psx_mod_write_code_word(uint32_t address, uint32_t word) {
    psx_write_word(address, word);
    // The store above uses the address as given, while the mark takes it under the guest address
    // mask, as the RAM patches do. The length is the 4 bytes of one word.
    dirty_ram_mark_executable_range(address & kModGuestAddressMask, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
    return psx_mod_memory_alloc(length, alignment);
}
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }

int psx_mod_display_width() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return int(info.width);
}

int psx_mod_display_height() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return int(info.height);
}

int psx_mod_register_function_entry_plugin(const char* name, uint32_t address, PsxModFunctionEntryCallback callback) {
    if (!name || !*name || address == 0 || !callback) return 0;
    // Name and address together make a duplicate. One name may sit on two addresses, and two names
    // on one address, where both run. A repeat with a different callback is refused as well, and
    // the first callback stays.
    for (const FunctionEntryPlugin& p : entry_plugins())
        if (p.name == name && p.address == address) return 0;
    entry_plugins().push_back({name, address, callback});
    return 1;
}

// Runs every match in registration order. Addresses are compared exactly, without masking, so a
// plugin has to register the same form of the address that is passed here. A callback must not
// register another plugin, because growing the list can move it under this loop.
void psx_mod_function_entry(void* context, uint32_t address) {
    if (!context) return;
    for (const FunctionEntryPlugin& p : entry_plugins())
        if (p.address == address) p.callback(context, address);
}

// Also switches the adaptive view off, so between a fixed and an adaptive request the later call
// wins.
int psx_mod_set_fixed_display_aspect(uint32_t numerator, uint32_t denominator) {
    const ModFrontSettings& f = mod_front_settings();
    if (!aspect_in_range(numerator, denominator)) {
        std::fprintf(stderr, "tessaly: mod rejected invalid display aspect %u:%u\n", numerator, denominator);
        return 0;
    }
    *f.video_aspect_num = int(numerator);
    *f.video_aspect_den = int(denominator);
    *f.ws_adaptive_view = 0;
    std::printf("tessaly: mod selected fixed display aspect %u:%u\n", numerator, denominator);
    return 1;
}

// Stores only the widest shape allowed. The fixed aspect is left as it was and is printed as the
// initial one: after a fixed 16:9, a request for 21:9 reports 16:9 as initial and 21:9 as the
// limit.
int psx_mod_set_adaptive_display_aspect(uint32_t max_numerator, uint32_t max_denominator) {
    const ModFrontSettings& f = mod_front_settings();
    if (!aspect_in_range(max_numerator, max_denominator)) {
        std::fprintf(stderr, "tessaly: mod rejected invalid adaptive display aspect %u:%u\n", max_numerator,
                     max_denominator);
        return 0;
    }
    *f.ws_adaptive_view = 1;
    *f.ws_adaptive_max_num = int(max_numerator);
    *f.ws_adaptive_max_den = int(max_denominator);
    std::printf("tessaly: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                *f.video_aspect_num, *f.video_aspect_den, max_numerator, max_denominator);
    return 1;
}

// A request for 60 leaves vsync alone, so it does not bring back vsync that an earlier call turned
// off.
int psx_mod_set_native_vblank_rate(uint32_t frames_per_second) {
    const ModFrontSettings& f = mod_front_settings();
    if (!pace_rate_valid(frames_per_second)) {
        std::fprintf(stderr, "tessaly: mod rejected invalid native VBlank rate %u FPS\n", frames_per_second);
        return 0;
    }
    // Handled before the division below, which has no finite result for 0; a stored period of 0
    // stands for uncapped. Otherwise 120 gives 8.3333 ms with vsync off, and 60 gives 16.6667 ms.
    if (frames_per_second == 0) {
        *f.frame_period_ms = 0;
        *f.video_vsync = 0;
        std::printf("tessaly: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    *f.frame_period_ms = 1000.0 / frames_per_second;
    // At the stock rate the display may keep pacing the frames.
    if (frames_per_second != kStockPaceRate) *f.video_vsync = 0;
    std::printf("tessaly: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", frames_per_second,
                *f.frame_period_ms);
    return 1;
}

// Every accepted rate turns interpolation on, 0 included, so 0 is not a way to switch it off. The
// OpenGL renderer is selected and vsync dropped along with it, while the guest frame period is not
// touched.
int psx_mod_set_frame_interpolation(uint32_t presents_per_second) {
    const ModFrontSettings& f = mod_front_settings();
    if (!pace_rate_valid(presents_per_second)) {
        std::fprintf(stderr, "tessaly: mod rejected invalid interpolated frame rate %u FPS\n", presents_per_second);
        return 0;
    }
    *f.video_renderer = kVideoRendererOpenGl;
    *f.video_vsync = 0;
    *f.frame_interpolation = 1;
    *f.frame_interpolation_fps = int(presents_per_second);
    if (presents_per_second == 0)
        std::printf("tessaly: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                    "stock (no motion vectors)\n");
    else
        std::printf("tessaly: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                    "stock (no motion vectors)\n",
                    presents_per_second);
    return 1;
}

// Only picks the blend; interpolation itself is switched on by psx_mod_set_frame_interpolation.
int psx_mod_set_frame_interpolation_blend(uint32_t mode) {
    const ModFrontSettings& f = mod_front_settings();
    if (mode > 1) {
        std::fprintf(stderr, "tessaly: mod rejected invalid frame-interpolation blend %u\n", mode);
        return 0;
    }
    *f.frame_interpolation_blend = int(mode);
    std::printf("tessaly: frame-interpolation blend = %s\n", mode ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int enabled) {
    const ModFrontSettings& f = mod_front_settings();
    if (enabled != 0 && enabled != 1) {
        std::fprintf(stderr, "tessaly: mod rejected invalid auto-skip-FMV value %d\n", enabled);
        return 0;
    }
    *f.auto_skip_fmv = enabled;
    std::printf("tessaly: mod %s automatic FMV skipping\n", enabled ? "enabled" : "disabled");
    return 1;
}

// Selects the OpenGL renderer together with the artwork. The path is tested only for being
// non-empty, not for naming a file that exists.
int psx_mod_set_bezel_artwork(const char* path) {
    const ModFrontSettings& f = mod_front_settings();
    if (!path || !*path) {
        std::fprintf(stderr, "tessaly: mod rejected empty bezel artwork path\n");
        return 0;
    }
    *f.bezel_path = path;
    *f.video_renderer = kVideoRendererOpenGl;
    std::printf("tessaly: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    const ModFrontSettings& f = mod_front_settings();
    // Only upper limits are tested, so 0 is accepted for either value, as are 1024 and 60
    // themselves.
    if (multiplier > kMaxLoadMultiplier || release_frames > kMaxLoadReleaseFrames) {
        std::fprintf(stderr, "tessaly: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                     release_frames);
        return 0;
    }
    *f.load_wall_multiplier = int(multiplier);
    *f.load_release_frames = int(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    const ModFrontSettings& f = mod_front_settings();
    // Two exclusive forms. Divisor 4 stores 4 and -1, whatever the budget; divisor 0 with budget
    // 32 stores 0 and 32; 0 with 0 matches neither form and is refused.
    const bool by_divisor = divisor >= 1 && divisor <= kMaxDiscSpeedDivisor;
    const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= kMaxInstantBudgetSectors;
    if (!by_divisor && !instant) {
        std::fprintf(stderr, "tessaly: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return 0;
    }
    *f.disc_speed_divisor = int(divisor);
    *f.disc_instant_rate = instant ? int(instant_budget) : -1;
    return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    const ModFrontSettings& f = mod_front_settings();
    if (!valid_player(player) || !valid_pad_mode(mode)) {
        std::fprintf(stderr, "tessaly: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    f.controller_mode_override[player] = int(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(uint32_t player, ControllerPolicyCallback decide, uint32_t initial_mode,
                                               int configurable) {
    // A missing callback is refused too, though the message shows only player and mode, which may
    // both look valid in that case.
    if (!valid_player(player) || !decide || !valid_pad_mode(initial_mode)) {
        std::fprintf(stderr, "tessaly: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // Replaces the player's whole entry, so the last registration wins. The callback pointer is
    // kept after this call returns and must stay valid; any nonzero `configurable` is stored as 1.
    g_mod_controller_policy[player] = ControllerPolicyEntry{decide, int32_t(initial_mode), configurable ? 1 : 0};
    return 1;
}

}  // extern "C"

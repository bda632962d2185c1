/*
 * Defines the storage behind the front end's global settings and can put all of it back to the
 * code defaults. A single macro list is expanded twice, once into definitions with initial values
 * and once into assignments, so a default cannot differ between program start and a reset. The
 * controller mode override stands outside the list, because the pattern "type name = initial"
 * cannot declare an array, and is therefore handled by hand in both places. The lobby settings are
 * kept elsewhere and are reset through their own function.
 */
#include "frontend/frontend_settings.h"

// One list gives each setting its type and code default, for the definitions and for the reset alike.
#define FRONTEND_SETTINGS(X)                                          \
    X(int, g_headless, 0)                                             \
    X(std::string, g_active_config_path, std::string())                          \
    X(int, g_video_renderer, kVideoRendererOpenGl)                    \
    X(int, g_video_scale, 1)                                          \
    X(int, g_video_win_w, 0)                                          \
    X(bool, g_video_win_w_explicit, false)                            \
    X(uint8_t, g_video_aa, 1)                                         \
    X(int, g_video_texfilter, 0)                                      \
    X(int, g_video_fmv_filter, 0)                                     \
    X(int, g_video_geometry_correction, 0)                            \
    X(int, g_video_perspective_texturing, 0)                          \
    X(int, g_video_pgxp_cpu_mode, 0)                                  \
    X(float, g_video_pgxp_tolerance, 0.5f)                            \
    X(int, g_video_screen, 0)                                         \
    X(int, g_video_aspect_num, 4)                                     \
    X(int, g_video_aspect_den, 3)                                     \
    X(int, g_video_vsync, 1)                                          \
    X(int, g_low_latency_input, 1)                                    \
    X(int, g_frame_interpolation, 0)                                  \
    X(int, g_frame_interpolation_fps, 0)                              \
    X(int, g_frame_interpolation_blend, 0)                            \
    X(int, g_smooth_60fps, 0)                                         \
    X(int, g_fullscreen, 0)                                           \
    X(int, g_audio_freq, 44100)                                       \
    X(uint8_t, g_audio_spu_hq, 0)                                     \
    X(int, g_rewind_depth, kDefaultRewindDepth)                       \
    X(int, g_rewind_interval, kDefaultRewindInterval)                 \
    X(int, g_hotkey_pad_rewind, kDefaultHotkeyPadRewind)              \
    X(int, g_hotkey_pad_save_state_menu, kDefaultHotkeyPadSaveStateMenu) \
    X(int, g_auto_skip_fmv, 0)                                        \
    X(int, g_fmv_skip_total_table, 0)                                 \
    X(int, g_fmv_skip_movie_id, 0)                                    \
    X(int, g_fmv_skip_end_total, 3)                                   \
    X(int, g_fmv_skip_no_xa, 0)                                       \
    X(int, g_fmv_skip_no_xa_hold, 4)                                  \
    X(int, g_offline_pad_count, 2)                                    \
    X(int, g_turbo_audio_sink_enabled, 0)                             \
    X(int, g_turbo_audio_sink_config_enabled, 0)                      \
    X(int, g_turbo_loads_enabled, 0)                                  \
    X(int, g_turbo_load_wall_multiplier, 0)                           \
    X(int, g_turbo_load_release_frames, 6)                            \
    X(uint64_t, g_turbo_loads_frames, 0)                              \
    X(int, g_gl_fbo_present, 1)                                       \
    X(int, g_ws_native_wide, 1)                                       \
    X(int, g_ws_engaged, 1)                                           \
    X(int, g_ws_adaptive_view, 0)                                     \
    X(int, g_ws_adaptive_max_num, 16)                                 \
    X(int, g_ws_adaptive_max_den, 9)                                  \
    X(uint8_t, g_ws_hud_sprt, 0)                                      \
    X(uint32_t, g_ws_anchor_addr, 0)                                  \
    X(int, g_netplay_local_viewport, 0)                               \
    X(int, g_netplay_local_viewport_aspect, 0)                        \
    X(TessalyV4::NetplayDiscExpect, g_netplay_disc_expect, TessalyV4::NetplayDiscExpect())        \
    X(int, controller_anti_deadzone, 0)                               \
    X(int, g_mod_load_wall_multiplier, -1)                            \
    X(int, g_mod_load_release_frames, -1)                             \
    X(int, g_mod_disc_speed_divisor, -1)                              \
    X(int, g_mod_disc_instant_rate, -1)                               \
    X(std::string, s_picker_game_name, "Tessaly")                     \
    X(std::string, s_bundled_bios_rel, "bios/openbios.bin")           \
    X(std::string, g_lnch_expected_serial, std::string())                        \
    X(uint32_t, g_lnch_expected_crc, 0)                               \
    X(uint8_t, g_lnch_has_crc, 0)                                     \
    X(double, g_frame_period_ms, kGuestFramePeriodMs)                 \
    X(double, g_host_refresh_hz, 0.0)                                 \
    X(int, g_present_vsync_disabled, 0)                               \
    X(uint32_t, g_present_slow_count, 0)                              \
    X(int, g_netplay_vsync_forced_off, 0)                             \
    X(int, g_netplay_from_lobby, 0)

// Turns a list entry into a definition: X(int, g_video_scale, 1) becomes "int g_video_scale = 1;".
// The type has to agree with the extern declaration in the header, or the compiler rejects the
// definition. A setting declared there but absent from the list fails at link time as soon as
// something uses it. An initial value may hold a comma only inside parentheses, since a bare one
// would split the macro argument.
#define DEFINE_SETTING(type, name, initial) type name = initial;
// Needs no semicolon of its own, because each expanded entry brings one.
FRONTEND_SETTINGS(DEFINE_SETTING)
#undef DEFINE_SETTING

int g_mod_controller_mode_override[2] = {-1, -1};

// Assigns in place, so pointers and references to the settings stay valid. Everything laid over
// the defaults is lost, including values from a game config, so those layers have to be applied
// again afterwards. Running state in the list, such as g_turbo_loads_frames and
// g_present_slow_count, goes back to zero as well.
void frontend_settings_reset() {
// The same entry now becomes a plain assignment, "g_video_scale = 1;". The type is left unused,
// because repeating it would declare a local variable that hides the global and leaves it
// unchanged.
#define RESET_SETTING(type, name, initial) name = initial;
    FRONTEND_SETTINGS(RESET_SETTING)
#undef RESET_SETTING
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    // Without this call, lobby settings changed earlier would outlive the reset.
    lobby_settings_reset();
}

// The front end's settings and run-wide switches. Their initial values are the code-default layer; start-up
// lays game.toml, settings.toml, the mod-owned resets and the environment over them, the launch preparation
// the launcher's choices, the mod overrides and the command line. Machine construction, the present path, the
// renderers, audio and input read them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cdrom/disc_identity.h"
#include "config/config_loader.h"  // the renderer numbers (kVideoRenderer*) and the pad modes
#include "net/lobby_settings.h"

inline constexpr int kDefaultPadDeadzone = 3277;
inline constexpr int kDefaultHotkeyPadRewind = 1272;
inline constexpr int kDefaultHotkeyPadSaveStateMenu = 2040;
inline constexpr int kDefaultRewindDepth = 50;
inline constexpr int kDefaultRewindInterval = 15;
// One guest frame at the NTSC field rate of 59.94 Hz.
inline constexpr double kGuestFramePeriodMs = 1000.0 / 59.94;

extern int g_headless;                   // no window, SDL, audio or dialogs
extern std::string g_active_config_path; // the loaded game.toml, empty when none

extern int g_video_renderer;             // kVideoRenderer*
extern int g_video_scale;                // supersampling factor
extern int g_video_win_w;                // requested window width (0: none)
extern bool g_video_win_w_explicit;
extern uint8_t g_video_aa;
extern int g_video_texfilter;            // 0 nearest, 1 bilinear
extern int g_video_fmv_filter;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_screen;               // 0 none, 1 crt, 2 composite, 3 trinitron
extern int g_video_aspect_num;
extern int g_video_aspect_den;
extern int g_video_vsync;                // swap interval: 1 on, -1 adaptive, 0 off
extern int g_low_latency_input;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_frame_interpolation_blend;
extern int g_smooth_60fps;
extern int g_fullscreen;                 // 0 windowed, 1 and 2 full screen
extern int g_audio_freq;
extern uint8_t g_audio_spu_hq;
extern int g_rewind_depth;
extern int g_rewind_interval;
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;

extern int g_auto_skip_fmv;
extern int g_fmv_skip_total_table;       // guest address of the movie frame totals (0: press Start instead)
extern int g_fmv_skip_movie_id;          // guest address of the current movie's number
extern int g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;

extern int g_offline_pad_count;          // pads sampled offline, 1 or 2
extern int g_turbo_audio_sink_enabled;
extern int g_turbo_audio_sink_config_enabled;
extern int g_turbo_loads_enabled;
extern int g_turbo_load_wall_multiplier; // wall-clock speed-up while loads are accelerated (1: none)
extern int g_turbo_load_release_frames;  // vblanks acceleration stays on after a load ends
extern uint64_t g_turbo_loads_frames;    // vblanks spent accelerated
extern int g_gl_fbo_present;             // OpenGL presents from its frame buffer

extern int g_ws_native_wide;             // native-wide preferred over the squashed projection
extern int g_ws_engaged;                 // widescreen projection engaged (cleared until the game starts for a wide aspect)
extern int g_ws_adaptive_view;           // the display aspect follows the window, up to the widest ratio below
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;
extern uint8_t g_ws_hud_sprt;
extern uint32_t g_ws_anchor_addr;
extern int g_netplay_local_viewport;        // 1: vertical split screen
extern int g_netplay_local_viewport_aspect; // 0 none, 1 16:9, 2 21:9, 3 adaptive
extern TessalyV4::NetplayDiscExpect g_netplay_disc_expect;
extern int controller_anti_deadzone;

// Overrides the mod plugins may set while they are activated (-1: none).
extern int g_mod_controller_mode_override[2];
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;

extern std::string s_picker_game_name;   // the game's name in prompts
extern std::string s_bundled_bios_rel;   // the open BIOS image, relative to the executable directory

// Handed to the launcher's and the network layer's callbacks.
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern uint8_t g_lnch_has_crc;

// Pacing and netplay presentation state (present cadence, window set-up, the present path).
extern double g_frame_period_ms;         // guest frame period (0 or below: uncapped)
extern double g_host_refresh_hz;         // refresh of the window's display, 0 when unknown
extern int g_present_vsync_disabled;     // the software presenter gave up vsync after slow presents
extern uint32_t g_present_slow_count;  // software presents slower than the vsync limit allows
extern int g_netplay_vsync_forced_off;
extern int g_netplay_from_lobby;         // a match launched from a lobby ends in a rematch

// Puts every setting above back to its code default (tests start each case from the defaults).
void frontend_settings_reset();

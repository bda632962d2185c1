// The launcher's plain C interface: the records that cross between the program's start-up and the
// launcher window, the host callbacks the launcher calls, the result codes and the entry points.
//
// Both sides are built from this one declaration. The host zeroes a settings record and a game
// description by sizeof, fills them and calls riraza_launcher_run_window; on PLAY it reads the settings
// back. Texts are fixed char arrays, always NUL-terminated; every copy into them truncates to the
// capacity minus one. A const char* of the game description may be null (value not given). Flags are
// 32-bit integers, 0 off and anything else on. Pointers and texts of the game description belong to
// the host and must stay valid until riraza_launcher_run_window returns; the launcher copies the
// pointers, never the data, and frees nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mods/mod_provider_abi.h"
// The table through which the launcher reaches netplay and its records are net's own.
#include "net/launcher_netplay_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of riraza_launcher_run_window.
enum {
    RIRAZA_LAUNCHER_RESULT_PLAY = 0,           // settings written back, the output path holds the disc
    RIRAZA_LAUNCHER_RESULT_CLOSED = 1,         // closed (also any unexpected result of the screens)
    RIRAZA_LAUNCHER_RESULT_WINDOW_FAILED = 2,  // window or OpenGL context could not be created
    RIRAZA_LAUNCHER_RESULT_RELAUNCH = 3,       // relaunch after generate-and-rebuild
};

enum {
    RIRAZA_LAUNCHER_MAX_PLAYERS = 8,
    RIRAZA_LAUNCHER_INPUT_COUNT = 24,  // PS1 inputs "up" .. "rs_right"
    RIRAZA_LAUNCHER_MAX_SHORTCUTS = 8,
    RIRAZA_LAUNCHER_PATH_CAPACITY = 512,
};

// The choices the player can change. Host keys are the settings.toml keys the host loads and saves.
typedef struct RirazaLauncherCSettings {
    // Display.
    int32_t output_mode;       // the host sets 2
    int32_t window_scale;      // 1..6, shown as "%dx"
    int32_t fullscreen;        // 0 Off, 1 Borderless, 2 Exclusive
    int32_t output_filter;     // linear filtering of the output picture
    int32_t widescreen;        // fixed 16:9 output for consoles without aspect modes
    int32_t audio_frequency;   // 32000, 44100, 48000 or 32040 Hz
    int32_t volume;            // 0..100

    // Input, per player (player 1 first).
    int32_t player_source[8];  // 0 none, 1 keyboard (player 1 may add the mouse), 2 gamepad
    int32_t deadzone_pct[8];   // stick dead zone, 0..100 percent
    int32_t skip_launcher;     // do not show the launcher at the next start
    int32_t msu1_enabled;      // other consoles
    char msu1_dir[512];        // other consoles
    int32_t pad_mode[8];       // 1 analog, 2 digital; a keyboard player is always 2

    // Display and sound choices of the settings pages.
    int32_t aspect_mode;       // 0 4:3, 1 16:9, 2 21:9; with host view modes an index into that list
    int32_t window_width;      // 960, 1280, 1600 or 1920
    int32_t renderer;          // index into the game description's renderer labels
    int32_t supersampling;     // 1..4
    int32_t antialiasing;      // 0 Off; 1 On (as loaded); 2, 4 or 8 when chosen in the launcher
    int32_t texture_filter;    // 0 Nearest, 1 Bilinear
    int32_t screen_kind;       // index into the screen models
    int32_t frame_interpolation;
    int32_t frame_interpolation_fps;  // 0 (display refresh), 90, 120, 144, 165 or 240
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language;          // index into the game description's language list
    char bios_path[512];       // empty: the built-in OpenBIOS
    char memcard_path[2][512];
    int32_t memcard_inserted[2];
    char audio_device[128];    // empty: the system default

    // Other consoles: Transfer Pak per port.
    char tpak_rom_path[4][512];
    char tpak_save_path[4][512];
    int32_t tpak_enabled[4];   // > 0 on, < 0 off, 0 on exactly when a cartridge path is set

    // Mouse, scaling and netplay identity.
    int32_t mouse_enabled;
    float mouse_sensitivity;   // 0.01..0.5
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_bind[3];     // console input per mouse button 1..3; negative unbound
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;          // widescreen extension 1..16, 0 meaning 8
    int32_t adaptive_view;
    char player_name[64];      // netplay display name
    RirazaLauncherCNetplayLaunch netplay_launch;  // zeroed whenever the launcher opens
    char pad_guid[8][40];      // GUID text of each player's gamepad
    float gyro_sensitivity;    // 0.25..4
    int32_t sharp_fractional;
    int32_t affine_filter;
    // The solar sensor block of a handheld console.
    char solar_postal_code[16];
    char solar_country[8];
    int32_t solar_source;      // 0 live sunlight, 1 fixed level
    int32_t solar_level;       // 0..8
    int32_t solar_full_sun;    // W/m2 read as a full gauge, 300..1200
    int32_t display_layout;
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_mode_enabled;

    // Bindings and the remaining choices.
    int32_t key_binding[8][24];
    int32_t pad_binding[8][24];
    int32_t fast_forward_speed;
    int32_t shortcut_key[8];
    int32_t shortcut_pad[8];   // psx: 0 "Rewind", 1 "Save states"
    int32_t rewind_depth;      // 50, 100, 150 or 200 snapshots
    int32_t rewind_interval;   // 1, 4, 8, 12 or 15 frames
    char identity_name[64];
    char shader_path[512];
    int32_t fmv_filter;        // 1 Nearest, 2 Bilinear, 3 Sharp, 4 Bicubic
    int32_t vsync;             // 1 On, 2 Off, 3 Adaptive
    // The IPS/BPS patch block of other consoles.
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];
    char rom_patch_result_sha1[41];
    char rom_patch_result_crc32[9];
} RirazaLauncherCSettings;

// Result of disc_verify. The launcher zeroes it before each call.
typedef struct RirazaLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t boot_found;
    int32_t verdict;           // 1 verified, 2 verified with warnings, 3 failed (0: no result yet)
    int32_t track_count;
    int32_t fingerprint_valid;
    char fingerprint[65];      // TOC fingerprint, 64 hex digits
    char note[160];
} RirazaLauncherCDiscVerify;

// Result of bios_verify. The launcher zeroes it before each call.
typedef struct RirazaLauncherCBiosVerify {
    int32_t ok;                // the BIOS may be used with this build
    int32_t crc_mismatch;      // CRC-32 differs from the validated retail dump
    char message[160];         // shown unchanged under the BIOS choice
    int32_t needs_rebuild;     // valid, but not compiled into this build
} RirazaLauncherCBiosVerify;

// Result of memcard_inspect.
typedef struct RirazaLauncherCMemcard {
    int32_t formatted;         // a formatted 128 KiB card
    int32_t used_blocks;
    uint8_t block_used[15];    // directory blocks 1..15
} RirazaLauncherCMemcard;

// What a host's Transfer Pak callback fills (other consoles).
typedef struct RirazaLauncherCTpakInfo {
    uint32_t reserved;
    char title[96];
    char trainer_name[32];
    char trainer_id[16];
    int32_t picture;           // 1..4 one of four cartridge pictures, else the default
} RirazaLauncherCTpakInfo;

// Host callbacks. All run on the launcher's thread except the job callbacks, which run on the job
// worker; every one may be null and is tested before each call.
typedef int (*RirazaLauncherCDiscVerifyFn)(const char* path, RirazaLauncherCDiscVerify* out);
typedef int (*RirazaLauncherCBiosVerifyFn)(const char* path, RirazaLauncherCBiosVerify* out);
typedef int (*RirazaLauncherCMemcardInspectFn)(const char* path, RirazaLauncherCMemcard* out);
typedef void (*RirazaLauncherCPersistSidecarsFn)(void* user, const char* disc_path, const char* bios_path);
typedef int (*RirazaLauncherCPrepareDiscFn)(const char* input_path, char* output_path, int output_capacity,
                                            char* message, int message_capacity);
// Progress of a running job: fraction 0..1, negative unknown; text may be null or empty.
typedef void (*RirazaLauncherCProgressFn)(void* job, float fraction, const char* text);
typedef int (*RirazaLauncherCJobFn)(const char* input_path, char* output_path, int output_capacity,
                                    char* message, int message_capacity, RirazaLauncherCProgressFn progress,
                                    void* job);
typedef int (*RirazaLauncherCToolchainProbeFn)(void);
// mode 0 install from the archive, 1 download and install the pack, 2 download an update.
typedef int (*RirazaLauncherCToolchainEnsureFn)(int mode, const char* archive_path, char* message,
                                                int message_capacity, RirazaLauncherCProgressFn progress,
                                                void* job);
typedef int (*RirazaLauncherCToolchainVersionsFn)(char* installed, int installed_capacity, char* latest,
                                                  int latest_capacity);
typedef const char* (*RirazaLauncherCToolchainNoticeFn)(void);
typedef int (*RirazaLauncherCTpakInspectFn)(const char* rom_path, const char* save_path,
                                            RirazaLauncherCTpakInfo* out);

// Describes the game and the host.
typedef struct RirazaLauncherCGameInfo {
    const char* title;                        // "Unknown Game" when null
    const char* region_label;
    uint32_t expected_crc32;                  // cartridge consoles
    int32_t has_expected_crc32;
    const uint8_t (*expected_sha256_list)[32];
    int64_t expected_sha256_count;
    const char* const* expected_sha1_list;    // 40 hex digits each, compared ignoring case
    int64_t expected_sha1_count;
    int32_t offers_widescreen;
    int32_t players;                          // 0 means 2
    int32_t offers_msu1;
    const char* msu1_help;
    const char* msu1_patch_path;
    const char* battery_save_path;
    const char* console_name;                 // selects the system profile
    const char* platform_id;                  // selects the theme and the binding files
    const char* config_ini_path;              // config.ini holding the hotkeys
    const char* keybinds_ini_path;            // keybinds.ini holding the keyboard bindings
    int32_t offers_pad_mode;
    int32_t pad_mode_selectable;
    int32_t input_device_locked;              // the game fixes each player's input source
    int32_t fixed_pad_mode;                   // 0..2
    int32_t hide_controller_panel;
    int32_t view_mode_mask;                   // bit 1 16:9, bit 2 21:9
    int32_t offers_window_size;
    int32_t offers_renderer;
    int32_t offers_supersampling;
    int32_t offers_antialiasing;
    int32_t offers_texture_filter;
    int32_t offers_screen_model;
    int32_t offers_frame_interp;
    int32_t offers_spu_hq;
    int32_t offers_skip_fmv;
    int32_t offers_turbo_loads;
    int32_t offers_bios_select;
    int32_t offers_deadzone;
    const char* media_noun;                   // "ROM" when null
    const char* const* languages;
    int32_t language_count;
    RirazaLauncherCDiscVerifyFn disc_verify;
    RirazaLauncherCMemcardInspectFn memcard_inspect;
    const char* boxart_picture;               // default picture when null
    const char* const* view_modes;            // replace the three aspect modes
    int32_t view_mode_count;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    int32_t tpak_count;                       // 0..4
    RirazaLauncherCTpakInspectFn tpak_inspect;
    int32_t hide_binding_sections;
    int32_t offers_mouse;
    int32_t offers_integer_scale;
    int32_t offers_hdpack;
    const char* password_text_path;
    const char* password_text_label;
    const char* password_record_path;
    const char* password_record_label;
    int32_t password_record_min_size;         // 2048 when not positive
    int32_t password_record_offset;           // 0 when negative
    int32_t offers_zapper;
    int32_t offers_solar;
    int32_t offers_adaptive_view;
    int32_t netplay_available;
    RirazaLauncherCNetplayCallbacks* netplay;
    int32_t has_lan_endpoint;                 // a LAN or direct lobby to rejoin (rematch)
    const char* lan_endpoint;
    int32_t setup_force_wizard;
    RirazaLauncherCBiosVerifyFn bios_verify;
    RirazaLauncherCPrepareDiscFn prepare_disc;
    const char* prepare_label;
    const char* prepare_description;
    RirazaLauncherCPersistSidecarsFn persist_sidecars;
    void* persist_sidecars_user;
    RirazaLauncherCModProvider* mods;
    int32_t offers_gyro;
    int32_t offers_scaling_filter;
    int32_t offers_affine_filter;
    const char* const* display_layouts;
    int32_t display_layout_count;
    // Set-up and build jobs; taken only when setup_offered (the PGO and FMV-timing ones always).
    int32_t prepare_uses_selection;
    const char* prepare_heading;
    const char* prepare_running_text;
    const char* prepare_done_text;
    RirazaLauncherCJobFn prepare_disc_progress;
    RirazaLauncherCJobFn rebuild;
    int32_t rebuild_after_prepare;
    int32_t relaunch_after_build;
    const char* rebuild_running_text;
    const char* rebuild_done_text;
    RirazaLauncherCJobFn pgo_optimize;
    const char* pgo_running_text;
    const char* pgo_done_text;
    RirazaLauncherCJobFn fmv_timing_optimize;
    const char* fmv_timing_running_text;
    const char* fmv_timing_done_text;
    int32_t setup_requires_build;
    int32_t toolchain_step;
    RirazaLauncherCToolchainProbeFn toolchain_probe;
    RirazaLauncherCToolchainEnsureFn toolchain_ensure;
    int32_t offers_perspective;
    int32_t offers_rewind;
    int32_t offers_vsync;
    int32_t setup_offered;
    RirazaLauncherCToolchainVersionsFn toolchain_versions;
    RirazaLauncherCToolchainNoticeFn toolchain_notice;
    const RirazaLauncherCSettings* defaults;  // for "Restore Defaults"
    int32_t offers_assist_mode;
    const char* assist_description;
    const char* credits_text;
    int32_t offers_shortcuts;
    const char* const* shortcut_labels;
    int32_t shortcut_count;                   // clamped to 0..8
    int32_t offers_identity;
    const char* identity_note;
    int32_t offers_shader;
    int32_t offers_fmv_filter;
    const int32_t* shortcut_key_defaults;     // 8 entries
    const int32_t* shortcut_pad_defaults;     // 8 entries
    int32_t fast_forward_min;                 // 2 when not positive
    int32_t fast_forward_max;                 // raised to fast_forward_min when lower
    int32_t offers_rom_patch;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;      // 40 lower-case hex digits
    // Web pages the set-up wizard links to (null: the link text is shown without a link): the build tool
    // chain's repository with its shown name (owner/name), its release page, and the disc-dumping tool.
    const char* toolchain_repository_name;
    const char* toolchain_repository_url;
    const char* toolchain_releases_url;
    const char* dumping_tool_url;
} RirazaLauncherCGameInfo;

// Runs the launcher window on the calling thread. title may be null ("Launcher"); game may be null;
// exe_dir is not used; initial_media_path may be null; out_path receives the disc to start (nothing
// is written when it is null or out_size is 0). Returns a RIRAZA_LAUNCHER_RESULT_ code.
int riraza_launcher_run_window(const char* title, RirazaLauncherCSettings* settings,
                               const RirazaLauncherCGameInfo* game, const char* exe_dir,
                               const char* initial_media_path, char* out_path, size_t out_size);

// 1 keeps SDL initialised after the launcher window closes, so the game can reuse it; 0 lets the
// launcher quit SDL (the default).
void riraza_launcher_set_preserve_sdl(int preserve);

// One boot-timing line on standard error when PSX_LAUNCHER_BOOT_TIMING (else LNG_BOOT_TIMING) is set
// and does not start with '0'; nothing otherwise.
void launcher_boot_timing_mark(const char* label);

// Copies the executable remembered for a relaunch (truncated to size - 1) and returns 1; returns 0
// without writing when buf is null, size is 0 or no path is remembered.
int riraza_launcher_relaunch_exe(char* buf, size_t size);
// Tests: the executable a relaunch starts, as if a window had recorded it (null or empty: none).
void riraza_launcher_set_relaunch_exe_for_testing(const char* path);

#ifdef __cplusplus
}
#endif

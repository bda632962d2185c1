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

#ifdef __cplusplus
extern "C" {
#endif

// The table through which the launcher reaches netplay, defined below the game description; the mod
// system's table is its own (mods/mod_provider_abi.h).
typedef struct RirazaLauncherCNetplayCallbacks RirazaLauncherCNetplayCallbacks;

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

// The match start, filled by the netplay table when a session starts and handed to the host through
// the settings record after PLAY. The launcher reads only `valid` and copies the record whole.
typedef struct RirazaLauncherCNetplayLaunch {
    int32_t valid;             // non-zero when filled
    int32_t local_slot;
    int32_t input_player;      // -1: none
    char bind[64];             // local UDP endpoint
    char peer[64];             // remote endpoint
    uint32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;  // 2..16
    int32_t slot_capacity;     // the filler sets 2
    int32_t slot_count;
    uint32_t player_mask;      // bit n: seat n takes part
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved;          // left 0
} RirazaLauncherCNetplayLaunch;

// One local address with its adapter's name (empty when unknown).
typedef struct RirazaLauncherCNetplayLocalAddress {
    char address[64];          // dotted IPv4 address
    char label[64];
} RirazaLauncherCNetplayLocalAddress;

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

// One row of the lobby list. The launcher zeroes it before each list_get.
typedef struct RirazaLauncherCNetplayLobby {
    char id[40];               // passed to join; LAN and same-machine rows are "lan:" + host ip:port
    char name[64];
    char game[64];
    char game_version[32];     // not read by the launcher
    int32_t players;           // occupied seats
    int32_t max_players;       // seat count
    int32_t locked;            // a password is required
    int32_t latency_ms;        // negative: unknown
    int32_t lobby_kind;        // 1: two linked consoles, 0 otherwise
} RirazaLauncherCNetplayLobby;

// One occupied seat of the current lobby. The launcher zeroes it before each member_get and places
// records by `seat`, ignoring seats outside 0..7; an empty name counts as an open seat.
typedef struct RirazaLauncherCNetplayMember {
    int32_t seat;              // 0-based
    char name[64];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;        // negative: unknown
    int32_t is_local;          // the record of the local player
    int32_t has_bios_offer;    // the member published which BIOS it can run
    int32_t can_scph1001;      // the member owns the retail BIOS dump
    int32_t prefers_openbios;
} RirazaLauncherCNetplayMember;

// One entry of the lobby's mod plan.
typedef struct RirazaLauncherCNetplayLobbyMod {
    char reserved_key[96];     // the filler's own key of the entry; not read by the launcher
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];           // why the mod is unavailable; "image" in it: made for another disc dump
    int32_t built_in;
    int32_t reserved;          // not read by the launcher
} RirazaLauncherCNetplayLobbyMod;

// The launcher's only road to the network layer: a user pointer handed back to every function and 66
// slots. Every slot is optional: the launcher tests each for null before the call and falls back to the
// neutral value (0, empty text, no record filled). All calls come from the launcher's thread inside its
// frame loop; nothing is pushed, the launcher polls. Out-records are zeroed before each call; a zero
// result means nothing was filled. Texts the table returns stay valid at least until its next call.
// Only external_ip, create and join may block.
struct RirazaLauncherCNetplayCallbacks {
    void* user;
    const char* (*default_url)(void* user);                                   // lobby server URL in use
    void (*set_lobby_url)(void* user, const char* url);
    int (*connect)(void* user);                                               // starts an attempt; result unused
    int (*connected)(void* user);
    void (*pump)(void* user);                                                 // one step of the lobby clients
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    void (*request_list)(void* user);                                         // server and LAN lobbies
    int (*list_count)(void* user);
    int (*list_get)(void* user, int index, RirazaLauncherCNetplayLobby* out);
    int (*local_ip)(void* user, char* buf, size_t size);
    int (*external_ip)(void* user, char* buf, size_t size);                  // may block for seconds
    // endpoint: 96-byte in/out "ip:port". 0 success, -4 the port could not be used, other values failure.
    int (*create)(void* user, const char* name, char* endpoint, const char* password,
                  const RirazaLauncherCSettings* settings, int lan_only, int max_players);
    // bind_endpoint: 64-byte in/out. 0 seated, -2 wrong password, -3 no LAN/direct lobby answers there.
    int (*join)(void* user, const char* lobby_id, const char* password, char* bind_endpoint);
    void (*leave)(void* user);
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    int (*member_get)(void* user, int index, RirazaLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_seat, int to_seat);              // host; result unused
    int (*local_ready)(void* user);                                           // not called by the launcher
    int (*all_ready)(void* user);                                             // not called by the launcher
    int (*set_ready)(void* user, int ready);                                  // result unused
    int (*request_start)(void* user, const RirazaLauncherCSettings* settings);  // 0: the request went out
    int (*launch_pending)(void* user);
    void (*clear_launch_pending)(void* user);
    int (*fill_launch)(void* user, RirazaLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* user, int index, RirazaLauncherCNetplayLocalAddress* out);  // 0 past the end
    int (*kick_member)(void* user, int seat);                                 // host; result unused
    const char* (*last_error)(void* user);                                    // an error code, null/empty: none
    void (*clear_last_error)(void* user);
    int (*input_delay_get)(void* user);                                       // frames, 2..20
    void (*input_delay_set)(void* user, int frames);
    int (*force_input_relay_get)(void* user);
    void (*force_input_relay_set)(void* user, int on);                        // not called by the launcher
    int (*lobby_max_slots)(void* user);                                       // below 2: unknown
    int (*force_turn_get)(void* user);
    void (*force_turn_set)(void* user, int on);                               // not called by the launcher
    int (*rollback_get)(void* user);                                          // 0: delay-based lockstep
    void (*rollback_set)(void* user, int on);
    int (*input_prediction_get)(void* user);                                  // frames, 2..16
    void (*input_prediction_set)(void* user, int frames);
    int (*multitap_analog_get)(void* user);
    void (*multitap_analog_set)(void* user, int on);
    int (*connecting)(void* user);                                            // an attempt is under way
    void (*reserved_46)(void);                                                // never called; null
    void (*reserved_47)(void);
    void (*reserved_48)(void);
    void (*reserved_49)(void);
    // Two-console lobbies, the lobby's mod plan with download from the host, and seat swaps.
    void (*mods_download_cancel)(void* user);
    int (*mods_download_progress)(void* user);                                // 0..99 percent, else none runs
    int (*mods_transfer_error)(void* user, char* buf, size_t size);
    int (*link_supported)(void* user);
    int (*lobby_kind_get)(void* user);                                        // 0 standard, 1 two consoles
    void (*lobby_kind_set)(void* user, int kind);
    void (*mods_changed)(void* user);
    int (*lobby_mod_count)(void* user);
    int (*lobby_mod_get)(void* user, int index, RirazaLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* user);
    int (*mods_download_start)(void* user);                                   // 0 success
    int (*request_seat)(void* user, int seat);                                // 0 accepted for sending
    int (*request_swap)(void* user, int seat);                                // non-zero on failure
    // Non-zero while another player asks to swap: their name (64-byte buffer) and seat (-1 unknown).
    int (*swap_request_pending)(void* user, char* name, size_t size, int* from_seat);
    void (*swap_request_answer)(void* user, int accept);
    int (*swap_status)(void* user);                                           // 1 waiting, -1 declined, 2 accepted
    void (*swap_status_clear)(void* user);
};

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

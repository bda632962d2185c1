// The launcher's whole state in one plain record, the read-only per-console profiles, and the model's
// basic operations: building it from the host's settings and game description, handing the settings
// back, choosing the media, switching views, restoring defaults and the small name tables.
//
// The model owns nothing on the heap: texts are fixed arrays, and its pointers (game-description
// texts, lists, callbacks, the netplay and mod tables, the profile) refer to host or read-only data
// that outlives one launcher run. Every operation takes the model first and does nothing on null.
#pragma once

#include "launcher/riraza_launcher.h"

#include <cstdint>

struct LauncherModel;

// One bindable input of a console, in display order.
struct LauncherButtonLabel {
    const char* label;
    int32_t id;
};

// One selectable pad mode with its own number of inputs (consoles with several pad types).
struct LauncherPadMode {
    int32_t id;
    const char* label;
    int32_t button_count;
};

// Read-only description of one console. Panel lists end with a null entry.
struct LauncherSystemProfile {
    const char* platform_id;
    const char* console_name;
    const char* binds_platform;          // platform id of the binding files; null when none
    const char* media_noun;
    const LauncherButtonLabel* button_labels;
    int32_t button_count;                // at most 24
    const char* pad_picture;
    const char* pad_picture_analog;
    const char* pad_picture_digital;
    int32_t max_players;
    int32_t key_slot_count;              // 2: primary and alternate key per input
    const LauncherPadMode* pad_modes;    // null when the console has none
    int32_t pad_mode_count;
    int32_t save_kind;                   // 2 memory cards, 1 battery save, 0 none
    int32_t memcard_slots;
    int (*memcard_probe)(LauncherModel* model, int slot);
    int32_t hide_sample_rate;            // fixed output rate: no sample-rate row
    int32_t offers_ws_cells;
    int32_t media_kind;                  // 1 disc, 0 cartridge
    int (*disc_verify_fallback)(const char* path, RirazaLauncherCDiscVerify* out);
    uint32_t hotkey_mask;                // bit h: hotkey h is shown
    const char* const* dashboard_panels;
    const char* const* settings_panels;
    const char* const* controller_panels;
    const char* const* screen_kinds;     // null: the default four
    int32_t screen_kind_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* file_description;
    const char* const* renderer_labels;  // two names used when the game description has none
    const char* brand_picture;
    const char* wordmark_picture;
};

extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

// Views of the launcher, the entries of launcher_view_name.
enum LauncherView : int32_t {
    kViewDashboard = 0,
    kViewSettings = 1,
    kViewController = 2,
    kViewNetplay = 3,
    kViewMods = 4,
    kViewAssistTools = 5,
    kViewCredits = 6,
    kViewCount = 7,
};

// Values of LauncherModel::result.
enum LauncherResult : int32_t {
    kLauncherRunning = 0,
    kLauncherPlay = 1,
    kLauncherScriptEnd = 2,
    kLauncherRelaunch = 3,
};

inline constexpr int kLauncherPlayers = 8;
inline constexpr int kLauncherInputs = 24;
inline constexpr int kLauncherHotkeys = 16;
inline constexpr int kLauncherCameraBinds = 12;
inline constexpr int kLauncherLabelChars = 32;

struct LauncherModel {
    // Game description.
    const char* title;
    const char* region_label;
    const char* console_name;

    // Other-console offers and data.
    uint8_t offers_widescreen;
    uint8_t offers_msu1;
    uint8_t msu1_prompt;
    uint8_t msu1_prompt_handled;
    uint8_t offers_battery_save;
    uint8_t offers_solar;
    uint8_t offers_integer_scale;
    uint8_t offers_hdpack;
    uint8_t offers_zapper;
    uint8_t zapper_mouse;
    uint8_t zapper_crosshair;
    uint8_t offers_rom_patch;
    uint8_t offers_adaptive_view;
    const char* msu1_help;
    const char* msu1_patch_path;
    const char* battery_save_path;
    const char* password_text_path;
    const char* password_text_label;
    const char* password_record_path;
    const char* password_record_label;
    int32_t password_record_min_size;
    int32_t password_record_offset;
    char password_text[128];
    int32_t tpak_count;
    RirazaLauncherCTpakInspectFn tpak_inspect;
    RirazaLauncherCTpakInfo tpak_info[4];
    uint8_t tpak_info_valid[4];
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    char rom_patch_status[256];
    char effective_rom_sha1[41];
    uint32_t expected_crc32;
    uint8_t has_expected_crc32;
    const uint8_t (*expected_sha256_list)[32];
    int64_t expected_sha256_count;
    const char* const* expected_sha1_list;
    int64_t expected_sha1_count;

    // Memory-card summaries: bit b of the mask set = directory block b+1 in use.
    uint16_t memcard_used_mask[2];
    uint8_t memcard_formatted[2];
    uint8_t memcard_summary_valid[2];

    // Host callbacks.
    RirazaLauncherCDiscVerifyFn disc_verify;
    RirazaLauncherCMemcardInspectFn memcard_inspect;
    RirazaLauncherCBiosVerifyFn bios_verify;
    RirazaLauncherCPersistSidecarsFn persist_sidecars;
    void* persist_sidecars_user;
    // Set-up and build jobs (copied only when set-up is offered; PGO and FMV timing always).
    RirazaLauncherCPrepareDiscFn prepare_disc;
    RirazaLauncherCJobFn prepare_disc_progress;
    RirazaLauncherCJobFn rebuild;
    RirazaLauncherCJobFn pgo_optimize;
    RirazaLauncherCJobFn fmv_timing_optimize;
    RirazaLauncherCToolchainProbeFn toolchain_probe;
    RirazaLauncherCToolchainEnsureFn toolchain_ensure;
    RirazaLauncherCToolchainVersionsFn toolchain_versions;
    RirazaLauncherCToolchainNoticeFn toolchain_notice;
    const char* prepare_label;
    const char* prepare_description;
    const char* prepare_heading;
    const char* prepare_running_text;
    const char* prepare_done_text;
    const char* rebuild_running_text;
    const char* rebuild_done_text;
    const char* pgo_running_text;
    const char* pgo_done_text;
    const char* fmv_timing_running_text;
    const char* fmv_timing_done_text;
    uint8_t prepare_uses_selection;
    uint8_t rebuild_after_prepare;
    uint8_t relaunch_after_build;
    uint8_t setup_force_wizard;
    const char* toolchain_repository_name;
    const char* toolchain_repository_url;
    const char* toolchain_releases_url;
    const char* dumping_tool_url;

    // Pictures and lists.
    const char* boxart_picture;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;

    // Offer flags.
    uint8_t offers_mouse;
    uint8_t offers_gyro;
    uint8_t offers_scaling_filter;
    uint8_t offers_affine_filter;
    uint8_t offers_shader;
    uint8_t netplay_enabled;             // netplay offered and a table given
    uint8_t setup_offered;
    uint8_t hide_binding_sections;

    // Tables.
    RirazaLauncherCNetplayCallbacks* netplay;
    RirazaLauncherCModProvider* mods;
    // The mod screens: the rows shown in the detail panes (provider indices), the search text both
    // pages share and the last status or error line of a mod operation.
    int32_t mod_feature_selected;
    int32_t mod_package_selected;
    char mod_search[96];
    char mod_note[256];
    uint8_t mod_note_failed;       // the note tells of a refusal (drawn in the error colour), not a success
    uint8_t mod_play_refused_open;  // "Cannot start with these mods": PLAY's commit was refused
    char mod_refusal[2048];          // the provider's reasons for it, every one in full

    // Patch state: the prepared patched image, empty when none.
    char effective_rom_path[512];

    // Host lists.
    const char* const* view_modes;
    int32_t view_mode_count;
    const char* const* display_layouts;
    int32_t display_layout_count;
    uint8_t offers_shortcuts;
    const char* const* shortcut_labels;
    int32_t shortcut_count;              // 0..8
    uint8_t offers_assist_mode;
    const char* assist_description;
    const char* credits_text;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    uint8_t has_lan_endpoint;
    const char* lan_endpoint;

    // Shortcut defaults.
    int32_t shortcut_key_defaults[8];
    int32_t shortcut_pad_defaults[8];

    // Players and pad rules.
    int32_t players;
    uint8_t offers_pad_mode;
    uint8_t pad_mode_selectable;
    uint8_t input_device_locked;         // the players' input sources are the game's and stay as given
    int32_t fixed_pad_mode;              // 0..2
    uint8_t hide_controller_panel;
    int32_t view_mode_mask;

    // Row offers.
    uint8_t offers_window_size;
    uint8_t offers_renderer;
    uint8_t offers_supersampling;
    uint8_t offers_antialiasing;
    uint8_t offers_texture_filter;
    uint8_t offers_fmv_filter;
    uint8_t offers_screen_model;
    uint8_t offers_frame_interp;
    uint8_t offers_spu_hq;
    uint8_t offers_rewind;
    uint8_t offers_vsync;
    uint8_t offers_skip_fmv;
    uint8_t offers_turbo_loads;
    uint8_t offers_perspective;
    uint8_t offers_bios_select;
    uint8_t offers_deadzone;

    // Identity.
    uint8_t offers_identity;
    const char* identity_note;

    // Media words.
    const char* media_noun;
    const char* const* languages;
    int32_t language_count;

    const LauncherSystemProfile* profile;

    // Media.
    uint8_t media_selected;
    char rom_path[512];
    char rom_sha1_hex[41];
    char rom_file_name[128];
    char rom_size_text[48];              // "--" when the file could not be sized
    uint8_t crc32_ok;
    uint8_t sha256_ok;
    uint8_t sha1_ok;
    RirazaLauncherCDiscVerify disc_result;

    // The live settings and the host's defaults.
    RirazaLauncherCSettings settings;
    RirazaLauncherCSettings defaults;
    uint8_t has_defaults;

    // Navigation.
    int32_t view;                        // LauncherView
    int32_t result;                      // LauncherResult
    int32_t selected_player;             // 0..7

    // Confirmations.
    uint8_t confirm_skip_launcher;
    uint8_t confirm_pgo;
    uint8_t confirm_fmv_timing;
    uint8_t confirm_restore_defaults;

    // Set-up, BIOS and job state.
    uint8_t bios_ok;
    uint8_t bios_crc_mismatch;
    uint8_t bios_needs_rebuild;
    char bios_message[256];
    uint8_t bios_confirm_open;
    char bios_pending_path[512];
    uint8_t bios_restore_pending;
    char bios_previous_path[512];
    uint8_t bios_play_prompt_open;
    uint8_t wizard_open;
    int32_t wizard_step;                 // 0 tool-chain page, 1 BIOS-and-disc page
    uint8_t wizard_reopen;
    uint8_t setup_requires_build;
    uint8_t toolchain_step;
    uint8_t toolchain_auto_download;
    uint8_t toolchain_ready;
    uint8_t toolchain_update_available;
    uint8_t toolchain_update_skipped;
    char toolchain_installed_version[64];
    char toolchain_latest_version[64];
    char toolchain_zip_path[512];
    uint8_t build_ready;
    char built_exe_path[512];
    uint8_t job_running;
    float job_pulse;
    float job_progress;                  // negative: unknown
    char job_title[128];
    char job_status[256];
    char job_error[256];

    // Netplay screen state.
    uint8_t host_modal_open;
    uint8_t password_prompt_open;
    uint8_t direct_lobby;
    int32_t selected_lobby;
    char lobby_url[256];       // the address shown and edited (the run's, which may be an override)
    char lobby_url_kept[256];  // the address the player chose, as the network settings file keeps it
    char lobby_name[96];
    char host_password[64];
    char host_port[16];
    char host_ip_text[64];
    char preferred_ip[64];
    int32_t local_address_count;
    RirazaLauncherCNetplayLocalAddress local_addresses[8];
    char direct_endpoint[96];
    uint8_t lan_only;
    uint8_t list_requested;              // cleared when the Netplay view is left
    char join_password[64];
    char netplay_status[160];
    uint8_t lobby_settings_open;
    uint8_t lobby_mods_open;
    int32_t input_delay;
    uint8_t manual_input_delay;
    int32_t input_prediction;
    uint8_t manual_input_prediction;
    char public_ip[64];
    uint8_t public_ip_fetched;
    uint8_t force_input_relay;
    uint8_t force_turn;
    uint8_t rollback;
    int32_t max_slots;
    int32_t seat_count;
    uint8_t network_settings_taken;      // this run took the network settings (file or remembered)

    // Dialog state (flags and edit buffers of the launcher dialogs).
    uint8_t name_prompt_open;            // "Player Name"
    uint8_t name_prompt_seen;
    char player_name_edit[64];
    uint8_t network_settings_open;       // "Network Settings"
    uint8_t join_direct_open;            // "Join Direct"
    char direct_ip[64];
    char direct_port[16];
    uint8_t mod_show_packages;           // Mods view: 0 features page, 1 installed-packages page

    // Gamepads: SDL instance and display name of each player's pad.
    int32_t pad_instance[8];
    char pad_name[8][64];

    // Capture state.
    uint8_t capture_active;
    int32_t capture_index;
    int32_t capture_slot;
    uint8_t capture_pad;
    uint8_t capture_mouse_ok;
    uint8_t capture_shortcut;
    uint8_t map_all_active;
    uint8_t map_all_wait_rest;
    int32_t map_all_step;
    uint8_t hotkey_capture_active;
    int32_t hotkey_capture_index;
    uint8_t camera_capture_active;
    int32_t camera_capture_index;

    // Binding labels.
    char key_label[8][24][32];
    char alt_key_label[8][24][32];
    char pad_label[8][24][32];
    char camera_label[12][32];
    char hotkey_label[16][32];
};

// Builds the model. settings, game and initial_media_path may each be null.
void launcher_model_init(LauncherModel* model, const RirazaLauncherCSettings* settings,
                         const RirazaLauncherCGameInfo* game, const char* initial_media_path);
// Copies the live settings into the host's record; nothing when it is null.
void launcher_model_commit(const LauncherModel* model, RirazaLauncherCSettings* host_settings);

// Chooses the media (null or empty: none) and verifies it. Returns whether the MSU-1 patch offer is
// due (other consoles).
int launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
// The prepared patched image when there is one, else the chosen media; "" for a null model.
const char* launcher_model_effective_rom_path(const LauncherModel* model);
// Cartridges: 1 when media is chosen, at least one expectation exists and every one given matched.
int launcher_model_rom_verified(const LauncherModel* model);

// Views 0..6; other values are ignored. Leaving the Netplay view clears its list flag.
void launcher_model_set_view(LauncherModel* model, int view);
// The Controller view with the player (clamped to 0..7) selected.
void launcher_model_open_config(LauncherModel* model, int player);

int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);

// Name tables; an index out of range gives "?".
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int index);

// 1 when the texts are equal ignoring the case of A..Z (null reads as empty), else 0.
int lps_streq_ci(const char* a, const char* b);

// The game's configuration (game.toml), the player's settings (settings.toml) and the dormant BIOS profile
// reader. Loaders of game.toml and of BIOS profiles throw std::runtime_error with a message meant for the
// player; the settings loader never refuses anything.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Renderer numbers of the settings' renderer and --renderer.
inline constexpr int kVideoRendererSoftware = 0;
inline constexpr int kVideoRendererOpenGl = 1;
inline constexpr int kVideoRendererVulkan = 2;

// Pad modes as the settings and the pads use them.
inline constexpr int kPadModeAnalog = 1;
inline constexpr int kPadModeDigital = 2;

namespace TessalyV4 {

// ---------------------------------------------------------------------------------------------------------
// Runtime blocks of game.toml

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        std::vector<int32_t> lbas;
        uint32_t instant_max_per_frame = 32;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    std::vector<uint32_t> overlay_native_block;
    bool tovarin_timing_present = false;
    std::string tovarin_mode = "stock";
    uint32_t tovarin_extra_early = 0;
    uint32_t tovarin_extra_late = 0;
    uint32_t supersampling = 1;
    uint32_t window_width = 0;
    bool antialiasing = true;
    uint32_t texture_filtering = 0;
    uint32_t fmv_filter = 0;
    uint32_t renderer = 1;
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool offer_vulkan = false;
    bool low_latency_input = true;
    int32_t vsync = 1;
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    uint32_t crt_filter = 0;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    uint32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    uint32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_config = false;
    std::array<int32_t, 2> pad_modes{1, 1};
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    uint32_t deadzone = 0;
    bool has_multitap_port = false;
    uint32_t multitap_port = 1;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    uint32_t anti_deadzone = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Records of the [recompiler] and [widescreen] families

struct RirazailerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    bool queue_guard = true;
};

struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;
    uint32_t forward_addr = 0;
    int32_t object_type_offset = 0;
    int32_t object_reg = 0;
    int32_t x_reg = 0;
    int32_t z_reg = 0;
    int32_t y_reg = 0;
    int32_t hysteresis_pixels = 0;
    int32_t queue_reserve = 0;
    std::array<uint32_t, 3> queue_count_addrs{};
    std::array<int32_t, 3> queue_capacities{};
    std::array<uint32_t, 3> queue_type_masks{};
};

// Where the start-up code found game.toml. Commands named in the file (overlay autocompile) are only to be
// trusted when the file belongs to the installation: given explicitly or lying beside the executable.
enum class GameConfigSource : uint32_t {
    Unknown = 0,
    CommandLine,
    BesideExecutable,
    WorkingDirectory,
    AboveExecutable,
};

// ---------------------------------------------------------------------------------------------------------
// The parsed game.toml. Member order is part of the contract (readers and the configuration hash).

struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> disc_paths;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;
    bool netplay_require_cue = false;
    int32_t netplay_required_tracks = 0;
    bool netplay_has_leadout = false;
    uint32_t netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::string netplay_local_viewport;
    std::string netplay_local_viewport_aspect;
    // Block addresses of the translated game that a rollback resume treats as one: {first, second, resume}.
    std::vector<std::array<uint32_t, 3>> netplay_resume_pc_pairs;

    // [recompiler], first step
    std::filesystem::path seeds_path;
    std::filesystem::path bios_thunks_path;
    std::filesystem::path bios_config_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RirazailerPatch> patches;

    RuntimeConfig runtime;

    // [widescreen], first group
    std::vector<uint32_t> widescreen_sprite_tag_funcs;
    uint32_t widescreen_sprite_anchor_addr = 0;
    bool widescreen_hud_sprt_squash = false;
    bool widescreen_auto_ui_squash = false;

    std::vector<uint32_t> data_shard_funcs;

    // [recompiler], function lists
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;

    // [load_accel.vsync_query]
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen], the rest
    std::vector<uint32_t> widescreen_cull_bias_sites;
    std::vector<uint32_t> widescreen_cull_range_sites;
    std::vector<uint32_t> widescreen_cull_a1_sites;
    std::vector<uint32_t> widescreen_cull_screen_x_sites;
    std::vector<uint32_t> widescreen_cull_slti_sites;
    std::vector<uint32_t> widescreen_cull_slti_lower_sites;
    std::vector<uint32_t> widescreen_cull_bltz_sites;
    std::vector<uint32_t> widescreen_cull_negsub_sites;
    std::vector<uint32_t> widescreen_cull_vxrange_sites;
    std::vector<uint32_t> widescreen_cull_depth_sites;
    std::vector<uint32_t> widescreen_cull_plane_nx_sites;
    std::vector<uint32_t> widescreen_cull_xclip_load_sites;
    std::vector<uint32_t> widescreen_cull_nclip_keep_sites;
    std::vector<uint32_t> widescreen_cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> widescreen_cull_keep;
    std::vector<WidescreenAngleSite> widescreen_cull_angle;
    WidescreenAspectCone widescreen_aspect_cone;
    int32_t widescreen_cull_guard_pixels = 0;
    int32_t widescreen_activation_guard_pixels = 0;
    std::vector<uint32_t> widescreen_screen_w_imms{320, 321};
    std::vector<uint32_t> widescreen_screen_h_imms{224, 241};
    std::vector<uint32_t> widescreen_backdrop_x_sites;
    std::vector<uint32_t> widescreen_backdrop_unsquash_funcs;
    std::vector<uint32_t> widescreen_dome_call_sites;
    bool widescreen_auto_screen_x = false;
    bool widescreen_auto_backdrop = false;
    bool widescreen_full_2d = false;
    bool widescreen_gte_game_mode = false;
    bool widescreen_precise_nclip = false;
    uint32_t widescreen_gameplay_state_addr = 0;
    std::vector<uint32_t> widescreen_gameplay_state_values;
    bool widescreen_native_wide = true;
    bool widescreen_nw_hud_corners = false;
    uint32_t widescreen_nw_left_hud_packet_lo = 0;
    uint32_t widescreen_nw_left_hud_packet_hi = 0;
    bool widescreen_nw_backdrop = false;
    bool widescreen_clear_reveal = false;
    bool widescreen_nw_flat_backdrop = false;
    bool widescreen_nw_phase_backdrop = false;
    bool widescreen_nw_textured_edges = false;
    int32_t widescreen_nw_textured_edge_scale = 0;
    bool widescreen_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> widescreen_signed_x_bound;
    bool widescreen_offer = true;
    bool offer_vulkan = false;
    bool widescreen_adaptive_view = false;
    bool widescreen_offer_ultrawide = false;
    uint32_t widescreen_bg2d_count_site = 0;
    uint32_t widescreen_bg2d_startcol_site = 0;
    uint32_t widescreen_bg2d_startx_site = 0;
    uint32_t widescreen_bg2d_stream_left_site = 0;
    uint32_t widescreen_bg2d_stream_right_site = 0;
    uint32_t widescreen_bg2d_bufbase_site = 0;
    uint32_t widescreen_bg2d_cap_site = 0;
    uint32_t widescreen_bg2d_layer_base = 0x800971F8;
    uint32_t widescreen_bg2d_ring_base = 0x800A21B8;
    uint32_t widescreen_bg2d_map_size_addr = 0x800CD338;
    uint32_t widescreen_bg2d_layer_stride_addr = 0x8008EC10;
    uint32_t widescreen_bg2d_ring_cols = 64;
    uint32_t widescreen_bg2d_layer_count = 3;
    uint32_t widescreen_bg2d_layer_struct_stride = 84;
    uint32_t widescreen_bg2d_init_func = 0;
    uint32_t widescreen_bg2d_packet_cap = 1000;

    // Where the file came from (set by the start-up code's search; Unknown when loaded by path alone).
    GameConfigSource config_source = GameConfigSource::Unknown;
};

// Reads game.toml whole. Throws std::runtime_error (and the TOML library's own exceptions) on refusal.
GameConfig load_game_config(const std::filesystem::path& path);

// The outcome of the start-up search for game.toml.
struct GameConfigLocation {
    std::filesystem::path path;  // empty when nothing was found
    GameConfigSource source = GameConfigSource::Unknown;
};

// Finds game.toml: the command-line path when given; else beside the executable, then the folders above it
// up to the root, then the working directory.
GameConfigLocation locate_game_config(const std::filesystem::path& command_line_path,
                                      const std::filesystem::path& exe_dir,
                                      const std::filesystem::path& working_dir);

// True when a file from this source may name commands that the runtime runs (it belongs to the install).
bool game_config_source_trusted(GameConfigSource source);

// The project root: the nearest of the config's folder and its 7 ancestors holding .gitignore, .git or
// CMakeLists.txt; else the config's folder.
std::filesystem::path find_project_root(const std::filesystem::path& config_file);
std::string derive_out_stem(const std::string& file_name);

// 32-bit FNV-1a over the members that change generated overlay code.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg);

// Pad mode text of game.toml: "analog" 1, "digital" 2, "hybrid" refused, anything else the fallback.
int pad_mode_from_string(const std::string& text, int fallback);

// ---------------------------------------------------------------------------------------------------------
// settings.toml

struct UserSettings {
    bool syntax_error = false;
    // The values the reader passed over (out of range, unknown names, another type), each as
    // "[section] key = value why"; their settings keep the defaults.
    std::vector<std::string> problems;
    bool has_renderer = false;
    uint32_t renderer = 1;
    bool has_supersampling = false;
    uint32_t supersampling = 1;
    bool has_window_width = false;
    uint32_t window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    uint32_t texture_filtering = 0;
    bool has_fmv_filter = false;
    uint32_t fmv_filter = 0;
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_crt_filter = false;
    uint32_t crt_filter = 0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    uint32_t fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_vsync = false;
    int32_t vsync = 1;
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind_depth = false;
    int32_t rewind_depth = 50;
    bool has_rewind_interval = false;
    int32_t rewind_interval = 15;
    bool has_rewind_pad = false;
    uint32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    uint32_t save_state_menu_pad = 2040;
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_frequency = false;
    uint32_t frequency = 44100;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    std::array<bool, 5> has_devices{};
    std::array<std::string, 5> devices{"keyboard", "none", "none", "none", "none"};
    std::array<bool, 5> has_modes{};
    std::array<int32_t, 5> modes{1, 1, 1, 1, 1};
    std::array<bool, 5> has_deadzones{};
    std::array<uint32_t, 5> deadzones{3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    uint32_t deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_language = false;
    std::string language = "en";
    bool has_tovarin_mode = false;
    std::string tovarin_mode = "stock";
    bool has_tovarin_extra_early = false;
    uint32_t tovarin_extra_early = 0;
    bool has_tovarin_extra_late = false;
    uint32_t tovarin_extra_late = 0;
};

UserSettings load_user_settings(const std::filesystem::path& path);
// Writes the whole file (through a temporary file beside it, renamed over the old one).
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);
// The same, keeping every key of the file already at path that the record does not carry (settings of other
// players, switches only the file sets, tables this program does not know), each in its table. A file that
// does not parse is written afresh.
bool save_user_settings_keeping_others(const std::filesystem::path& path, const UserSettings& settings);
int pad_mode_from_settings_string(const std::string& text, int fallback);
const char* pad_mode_to_string(int mode);

// Moves a settings file that failed to parse aside as "<name>.bad" (an older one is replaced). Returns the
// new path, or an empty path when the move failed.
std::filesystem::path move_bad_settings_aside(const std::filesystem::path& path);
// The warning the player sees after a broken settings file: caption and text. moved_to is empty when the
// move failed; the text then names the file where it was read.
inline constexpr const char* kBadSettingsCaption = "Settings file ignored";
std::string bad_settings_message(const std::filesystem::path& moved_to, const std::filesystem::path& read_from);

// Sets one boolean key of game.toml's [controller] table, editing the text in place.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

// ---------------------------------------------------------------------------------------------------------
// BIOS profiles (read by nothing at run time; kept so that the format and its checks stay defined)

struct BiosVectorTable {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

struct BiosCopyRegion {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false;
    bool kernel_bless = false;
};

struct BiosProfile {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosCopyRegion> copy_regions;
    std::vector<uint32_t> install_slots;
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
};

BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace TessalyV4

/*
 * Loads the game.toml chosen at start-up and spreads its values over the StartupState, the front
 * end's globals and the setters of the GPU, GTE, pad and netplay code. apply_game_config parses
 * the whole file into a local GameConfig before any helper runs, so a file that fails to load
 * leaves the settings as they were. The helpers then run in a fixed order, and
 * apply_overlay_inputs relies on the game id that apply_identity stored. Some keys are assigned
 * every time, while others take effect only when the file holds them, so that an earlier value
 * survives. A few environment variables override the file.
 */
#include "frontend/game_config_apply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <vector>

#include "cdrom/load_accel.h"
#include "config/text_xlate.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/scheduler.h"
#include "devices/gte.h"
#include "devices/pad.h"
#include "frontend/frontend_settings.h"
#include "gpu/widescreen.h"
#include "netplay/netplay_front.h"
#include "gpu/widescreen_bg2d.h"
#include "gpu/widescreen_cull.h"
#include "render/gl_renderer.h"

namespace {

using TessalyV4::GameConfig;
using TessalyV4::RuntimeConfig;

// Strips the top three address bits, which select the MIPS segment, so cached and uncached
// addresses give the same physical one: 0x80010000 and 0xA0010000 both become 0x10000.
constexpr uint32_t kPhys29 = 0x1FFFFFFFu;
// Bits 16 to 28. An override with none of them set lies below physical 0x10000 and is ignored.
constexpr uint32_t kOverlayFloorEnvBits = 0x1FFF0000u;
// Physical address that a text end or start must exceed before apply_boot takes it over.
constexpr uint32_t kTextImageBase = 0x10000u;

// Unset, empty and anything starting with '0' count as off, so "01" is off while "no" is on.
bool env_first_char_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// The setters take their lengths as int, so the narrowing from size_t is done in one place.
int count_of(size_t n) { return static_cast<int>(n); }

void apply_identity(StartupState& st, const GameConfig& c) {
    st.game_name = c.name;
    st.game_id = c.id;
    st.game_region = c.region;
    st.players = c.players;
    // st.players keeps the file's number while the pads sampled offline stay within 1 and 2: a
    // value of 4 gives 2, and 0 gives 1.
    g_offline_pad_count = std::clamp(st.players, 1, 2);
    st.disc_crc_known = c.has_disc_crc;
    st.disc_crc = c.disc_crc;

    g_netplay_disc_expect.require_cue = c.netplay_require_cue;
    g_netplay_disc_expect.tracks = c.netplay_required_tracks;
    g_netplay_disc_expect.check_leadout = c.netplay_has_leadout;
    g_netplay_disc_expect.leadout_lba = c.netplay_required_leadout_lba;
    g_netplay_disc_expect.toc_fingerprint = c.netplay_required_disc_fp;
    // Each entry's three values are carried over in file order. The call is made with a count of 0
    // when the file lists none.
    std::vector<PsxNetplayRbPcPair> pairs;
    for (const auto& p : c.netplay_resume_pc_pairs) pairs.push_back(PsxNetplayRbPcPair{p[0], p[1], p[2]});
    psx_netplay_rb_set_resume_pc_pairs(pairs.data(), static_cast<int>(pairs.size()));
    // Any other text, an empty or misspelt one included, selects 0.
    g_netplay_local_viewport = c.netplay_local_viewport == "vertical_split" ? 1 : 0;
    const std::string& a = c.netplay_local_viewport_aspect;
    g_netplay_local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "adaptive" ? 3 : 0;

    // Only the first listed path is used, and an empty list leaves the disc path already in st.
    if (!c.disc_paths.empty()) st.disc_path = c.disc_paths.front();
    // Where the program writes is the installation's choice: a game.toml found elsewhere sets no folder.
    if (c.runtime.has_memcard_dir) {
        if (TessalyV4::game_config_source_trusted(st.game_config_source)) {
            st.writable_dir = c.runtime.memcard_dir;
            st.writable_dir_source = "game.toml memcard_dir";
        } else {
            std::fprintf(stderr,
                         "tessaly: %s is not the game.toml beside the executable; its memcard_dir is not used\n",
                         st.game_config_path.value_or("").c_str());
        }
    }
    // The window is named after the game unless the file names the window itself.
    if (c.runtime.has_window_title) st.window_title = c.runtime.window_title;
    else if (!c.name.empty()) st.window_title = c.name;
}

// Unlike apply_video, this leaves several values alone when their key is absent, so what st held
// before can show through.
void apply_runtime(StartupState& st, const GameConfig& c) {
    const RuntimeConfig& r = c.runtime;
    text_xlate_init(c.project_root.string().c_str(), r.language.c_str());
    st.language = r.language;
    st.languages = r.languages;

    if (r.has_disc_speed) st.disc_speed = r.disc_speed;
    // Assigned either way, in contrast to disc_speed above: without the key the limit becomes 0
    // and an earlier value is not kept.
    st.instant_max_per_frame = r.has_instant_max_per_frame ? static_cast<int>(r.instant_max_per_frame) : 0;
    st.warm_cd_routes = r.warm_cd_routes;

    if (r.has_turbo_loads || r.has_offer_turbo_loads)
        std::printf("tessaly: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    r.has_turbo_loads ? "turbo_loads" : "", r.has_turbo_loads && r.has_offer_turbo_loads ? " / " : "",
                    r.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    // This key can only switch the sink on. A false value leaves both flags as they are.
    if (r.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = 1;
        g_turbo_audio_sink_enabled = 1;
        std::printf("tessaly: turbo_audio_sink enabled (opt-in)\n");
    }

    // When the variable exists it decides alone, and only a leading '1' means on. "true" or an
    // empty value therefore turns idle skipping off even if the file enables it.
    const char* idle_env = std::getenv("PSX_IDLE_SKIP");
    const bool idle = idle_env ? idle_env[0] == '1' : r.idle_skip;
    g_idle_skip_enabled = idle ? 1 : 0;
    std::printf("tessaly: idle_skip %s%s\n", idle ? "enabled" : "disabled", idle_env ? " (environment override)" : "");

    psx_precise_slice_init_from_env();
    // The two lists go to separate registration functions, so an address must be put in the right
    // one.
    for (uint32_t site : c.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : c.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);
}

// Every key is assigned whether or not the file wrote it, so the record's own default reaches the global.
void apply_video(const RuntimeConfig& r) {
    g_video_scale = static_cast<int>(r.supersampling);
    // A width of 0 means that the file asks for none: the earlier width stays and the explicit
    // flag is not raised.
    if (r.window_width > 0) {
        g_video_win_w = static_cast<int>(r.window_width);
        g_video_win_w_explicit = true;
    }
    g_video_pgxp_tolerance = static_cast<float>(r.pgxp_tolerance);
    g_video_aa = r.antialiasing ? 1 : 0;
    g_video_texfilter = static_cast<int>(r.texture_filtering);
    g_video_fmv_filter = static_cast<int>(r.fmv_filter);
    g_video_geometry_correction = r.geometry_correction;
    g_video_perspective_texturing = r.perspective_texturing;
    g_video_pgxp_cpu_mode = r.pgxp_cpu_mode;
    g_video_renderer = static_cast<int>(r.renderer);
    g_video_screen = static_cast<int>(r.crt_filter);
    g_video_aspect_num = r.aspect_num;
    g_video_aspect_den = r.aspect_den;
    g_low_latency_input = r.low_latency_input;
    g_video_vsync = r.vsync;
    g_frame_interpolation = r.frame_interpolation;
    g_frame_interpolation_fps = r.frame_interpolation_fps;
    g_fmv_skip_total_table = static_cast<int>(r.fmv_skip_total_table);
    g_fmv_skip_movie_id = static_cast<int>(r.fmv_skip_movie_id);
    // Also an exception to plain assignment: 0 stands for not given and keeps the current total,
    // which is 3 by code default.
    if (r.fmv_skip_end_total != 0) g_fmv_skip_end_total = static_cast<int>(r.fmv_skip_end_total);
    g_fmv_skip_no_xa = r.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = static_cast<int>(r.fmv_skip_no_xa_hold);
}

// Hands the widescreen keys to the GPU, GTE and renderer code. Lists travel as a pointer with a
// count, and lists of records are first split into parallel arrays in which index i describes one
// site throughout. Those arrays are locals that end with their block, so a setter must not hold on
// to the pointers.
void apply_widescreen(StartupState& st, const GameConfig& c) {
    g_ws_anchor_addr = c.widescreen_sprite_anchor_addr;
    g_ws_hud_sprt = c.widescreen_hud_sprt_squash;
    gpu_ws_set_auto_ui_squash(c.widescreen_auto_ui_squash);
    gpu_ws_set_full_2d(c.widescreen_full_2d);
    // The eight values are matched by position alone, so a change of their order has to be made on
    // both sides.
    gpu_ws_bg2d_configure(c.widescreen_bg2d_layer_base, c.widescreen_bg2d_ring_base, c.widescreen_bg2d_map_size_addr,
                          c.widescreen_bg2d_layer_stride_addr, c.widescreen_bg2d_ring_cols,
                          c.widescreen_bg2d_layer_count, c.widescreen_bg2d_layer_struct_stride,
                          c.widescreen_bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(c.widescreen_gte_game_mode);
    gpu_ws_set_precise_nclip(c.widescreen_precise_nclip);
    gpu_ws_set_gameplay_state_gate(c.widescreen_gameplay_state_addr, c.widescreen_gameplay_state_values.data(),
                                   count_of(c.widescreen_gameplay_state_values.size()));
    g_ws_native_wide = c.widescreen_native_wide;
    gpu_ws_set_nw_hud_corners(c.widescreen_nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(c.widescreen_nw_left_hud_packet_lo, c.widescreen_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(c.widescreen_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.widescreen_nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.widescreen_nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(c.widescreen_nw_textured_edges, c.widescreen_nw_textured_edge_scale);
    // The sense is inverted: the file asks for the full mirror, which is the opposite of the fast
    // path.
    gl_renderer_set_wide_fast(!c.widescreen_nw_full_mirror);
    {
        // Splits each record into an address and its expected value. Both vectors grow together,
        // so the single count holds for both.
        std::vector<uint32_t> addrs, expected;
        for (const auto& s : c.widescreen_signed_x_bound) {
            addrs.push_back(s.address);
            expected.push_back(s.expected);
        }
        gpu_ws_set_signed_x_bound_sites(addrs.data(), expected.data(), count_of(addrs.size()));
    }
    gpu_ws_set_clear_reveal(c.widescreen_clear_reveal);
    gpu_ws_set_cull_guard_pixels(c.widescreen_cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(c.widescreen_activation_guard_pixels);
    // Three independent lists in one call, each with its own count, so their lengths may differ.
    gpu_ws_set_explicit_cull_sites(c.widescreen_cull_bias_sites.data(), count_of(c.widescreen_cull_bias_sites.size()),
                                   c.widescreen_cull_slti_sites.data(), count_of(c.widescreen_cull_slti_sites.size()),
                                   c.widescreen_cull_range_sites.data(), count_of(c.widescreen_cull_range_sites.size()));
    gpu_ws_set_slti_lower_cull_sites(c.widescreen_cull_slti_lower_sites.data(),
                                     count_of(c.widescreen_cull_slti_lower_sites.size()));
    gpu_ws_set_negsub_cull_sites(c.widescreen_cull_negsub_sites.data(), count_of(c.widescreen_cull_negsub_sites.size()));
    gpu_ws_set_vxrange_cull_sites(c.widescreen_cull_vxrange_sites.data(),
                                  count_of(c.widescreen_cull_vxrange_sites.size()));
    gpu_ws_set_depth_cull_sites(c.widescreen_cull_depth_sites.data(), count_of(c.widescreen_cull_depth_sites.size()));
    gpu_ws_set_plane_nx_sites(c.widescreen_cull_plane_nx_sites.data(), count_of(c.widescreen_cull_plane_nx_sites.size()));
    gpu_ws_set_xclip_load_sites(c.widescreen_cull_xclip_load_sites.data(),
                                count_of(c.widescreen_cull_xclip_load_sites.size()));
    {
        // As with the signed bounds above, but with a third array that carries the result for each
        // site.
        std::vector<uint32_t> addrs, expected;
        std::vector<int> results;
        for (const auto& s : c.widescreen_cull_keep) {
            addrs.push_back(s.address);
            expected.push_back(s.expected);
            results.push_back(s.result);
        }
        gpu_ws_set_cull_keep_sites(addrs.data(), expected.data(), results.data(), count_of(addrs.size()));
    }
    {
        std::vector<uint32_t> addrs, expected;
        for (const auto& s : c.widescreen_cull_angle) {
            addrs.push_back(s.address);
            expected.push_back(s.expected);
        }
        gpu_ws_set_angle_sites(addrs.data(), expected.data(), count_of(addrs.size()));
    }
    {
        const TessalyV4::WidescreenAspectCone& cone = c.widescreen_aspect_cone;
        // Eight arrays share one count, so every site must add exactly one element to each of
        // them. Skipping a push for some site would shift all later entries of that array against
        // the others.
        std::vector<uint32_t> addrs, expected;
        std::vector<int32_t> cosines;
        // The flags are stored as bytes because std::vector<bool> packs its elements and offers no
        // pointer to them.
        std::vector<uint8_t> object_regs, x_regs, z_regs, y_regs, guards;
        for (const auto& s : cone.sites) {
            addrs.push_back(s.address);
            expected.push_back(s.expected);
            cosines.push_back(s.cosine_threshold);
            // The cast keeps the low 8 bits, so register numbers have to lie between 0 and 255.
            object_regs.push_back(static_cast<uint8_t>(s.object_reg));
            x_regs.push_back(static_cast<uint8_t>(s.x_reg));
            z_regs.push_back(static_cast<uint8_t>(s.z_reg));
            y_regs.push_back(static_cast<uint8_t>(s.y_reg));
            guards.push_back(s.queue_guard ? 1 : 0);
        }
        // The count covers the sites only. The three queue arrays at the end are passed without a
        // length, so their size has to be agreed between the config record and the setter.
        gpu_ws_set_aspect_cone(addrs.data(), expected.data(), cosines.data(), object_regs.data(), x_regs.data(),
                               z_regs.data(), y_regs.data(), guards.data(), count_of(addrs.size()), cone.forward_addr,
                               cone.object_type_offset, cone.hysteresis_pixels, cone.queue_reserve,
                               cone.queue_count_addrs.data(), cone.queue_capacities.data(),
                               cone.queue_type_masks.data());
    }
    gte_ws_configure_dome_sites(c.widescreen_dome_call_sites.data(), count_of(c.widescreen_dome_call_sites.size()));
    gpu_ws_set_auto_hooks(c.widescreen_auto_screen_x, c.widescreen_auto_backdrop);
    // The call is skipped only when both lists are empty. If just one has entries, the other is
    // passed with a count of 0.
    if (!c.widescreen_screen_w_imms.empty() || !c.widescreen_screen_h_imms.empty())
        gpu_ws_set_cull_imms(c.widescreen_screen_w_imms.data(), count_of(c.widescreen_screen_w_imms.size()),
                             c.widescreen_screen_h_imms.data(), count_of(c.widescreen_screen_h_imms.size()));
    st.offer_vulkan = c.offer_vulkan;
    // With no sites in the file the setter is not called at all, so whatever was set before
    // remains.
    if (!c.widescreen_backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(c.widescreen_backdrop_x_sites.data(), count_of(c.widescreen_backdrop_x_sites.size()));
}

// Merges the file's pad settings into st and passes the multitap and legacy switches to the serial
// port code.
void apply_controller(StartupState& st, const RuntimeConfig& r) {
    if (r.has_pad_config) st.pad_mode = {r.pad_modes[0], r.pad_modes[1]};
    // An empty device name is treated like a missing key, so it does not wipe the source already
    // chosen.
    if (r.has_p1_device && !r.p1_device.empty()) st.pad_source[0] = r.p1_device;
    if (r.has_p2_device && !r.p2_device.empty()) st.pad_source[1] = r.p2_device;
    // Copied after the file's values are merged in, so these two fields keep the result of this
    // layer even if pad_mode or pad_source is changed later.
    st.config_pad_mode = st.pad_mode;
    st.config_pad_source = st.pad_source;
    st.lock_mode = r.lock_mode;
    st.lock_device = r.lock_device;
    // One value serves both pads, and without the key the common value and the per-pad values all
    // stay as they were.
    if (r.has_deadzone) {
        st.deadzone = static_cast<int>(r.deadzone);
        st.pad_deadzone = {st.deadzone, st.deadzone};
    }
    if (r.has_anti_deadzone) controller_anti_deadzone = static_cast<int>(r.anti_deadzone);
    // Only the number 2 selects the second port. Any other value passes false.
    if (r.has_multitap_port) sio_set_multitap_port(r.multitap_port == 2);
    // A given key has to reach three places: st, the pad code and the launcher's global. Without
    // it only st is set, to true, and the other two keep their values.
    if (r.has_multitap_analog) {
        st.multitap_analog = r.multitap_analog;
        sio_set_multitap_analog(r.multitap_analog);
        g_lnch_multitap_analog = r.multitap_analog;
    } else {
        st.multitap_analog = true;
    }
    sio_set_legacy_cfg(r.legacy_pad_config);
    // The variable can only turn presenting from the frame buffer off, never back on.
    if (env_first_char_on("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 0;
}

// Stores the program's entry and load data, then derives the address range of the game's own text
// from it.
void apply_boot(StartupState& st, const GameConfig& c) {
    const RuntimeConfig& r = c.runtime;
    st.entry_pc = c.entry_pc;
    st.load_address = c.load_address;
    st.exe_path_text = c.exe_path.string();
    st.fast_boot = r.fast_boot;
    st.bios_hle = r.bios_hle;
    st.bios_hle_keep_intro = r.bios_hle_keep_intro;
    s_openbios_allowed = r.openbios;
    psx_hle_scheduler_set_default(r.hle_scheduler);

    // With a load address of 0x80010000 and a text size of 0x60000 the end is 0x80070000, masked
    // to 0x70000. That exceeds 0x10000 and becomes the floor. A config without usable addresses
    // ends at or below 0x10000 and leaves the floor alone.
    const uint32_t text_end = (c.load_address + c.text_size) & kPhys29;
    if (text_end > kTextImageBase) g_overlay_region_floor = text_end;
    const uint32_t text_start = c.load_address & kPhys29;
    // Compared with the floor set just above, so the order matters. A program at 0x80010000 starts
    // exactly at 0x10000 and changes nothing, while one at 0x80018000 sets the low bound to
    // 0x18000.
    if (text_start > kTextImageBase && text_start < g_overlay_region_floor) g_text_image_lo = text_start;
    if (const char* v = std::getenv("PSX_OVERLAY_REGION_FLOOR"); v && *v) {
        // Base 0 accepts 0x-prefixed, octal and decimal text. Text that is no number gives 0,
        // which the bit test below rejects.
        const uint32_t floor = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
        // 0x80098000 has bits set in the mask and gives a floor of 0x98000, while 0x8000F000 has
        // none and is ignored.
        if (floor & kOverlayFloorEnvBits) g_overlay_region_floor = floor & kPhys29;
    }
    std::printf("tessaly: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

// Collects what the overlay cache needs at start-up. It must run after apply_identity, because the
// game id is taken from st and not from the config.
void apply_overlay_inputs(StartupState& st, const GameConfig& c) {
    const RuntimeConfig& r = c.runtime;
    st.overlay_cache = r.overlay_cache;
    // With the cache off, st.overlay stays untouched.
    if (!st.overlay_cache) return;
    OverlayStartupInputs& o = st.overlay;
    o.project_root = c.project_root.string();
    o.game_id = st.game_id;
    o.native_block = r.overlay_native_block;
    o.config_hash = TessalyV4::overlay_codegen_config_hash(c);
    o.backend = r.overlay_backend;
    o.capture_history = r.overlay_capture_history;
    o.game_config_path = st.game_config_path.value_or("");
    // A key that is present but empty names no command, so it causes no message.
    const bool names_commands = (r.has_overlay_autocompile_cmd && !r.overlay_autocompile_cmd.empty()) ||
                                (r.has_overlay_autocompile_cmd_tcc && !r.overlay_autocompile_cmd_tcc.empty());
    // Only the installation's own file, or one the player named, may name commands that the program runs or
    // folders that it writes into.
    if (!TessalyV4::game_config_source_trusted(st.game_config_source)) {
        // Reported only when the file really asks for something that will be left out.
        if (names_commands)
            std::fprintf(stderr,
                         "tessaly: %s is not the game.toml beside the executable; its overlay autocompile commands "
                         "are not run\n",
                         o.game_config_path.c_str());
        if (!r.overlay_capture_persist_dir.empty())
            std::fprintf(stderr,
                         "tessaly: %s is not the game.toml beside the executable; its overlay_capture_persist_dir is "
                         "not used\n",
                         o.game_config_path.c_str());
        // The inputs assigned so far stay in force. The commands, the persist folder and
        // env_file_dir keep the values they had before.
        return;
    }
    if (st.game_config_source == TessalyV4::GameConfigSource::CommandLine && st.game_config_path) {
        // A bare "game.toml" has an empty parent path, which becomes "." here, while
        // "games/a/game.toml" gives "games/a".
        const std::filesystem::path folder = std::filesystem::path(*st.game_config_path).parent_path();
        o.env_file_dir = folder.empty() ? std::string(".") : folder.string();
    }
    o.capture_persist_dir = r.overlay_capture_persist_dir;
    o.autocompile_cmd = r.overlay_autocompile_cmd;
    // The flag repeats the test for emptiness, so a reader of the flag does not have to check the
    // string as well.
    o.has_autocompile_cmd = r.has_overlay_autocompile_cmd && !r.overlay_autocompile_cmd.empty();
    o.autocompile_cmd_tcc = r.overlay_autocompile_cmd_tcc;
    o.has_autocompile_cmd_tcc = r.has_overlay_autocompile_cmd_tcc && !r.overlay_autocompile_cmd_tcc.empty();
}

}  // namespace

// Returns false only when a named file fails to load. Having no file is a normal start on the
// defaults and returns true.
bool apply_game_config(StartupState& st) {
    if (!st.game_config_path) return true;
    GameConfig c;
    try {
        // Anything derived from std::exception that the loader throws ends here as a message,
        // before a helper has run.
        c = TessalyV4::load_game_config(*st.game_config_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaly: failed to load %s%s: %s\n",
                     st.game_config_source == TessalyV4::GameConfigSource::CommandLine ? "--game " : "",
                     st.game_config_path->c_str(), e.what());
        return false;
    }
    // Identity goes first because overlay inputs and the closing message read the name and id that
    // it stores.
    apply_identity(st, c);
    apply_runtime(st, c);
    apply_video(c.runtime);
    apply_widescreen(st, c);
    g_audio_spu_hq = c.runtime.spu_hq;
    g_auto_skip_fmv = c.runtime.auto_skip_fmv;
    apply_controller(st, c.runtime);
    apply_boot(st, c);
    apply_overlay_inputs(st, c);
    std::printf("tessaly: loaded game config %s (%s, %s)\n", st.game_config_path->c_str(), st.game_name.c_str(),
                st.game_id.c_str());
    return true;
}

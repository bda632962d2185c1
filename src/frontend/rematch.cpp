/*
 * Closes down a netplay match so that its lobby can be shown again, and runs the launcher for the
 * next one. lobby_return_teardown drops the match, its devices and its window but neither leaves
 * nor disconnects from the lobby. rematch_launcher_round then fills the launcher from the current
 * globals and start-up state, and on Play turns the answer into an updated StartupState and
 * LaunchPlan. Settings are applied first, then the disc, the BIOS and the mods, as the later steps
 * use the paths chosen by the earlier ones.
 */
#include "frontend/rematch.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/runtime_paths.h"
#include "core/scheduler.h"
#include "devices/memcard.h"
#include "frontend/audio_out.h"
#include "frontend/bios_locate.h"
#include "frontend/disc_locate.h"
#include "frontend/frontend_settings.h"
#include "frontend/launch_prep.h"
#include "frontend/launcher_adapter.h"
#include "frontend/machine_pass.h"
#include "frontend/osd.h"
#include "frontend/pad_input.h"
#include "frontend/present.h"
#include "frontend/present_cadence.h"
#include "frontend/presentation_state.h"
#include "frontend/savestate.h"
#include "frontend/startup.h"
#include "frontend/sw_present.h"
#include "frontend/window_setup.h"
#include "mods/mod_runtime.h"
#include "net/lobby_front.h"
#include "netplay/netplay_front.h"
#include "overlay/codegen_host.h"
#include "render/gl_renderer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenBiosText = "bios/openbios.bin";

// Holds the launcher entry point as a pointer so that tests can run a round without opening a
// window.
struct RematchState {
    LauncherRunWindowFn run_window = riraza_launcher_run_window;
};
RematchState s_rematch;

// Cuts text that is too long and still ends it with a zero, so the fixed-size C fields stay valid
// strings.
void copy_text(char* field, size_t capacity, const std::string& text) {
    std::snprintf(field, capacity, "%s", text.c_str());
}

// Never returns an empty path: if the lookup finds nothing, the relative default is handed on.
fs::path resolved_open_bios(const char* argv0) {
    const fs::path p = resolve_bios_path(kOpenBiosText, argv0);
    return p.empty() ? fs::path(kOpenBiosText) : p;
}

// Does not throw: a path that is missing or cannot be checked comes back unchanged, and a failed
// canonical form falls back to the absolute path, then to the input.
fs::path canonical_if_exists(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return p;
    fs::path c = fs::weakly_canonical(p, ec);
    if (!ec) return c;
    c = fs::absolute(p, ec);
    return ec ? p : c;
}

}  // namespace

// The order matters: the match and its devices are shut down while the window still exists, then
// the window goes, and only then are the lobby flags reset for the next launch.
void lobby_return_teardown() {
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    savestate_finish_writes();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    sdl_audio_close();
    player_devices_close_all();
    // Released before the window closes, because textures cannot outlive the renderer or context
    // that made them.
    host_osd_release_textures();
    host_close_window();
    // These flags describe one pass; left set, they would carry the finished match's presentation
    // choice into the next, perhaps offline, pass.
    s_netplay_sw_gpu_locked = 0;
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);

    // Ready state, pending launches and signals belong to the match just played; left over, they
    // could start it again without anyone asking.
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    ae_np_clear_pending_lan_launch();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
    psx_clear_return_to_lobby();
    // rematch_launcher_round tests this name, so an old one would force the last match's BIOS on
    // the next.
    g_lnch_session_bios.clear();
    psx_lobby_resume_waiting_room_rtt();

    // The rest concerns LAN lobbies only; for other lobbies the teardown ends here.
    if (!g_lnch_hosting_lan && !g_lnch_joined_lan) return;
    ae_np_lan_clear_started();
    // The host reopens its socket on the port of its published endpoint, so guests can still reach
    // it there. A guest needs no fixed port and passes 0.
    if (g_lnch_hosting_lan && !g_lnch_lan_endpoint.empty()) {
        ae_np_lan_udp_close();
        ae_np_lan_udp_ensure(true, ae_np_lan_endpoint_port(g_lnch_lan_endpoint.c_str()));
        ae_np_lan_send_update_to_peers();  // with every guest forgotten: only the host's own BIOS entry
    } else if (g_lnch_remote_lan) {
        ae_np_lan_udp_close();
        ae_np_lan_udp_ensure(false, 0);
        g_lnch_lan_join_pulse_ms = 0;
    }
}

// The reverse of taking over the launcher's answer: globals and start-up state become the
// launcher's plain C record. The record is zeroed first, so a field without a value reads as 0 or
// as an empty string.
void fill_launcher_settings_for_rematch(const StartupState& st, RirazaLauncherCSettings* s) {
    std::memset(s, 0, sizeof *s);
    s->output_mode = 2;
    const int w = g_video_win_w;
    // Widths from 640 to 1279 give 2 or 3 by whole division: 960 / 320 is 3. Narrower windows give
    // 1 and wider ones 4.
    s->window_scale = w < 640 ? 1 : w < 1280 ? w / 320 : 4;
    s->fullscreen = g_fullscreen;
    s->output_filter = g_video_texfilter;
    s->texture_filter = g_video_texfilter;
    s->antialiasing = g_video_aa;
    s->supersampling = g_video_scale;
    // The launcher's numbering is one higher than the global's: 2 becomes 3, and -1 becomes 0.
    // Values above 3 become 1.
    s->fmv_filter = g_video_fmv_filter > 3 ? 1 : g_video_fmv_filter + 1;
    s->geometry_correction = g_video_geometry_correction;
    s->perspective_texturing = g_video_perspective_texturing;
    s->screen_kind = g_video_screen;
    s->frame_interpolation = g_frame_interpolation;
    s->frame_interpolation_fps = g_frame_interpolation_fps;
    s->spu_hq = g_audio_spu_hq;
    s->audio_frequency = g_audio_freq;
    s->window_width = g_video_win_w;
    s->rewind_depth = g_rewind_depth;
    s->rewind_interval = g_rewind_interval;
    // A stored code the pad layer does not accept is shown as the default, so the launcher never
    // receives an unusable shortcut.
    s->shortcut_pad[0] = pad_hotkey_code_accepted(g_hotkey_pad_rewind) ? g_hotkey_pad_rewind : kDefaultHotkeyPadRewind;
    s->shortcut_pad[1] =
        pad_hotkey_code_accepted(g_hotkey_pad_save_state_menu) ? g_hotkey_pad_save_state_menu : kDefaultHotkeyPadSaveStateMenu;
    s->volume = host_volume_get();
    // The highest renderer number the launcher may show. A stored choice outside 0 to this limit
    // becomes OpenGL, for instance Vulkan where it is not offered.
    const int offered = st.offer_vulkan ? kVideoRendererVulkan : kVideoRendererOpenGl;
    s->renderer = g_video_renderer < 0 || g_video_renderer > offered ? kVideoRendererOpenGl : g_video_renderer;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // Cross-multiplying compares ratios without rounding, so unreduced forms match too: 32:18
    // gives 288 on both sides and mode 1. 21:9 gives 189 on both sides and mode 2; 4:3 gives 36
    // against 63 and 48, so mode 0.
    s->aspect_mode = num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
    s->widescreen = s->aspect_mode == 1;
    s->skip_fmv = 0;
    s->turbo_loads = 0;
    // The launcher wants an index, not a code; a language missing from the list leaves the zeroed
    // field at the first entry.
    for (size_t i = 0; i < st.languages.size(); ++i)
        if (st.languages[i].code == st.language) s->language = static_cast<int32_t>(i);
    copy_text(s->player_name, sizeof s->player_name, psx_lobby_display_name() ? psx_lobby_display_name() : "");
    // The sidecar holds the player's own BIOS choice. Without one the field stays empty, which on
    // return means no preference.
    if (const fs::path cached = read_cached_path(st.argv0(), kBiosSidecar); !cached.empty())
        copy_text(s->bios_path, sizeof s->bios_path, canonical_if_exists(resolve_bios_path(cached.c_str(), st.argv0())).string());
    s->multitap = st.multitap;
    s->multitap_analog = st.multitap_analog;
    for (int p = 0; p < 2; ++p) {
        const int kind = TessalyV4::launcher_source_from_device(st.pad_source[p]);
        s->player_source[p] = kind;
        s->deadzone_pct[p] = launcher_deadzone_percent(st.pad_deadzone[p]);
        s->pad_mode[p] = kind == 1 ? kPadModeDigital : st.pad_mode[p];
        std::string lower = trim_copy(st.pad_source[p]);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only a source naming one particular device is passed on as an identifier; the generic
        // words leave it empty. The lower-case copy serves the comparison alone, and the original
        // spelling is what gets copied.
        if (kind == 2 && !lower.empty() && lower != "auto" && lower != "gamepad" && lower != "controller")
            copy_text(s->pad_guid[p], 40, trim_copy(st.pad_source[p]));
    }
    for (int c = 0; c < 2; ++c) {
        s->memcard_inserted[c] = c == 0 ? st.card1_enabled : st.card2_enabled;
        const fs::path& card = c == 0 ? st.card1_path : st.card2_path;
        // An unset card shows the default file in the writable directory rather than an empty
        // field.
        copy_text(s->memcard_path[c], sizeof s->memcard_path[c],
                  (card.empty() ? st.writable_dir / (c == 0 ? "card1.mcd" : "card2.mcd") : card).string());
    }
}

// Returns kStartupContinue when st and plan are ready for another pass. Any other return is an
// exit code, 0 for a closed launcher and 1 for a relaunch that came back or a failed preparation,
// and SDL has been shut down by then.
int rematch_launcher_round(StartupState& st, LaunchPlan& plan) {
    const char* argv0 = st.argv0();
    LauncherRound round;
    round.ran = true;
    fill_launcher_settings_for_rematch(st, &round.settings);
    // Copied before the launcher can edit round.settings, so the round carries both what was
    // offered and what came back.
    round.handed = round.settings;
    const std::string exe_dir = exe_dir_from_argv(argv0).string();
    const std::string title = (st.game_name.empty() ? "PSX" : st.game_name) + " - Launcher";
    const std::string disc = st.disc_path.string();
    g_lnch_netplay_game_name = st.game_name.empty() ? "PSX" : st.game_name;
    psx_lobby_set_max_slots(st.players);
    PsxLauncherGame game;
    ae_describe_psx_game(st, 1, &game);
    riraza_launcher_set_preserve_sdl(1);
    round.result = s_rematch.run_window(title.c_str(), &round.settings, &game.info, exe_dir.c_str(), disc.c_str(),
                                              round.chosen_disc, sizeof round.chosen_disc);
    if (round.result == RIRAZA_LAUNCHER_RESULT_CLOSED) {
        // Through the table's leave, so that a LAN lobby is left (its host told, its file cleared) too.
        RirazaLauncherCNetplayCallbacks* table = ae_np_launcher_callbacks();
        if (table && table->leave)
            table->leave(table->user);
        else
            psx_lobby_leave();
        psx_lobby_disconnect();
        SDL_Quit();
        return 0;
    }
    if (round.result == RIRAZA_LAUNCHER_RESULT_RELAUNCH) {
        std::printf("tessaly: relaunch after generate/rebuild\n");
        // strnlen keeps the read inside the buffer even without a terminating zero. An empty
        // choice relaunches with the current disc.
        std::string d(round.chosen_disc, strnlen(round.chosen_disc, sizeof round.chosen_disc));
        if (d.empty()) d = disc;
        psx_game_codegen_relaunch_or_exit(d.c_str());
        SDL_Quit();
        return 1;
    }
    if (round.result != RIRAZA_LAUNCHER_RESULT_PLAY) {
        psx_lobby_disconnect();
        SDL_Quit();
        return 0;
    }

    // Play: the settings are read fresh, changed by the launcher's choices and written back.
    round.bios_selectable = true;
    const fs::path settings_path = exe_dir_from_argv(argv0) / "settings.toml";
    round.pending = TessalyV4::load_user_settings(settings_path);
    // Settings from a file that does not parse are dropped whole, so the launcher's choices are
    // laid over defaults and not over a partial read.
    if (round.pending.syntax_error) round.pending = TessalyV4::UserSettings{};
    const RirazaLauncherCNetplayLaunch& launch = round.settings.netplay_launch;
    launcher_take_over_settings(st, round, &round.pending);
    psx_netplay_config_defaults(&st.netplay);
    std::memset(&st.netplay, 0, sizeof st.netplay);
    if (launch.valid) {
        launch_fill_match_config(st.netplay, launch);
        // The launch record carries no transport: an ICE match stays one only through the environment.
        psx_netplay_apply_env_transport(&st.netplay);
        g_netplay_from_lobby = 1;
    } else {
        // Without a valid launch record the configuration stays zeroed, so `enabled` is 0 and the
        // offline mod branch below is taken.
        g_netplay_from_lobby = 0;
    }
    launch_apply_settings_to_globals(st, round.pending);
    launch_copy_settings_to_state(st, round.pending);
    // An empty choice keeps the previous disc. Otherwise all three paths move together, so the mod
    // commit and the mounting below work from the new disc.
    if (const std::string d(round.chosen_disc, strnlen(round.chosen_disc, sizeof round.chosen_disc)); !d.empty()) {
        st.disc_path = normalize_disc_path_for_launch(d);
        plan.disc_path = plan.effective_disc_path = st.disc_path;
    }

    fs::path next_bios;
    if (round.pending.has_bios_path && !round.pending.bios_path.empty()) {
        next_bios = round.pending.bios_path;
        write_cached_path(argv0, kBiosSidecar, next_bios);
    } else {
        // No preference means OpenBIOS for this run. The sidecar is overwritten with an empty
        // path, or the next round would offer the old BIOS again.
        round.pending.has_bios_path = false;
        round.pending.bios_path.clear();
        write_cached_path(argv0, kBiosSidecar, fs::path());
        next_bios = resolved_open_bios(argv0);
    }
    // Saved before the session BIOS is looked up, so a BIOS imposed by the match reaches the plan
    // but never the player's stored preference.
    TessalyV4::save_user_settings_keeping_others(settings_path, round.pending);

    // A match may prescribe its BIOS. A dump that is found replaces next_bios; if none is found,
    // scph1001 ends the round, while another name falls back to OpenBIOS. When the lookup returns
    // false, the player's own choice stands.
    if (launch.valid && !g_lnch_session_bios.empty()) {
        fs::path found;
        if (resolve_match_session_bios_path(next_bios, nullptr, argv0, &found)) {
            if (!found.empty()) {
                next_bios = found;
                std::printf("tessaly: rematch session BIOS = SCPH-1001 (%s; preference unchanged)\n", found.c_str());
            } else if (g_lnch_session_bios == "scph1001") {
                std::fprintf(stderr, "tessaly: rematch session BIOS scph1001 required but no validated dump \xE2\x80\x94 aborting\n");
                SDL_Quit();
                return 1;
            } else {
                next_bios = resolved_open_bios(argv0);
                std::printf("tessaly: rematch session BIOS = OpenBIOS (preference unchanged)\n");
            }
        }
    }
    plan.bios_path = next_bios;

    std::string error;
    // A netplay match runs with the mods cleared, an offline run with those selected for the new
    // disc. Either failure ends the round, so no pass starts with a half-applied selection.
    if (st.netplay.enabled) {
        if (!TessalyV4::mod_runtime_clear_for_netplay(&error)) {
            std::fprintf(stderr, "tessaly: cannot clear mods for netplay rematch: %s\n", error.c_str());
            SDL_Quit();
            return 1;
        }
    } else if (!TessalyV4::mod_runtime_commit(plan.disc_path, &error)) {
        std::fprintf(stderr, "tessaly: cannot relaunch with selected mods: %s\n", error.c_str());
        SDL_Quit();
        return 1;
    }
    // Mounted only after the mods are cleared or committed, since the mod disc depends on that
    // selection.
    launch_mount_mod_disc(plan);
    apply_netplay_local_viewport_aspect(st.netplay.enabled != 0);
    std::printf("tessaly: rematch from lobby (netplay=%d)\n", st.netplay.enabled ? 1 : 0);
    std::fflush(stdout);
    return kStartupContinue;
}

// Null puts the real launcher back, so the pointer can be called without a check.
void rematch_set_launcher_for_testing(LauncherRunWindowFn run_window) {
    s_rematch.run_window = run_window ? run_window : riraza_launcher_run_window;
}

/*
 * Turns the launcher's result into a runnable plan. On play, the launcher's record is folded into
 * the pending UserSettings, which then feed the front end's globals, the StartupState and
 * settings.toml; a skipped or failed launcher leaves the start-up values as they were. From there
 * both paths meet: the overlay worker is joined, the BIOS and the disc are resolved, the mods are
 * committed or cleared, and the plugins set their overrides. The order matters, because later
 * steps overwrite earlier ones: a lobby match beats the player's choices, plugins beat the
 * settings, and command-line options beat both.
 */
#include "frontend/launch_prep.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/runtime_paths.h"
#include "config/text_xlate.h"
#include "devices/pad.h"
#include "frontend/bios_locate.h"
#include "frontend/disc_locate.h"
#include "frontend/frontend_settings.h"
#include "frontend/launcher_adapter.h"
#include "frontend/osd.h"
#include "frontend/pad_input.h"
#include "frontend/present.h"
#include "frontend/startup.h"
#include "frontend/sw_present.h"
#include "mods/mod_runtime.h"
#include "overlay/codegen_host.h"
#include "platform/dialog.h"

namespace fs = std::filesystem;
using TessalyV4::UserSettings;

namespace {

// Stands in for a BIOS path in two cases: when the player has chosen none, and when a match calls
// for a session BIOS other than scph1001 and no file was found for it.
constexpr const char* kOpenBiosText = "bios/openbios.bin";

// Reads a fixed-size character field up to its first NUL or its capacity, so a field filled to the
// last byte without a terminator is still read within its bounds.
std::string field_text(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// Joins the overlay worker; false when it failed (the line is printed).
bool join_overlay_worker(StartupState& st) {
    // After the first join the worker is no longer joinable, so a second call skips this and just
    // reports the same error again. The error is read only after the join, when the worker can no
    // longer be writing it.
    if (st.overlay_worker.joinable()) st.overlay_worker.join();
    if (!st.overlay_worker_error) return true;
    try {
        // An exception_ptr gives no access to its message, so the stored exception is thrown again
        // here and caught at once to print it.
        std::rethrow_exception(st.overlay_worker_error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaly: overlay cache init failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tessaly: overlay cache init failed: unknown error\n");
    }
    return false;
}

// Compares cross products instead of the terms, so unreduced pairs match as well: 1280:720 gives
// 1280 * 9 = 11520 = 720 * 16 and counts as 16:9.
bool aspect_offered(int num, int den) {
    return (num * 3 == den * 4) || (num * 9 == den * 16) || (num * 9 == den * 21);
}

// Maps each player's source number to a device name: 1 is the keyboard, 0 is none, and every other
// value is a pad. The stored device and dead zone are kept where the launcher's record says less
// than the settings do.
void take_over_players(const RirazaLauncherCSettings& ls, const RirazaLauncherCSettings& handed, UserSettings* p) {
    for (int i = 0; i < 2; ++i) {
        const int kind = ls.player_source[i];
        if (kind == 1) {
            p->devices[i] = "keyboard";
            // The keyboard is always digital here, whatever pad mode the record carries for this
            // player.
            p->modes[i] = kPadModeDigital;
        } else if (kind == 0) {
            p->devices[i] = "none";
            p->modes[i] = ls.pad_mode[i];
        } else {
            // With no pad named, a device that already counts as a pad stays, so a stored
            // identifier is not lost. Only a player who was on the keyboard or on none falls back
            // to the generic "gamepad".
            const std::string name = field_text(ls.pad_guid[i], 39);
            if (!name.empty())
                p->devices[i] = name;
            else if (TessalyV4::launcher_source_from_device(p->devices[i]) != 2)
                p->devices[i] = "gamepad";
            p->modes[i] = ls.pad_mode[i];
        }
        // Compared in whole percent because converting there and back loses precision: a stored
        // 8000 is shown as 24 percent, and 24 percent converts to 7864. Without this test an
        // untouched slider would shift the stored value.
        if (ls.deadzone_pct[i] != handed.deadzone_pct[i]) {
            p->deadzones[i] = launcher_deadzone_from_percent(ls.deadzone_pct[i]);
            p->has_deadzones[i] = true;
        }
        p->has_devices[i] = p->has_modes[i] = true;
    }
    // The single dead zone follows the first player's, so the two forms of the setting do not
    // disagree.
    p->deadzone = p->deadzones[0];
    p->has_deadzone = p->has_deadzones[0];
}

}  // namespace

// Two rules apply side by side. The renderer, the interpolation and the window width leave their
// global alone when the setting is absent, while the rewind values and the hotkeys go back to
// their defaults, so nothing from an earlier call remains in them.
void launch_apply_settings_to_globals(StartupState& st, const UserSettings& s) {
    if (s.has_renderer) g_video_renderer = static_cast<int>(s.renderer);
    startup_apply_picture_sound_and_boot(st, s);
    if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;
    // A stored depth or interval below 1 is treated like an absent one and gives the default.
    g_rewind_depth = s.has_rewind_depth && s.rewind_depth >= 1 ? s.rewind_depth : kDefaultRewindDepth;
    g_rewind_interval = s.has_rewind_interval && s.rewind_interval >= 1 ? s.rewind_interval : kDefaultRewindInterval;
    g_hotkey_pad_rewind = s.has_rewind_pad ? static_cast<int>(s.rewind_pad) : kDefaultHotkeyPadRewind;
    g_hotkey_pad_save_state_menu =
        s.has_save_state_menu_pad ? static_cast<int>(s.save_state_menu_pad) : kDefaultHotkeyPadSaveStateMenu;
    if (s.has_window_width) g_video_win_w = static_cast<int>(s.window_width);
    // Both belong to mods.
    g_auto_skip_fmv = 0;
    // This has to run before activate_mod_overrides, which switches turbo loads on again when a
    // plugin has asked for load acceleration.
    g_turbo_loads_enabled = 0;
}

// The card switches are copied unconditionally, but a card path only when the settings hold one,
// so a path set earlier during start-up survives.
void launch_copy_settings_to_state(StartupState& st, const UserSettings& s) {
    st.card1_enabled = s.enable1;
    st.card2_enabled = s.enable2;
    if (s.has_card1) st.card1_path = s.card1;
    if (s.has_card2) st.card2_path = s.card2;
    startup_copy_language_and_pads(st, s);
}

// Flags are reduced to 0 or 1 on the way, since the record may use any nonzero value for true.
void launch_fill_match_config(PsxNetplayConfig& c, const RirazaLauncherCNetplayLaunch& l) {
    c.enabled = 1;
    c.slot_count = 2;
    c.local_slot = l.local_slot;
    c.input_player = l.input_player;
    c.input_delay = l.input_delay;
    c.input_prediction = l.input_prediction;
    c.force_input_relay = l.force_input_relay ? 1 : 0;
    c.force_turn = l.force_turn ? 1 : 0;
    c.rollback = l.rollback ? 1 : 0;
    c.session_id = l.session_id;
    // The player count comes from the record's slot count, while the configuration's own
    // slot_count is fixed at 2 above. A record with a count below 1 is read as two players.
    c.player_count = l.slot_count < 1 ? 2 : l.slot_count;
    c.occupied_mask = l.player_mask;
    // The endpoints pass through field_text first, so the copy function receives a terminated
    // string even from a completely filled field.
    psx_netplay_copy_endpoint(c.bind, field_text(l.bind, sizeof l.bind).c_str());
    psx_netplay_copy_endpoint(c.peer, field_text(l.peer, sizeof l.peer).c_str());
}

namespace {

// The mod plugins' overrides, reset and then set by the plugins as they are activated.
void activate_mod_overrides(StartupState& st) {
    // Here -1 means that no plugin has spoken; 0 cannot serve for that, because a load multiplier
    // of 0 is a real request. The reset comes before the activation so that overrides from an
    // earlier launch do not carry over.
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    for (ControllerPolicyEntry& policy : g_mod_controller_policy) policy = ControllerPolicyEntry{};
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    // Back to the configured value, since a load override further down replaces it and would
    // otherwise outlast the mod that asked for it.
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    g_frame_interpolation_blend = 0;
    mod_runtime_activate_plugins();
    apply_netplay_local_viewport_aspect(st.netplay.enabled != 0);
    // The settings' pad modes must already be in the state at this point, or copying them later
    // would undo what the plugin chose.
    for (int p = 0; p < 2; ++p)
        if (g_mod_controller_mode_override[p] >= 0) st.pad_mode[p] = g_mod_controller_mode_override[p];
    // A multiplier of 0 means uncapped and passes this test. The audio sink is on only above 1: a
    // multiplier of 4 enables it, while 0 and 1 turn it off even where the configuration had it
    // on.
    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        if (g_mod_load_wall_multiplier == 0)
            std::printf("tessaly: mod selected uncapped load acceleration (%d release frames)\n",
                        g_turbo_load_release_frames);
        else
            std::printf("tessaly: mod selected %dx load acceleration (%d release frames)\n", g_turbo_load_wall_multiplier,
                        g_turbo_load_release_frames);
    }
}

}  // namespace

// Does nothing without valid capabilities. Otherwise it changes the pending settings, and the
// multitap's analog mode is also passed to the serial port code at once. Forced digital pads win
// over what the match asks for.
void apply_lobby_match_caps(const StartupState& st, const PsxLobbyMatchCaps* caps, UserSettings* p) {
    if (!caps || !caps->valid) return;
    p->multitap_analog = caps->multitap_analog && !g_force_digital_pads;
    p->has_multitap_analog = true;
    sio_set_multitap_analog(p->multitap_analog);

    // The capabilities come from another player: take only an aspect and a language this game offers.
    const int num = caps->aspect_num ? caps->aspect_num : p->aspect_num;
    const int den = caps->aspect_den ? caps->aspect_den : p->aspect_den;
    // The combined pair is tested, not the two terms separately. If the match sends 16 and 0 while
    // the player has 4:3, the result is 16:3, which is refused, and 4:3 stays.
    if (aspect_offered(num, den)) {
        p->aspect_num = num;
        p->aspect_den = den;
        p->has_aspect_ratio = true;
    } else {
        std::printf("tessaly: lobby match aspect %d:%d is not one this game offers; keeping %d:%d\n", num, den,
                    p->aspect_num, p->aspect_den);
    }
    const std::string language = field_text(caps->language, sizeof caps->language);
    if (!language.empty()) {
        // The code has to equal one of the game's language codes exactly, including case;
        // otherwise the player's own language is kept.
        const bool offered = std::any_of(st.languages.begin(), st.languages.end(),
                                         [&](const auto& l) { return l.code == language; });
        if (offered) {
            p->language = language;
            p->has_language = true;
        } else {
            std::printf("tessaly: lobby match language \"%s\" is not one of this game's languages; keeping %s\n",
                        language.c_str(), p->language.c_str());
        }
    }
    const std::string bios = field_text(caps->session_bios, sizeof caps->session_bios);
    // An empty token is not passed on, so it does not replace one set before.
    if (!bios.empty()) ae_np_set_session_bios_token(bios.c_str());
}

// Adding 16383, about half the divisor, rounds to the nearest percent: 16384 gives 1654783 / 32767
// = 50. Clamping first keeps the product far below the int limit.
int launcher_deadzone_percent(int deadzone) { return (std::clamp(deadzone, 0, 32767) * 100 + 16383) / 32767; }

uint32_t launcher_deadzone_from_percent(int percent) {
    // Truncates, so 50 percent becomes 16383. That converts back to 50, as does every whole
    // percent, because the loss is under one unit and a percent is about 328 units wide.
    return static_cast<uint32_t>(std::clamp(percent, 0, 100) * 32767 / 100);
}

// Apart from filling the pending settings, this acts directly: it sets the multitap's analog mode
// and the host volume, and it may write the game's configuration file. A call is therefore not a
// mere conversion that can be discarded.
void launcher_take_over_settings(StartupState& st, const LauncherRound& round, UserSettings* p) {
    const RirazaLauncherCSettings& ls = round.settings;
    auto on = [](int32_t v) { return v != 0; };
    p->renderer = static_cast<uint32_t>(ls.renderer), p->has_renderer = true;
    p->supersampling = static_cast<uint32_t>(ls.supersampling), p->has_supersampling = true;
    p->window_width = static_cast<uint32_t>(ls.window_width), p->has_window_width = true;
    p->crt_filter = static_cast<uint32_t>(ls.screen_kind), p->has_crt_filter = true;
    p->fullscreen = static_cast<uint32_t>(ls.fullscreen), p->has_fullscreen = true;
    p->vsync = launcher_vsync_to_swap_interval(ls.vsync), p->has_vsync = true;
    p->frame_interpolation_fps = ls.frame_interpolation_fps, p->has_frame_interpolation_fps = true;
    p->frequency = static_cast<uint32_t>(ls.audio_frequency), p->has_frequency = true;
    p->antialiasing = on(ls.antialiasing), p->has_antialiasing = true;
    p->texture_filtering = on(ls.texture_filter), p->has_texture_filtering = true;
    p->geometry_correction = on(ls.geometry_correction), p->has_geometry_correction = true;
    p->perspective_texturing = on(ls.perspective_texturing), p->has_perspective_texturing = true;
    p->frame_interpolation = on(ls.frame_interpolation), p->has_frame_interpolation = true;
    p->spu_hq = on(ls.spu_hq), p->has_spu_hq = true;
    p->skip_launcher = on(ls.skip_launcher), p->has_skip_launcher = true;
    p->multitap = on(ls.multitap), p->has_multitap = true;
    p->enable1 = on(ls.memcard_inserted[0]), p->has_enable1 = true;
    p->enable2 = on(ls.memcard_inserted[1]), p->has_enable2 = true;
    // The launcher counts the filters from 1 and the settings from 0, so 3 is stored as 2.
    // Anything outside 1 to 4 becomes 0.
    p->fmv_filter = ls.fmv_filter >= 1 && ls.fmv_filter <= 4 ? static_cast<uint32_t>(ls.fmv_filter - 1) : 0;
    p->has_fmv_filter = true;
    // The launcher knows only three modes, so the stored pair is rewritten only when the mode
    // changed or no pair was stored. Mode 1 gives 16:9, mode 2 gives 21:9, and every other value
    // gives 4:3.
    if (ls.aspect_mode != round.handed.aspect_mode || !p->has_aspect_ratio) {
        p->aspect_num = ls.aspect_mode == 1 ? 16 : ls.aspect_mode == 2 ? 21 : 4;
        p->aspect_den = ls.aspect_mode == 1 || ls.aspect_mode == 2 ? 9 : 3;
        p->has_aspect_ratio = true;
    }
    p->rewind_depth = ls.rewind_depth < 1 ? kDefaultRewindDepth : ls.rewind_depth, p->has_rewind_depth = true;
    p->rewind_interval = ls.rewind_interval < 1 ? kDefaultRewindInterval : ls.rewind_interval;
    p->has_rewind_interval = true;
    // A pad code that is not accepted is replaced by the default before it can be stored.
    p->rewind_pad = pad_hotkey_code_accepted(ls.shortcut_pad[0]) ? static_cast<uint32_t>(ls.shortcut_pad[0])
                                                                  : kDefaultHotkeyPadRewind;
    p->save_state_menu_pad = pad_hotkey_code_accepted(ls.shortcut_pad[1]) ? static_cast<uint32_t>(ls.shortcut_pad[1])
                                                                           : kDefaultHotkeyPadSaveStateMenu;
    p->has_rewind_pad = p->has_save_state_menu_pad = true;
    p->player_name = field_text(ls.player_name, sizeof ls.player_name), p->has_player_name = true;
    // An empty field means that the launcher returned no disc, and the stored path stays.
    if (const std::string disc = field_text(round.chosen_disc, sizeof round.chosen_disc); !disc.empty()) {
        p->disc_path = disc;
        p->has_disc_path = true;
    }
    const std::string bios = field_text(ls.bios_path, sizeof ls.bios_path);
    if (round.bios_selectable && !bios.empty()) {
        // A name that resolves to an existing file is stored as a full path, so it no longer
        // depends on where it was looked up. If canonicalising fails, the absolute path is used;
        // if nothing is found, the text is stored as the launcher gave it.
        const fs::path r = resolve_bios_path(bios.c_str(), st.argv0());
        std::error_code ec;
        fs::path stored = bios;
        if (!r.empty() && fs::exists(r, ec)) {
            stored = fs::weakly_canonical(r, ec);
            if (ec) stored = fs::absolute(r, ec);
        }
        p->bios_path = stored;
        p->has_bios_path = true;
    } else {
        // When the launcher offers no choice of BIOS or returns an empty one, the stored
        // preference is dropped, and launch_prepare then falls back to the OpenBIOS path.
        p->bios_path.clear();
        p->has_bios_path = false;
    }
    for (int i = 0; i < 2; ++i) {
        const std::string card = field_text(ls.memcard_path[i], sizeof ls.memcard_path[i]);
        // An empty path leaves the stored card as it is; whether the card is inserted was settled
        // separately above.
        if (card.empty()) continue;
        (i ? p->card2 : p->card1) = card;
        (i ? p->has_card2 : p->has_card1) = true;
    }
    p->multitap_analog = on(ls.multitap_analog) && !g_force_digital_pads;
    p->has_multitap_analog = true;
    sio_set_multitap_analog(p->multitap_analog);
    // Skipped while digital pads are forced, because the value is then false by force and would
    // overwrite the player's choice in the game's configuration.
    if (!g_force_digital_pads && st.game_config_path)
        TessalyV4::upsert_game_toml_controller_bool(*st.game_config_path, "multitap_analog", p->multitap_analog);
    take_over_players(ls, round.handed, p);
    // An index outside the game's list, such as -1, keeps the language already stored.
    if (ls.language >= 0 && static_cast<size_t>(ls.language) < st.languages.size()) {
        p->language = st.languages[static_cast<size_t>(ls.language)].code;
        p->has_language = true;
    }
    // Both are the mods' now: kept in the record, never written.
    p->auto_skip_fmv = on(ls.skip_fmv), p->has_auto_skip_fmv = false;
    p->turbo_loads = on(ls.turbo_loads), p->has_turbo_loads = false;
    host_volume_set(ls.volume);
    // Comes last so that the match's values replace the choices taken over above.
    if (ls.netplay_launch.valid) apply_lobby_match_caps(st, psx_lobby_match_caps(), p);
}

// Every way out first joins the overlay worker, so it is not left running while SDL shuts down or
// the program ends.
int launch_prepare(StartupState& st, LauncherRound& round, LaunchPlan* plan) {
    const char* argv0 = st.argv0();
    if (round.ran && round.result == RIRAZA_LAUNCHER_RESULT_CLOSED) {
        std::printf("tessaly: launcher closed; exiting.\n");
        // The result is ignored on purpose: the player is leaving, so a failed worker is printed
        // but the status stays 0.
        join_overlay_worker(st);
        SDL_Quit();
        return 0;
    }
    if (round.ran && round.result == RIRAZA_LAUNCHER_RESULT_RELAUNCH) {
        std::printf("tessaly: relaunch after generate/rebuild\n");
        join_overlay_worker(st);
        // Without a disc from the launcher, the one known since start-up is handed to the
        // relaunch. Should that call return, the program ends with status 1.
        std::string disc = field_text(round.chosen_disc, sizeof round.chosen_disc);
        if (disc.empty()) disc = st.disc_path.string();
        psx_game_codegen_relaunch_or_exit(disc.c_str());
        SDL_Quit();
        return 1;
    }

    // Any other result, such as a launcher window that failed, skips this block and goes on with
    // the start-up values, just like a skipped launcher.
    if (round.ran && round.result == RIRAZA_LAUNCHER_RESULT_PLAY) {
        UserSettings& pending = round.pending;
        launcher_take_over_settings(st, round, &pending);
        const RirazaLauncherCNetplayLaunch& launch = round.settings.netplay_launch;

        bool session_decided = false;
        fs::path session_bios;
        // Must follow the take-over above, since the search starts from the BIOS path that has
        // just been settled in the pending settings.
        if (launch.valid && !g_lnch_session_bios.empty()) {
            fs::path found;
            // There are three outcomes: false leaves the player's own BIOS in force, true with a
            // path uses that file, and true with an empty path depends on the token.
            if (resolve_match_session_bios_path(pending.has_bios_path ? pending.bios_path : fs::path(),
                                                st.bios_chosen ? st.bios_text.c_str() : nullptr, argv0, &found)) {
                session_decided = true;
                if (!found.empty()) {
                    session_bios = found;
                    std::printf("tessaly: netplay session BIOS = SCPH-1001 (%s; match only; preference unchanged)\n",
                                found.c_str());
                } else if (g_lnch_session_bios == "scph1001") {
                    std::fprintf(stderr, "tessaly: session BIOS scph1001 required but no validated dump found \xE2\x80\x94 "
                                         "aborting launch (mixed OpenBIOS/SCPH would desync)\n");
                    // The match is withdrawn from the shared state before leaving, so neither the
                    // token nor the launch record still describes it.
                    g_lnch_session_bios.clear();
                    round.settings.netplay_launch.valid = 0;
                    join_overlay_worker(st);
                    SDL_Quit();
                    return 1;
                } else {
                    session_bios = kOpenBiosText;
                    std::printf("tessaly: netplay session BIOS = OpenBIOS (match only; preference unchanged)\n");
                }
            }
        }

        if (launch.valid) {
            // From here on st.netplay.enabled is set, and that is what makes the mod steps further
            // down clear the mods instead of committing them.
            launch_fill_match_config(st.netplay, launch);
            g_netplay_from_lobby = 1;
            std::printf("tessaly: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n",
                        st.netplay.local_slot, st.netplay.slot_count, st.netplay.occupied_mask, st.netplay.bind,
                        st.netplay.peer, st.netplay.session_id);
            std::fflush(stdout);
        } else {
            g_netplay_from_lobby = 0;
        }

        launch_apply_settings_to_globals(st, pending);
        // The player's own preference is handled first, and it is what the sidecar receives.
        st.bios_chosen = pending.has_bios_path && !pending.bios_path.empty();
        if (st.bios_chosen) {
            st.bios_text = pending.bios_path.string();
            write_cached_path(argv0, kBiosSidecar, pending.bios_path);
        } else {
            write_cached_path(argv0, kBiosSidecar, fs::path());
            st.bios_text = kOpenBiosText;
        }
        // Replaces only the text used for this run. Doing it before the sidecar is written would
        // have its result overwritten by the preference just set.
        if (session_decided) {
            st.bios_text = session_bios.string();
            st.bios_chosen = true;
        }
        if (const std::string disc = field_text(round.chosen_disc, sizeof round.chosen_disc); !disc.empty()) {
            st.disc_path = normalize_disc_path_for_launch(disc);
            write_cached_path(argv0, kDiscSidecar, st.disc_path);
        }
        launch_copy_settings_to_state(st, pending);
        TessalyV4::save_user_settings_keeping_others(exe_dir_from_argv(argv0) / "settings.toml", pending);
    }

    // This is the first join when the launcher was skipped or failed to open, and a repeated one
    // is harmless. A worker that failed ends the launch here.
    if (!join_overlay_worker(st)) return 1;

    plan->bios_path = resolve_bios_for_runtime(st.bios_text.c_str(), argv0, st.bios_chosen);
    if (plan->bios_path.empty()) {
        std::fprintf(stderr, "tessaly: no BIOS selected; exiting.\n");
        return 1;
    }
    DiscCheck disc;
    bool refused = false;
    plan->disc_path = resolve_disc_for_runtime(st.disc_path, st.disc_arg ? st.disc_arg->c_str() : nullptr, st.game_id,
                                               argv0, &disc, &refused);
    if (plan->disc_path.empty()) {
        // A refused command-line disc was told with its reason; nothing else was chosen.
        if (!refused) std::fprintf(stderr, "tessaly: no disc image selected; exiting.\n");
        return 1;
    }
    plan->disc_identity = disc.identity;

    // The mods are resolved for the disc that is mounted (the command line's, a sidecar's or a picked one).
    std::string error;
    if (st.netplay.enabled) {
        if (!TessalyV4::mod_runtime_clear_for_netplay(&error)) {
            std::fprintf(stderr, "tessaly: cannot clear mods for netplay: %s\n", error.c_str());
            return 1;
        }
    } else {
        // The plan's executable guards are checked against the program the mounted disc boots.
        TessalyV4::mod_runtime_set_disc(plan->disc_path, disc_boot_program_file(plan->disc_path));
    }
    if (!st.netplay.enabled && !TessalyV4::mod_runtime_commit(plan->disc_path, &error)) {
        // Each refusal names its features and packages and why, in one line.
        std::string line = error;
        // Each line break becomes a semicolon and a space. The replacement holds no line break, so
        // resuming at the same position moves on to the next one and the loop ends.
        for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) line.replace(at, 1, "; ");
        std::fprintf(stderr, "tessaly: cannot launch with selected mods: %s\n", line.c_str());
        // Without the launcher no screen has told it: a window does, where one can be shown.
        if (!round.ran && !g_headless) {
            std::string why;
            if (!platform_message_box(PlatformBoxIcon::Warning, "Cannot start with the selected mods",
                                      error + "\n\nChange them in the launcher's Mods view (tessaly --launcher), then "
                                              "start the game again.",
                                      &why))
                std::fprintf(stderr, "tessaly: cannot show the message box: %s\n", why.c_str());
        }
        return 1;
    }
    // Runs after the mods are settled and after the settings reached the state, because it
    // overwrites pad modes and load values that both may have set.
    activate_mod_overrides(st);
    text_xlate_set_language(st.language.c_str());

    // The command line wins over the settings and the launcher.
    if (st.renderer_arg != -1) g_video_renderer = st.renderer_arg;
    if (st.window_title_arg) st.window_title = *st.window_title_arg;
    if (st.memcard_dir_arg) {
        // A relative directory is taken from the program's own directory, not from the current
        // one. The card paths are cleared so that those from the settings do not compete with the
        // directory given.
        fs::path dir(*st.memcard_dir_arg);
        if (dir.is_relative()) dir = exe_dir_from_argv(argv0) / dir;
        st.writable_dir = dir.lexically_normal();
        st.card1_path.clear();
        st.card2_path.clear();
    }

    launch_mount_mod_disc(*plan);
    return kStartupContinue;
}

void launch_mount_mod_disc(LaunchPlan& plan) {
    // Starts from the stock disc on each call, so calling it again after the mods were cleared
    // drops an earlier derived disc. disc_path itself is never changed.
    plan.effective_disc_path = plan.disc_path;
    if (const fs::path mod_disc = TessalyV4::mod_runtime_effective_disc_path(); !mod_disc.empty()) {
        plan.effective_disc_path = mod_disc;
        std::printf("tessaly: stock disc remains %s; mounting private mod cache %s\n", plan.disc_path.c_str(),
                    mod_disc.c_str());
    }
}

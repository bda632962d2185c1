/*
 * Decides whether the launcher runs and, when it does, turns the settled start-up state into the
 * records it works on. Control runs through launcher_handoff: start SDL, build the pending
 * settings from the front end's globals and the state, fill the launcher's fixed-size record from
 * them, publish what its checks compare against, then run the window. The answer stays in the
 * round, and an early return leaves round.ran untouched. The window and SDL's start are called
 * through a replaceable pair of functions, so the sequence can run without either.
 */
#include "frontend/launcher_handoff.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "base/runtime_paths.h"
#include "core/dispatch.h"
#include "devices/pad.h"
#include "frontend/bios_locate.h"
#include "frontend/disc_locate.h"
#include "frontend/frontend_settings.h"
#include "frontend/launcher_adapter.h"
#include "frontend/osd.h"
#include "frontend/startup.h"
#include "net/lobby_front.h"

namespace fs = std::filesystem;
using TessalyV4::UserSettings;

namespace {

// One window scale step is 320 pixels of width. Widths of 1280 and more all count as scale 4.
constexpr int kWindowScaleUnit = 320;
constexpr int kWindowScaleWidest = 1280;
constexpr int kWindowScaleMax = 4;
constexpr int kDefaultRewindDepthSetting = 50;
constexpr int kDefaultRewindIntervalSetting = 15;

int sdl_start() { return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER); }

// launcher_handoff makes both calls through this record, so replacing a pointer is enough to run
// it without a real window or SDL.
struct HandoffModule {
    LauncherRunWindowFn run_window = riraza_launcher_run_window;
    int (*sdl_init)() = sdl_start;
};
HandoffModule s_handoff;

// N is deduced from the array, so the limit is that field's real size: longer text is cut and
// still terminated. A plain pointer does not match the parameter, which keeps a wrong size out.
template <size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

std::string lower_trimmed(const std::string& s) {
    std::string t = trim_copy(s);
    // The cast to unsigned char is needed because std::tolower is undefined for the negative
    // values a plain char can hold for non-ASCII bytes.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// An empty registry counts as selectable too, so the choice is withheld just when images are
// registered and none of them can be selected.
bool bios_selectable() { return psx_bios_has_selectable() || psx_bios_registry_count == 0; }

// The pending BIOS path: the command line's choice, else bios.cfg's, resolved and kept only when it exists;
// without either and without bios.cfg, a retail dump found near the program (remembered in bios.cfg).
void choose_pending_bios(const StartupState& st, UserSettings* p) {
    const char* argv0 = st.argv0();
    fs::path chosen;
    if (st.bios_chosen && !st.bios_text.empty()) chosen = st.bios_text;
    else chosen = read_cached_path(argv0, kBiosSidecar);
    if (!chosen.empty()) {
        // A name that does not resolve to an existing file is dropped, and control falls through
        // to the clearing below, just as if nothing had been chosen.
        const fs::path r = resolve_bios_path(chosen.string().c_str(), argv0);
        std::error_code ec;
        if (!r.empty() && fs::exists(r, ec)) {
            fs::path stored = fs::canonical(r, ec);
            // When the canonical form cannot be had, the absolute path is stored, so the record
            // does not depend on the working directory.
            if (ec) stored = fs::absolute(r, ec);
            p->bios_path = stored;
            p->has_bios_path = true;
            return;
        }
    }
    p->bios_path.clear();
    p->has_bios_path = false;
    std::error_code ec;
    // The mere presence of the sidecar stops the search, even when the path inside it no longer
    // resolves. The player's earlier choice is therefore not overwritten by a found dump.
    if (fs::exists(sidecar_cfg_path(argv0, kBiosSidecar), ec)) return;
    const fs::path found = discover_retail_bios_near(argv0);
    if (found.empty()) return;
    p->bios_path = found;
    p->has_bios_path = true;
    write_cached_path(argv0, kBiosSidecar, found);
    std::fprintf(stderr, "tessaly: setup adopted retail BIOS %s\n", found.string().c_str());
}

}  // namespace

bool launcher_wanted(const StartupState& st) {
    // Tested before the environment variable, so a forced launcher wins over PSX_NO_LAUNCHER and
    // over both skip flags.
    if (st.force_launcher) return true;
    if (std::getenv("PSX_NO_LAUNCHER")) return false;
    return !st.no_launcher && !st.skip_launcher;
}

UserSettings launcher_pending_settings(StartupState& st, bool selectable) {
    UserSettings p;
    // Casts each value to the type of its field, so ints from the globals can fill enums and
    // bools, and sets the matching presence flag in the same step so that the two cannot drift
    // apart.
    auto set = [](auto& value, bool& present, auto v) {
        value = static_cast<std::remove_reference_t<decltype(value)>>(v);
        present = true;
    };
    set(p.renderer, p.has_renderer, g_video_renderer);
    set(p.supersampling, p.has_supersampling, g_video_scale);
    set(p.antialiasing, p.has_antialiasing, g_video_aa != 0);
    set(p.texture_filtering, p.has_texture_filtering, g_video_texfilter);
    set(p.fmv_filter, p.has_fmv_filter, g_video_fmv_filter);
    set(p.geometry_correction, p.has_geometry_correction, g_video_geometry_correction != 0);
    set(p.perspective_texturing, p.has_perspective_texturing, g_video_perspective_texturing != 0);
    set(p.crt_filter, p.has_crt_filter, g_video_screen);
    // The mods own both: carried in the record, never written.
    p.auto_skip_fmv = g_auto_skip_fmv != 0;
    p.turbo_loads = g_turbo_loads_enabled != 0;
    set(p.fast_boot, p.has_fast_boot, st.fast_boot);
    set(p.bios_hle, p.has_bios_hle, st.bios_hle);
    set(p.fullscreen, p.has_fullscreen, g_fullscreen);
    set(p.vsync, p.has_vsync, g_video_vsync);
    set(p.frame_interpolation, p.has_frame_interpolation, g_frame_interpolation != 0);
    set(p.frame_interpolation_fps, p.has_frame_interpolation_fps, g_frame_interpolation_fps);
    set(p.frequency, p.has_frequency, g_audio_freq);
    set(p.spu_hq, p.has_spu_hq, g_audio_spu_hq != 0);
    p.aspect_num = g_video_aspect_num;
    p.aspect_den = g_video_aspect_den;
    p.has_aspect_ratio = true;
    set(p.rewind_depth, p.has_rewind_depth, g_rewind_depth);
    set(p.rewind_interval, p.has_rewind_interval, g_rewind_interval);
    set(p.rewind_pad, p.has_rewind_pad, g_hotkey_pad_rewind);
    set(p.save_state_menu_pad, p.has_save_state_menu_pad, g_hotkey_pad_save_state_menu);
    set(p.skip_launcher, p.has_skip_launcher, st.skip_launcher);
    if (st.player_name_set) {
        p.player_name = st.player_name;
        p.has_player_name = true;
    }
    if (!g_lnch_lobby_url.empty()) {
        p.lobby_url = g_lnch_lobby_url;
        p.has_lobby_url = true;
    }
    // When the BIOS cannot be chosen, the BIOS fields keep the loader's defaults and bios.cfg is
    // neither read nor written.
    if (selectable) choose_pending_bios(st, &p);
    if (!st.disc_path.empty()) {
        p.disc_path = st.disc_path;
        p.has_disc_path = true;
    }
    p.memcard_dir = st.writable_dir;
    p.has_memcard_dir = true;
    set(p.enable1, p.has_enable1, st.card1_enabled);
    set(p.enable2, p.has_enable2, st.card2_enabled);
    set(p.multitap, p.has_multitap, st.multitap);
    set(p.multitap_analog, p.has_multitap_analog, st.multitap_analog);
    // The comma joins both assignments under the one condition: path and presence flag are set
    // together or not at all.
    if (!st.card1_path.empty()) p.card1 = st.card1_path, p.has_card1 = true;
    if (!st.card2_path.empty()) p.card2 = st.card2_path, p.has_card2 = true;
    p.language = st.language;
    p.has_language = true;
    for (int i = 0; i < 2; ++i) {
        p.devices[i] = st.pad_source[i];
        p.modes[i] = st.pad_mode[i];
        // Negative values are raised to 0 before the conversion to unsigned; -1 would otherwise
        // become 4294967295.
        p.deadzones[i] = static_cast<uint32_t>(std::max(0, st.pad_deadzone[i]));
        p.has_devices[i] = p.has_modes[i] = p.has_deadzones[i] = true;
    }
    p.deadzone = p.deadzones[0];
    p.has_deadzone = true;
    set(p.window_width, p.has_window_width, g_video_win_w);
    return p;
}

void launcher_fill_settings(const StartupState& st, const UserSettings& p, RirazaLauncherCSettings* s) {
    // Zeroing gives the fields that are filled conditionally below their fallback: empty pad, BIOS
    // and player names, and language index 0.
    std::memset(s, 0, sizeof *s);
    s->output_mode = 2;
    const int w = g_video_win_w;
    // Integer division picks the step: 640 gives 2, 1000 gives 3, and 1280 or wider gives 4.
    // Anything under 640 ends up as 1, including widths under 320 that divide to 0.
    const int scale = w < kWindowScaleWidest ? w / kWindowScaleUnit : kWindowScaleMax;
    s->window_scale = scale < 2 ? 1 : scale;
    s->fullscreen = static_cast<int32_t>(p.fullscreen);
    s->vsync = launcher_vsync_from_swap_interval(p.vsync);
    s->output_filter = p.texture_filtering != 0 ? 1 : 0;
    s->widescreen = p.aspect_num == 16 && p.aspect_den == 9 ? 1 : 0;
    s->audio_frequency = static_cast<int32_t>(p.frequency);
    s->volume = host_volume_get();
    for (int i = 0; i < 2; ++i) {
        const int kind = TessalyV4::launcher_source_from_device(p.devices[i]);
        s->player_source[i] = kind;
        s->deadzone_pct[i] = launcher_deadzone_percent(static_cast<int>(std::min<uint32_t>(p.deadzones[i], 32767)));
        // A keyboard player is shown as digital whatever mode is stored; the pending record keeps
        // the stored mode.
        s->pad_mode[i] = kind == 1 ? kPadModeDigital : p.modes[i];
        const std::string name = lower_trimmed(p.devices[i]);
        // "auto", "gamepad" and "controller" name no particular pad, so the identifier stays empty
        // for them. The comparison uses the lowered name, while the copy keeps the spelling as
        // configured.
        if (kind == 2 && !name.empty() && name != "auto" && name != "gamepad" && name != "controller")
            copy_text(s->pad_guid[i], trim_copy(p.devices[i]));
    }
    s->skip_launcher = p.skip_launcher ? 1 : 0;
    // Ratios are compared by cross-multiplying, which needs no division and accepts unreduced
    // forms: 32:18 gives 288 on both sides and so mode 1, while 21:9 gives 189 on both sides and
    // mode 2. Everything else is mode 0.
    s->aspect_mode = p.aspect_num * 9 == p.aspect_den * 21 ? 2 : p.aspect_num * 9 == p.aspect_den * 16 ? 1 : 0;
    s->window_width = static_cast<int32_t>(p.window_width);
    const int renderer = static_cast<int>(p.renderer);
    // The highest renderer number accepted is OpenGL's, or one above it when Vulkan is offered. A
    // stored number beyond that falls back to OpenGL.
    const int highest = kVideoRendererOpenGl + (st.offer_vulkan ? 1 : 0);
    // Software is handed over only when the player chose it in settings.toml, not when the game's file asks.
    s->renderer = renderer >= 0 && renderer <= highest && (renderer != 0 || st.settings_named_renderer)
                      ? renderer
                      : kVideoRendererOpenGl;
    s->supersampling = static_cast<int32_t>(p.supersampling);
    s->antialiasing = static_cast<int32_t>(static_cast<uint8_t>(p.antialiasing));
    s->texture_filter = static_cast<int32_t>(p.texture_filtering);
    s->screen_kind = static_cast<int32_t>(p.crt_filter);
    s->frame_interpolation = p.frame_interpolation ? 1 : 0;
    s->frame_interpolation_fps = p.frame_interpolation_fps;
    s->spu_hq = p.spu_hq ? 1 : 0;
    s->skip_fmv = p.auto_skip_fmv ? 1 : 0;
    s->turbo_loads = p.turbo_loads ? 1 : 0;
    for (size_t i = 0; i < st.languages.size(); ++i)
        if (st.languages[i].code == p.language) {
            // The record carries the position in st.languages, not the code. A code that is not in
            // the list leaves index 0.
            s->language = static_cast<int32_t>(i);
            break;
        }
    if (p.has_bios_path) copy_text(s->bios_path, p.bios_path.string());
    copy_text(s->memcard_path[0], (p.has_card1 ? p.card1 : st.writable_dir / "card1.mcd").string());
    copy_text(s->memcard_path[1], (p.has_card2 ? p.card2 : st.writable_dir / "card2.mcd").string());
    s->memcard_inserted[0] = p.enable1 ? 1 : 0;
    s->memcard_inserted[1] = p.enable2 ? 1 : 0;
    if (st.player_name_set) copy_text(s->player_name, p.player_name);
    s->geometry_correction = p.geometry_correction ? 1 : 0;
    s->perspective_texturing = p.perspective_texturing ? 1 : 0;
    s->multitap = p.multitap ? 1 : 0;
    s->multitap_analog = p.multitap_analog ? 1 : 0;
    // Filling the record also updates this global, so the call has an effect beyond its output
    // parameter.
    g_lnch_multitap_analog = s->multitap_analog;
    // A stored button code that the pad layer does not accept is replaced by the default shortcut
    // instead of being shown.
    s->shortcut_pad[0] = pad_hotkey_code_accepted(p.rewind_pad) ? static_cast<int32_t>(p.rewind_pad) : kDefaultHotkeyPadRewind;
    s->shortcut_pad[1] = pad_hotkey_code_accepted(p.save_state_menu_pad) ? static_cast<int32_t>(p.save_state_menu_pad)
                                                                        : kDefaultHotkeyPadSaveStateMenu;
    s->rewind_depth = p.rewind_depth > 0 ? p.rewind_depth : kDefaultRewindDepthSetting;
    s->rewind_interval = p.rewind_interval > 0 ? p.rewind_interval : kDefaultRewindIntervalSetting;
    const int movie = static_cast<int>(p.fmv_filter);
    // The launcher's numbering starts at 1: stored values 0 to 3 become 1 to 4, and a value
    // outside that range becomes 1.
    s->fmv_filter = (movie < 0 || movie > 3 ? 0 : movie) + 1;
}

void launcher_handoff(StartupState& st, LauncherRound& round) {
    if (!launcher_wanted(st)) return;
    launcher_boot_timing_mark("host:before_sdl_init");
    // The game window's own start reports what is wrong with SDL.
    if (s_handoff.sdl_init() != 0) return;
    launcher_boot_timing_mark("host:after_sdl_init");
    riraza_launcher_set_preserve_sdl(1);
    const char* argv0 = st.argv0();
    round.bios_selectable = bios_selectable();
    round.pending = launcher_pending_settings(st, round.bios_selectable);
    const std::string exe_dir = exe_dir_from_argv(argv0).string();
    ae_rui_set_sidecar_paths(argv0);
    // A disc argument that does not exist after normalising leaves the path from start-up in
    // place.
    if (st.disc_arg && !st.disc_arg->empty()) {
        const fs::path disc = normalize_disc_path_for_launch(*st.disc_arg);
        std::error_code ec;
        if (fs::exists(disc, ec)) st.disc_path = disc;
    }
    const std::string disc_text = st.disc_path.string();
    const std::string title = (st.game_name.empty() ? std::string("PSX") : st.game_name) + " - Launcher";
    launcher_fill_settings(st, round.pending, &round.settings);
    // The launcher receives a pointer to round.settings and may change it, so this copy keeps the
    // values as they were handed over.
    round.handed = round.settings;

    // These globals must be set before the window runs, because the disc check is called from
    // inside it and judges the picked disc against them.
    g_lnch_expected_serial = st.game_id;
    g_lnch_expected_crc = st.disc_crc;
    g_lnch_has_crc = st.disc_crc_known ? 1 : 0;
    g_lnch_argv0 = argv0 ? argv0 : "";
    // Must live until run_window returns, since game.info points at the strings and the vector
    // held here.
    PsxLauncherGame game;
    ae_describe_psx_game(st, 0, &game);
    launcher_boot_timing_mark("host:setup_checks_done");

    g_lnch_netplay_game_name = st.game_name.empty() ? "PSX" : st.game_name;
    // Offline play takes one or two pads, so 4 players gives 2 and 0 gives 1. The lobby gets the
    // unclamped count.
    g_offline_pad_count = std::clamp(st.players, 1, 2);
    psx_lobby_set_max_slots(st.players);
    // Cleared first so that a launcher which picks no disc leaves an empty string instead of an
    // earlier round's path.
    std::memset(round.chosen_disc, 0, sizeof round.chosen_disc);
    launcher_boot_timing_mark("host:before_run_window");
    round.result = s_handoff.run_window(title.c_str(), &round.settings, &game.info, exe_dir.c_str(), disc_text.c_str(),
                                        round.chosen_disc, sizeof round.chosen_disc);
    round.ran = true;
    launcher_boot_timing_mark("host:after_run_window");
}

// Each null restores the real function separately, so a test can replace one and keep the other.
void launcher_handoff_set_for_testing(LauncherRunWindowFn run_window, int (*sdl_init)()) {
    s_handoff.run_window = run_window ? run_window : riraza_launcher_run_window;
    s_handoff.sdl_init = sdl_init ? sdl_init : sdl_start;
}

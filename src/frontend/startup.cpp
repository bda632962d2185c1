/*
 * Builds the start-up configuration in layers, where the order of the calls decides which source
 * wins. The command line is parsed first, but its disc, card folder and BIOS choices stay in
 * fields of their own or behind a flag, so later layers do not overwrite them. The game's
 * configuration comes next, then the user's settings, the pad lock, the resets of mod-owned
 * settings and the environment. Results go partly into the StartupState and partly into the front
 * end's globals. Once the writable folder is settled, the game options, the mods and the overlay
 * thread start from the finished record.
 */
#include "frontend/startup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/runtime_paths.h"
#include "config/game_options.h"
#include "devices/pad.h"
#include "frontend/debug_hooks.h"
#include "frontend/disc_locate.h"
#include "frontend/frontend_settings.h"
#include "frontend/game_config_apply.h"
#include "frontend/runtime_prompts.h"
#include "frontend/window_setup.h"
#include "launcher/launcher_platform.h"
#include "launcher/riraza_launcher.h"
#include "mods/mod_runtime.h"
#include "overlay/codegen_host.h"
#include "platform/address_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: tessaly [options] [BIOS]\n"
    "  BIOS                   a BIOS image (same as --bios)\n"
    "  --bios FILE            the BIOS image\n"
    "  --game FILE            the game's configuration (default: game.toml beside the program)\n"
    "  --disc FILE            the game's disc image (.cue, .bin, .iso, .img, .car, .chd)\n"
    "  --memcard-dir DIR      the memory cards and game options (relative: beside the program; created)\n"
    "  --renderer NAME        software, opengl or vulkan\n"
    "  --window-title TEXT    the game window's title\n"
    "  --launcher             always show the launcher\n"
    "  --no-launcher          never show the launcher\n"
    "  --headless             no window, sound or dialogs\n"
    "  --interpret            run the game's code in the interpreter instead of its translation\n"
    "  --netplay, --net-slot N, --net-input-player N, --net-bind HOST:PORT, --net-peer HOST:PORT,\n"
    "  --net-delay N, --net-session-id N   a netplay match\n"
    "  --debug-port N         answer debug scripts on 127.0.0.1:N (1..65535)\n"
    "  --version              print the version and exit\n"
    "  --help                 print this text and exit\n";

// Looks at the first character alone: "1", "yes" and even "false" switch it on, while unset,
// empty, "0" and "01" leave it off.
bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// --game relative to the working directory, the executable or a folder above it; without it, beside the
// executable, then above it, then the working directory.
void find_game_config(StartupState& st) {
    // A relative path that resolves nowhere stays as it was typed, and the source still counts as
    // the command line.
    if (st.game_config_path) {
        const fs::path given(*st.game_config_path);
        if (!given.is_absolute()) {
            const fs::path found = resolve_existing_runtime_path(st.game_config_path->c_str(), st.argv0());
            if (!found.empty()) st.game_config_path = found.string();
        }
        st.game_config_source = TessalyV4::GameConfigSource::CommandLine;
    } else {
        // The error_code overload keeps current_path from throwing when the working directory no
        // longer exists; the search then gets an empty path for it.
        std::error_code ec;
        const TessalyV4::GameConfigLocation l =
            TessalyV4::locate_game_config({}, exe_dir_from_argv(st.argv0()), fs::current_path(ec));
        if (!l.path.empty()) {
            st.game_config_path = l.path.string();
            st.game_config_source = l.source;
        }
    }
    // The global mirrors the outcome for code that has no StartupState; an empty string means that
    // no configuration was found.
    g_active_config_path = st.game_config_path.value_or("");
}

// A refused code gives the default instead of an error: 27 falls back, while 0 is an accepted code
// and is stored as 0.
int pad_hotkey_or(uint32_t code, int fallback) {
    return pad_hotkey_code_accepted(static_cast<long>(code)) ? static_cast<int>(code) : fallback;
}

// Lays settings.toml over what the game's configuration left in the state. Most values are guarded
// by a has_ flag, so a key missing from the file keeps the earlier value.
void apply_user_settings(StartupState& st) {
    const fs::path path = exe_dir_from_argv(st.argv0()) / "settings.toml";
    g_lnch_settings_path = path;
    TessalyV4::UserSettings s = TessalyV4::load_user_settings(path);
    // After a syntax error the settings start again from an empty record, so that nothing from a
    // half-read file is applied. The bad file is moved first, and the warning names both places.
    if (s.syntax_error) {
        const fs::path moved = TessalyV4::move_bad_settings_aside(path);
        launcher_warning(TessalyV4::kBadSettingsCaption, TessalyV4::bad_settings_message(moved, path));
        s = TessalyV4::UserSettings{};
    }
    // A problem with a single value does not discard the file; it is reported and the other
    // settings still apply.
    for (const std::string& problem : s.problems)
        std::fprintf(stderr, "tessaly: settings.toml: %s; the setting keeps its default\n", problem.c_str());

    st.skip_launcher = s.has_skip_launcher && s.skip_launcher;
    if (s.has_renderer) {
        // Set even when Vulkan is replaced by OpenGL below: the flag records that the file named a
        // renderer, not that the named one is in use.
        st.settings_named_renderer = true;
        if (s.renderer == kVideoRendererVulkan && !st.offer_vulkan) {
            g_video_renderer = kVideoRendererOpenGl;
            std::printf("tessaly: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        } else {
            g_video_renderer = static_cast<int>(s.renderer);
        }
    }
    if (s.has_player_name && !s.player_name.empty()) {
        st.player_name = s.player_name;
        st.player_name_set = true;
    }
    if (s.has_lobby_url && !s.lobby_url.empty()) g_lnch_lobby_url = s.lobby_url;
    startup_apply_picture_sound_and_boot(st, s);
    // A width of 0 or less is stored but does not count as an explicit choice.
    if (s.has_window_width) {
        g_video_win_w = static_cast<int>(s.window_width);
        if (g_video_win_w > 0) g_video_win_w_explicit = true;
    }
    if (s.has_auto_skip_fmv) g_auto_skip_fmv = s.auto_skip_fmv;
    if (s.has_turbo_loads && s.turbo_loads)
        std::printf("tessaly: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                    "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (s.has_rewind_depth) g_rewind_depth = s.rewind_depth;
    if (s.has_rewind_interval) g_rewind_interval = s.rewind_interval;
    if (s.has_rewind_pad) g_hotkey_pad_rewind = pad_hotkey_or(s.rewind_pad, kDefaultHotkeyPadRewind);
    if (s.has_save_state_menu_pad)
        g_hotkey_pad_save_state_menu = pad_hotkey_or(s.save_state_menu_pad, kDefaultHotkeyPadSaveStateMenu);
    // A BIOS from the command line has already set bios_chosen and wins over the file. Taking the
    // file's path sets the flag too, so later code sees a BIOS as chosen either way.
    if (s.has_bios_path && !st.bios_chosen && !s.bios_path.empty()) {
        st.bios_text = s.bios_path.string();
        st.bios_chosen = true;
    }
    if (s.has_disc_path && !st.disc_arg) st.disc_path = normalize_disc_path_for_launch(s.disc_path);
    // This replaces the folder held so far, but prepare_writable_dir still puts --memcard-dir
    // above it.
    if (s.has_memcard_dir) {
        st.writable_dir = s.memcard_dir;
        st.writable_dir_source = "settings.toml [memcard] dir";
    }
    if (s.has_card1) st.card1_path = s.card1;
    if (s.has_card2) st.card2_path = s.card2;
    // Unlike the guarded settings, these three are assigned in any case: a missing key switches
    // the card or the multitap on, whatever the state held before.
    st.card1_enabled = !s.has_enable1 || s.enable1;
    st.card2_enabled = !s.has_enable2 || s.enable2;
    st.multitap = !s.has_multitap || s.multitap;
    // The analog flag lives in three places, the state, the serial port code and the launcher's
    // global. They have to change together, as they also do in apply_pad_lock.
    if (s.has_multitap_analog) {
        st.multitap_analog = s.multitap_analog;
        sio_set_multitap_analog(s.multitap_analog);
        g_lnch_multitap_analog = s.multitap_analog;
    }
    startup_copy_language_and_pads(st, s);
    // Offline play uses one or two pads whatever the game's configuration says: 4 players give 2,
    // and 0 gives 1.
    g_offline_pad_count = std::clamp(st.players, 1, 2);
    if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input;
    if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;
}

// game.toml's lock_device keeps the game's own input devices, and lock_mode its pad modes; two digital
// pads take analog sticks off the multitap.
void apply_pad_lock(StartupState& st) {
    // Cleared first, so that digital pads are forced only when the checks below ask for it.
    g_force_digital_pads = 0;
    // The settings have already overwritten pad_source, so the lock works by copying the
    // configuration's own values back. It therefore has to run after apply_user_settings.
    if (st.lock_device) st.pad_source = st.config_pad_source;
    if (!st.lock_mode) return;
    st.pad_mode = st.config_pad_mode;
    if (st.pad_mode[0] == kPadModeDigital && st.pad_mode[1] == kPadModeDigital) {
        g_force_digital_pads = 1;
        st.multitap_analog = false;
        sio_set_multitap_analog(0);
        g_lnch_multitap_analog = 0;
    }
}

// Three legacy settings belong to mods in this program.
void apply_mod_owned_settings() {
    // These resets come after the settings and before the environment, so a frame interpolation
    // value from an environment variable still takes effect.
    if (g_auto_skip_fmv) {
        std::printf("tessaly: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        g_auto_skip_fmv = 0;
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("tessaly: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        g_frame_interpolation = g_frame_interpolation_fps = 0;
    }
    // Cross-multiplying compares the ratios without division: 16:9 gives 48 against 36 and is
    // clamped, while 8:6 gives 24 against 24 and stays as written.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        std::printf("tessaly: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
}

// The last layer over the picture and input globals. It overrides the user's settings and may
// switch frame interpolation back on after apply_mod_owned_settings has cleared it.
void apply_environment_overrides() {
    // Returns whether the variable exists, not whether it holds a number. Text without leading
    // digits reads as 0, so a variable that is set but empty switches its feature off.
    auto number = [](const char* name, int* out) {
        const char* v = std::getenv(name);
        if (!v) return false;
        *out = std::atoi(v);
        return true;
    };
    int v = 0;
    if (number("PSX_LOW_LATENCY_INPUT", &v)) g_low_latency_input = v != 0;
    if (number("PSX_VSYNC", &v)) g_video_vsync = v;
    if (number("PSX_SMOOTH_60FPS", &v)) g_smooth_60fps = v != 0;
    if (number("PSX_FRAME_INTERPOLATION", &v)) g_frame_interpolation = v != 0;
    // Rates below 90 cannot be shown above the guest's own; 0 follows the display.
    if (number("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v > 89)) g_frame_interpolation_fps = v;
}

// Picks the folder by precedence: --memcard-dir, then what the settings or the game's
// configuration left in the state, then the program's own folder. False means that the folder
// cannot be used, and start-up then ends with status 1.
bool prepare_writable_dir(StartupState& st) {
    const fs::path exe_dir = exe_dir_from_argv(st.argv0());
    if (st.memcard_dir_arg) {
        fs::path dir(*st.memcard_dir_arg);
        // A relative argument is joined to the program's folder and not to the working directory,
        // so "saves" means the same place wherever the program is started from.
        if (dir.is_relative()) dir = exe_dir / dir;
        st.writable_dir = dir.lexically_normal();
        st.writable_dir_source = "--memcard-dir";
    }
    if (st.writable_dir.empty()) {
        st.writable_dir = exe_dir;
        // An empty source makes the failure message below leave out its bracketed origin.
        st.writable_dir_source.clear();
    }
    std::string why;
    if (!settle_writable_dir(st.writable_dir, &why)) {
        std::fprintf(stderr, "tessaly: the writable-state folder %s%s%s%s cannot be used: %s\n",
                     st.writable_dir.c_str(), st.writable_dir_source.empty() ? "" : " (",
                     st.writable_dir_source.c_str(), st.writable_dir_source.empty() ? "" : ")", why.c_str());
        return false;
    }
    if (st.memcard_dir_arg) std::printf("tessaly: CLI writable-state directory = %s\n", st.writable_dir.c_str());
    // Crash reports went to a provisional place until now; from here diagnostics follow the
    // settled folder.
    settle_diagnostics_dir(st.writable_dir);
    return true;
}

// Needs the game's id, entry point and executable path, so it runs after apply_game_config. A
// failure is printed and start-up goes on without ending the program.
void init_mods(StartupState& st) {
    std::string error;
    if (!TessalyV4::mod_runtime_initialize(exe_dir_from_argv(st.argv0()) / "mods", st.game_id, st.entry_pc,
                                           fs::path(st.exe_path_text), &error))
        std::fprintf(stderr, "tessaly: mods unavailable: %s\n", error.c_str());
}

// The overlay preparation overlaps the player's time in the launcher; the launch preparation joins it.
void start_overlay_worker(StartupState& st) {
    // Without the overlay cache no thread is started, and overlay_worker stays unjoinable, which
    // the state's destructor checks for.
    if (!st.overlay_cache) return;
    // The thread holds a reference to the state, so the record must outlive it and its overlay
    // inputs must not change while it runs. The destructor joins a thread that is still joinable,
    // which covers an early exit too.
    st.overlay_worker = std::thread([&st] {
        try {
            overlay_startup_setup(st.argc, st.argv, st.overlay);
        } catch (...) {
            // An exception leaving a thread's function would end the process through
            // std::terminate. It is stored for the thread that joins the worker; reading it before
            // the join would be a data race.
            st.overlay_worker_error = std::current_exception();
        }
    });
}

}  // namespace

// The casts to unsigned char matter because std::isspace is undefined for negative char values.
// Text of white space alone ends with b equal to e and gives an empty string.
std::string trim_copy(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// The fallback covers only an unset or empty variable. Text that does not start with a number
// gives 0, and trailing text is dropped: "12abc" gives 12.
uint32_t env_number_or(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}

// Copies only the settings that are present, so a launcher round can apply a partial record
// without resetting the rest. During start-up a wide aspect ratio set here is put back to 4:3 by
// apply_mod_owned_settings.
void startup_apply_picture_sound_and_boot(StartupState& st, const TessalyV4::UserSettings& s) {
    if (s.has_supersampling) g_video_scale = static_cast<int>(s.supersampling);
    if (s.has_antialiasing) g_video_aa = s.antialiasing;
    if (s.has_texture_filtering) g_video_texfilter = static_cast<int>(s.texture_filtering);
    if (s.has_fmv_filter) g_video_fmv_filter = static_cast<int>(s.fmv_filter);
    if (s.has_geometry_correction) g_video_geometry_correction = s.geometry_correction;
    if (s.has_perspective_texturing) g_video_perspective_texturing = s.perspective_texturing;
    if (s.has_crt_filter) g_video_screen = static_cast<int>(s.crt_filter);
    if (s.has_fullscreen) g_fullscreen = static_cast<int>(s.fullscreen);
    if (s.has_vsync) g_video_vsync = s.vsync;
    // One flag covers both numbers, so the ratio is never mixed from two sources.
    if (s.has_aspect_ratio) {
        g_video_aspect_num = s.aspect_num;
        g_video_aspect_den = s.aspect_den;
    }
    if (s.has_frequency) g_audio_freq = static_cast<int>(s.frequency);
    if (s.has_spu_hq) g_audio_spu_hq = s.spu_hq;
    if (s.has_fast_boot) st.fast_boot = s.fast_boot;
    if (s.has_bios_hle) st.bios_hle = s.bios_hle;
}

// Works key by key for each pad: settings that name only the first pad's mode leave its source,
// its dead-zone and the whole second pad as they were.
void startup_copy_language_and_pads(StartupState& st, const TessalyV4::UserSettings& s) {
    if (s.has_language) st.language = s.language;
    for (int p = 0; p < 2; ++p) {
        if (s.has_devices[p]) st.pad_source[p] = s.devices[p];
        if (s.has_modes[p]) st.pad_mode[p] = s.modes[p];
        if (s.has_deadzones[p]) st.pad_deadzone[p] = static_cast<int>(s.deadzones[p]);
    }
    if (s.has_deadzone) st.deadzone = static_cast<int>(s.deadzone);
}

// The limits 26, 100 and 111 are inside and 1000 is outside, so 1001 is the first code accepted of
// the upper range. Negative codes fail each test.
bool pad_hotkey_code_accepted(long code) {
    return code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000;
}

// Goes through the arguments once from left to right and writes straight into the state. --version
// and --help return at once, so whatever stands after them is not read.
int startup_parse_command_line(int argc, char** argv, StartupState* st) {
    PsxNetplayConfig& np = st->netplay;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value and stands last is ignored like an unknown one.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Consumes the next argument by moving the loop's index past it. The value is taken even
        // when it looks like an option: "--bios --headless" makes "--headless" the BIOS path and
        // does not go headless.
        auto take = [&]() -> const char* {
            if (!value) return nullptr;
            ++i;
            return value;
        };
        if (a == "--version") {
            std::printf("tessaly %s\n", TESSALY_VERSION);
            return 0;
        } else if (a == "--help") {
            std::printf("tessaly %s\n%s", TESSALY_VERSION, kUsage);
            return 0;
        } else if (a == "--bios") {
            // --bios replaces an earlier choice without asking, while a positional argument counts
            // only when nothing is chosen yet. "a --bios b" therefore uses b, and "--bios b a"
            // uses b and reports a as unexpected.
            if (const char* v = take()) {
                st->bios_text = v;
                st->bios_chosen = true;
            }
        } else if (a == "--game") {
            if (const char* v = take()) st->game_config_path = v;
        } else if (a == "--disc") {
            if (const char* v = take()) st->disc_arg = v;
        } else if (a == "--debug-port") {
            if (const char* v = take()) {
                uint16_t port = 0;
                // A bad port stores 0, which means that the server does not listen; it also
                // cancels a valid port given earlier on the line.
                st->debug_port = platform_parse_port(v, &port) ? port : 0;
                if (!st->debug_port) std::fprintf(stderr, "tessaly: --debug-port needs a port 1..65535: %s\n", v);
            }
        } else if (a == "--memcard-dir") {
            if (const char* v = take()) st->memcard_dir_arg = v;
        } else if (a == "--renderer") {
            if (const char* v = take()) {
                // A name that matches none of the three leaves renderer_arg as it was, without a
                // message.
                const std::string name = v;
                if (name == "software") st->renderer_arg = kVideoRendererSoftware;
                else if (name == "opengl") st->renderer_arg = kVideoRendererOpenGl;
                else if (name == "vulkan") st->renderer_arg = kVideoRendererVulkan;
            }
        } else if (a == "--window-title") {
            if (const char* v = take()) st->window_title_arg = v;
        } else if (a == "--launcher") {
            st->force_launcher = true;
        } else if (a == "--no-launcher") {
            st->no_launcher = true;
        } else if (a == "--headless") {
            // With no window there is nothing to show the launcher in, so headless also sets
            // no_launcher.
            g_headless = 1;
            st->no_launcher = true;
        } else if (a == "--interpret") {
            st->interpret_game = true;
        } else if (a == "--netplay") {
            np.enabled = 1;
        } else if (a == "--net-slot" || a == "--net-input-player" || a == "--net-delay") {
            if (const char* v = take()) {
                // Each --net option that gets its value switches netplay on by itself, so
                // --netplay is not needed beside it.
                np.enabled = 1;
                (a == "--net-slot" ? np.local_slot : a == "--net-delay" ? np.input_delay : np.input_player) =
                    std::atoi(v);
            }
        } else if (a == "--net-bind" || a == "--net-peer") {
            if (const char* v = take()) {
                np.enabled = 1;
                psx_netplay_copy_endpoint(a == "--net-bind" ? np.bind : np.peer, v);
            }
        } else if (a == "--net-session-id") {
            if (const char* v = take()) {
                np.enabled = 1;
                // The session id is read as decimal only: "0x10" gives 0 because reading stops at
                // the x.
                np.session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
            }
        } else if (!a.empty() && a[0] == '-') {
            // Unknown options are ignored.
        } else if (!st->bios_chosen) {
            st->bios_text = a;
            st->bios_chosen = true;
        } else {
            std::fprintf(stderr, "tessaly: ignoring unexpected positional argument after BIOS selection: %s\n",
                         a.c_str());
        }
    }
    return kStartupContinue;
}

int frontend_startup(int argc, char** argv, StartupState* st) {
    std::fprintf(stderr, "tessaly: main() entered\n");
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
    st->argc = argc;
    st->argv = argv;
    psx_game_codegen_forward_if_built(argc, argv);
    g_frontend_debug.psx_crash_trace_install_handlers();
    g_frontend_debug.psx_crash_trace_set_halt_close_probe(host_window_close_requested);
    // A termination signal while the launcher shows closes it as its close button does; the game's frames
    // take it themselves.
    launcher_platform_set_quit_source([] { return g_frontend_debug.psx_crash_trace_take_soft_exit() ? 1 : 0; });
    // Until the writable-state folder is settled, only a crash's report goes to its default place.
    provisional_diagnostics_dir(st->argv0());
    launcher_boot_timing_mark("host:crash_handlers");
    // The netplay record is filled in rising precedence: defaults, environment, then the command
    // line below. Moving the defaults further down would wipe the values already given.
    psx_netplay_config_defaults(&st->netplay);
    psx_netplay_apply_env(&st->netplay);

    if (const int r = startup_parse_command_line(argc, argv, st); r != kStartupContinue) return r;
    // The variable can only add headless mode; a value of "0" does not undo --headless from the
    // command line.
    if (env_switch_on("PSX_HEADLESS")) {
        g_headless = 1;
        st->no_launcher = true;
    }

    // Has to come before apply_game_config, since it settles game_config_path, and after the
    // parsing that may supply --game.
    find_game_config(*st);
    if (!apply_game_config(*st)) return 1;
    launcher_boot_timing_mark("host:game_config_done");
    if (!st->game_name.empty()) s_picker_game_name = st->game_name;

    // Each of these four steps may overwrite the one before it, so their order is the precedence
    // itself. Running the lock before the settings, for example, would let settings.toml replace
    // the locked devices.
    apply_user_settings(*st);
    apply_pad_lock(*st);
    apply_mod_owned_settings();
    apply_environment_overrides();
    if (!prepare_writable_dir(*st)) return 1;
    // Needs both a configuration file and the settled writable folder, and is skipped when no
    // configuration was found.
    if (st->game_config_path) TessalyV4::game_options_start(*st->game_config_path, st->writable_dir, st->game_id);
    init_mods(*st);
    launcher_boot_timing_mark("host:pre_overlay_worker");
    // Started last, when the steps above have finished writing the state that the thread refers
    // to. The failure returns above therefore leave with no thread running.
    start_overlay_worker(*st);
    return kStartupContinue;
}

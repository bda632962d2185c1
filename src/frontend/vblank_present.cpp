#include "frontend/vblank_present.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/frame_counter.h"
#include "base/host_clock.h"
#include "cdrom/cdrom.h"
#include "config/psx_keybinds.h"
#include "core/bios_hle.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/mdec.h"
#include "devices/pad.h"
#include "frontend/audio_out.h"
#include "frontend/debug_hooks.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/hotkeys.h"
#include "frontend/machine_pass.h"
#include "frontend/netplay_present.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/pad_input.h"
#include "frontend/present.h"
#include "frontend/present_cadence.h"
#include "frontend/presentation_state.h"
#include "frontend/savestate_hooks.h"
#include "frontend/savestate_menu.h"
#include "frontend/script.h"
#include "frontend/window_mode.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"
#include "netplay/netplay.h"
#include "netplay/netplay_front.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"

int32_t savestate_menu_open = 0;
int32_t savestate_menu_slot = 0;
uint32_t savestate_menu_open_key = 0;
int32_t savestate_menu_ignore_toggle_release = 0;

namespace {

constexpr double kGuestHz = 59.94;
constexpr uint16_t kPadReleased = 0xFFFF;
constexpr uint16_t kPadStartOnly = 0xFFF7;  // active low: bit 3 is Start
constexpr int kKeyEscape = 27;
constexpr int kVolumeStepPercent = 5;
constexpr int kNoticeMs = 1500;
constexpr int kMenuClosedNoticeMs = 800;
constexpr int kFastForwardNoticeMs = 900;
constexpr int kFastForwardDefaultFactor = 4;
constexpr int kFastForwardMaxFactor = 16;
constexpr int kFastForwardMax = 0;             // the factor value that means "max": no pacing at all
// At "max" the time between two presents is at least this many times what the last present took (so that
// presenting takes at most about a twentieth of the run) and at most kFastForwardLongestGapMs.
constexpr double kFastForwardPresentShare = 20.0;
constexpr double kFastForwardLongestGapMs = 250.0;
constexpr uint32_t kSkipPresentEvery = 30;     // turbo loads and movie skipping present one vblank in 30
constexpr uint32_t kTurboEngageLoadingVblanks = 3;  // a load must last longer than this to be accelerated
constexpr uint32_t kLoadRunLimit = 0xFFFFF;
constexpr int kMovieSkipHoldWithXa = 4;
constexpr int kNetplayMovieDividerDefault = 2;
constexpr int kNetplayMovieDividerMax = 8;
constexpr uint32_t kMovieActiveFrames = 8;
constexpr int kRumbleDurationMs = 100;
constexpr uint16_t kRumbleStrongScale = 257;   // 0..255 motor level to 0..65535
constexpr uint32_t kUnpacedPausePassSleepMs = 8;
constexpr int16_t kRewindStickThreshold = 16000;

enum LeaveKind { kLeaveNone, kLeaveQuit, kLeaveScriptQuit, kLeaveSoftExit };

const uint8_t* sdl_keyboard_state() { return SDL_GetKeyboardState(nullptr); }
uint32_t sdl_mod_state() { return static_cast<uint32_t>(SDL_GetModState()); }
uint64_t sdl_ticks() { return SDL_GetTicks64(); }
void sdl_delay(uint32_t ms) { SDL_Delay(ms); }
bool drive_loading() { return cdrom_load_in_progress() || cdrom_savestate_cd_wait_active(); }
bool drive_data_read() { return cdrom_data_read_active() != 0; }
bool drive_xa() { return cdrom_xa_stream_active() != 0; }
uint64_t mdec_decodes() { return mdec_get_decode_count(); }
void sio_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) { sio_get_pad_rumble(port, small_motor, large_motor); }

void pacer_wait(double period_ms) {
    if (!runtime_perf_enabled()) return frame_pacer_wait(&s_frame_pacer, period_ms);
    const uint64_t before = psx_host_counter();
    frame_pacer_wait(&s_frame_pacer, period_ms);
    runtime_perf_add_pacer_ticks(psx_host_counter() - before);
}

struct VblankState {
    VblankHost host = vblank_default_host();
    LeaveKind leave = kLeaveNone;
    const char* leave_reason = nullptr;

    int fps_enabled = -1;          // -1 until PSX_FPS_TELEMETRY was read
    std::string fps_base_title;    // the window's title before the readout was appended
    bool fps_title_saved = false;
    uint64_t fps_window_start = 0;  // host counter at the start of the readout window (0: none yet)
    uint64_t fps_window_frame = 0;

    bool pad_menu_was_down = false;
    bool pad_rewind_was_down = false;

    int ff_factor = -1;            // -1 until PSX_FAST_FORWARD_SPEED was read, kFastForwardMax for "max"
    uint32_t ff_counter = 0;
    bool ff_held = false;
    uint64_t ff_present_ms = 0;    // host ticks of the last vblank presented at "max" while the key is held
    double ff_present_cost_ms = 0; // what the last present at "max" took

    uint32_t load_run = 0;         // consecutive loading vblanks
    uint32_t release_run = 0;      // vblanks acceleration stays on after the load ended
    bool last_read = false, last_load = false, last_turbo = false;
    uint32_t turbo_counter = 0;

    uint64_t last_decode_count = 0;
    int movie_hold = 0;
    uint32_t movie_counter = 0;

    int net_movie_divider = 0;     // 0 until PSX_NET_FMV_PRESENT_DIV was read
    uint32_t net_movie_counter = 0;

    int rumble_trace = -1;
};
VblankState s_vb;

// What one body call learnt on its way, for its exit.
struct BodyFrame {
    PresentResult result;
    bool turbo_active = false;
    bool skipping_movie = false;
    bool start_held_for_movie = false;
    bool paced = false;
    bool presented = false;
    bool fast_forward_max = false;  // presented at "max": the present's time sets the next one's
};

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

void request_leave(LeaveKind kind, const char* reason) {
    if (s_vb.leave != kLeaveNone) return;  // the first request wins
    s_vb.leave = kind;
    s_vb.leave_reason = reason;
}

bool resimulating() { return psx_netplay_is_resimulating() || psx_selfcheck_resim_active(); }

void pace(BodyFrame& f, double period_ms) {
    s_vb.host.pace(period_ms);
    latency_ring_mark(1);
    f.paced = true;
}

// ---- FPS readout ----

void fps_restore_title() {
    if (s_vb.fps_title_saved && sdl_window) SDL_SetWindowTitle(sdl_window, s_vb.fps_base_title.c_str());
    s_vb.fps_title_saved = false;
    s_vb.fps_base_title.clear();
}

void fps_toggle() {
    s_vb.fps_enabled = s_vb.fps_enabled > 0 ? 0 : 1;
    s_vb.fps_window_start = 0;
    if (!s_vb.fps_enabled) {
        fps_restore_title();
        host_osd_set_status(nullptr);
    } else {
        s_vb.fps_title_saved = false;
        s_vb.fps_base_title.clear();
    }
    host_osd_push(s_vb.fps_enabled ? "FPS readout on" : "FPS readout off", kNoticeMs);
}

void fps_readout() {
    if (s_vb.fps_enabled < 0) s_vb.fps_enabled = env_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    if (!s_vb.fps_enabled || psx_netplay_in_load_barrier()) return;
    const uint64_t now = s_vb.host.counter();
    const uint64_t frame = psx_frame_count();
    if (!s_vb.fps_window_start) {
        s_vb.fps_window_start = now ? now : 1;
        s_vb.fps_window_frame = frame;
        if (sdl_window && !s_vb.fps_title_saved) {
            s_vb.fps_base_title = SDL_GetWindowTitle(sdl_window);
            s_vb.fps_title_saved = true;
        }
        return;
    }
    const uint64_t freq = s_vb.host.counter_frequency();
    if (!freq || now < s_vb.fps_window_start || now - s_vb.fps_window_start < freq) return;
    const double seconds = double(now - s_vb.fps_window_start) / double(freq);
    const double game = double(frame - s_vb.fps_window_frame) / seconds;
    const double speed = game / kGuestHz;
    double display = 0.0;
    const bool interpolating = g_frame_interpolation && g_gl_active;
    if (interpolating) display = g_frame_interpolation_fps > 0 ? double(g_frame_interpolation_fps) : g_host_refresh_hz;
    if (!g_headless) {
        char title[320], status[kOsdTextMax + 1];
        const char* base = s_vb.fps_base_title.c_str();
        if (interpolating && display > 0) {
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base, game, speed, display);
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
        } else {
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", base, game, speed);
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, speed);
        }
        if (sdl_window) SDL_SetWindowTitle(sdl_window, title);
        host_osd_set_status(status);
    }
    NetplayTimingWindow t;
    if (netplay_timing_take_window(&t))
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     game, speed, static_cast<unsigned long long>(frame), t.guest_ms_per_frame,
                     t.admit_ms_per_frame, t.replay_percent, t.gap_p95_ms, t.gap_max_ms,
                     static_cast<unsigned long long>(t.gap_count));
    else
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed,
                     static_cast<unsigned long long>(frame));
    s_vb.fps_window_start = now ? now : 1;
    s_vb.fps_window_frame = frame;
}

// ---- Events and hotkeys ----

void menu_toggle(uint32_t open_key) {
    if (psx_rewind_is_open()) return;
    if (savestate_menu_open) {
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
        host_osd_push("Save states closed", kMenuClosedNoticeMs);
        return;
    }
    savestate_menu_open_key = open_key;
    savestate_menu_ignore_toggle_release = 1;
    savestate_menu_open = 1;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void toggle_fullscreen() {
    if (!sdl_window) return;
    const bool full = window_is_full_screen(sdl_window);
    std::string error;
    if (!window_set_full_screen(sdl_window, !full, &error)) {
        std::fprintf(stderr, "tessaly: cannot %s full screen: %s\n", full ? "leave" : "enter", error.c_str());
        return;
    }
    std::printf("tessaly: window %s\n", full ? "windowed" : "full screen");
    host_osd_push(full ? "Windowed" : "Fullscreen", kNoticeMs);
}

// The hard-wired disc re-insert of Ctrl+C is for maintainers: it must never reach a player, so it needs a
// fresh press (a held key repeats) and stays off while a player's keys use Ctrl or C.
bool cd_reinsert_key_free() {
    for (int player = 1; player <= 2; ++player)
        for (int input = 0; input < kKeybindInputs; ++input)
            for (int code : {psx_keybinds_get_button(player, input), psx_keybinds_get_button_alt(player, input)})
                if (code == SDL_SCANCODE_C || code == SDL_SCANCODE_LCTRL || code == SDL_SCANCODE_RCTRL) return false;
    return true;
}

// The rows of the hotkey table in order; the first that matches takes the event.
void key_down(const SDL_KeyboardEvent& k) {
    const int32_t key = k.keysym.sym, scan = k.keysym.scancode;
    const uint32_t mods = k.keysym.mod;
    const bool repeat = k.repeat != 0;
    if (key == kKeyEscape && psx_netplay_active()) return present_path_request_soft_exit("netplay_escape");
    if (!repeat && host_keymap_match_event(kActionRewind, key, scan, mods)) {
        psx_rewind_toggle();
        return;
    }
    if (!repeat && host_keymap_match_event(kActionSaveStateMenu, key, scan, mods)) return menu_toggle(uint32_t(key));
    if (key == SDLK_c && (mods & KMOD_CTRL)) {
        if (repeat || !cd_reinsert_key_free()) return;
        std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
        debug_force_cd_reinsert();
        host_osd_push("CD reinsert", kNoticeMs);
        return;
    }
    if (!repeat && host_keymap_match_event(kActionDisplayPerf, key, scan, mods)) return fps_toggle();
    if (host_keymap_match_event(kActionVolumeUp, key, scan, mods)) {
        host_volume_adjust(kVolumeStepPercent);
        return;
    }
    if (host_keymap_match_event(kActionVolumeDown, key, scan, mods)) {
        host_volume_adjust(-kVolumeStepPercent);
        return;
    }
    if (!repeat && host_keymap_match_event(kActionFullscreen, key, scan, mods)) toggle_fullscreen();
}

void quit_requested() {
    if (psx_netplay_active()) present_path_request_soft_exit("sdl_window_close");
    else present_path_request_quit();
}

// The queue is drained to its end (SDL ends each poll round with a marker of its own); once the run is to end,
// the rest of the events are left unhandled. Once an event opened the save-state menu, the events after it are
// the menu's: its pause loop reads them (the opening key's release among them).
void drain_events() {
    const bool menu_was_open = savestate_menu_open != 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (present_path_leave_pending()) continue;
        switch (e.type) {
            case SDL_QUIT: quit_requested(); break;
            case SDL_KEYDOWN: key_down(e.key); break;
            case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
            case SDL_CONTROLLERDEVICEREMOVED: player_devices_on_removed(e.cdevice.which); break;
            default: break;
        }
        if (!menu_was_open && savestate_menu_open) return;
    }
}

void pad_hotkeys() {
    const bool menu = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
    if (menu && !s_vb.pad_menu_was_down && !psx_rewind_is_open()) menu_toggle(0);
    s_vb.pad_menu_was_down = menu;
    const bool rewind = hotkey_pad_binding_down(g_hotkey_pad_rewind);
    if (rewind && !s_vb.pad_rewind_was_down && !psx_rewind_is_open()) psx_rewind_toggle();
    s_vb.pad_rewind_was_down = rewind;
}

// The rewind browser holds the game while open (the rewind interface never opens it in this program).
void rewind_browser_loop() {
    if (!psx_rewind_is_open()) return;
    const GuestHold hold;
    while (psx_rewind_is_open() && !present_path_leave_pending()) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                present_path_request_quit();
            } else if (e.type == SDL_CONTROLLERDEVICEADDED) {
                refresh_player_devices();
            } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
                player_devices_on_removed(e.cdevice.which);
            } else if (e.type == SDL_KEYDOWN && !e.key.repeat &&
                       host_keymap_match_event(kActionRewind, e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod)) {
                psx_rewind_toggle();
            }
        }
        const uint8_t* keys = s_vb.host.keyboard_state();
        const uint16_t word = g_players[0].source == kPlayerSourceKeyboard
                                  ? static_cast<uint16_t>(psx_keybinds_pad_word(keys, 1))
                                  : kPadReleased;
        bool left = keys[SDL_SCANCODE_LEFT] || !(word & 0x0080), right = keys[SDL_SCANCODE_RIGHT] || !(word & 0x0020);
        bool accept = keys[SDL_SCANCODE_RETURN] || !(word & 0x4000), cancel = keys[SDL_SCANCODE_ESCAPE] || !(word & 0x2000);
        if (SDL_GameController* gc = g_players[0].gamepad) {
            auto b = [gc](SDL_GameControllerButton x) { return SDL_GameControllerGetButton(gc, x) != 0; };
            const int16_t lx = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
            left = left || b(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || b(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) || lx < -kRewindStickThreshold;
            right = right || b(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || b(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) ||
                    lx > kRewindStickThreshold;
            accept = accept || b(SDL_CONTROLLER_BUTTON_A);
            cancel = cancel || b(SDL_CONTROLLER_BUTTON_B);
        }
        psx_rewind_nav_held(left, right, accept, cancel);
        rewind_pause_present();
        vblank_pause_pass_wait();
    }
    const uint64_t now = SDL_GetTicks64();
    g_savestate_input_guard_min_until = now + kSavestateInputGuardMinMs;
    g_savestate_input_guard_max_until = now + kSavestateInputGuardMaxMs;
}

// ---- Input, rumble, loads, movies, sound ----

void sample_offline_input() {
    if (psx_selfcheck_replay_input()) return;
    uint16_t mash = kPadReleased;
    if (psx_selfcheck_mash_override(&mash)) {
        apply_input_override_to_sio(mash);
    } else if (g_headless) {
        sio_set_pad_state_slot(0, kPadReleased);
        sio_set_pad_state_slot(1, kPadReleased);
    } else {
        sample_pad_into_sio();
    }
}

void drive_rumble() {
    if (s_vb.rumble_trace < 0) s_vb.rumble_trace = env_on("PSX_RUMBLE_TRACE") ? 1 : 0;
    for (int slot = 1; slot <= kPlayerSlots; ++slot) {
        PlayerInput& p = g_players[slot - 1];
        uint8_t small = 0, large = 0;
        s_vb.host.pad_rumble(slot - 1, &small, &large);
        const bool same = p.rumble_valid && small == p.rumble_small && large == p.rumble_large;
        const bool on = small || large;
        if (s_vb.rumble_trace && !same) std::printf("tessaly rumble: slot=%d small=%u large=%u\n", slot, small, large);
        if (p.gamepad && (on || (p.rumble_valid && !same))) {
            const int r = on ? s_vb.host.gamepad_rumble(p.gamepad, uint16_t(large * kRumbleStrongScale),
                                                        small ? 0xFFFF : 0, kRumbleDurationMs)
                             : s_vb.host.gamepad_rumble(p.gamepad, 0, 0, 0);
            if (r != 0 && !p.rumble_reject_reported) {
                std::fprintf(stderr, "tessaly runtime: controller for slot %d rejected rumble: %s\n", slot, SDL_GetError());
                p.rumble_reject_reported = 1;
            }
        }
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_valid = 1;
    }
}

void detect_loads(BodyFrame& f, bool netplay) {
    const bool load = fntrace_is_game_started() && s_vb.host.disc_loading();
    bool accelerated = false;
    if (!g_turbo_loads_enabled || netplay || psx_selfcheck_resim_active()) {
        s_vb.load_run = s_vb.release_run = 0;
    } else if (load) {
        if (s_vb.load_run > kLoadRunLimit) {
            s_vb.release_run = uint32_t(std::max(g_turbo_load_release_frames, 0));
            accelerated = true;
        } else {
            ++s_vb.load_run;
            accelerated = s_vb.load_run > kTurboEngageLoadingVblanks || s_vb.release_run > 0;
            if (accelerated) s_vb.release_run = uint32_t(std::max(g_turbo_load_release_frames, 0));
        }
    } else {
        s_vb.load_run = 0;
        if (s_vb.release_run > 0) {
            --s_vb.release_run;
            accelerated = true;
        }
    }
    f.turbo_active = psx_bios_hle_boot_turbo_active() || accelerated;
    const bool read = s_vb.host.disc_data_read();
    if (read != s_vb.last_read || load != s_vb.last_load || f.turbo_active != s_vb.last_turbo)
        load_transition_record(psx_frame_number(), uint32_t(s_vb.host.ticks_ms()), std::min<uint32_t>(s_vb.load_run, 0xFFFF),
                               read, load, f.turbo_active);
    s_vb.last_read = read;
    s_vb.last_load = load;
    s_vb.last_turbo = f.turbo_active;
}

void skip_movies(BodyFrame& f, bool netplay) {
    if (!g_auto_skip_fmv || netplay || psx_selfcheck_resim_active()) return;
    const uint64_t count = s_vb.host.movie_decodes();
    const bool xa = s_vb.host.xa_streaming();
    bool press = false;
    if (count != s_vb.last_decode_count) {
        if (xa) {
            s_vb.movie_hold = kMovieSkipHoldWithXa;
            press = true;
        } else if (g_fmv_skip_no_xa) {
            s_vb.movie_hold = g_fmv_skip_no_xa_hold;
            press = s_vb.movie_hold > 0;
        } else if (s_vb.movie_hold > 0) {
            --s_vb.movie_hold;
        }
    } else if (s_vb.movie_hold > 0) {
        --s_vb.movie_hold;
        press = s_vb.movie_hold != 0 && (xa || g_fmv_skip_no_xa);
    }
    s_vb.last_decode_count = count;
    if (!press) return;
    f.skipping_movie = true;
    if (g_fmv_skip_total_table) {
        const uint32_t movie = psx_read_byte(uint32_t(g_fmv_skip_movie_id));
        psx_write_half(uint32_t(g_fmv_skip_total_table) + 2 * movie, uint16_t(g_fmv_skip_end_total));
    } else {
        sio_set_pad_state_slot(0, kPadStartOnly);
        f.start_held_for_movie = true;
    }
}

// ---- Presentation cadence ----

// Fast forward while the Turbo key is held; false when this vblank is not presented.
bool fast_forward(BodyFrame& f) {
    const uint8_t* keys = s_vb.host.keyboard_state();
    if (!keys || !host_keymap_down(kActionTurbo, keys, s_vb.host.mod_state())) {
        s_vb.ff_counter = 0;
        s_vb.ff_held = false;
        return true;
    }
    if (s_vb.ff_factor < 0) {
        const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
        s_vb.ff_factor = kFastForwardDefaultFactor;
        if (v && (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0"))) {
            s_vb.ff_factor = kFastForwardMax;
        } else if (v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end && !*end && n >= 2 && n <= kFastForwardMaxFactor) s_vb.ff_factor = int(n);
        }
    }
    const bool max = s_vb.ff_factor == kFastForwardMax;
    const uint32_t divider = max || s_vb.ff_factor > 4 ? 4 : 2;
    const bool first = !s_vb.ff_held;
    if (first) {
        char notice[32];
        if (max) std::snprintf(notice, sizeof notice, "Fast forward: max");
        else std::snprintf(notice, sizeof notice, "Fast forward: %dx", s_vb.ff_factor);
        host_osd_push(notice, kFastForwardNoticeMs);
        s_vb.ff_held = true;
    }
    // "max" runs unpaced: its presented vblanks count as paced too, so the offline pacing leaves them alone.
    // Its vblanks come faster than a display shows frames: one is presented per frame period of the wall
    // clock at most (the first of the hold at once), the others only run (1 in 4 is presented when the
    // period is uncapped). Where a present is dear (a software GL filling a large window), they are further
    // apart, so that the run spends its time on the game rather than on pictures shown for a moment.
    if (max && g_frame_period_ms > 0) {
        f.paced = true;
        const uint64_t now = s_vb.host.ticks_ms();
        const double gap =
            std::max(g_frame_period_ms, std::min(kFastForwardPresentShare * s_vb.ff_present_cost_ms, kFastForwardLongestGapMs));
        if (!first && double(now - s_vb.ff_present_ms) < gap) return false;
        s_vb.ff_present_ms = now;
        f.fast_forward_max = true;
        return true;
    }
    if (max) f.paced = true;
    else pace(f, g_frame_period_ms / s_vb.ff_factor);
    const uint32_t phase = s_vb.ff_counter;
    s_vb.ff_counter = (s_vb.ff_counter + 1) % divider;
    return phase == 0;
}

// One vblank in kSkipPresentEvery of a counter is presented.
bool present_one_in_thirty(uint32_t* counter) {
    const uint32_t phase = *counter;
    *counter = (*counter + 1) % kSkipPresentEvery;
    return phase == 0;
}

bool net_movie_divider_presents() {
    if (!s_vb.net_movie_divider) {
        s_vb.net_movie_divider = kNetplayMovieDividerDefault;
        if (const char* v = std::getenv("PSX_NET_FMV_PRESENT_DIV"); v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end && !*end && n >= 1 && n <= kNetplayMovieDividerMax) s_vb.net_movie_divider = int(n);
        }
    }
    if (!gpu_display_is_depth24() || !mdec_recently_active(kMovieActiveFrames)) {
        s_vb.net_movie_counter = 0;
        return true;
    }
    const uint32_t phase = s_vb.net_movie_counter;
    s_vb.net_movie_counter = (s_vb.net_movie_counter + 1) % uint32_t(s_vb.net_movie_divider);
    return phase == 0;
}

// ---- The body ----

void body_steps(BodyFrame& f) {
    PresentResult& r = f.result;
    psx_scheduler_top_level_resume_clear();
    psx_frame_count_advance();
    const uint32_t frame = psx_frame_number();
    runtime_perf_body_enter();
    runtime_perf_diag_tick();
    fps_readout();
    stack_profile_sample(frame);
    {
        const bool timed = runtime_perf_enabled();
        uint64_t t = timed ? psx_host_counter() : 0;
        overlay_autocapture_tick();
        if (timed) {
            const uint64_t now = psx_host_counter();
            runtime_perf_add_autocapture_ticks(now - t);
            t = now;
        }
        const CodeProvider* provider = code_provider_active();
        if (provider && provider->poll) {
            provider->poll();
            if (timed) runtime_perf_add_provider_poll_ticks(psx_host_counter() - t);
        }
    }
    script_run_vblank(frame, kScriptBeforeEvents);

    if (!g_headless) {
        drain_events();
        if (present_path_leave_pending()) return;
        pad_hotkeys();
        psx_rewind_note_frame();
        psx_rewind_present_tick(uint32_t(s_vb.host.ticks_ms()));
        if (savestate_menu_open) savestate_menu_host_pause_loop();
        if (present_path_leave_pending()) return;
        rewind_browser_loop();
        if (present_path_leave_pending()) return;
    }

    r.netplay_active = psx_netplay_active() ? 1 : 0;
    const bool netplay = r.netplay_active != 0;
    if (netplay) {
        psx_netplay_finish_frame();
    } else {
        sample_offline_input();
        psx_selfcheck_finish_frame(0);
    }
    if (!g_headless) drive_rumble();
    latency_ring_frame_begin();
    if (!resimulating()) cdrom_savestate_boost_vblank();
    detect_loads(f, netplay);
    skip_movies(f, netplay);
    // A re-simulated frame renders its sound where the frame it repeats did, unheard: the SPU's state depends on
    // when its frames are rendered against the guest's writes.
    if (!resimulating()) sdl_audio_update(f.skipping_movie, f.turbo_active);
    else sdl_audio_pump(true);
    if (g_headless) {
        r.skip_pacing = 1;
        return;
    }
    if (!fast_forward(f)) {
        r.skip_pacing = 1;
        return;
    }
    if (f.turbo_active) {
        ++g_turbo_loads_frames;
        if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) pace(f, g_frame_period_ms / g_turbo_load_wall_multiplier);
        if (!present_one_in_thirty(&s_vb.turbo_counter)) {
            r.skip_pacing = 1;
            return;
        }
    }
    if (f.skipping_movie && !present_one_in_thirty(&s_vb.movie_counter)) {
        r.skip_pacing = 1;
        return;
    }
    if (netplay && !net_movie_divider_presents()) return;
    if (!netplay && !psx_selfcheck_resim_active()) {
        if (!f.paced && present_should_wall_pace()) pace(f, g_frame_period_ms);
        if (g_low_latency_input && !psx_selfcheck_input_locked()) {
            SDL_GameControllerUpdate();
            SDL_PumpEvents();
            sample_offline_input();
            // The late sample must not drop the Start press that skips a movie.
            if (f.start_held_for_movie) sio_set_pad_state_slot(0, kPadStartOnly);
            latency_ring_restamp_input();
        }
    }
    mod_run_frame_hooks();
    present_adaptive_aspect_update();
    if (gpu_depth24_present_hold_tick()) return;
    if (g_ws_engaged) present_widescreen_refresh();
    else if (fntrace_is_game_started()) present_widescreen_engage();
    if (!netplay_present_policy_allows()) return;
    const uint64_t start = f.fast_forward_max ? s_vb.host.counter() : 0;
    f.presented = s_vb.host.present();
    if (f.fast_forward_max) {
        const uint64_t frequency = s_vb.host.counter_frequency();
        s_vb.ff_present_cost_ms = frequency ? double(s_vb.host.counter() - start) * 1000.0 / double(frequency) : 0.0;
    }
}

}  // namespace

VblankHost vblank_default_host() {
    return {sdl_keyboard_state, sdl_mod_state, sdl_ticks, sdl_delay, pacer_wait, present_stage,
            netplay_present_held_frame, psx_host_counter, psx_host_counter_frequency, drive_loading,
            drive_data_read, drive_xa, mdec_decodes, sio_rumble, SDL_GameControllerRumble};
}
void vblank_set_host(const VblankHost& host) { s_vb.host = host; }
const VblankHost& vblank_host() { return s_vb.host; }

void vblank_pause_pass_wait() {
    if (present_should_wall_pace()) s_vb.host.pace(g_frame_period_ms);
    else if (g_frame_period_ms <= 0 || present_effective_swap_interval() == 0) s_vb.host.delay_ms(kUnpacedPausePassSleepMs);
}

void vblank_present_reset() {
    const VblankHost host = s_vb.host;
    s_vb = VblankState{};
    s_vb.host = host;
    savestate_menu_open = savestate_menu_slot = savestate_menu_ignore_toggle_release = 0;
    savestate_menu_open_key = 0;
}

void present_path_request_quit() { request_leave(kLeaveQuit, "sdl_window_close"); }
void present_path_request_soft_exit(const char* reason) { request_leave(kLeaveSoftExit, reason); }
void vblank_present_restart_fps_window() {
    s_vb.fps_window_start = 0;
    s_vb.fps_window_frame = 0;
}

bool present_path_leave_pending() { return s_vb.leave != kLeaveNone; }

void present_path_take_leave() {
    const LeaveKind kind = s_vb.leave;
    const char* reason = s_vb.leave_reason;
    s_vb.leave = kLeaveNone;
    s_vb.leave_reason = nullptr;
    switch (kind) {
        case kLeaveQuit:
            g_frontend_debug.psx_crash_trace_set_exit_origin(reason);
            machine_pass_request_window_close();
            break;
        case kLeaveScriptQuit: machine_pass_request_window_close(); break;
        case kLeaveSoftExit: netplay_soft_exit(reason); break;
        case kLeaveNone: break;
    }
}

PresentResult sdl_vblank_present_body() {
    BodyFrame f;
    body_steps(f);
    if (present_path_leave_pending()) f.result = PresentResult{};  // the body ended at once: nothing more runs
    post_load_probe_on_vblank(f.turbo_active ? 1 : 0, f.presented ? 1 : 0);
    script_run_vblank(psx_frame_number(), kScriptAfterPresent);
    // A quit by signal ends the run here, on the emulation thread, as the script's quit does: the exit
    // origin stays what it was.
    if (script_quit_requested() || g_frontend_debug.psx_crash_trace_take_soft_exit()) request_leave(kLeaveScriptQuit, nullptr);
    runtime_perf_body_exit();
    return f.result;
}

void sdl_vblank_present() {
    const PresentResult r = sdl_vblank_present_body();
    if (present_path_leave_pending()) return present_path_take_leave();
    psx_selfcheck_flush_load();
    if (!r.netplay_active) return;
    if (!psx_return_to_lobby_requested()) netplay_barrier_admit(r.admit_flags);
    psx_netplay_rb_flush_resume();
    if (r.skip_pacing || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
        psx_netplay_rb_tip_holding())
        return;
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (present_should_wall_pace()) {
        s_vb.host.pace(g_frame_period_ms);
        latency_ring_mark(1);
    }
}

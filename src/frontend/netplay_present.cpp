// The netplay present barrier: under netplay a guest frame runs only once the core admits it. At each vblank
// the barrier stages the local pad, pumps the session and the lobby and waits on the socket, keeping the window
// alive by re-presenting the last frame, until the frame is admitted or the match has to end.
#include "frontend/netplay_present.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/frame_counter.h"
#include "base/host_clock.h"
#include "core/scheduler.h"
#include "frontend/debug_hooks.h"
#include "frontend/frontend_settings.h"
#include "frontend/osd.h"
#include "frontend/pad_input.h"
#include "frontend/presentation_state.h"
#include "frontend/script_verbs.h"
#include "frontend/sw_present.h"
#include "frontend/vblank_present.h"
#include "net/lobby_front.h"
#include "netplay/netplay.h"
#include "netplay/netplay_front.h"
#include "render/gl_renderer.h"

namespace {

constexpr uint64_t kLoadBarrierTimeoutMs = 89999;  // longer than this in the load barrier ends the match
constexpr uint64_t kLinkStallTimeoutMs = 89999;
constexpr uint64_t kAdmitStallTimeoutMs = 19999;
constexpr uint64_t kWaitLineEveryMs = 2000;
constexpr uint64_t kPeerWaitHoldMs = 500;
constexpr uint32_t kDesyncStallSleepMs = 16;
constexpr int kWaitRecvMs = 1;
constexpr uint64_t kHoldIntervalMinMs = 8, kHoldIntervalMaxMs = 33;
constexpr uint32_t kCatchupLiveAboveTicks = 24;  // more confirmed ticks than this ahead: a live frame now and then
constexpr uint64_t kCatchupLiveEveryMs = 150;
constexpr uint32_t kPresentGapSamples = 128;
constexpr int kKeyEscape = 27;
constexpr int kEndNoticeMs = 4000;
constexpr uint64_t kEndNoticeHoldMs = 2500;  // the ended match's window shows why before it closes
constexpr uint32_t kEndNoticeStepMs = 16;
constexpr uint8_t kStickCentre = 0x80;

struct BarrierState {
    int timing = -1;                  // PSX_NETPLAY_TIMING, -1 until read
    uint64_t timing_frames = 0;       // admitted frames since the last readout
    uint64_t guest_ticks = 0;         // host counter ticks outside the barrier
    uint64_t admit_ticks = 0;         // inside it
    uint64_t last_admit_end = 0;      // host counter when the barrier last returned (0: never)
    uint32_t gaps_ms[kPresentGapSamples] = {};
    uint32_t gaps_n = 0;
    uint64_t present_last_ms = 0;

    uint32_t sim_watermark = 0;       // highest simulation tick presented
    uint64_t hold_last_ms = 0;        // last hold present (0: none)
    uint64_t catchup_live_ms = 0;     // last live present during a catch-up (0: none)
    uint32_t catchup_logged_tick = 0;
    bool desync_printed = false;
    char end_words[320] = {};   // why the match ended, once it did
    char end_notice[64] = {};
};
BarrierState s_np;

bool timing_on() {
    if (s_np.timing < 0) {
        const char* v = std::getenv("PSX_NETPLAY_TIMING");
        s_np.timing = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_np.timing != 0;
}

uint64_t now_ms() { return vblank_host().ticks_ms(); }
uint64_t nonzero(uint64_t t) { return t ? t : 1; }

}  // namespace

bool netplay_present_held_frame() {
    if (g_gl_active) return gl_renderer_present_hold_last() != 0;
    if (g_vk_active) return false;
    if (!sdl_renderer || !sdl_texture || !sw_present_last_rects().valid) return false;
    sw_present_hold();
    return true;
}

namespace {

PsxNetPad neutral_pad() { return PsxNetPad{0xFFFF, kStickCentre, kStickCentre, kStickCentre, kStickCentre, 1, 1}; }

void stage_local_pad() {
    PsxNetPad pad = neutral_pad();
    if (g_headless) script_netpad_at(psx_netplay_sim_tick(), &pad);  // a maintainers' script may play one
    else {
        const int player = psx_netplay_input_player() == 1 ? 1 : 0;
        int slot = psx_netplay_local_slot();
        if (slot < 0) slot = player;
        int attempt = 0;
        int traced_player = player;
        if (capture_pad_slot_exclusive(player, &pad, slot)) {
            attempt = 1;
        } else if (capture_pad_slot_exclusive(1 - player, &pad, slot)) {
            attempt = 2;
            traced_player = 1 - player;
        } else {
            pad = neutral_pad();
        }
        psx_netplay_normalize_pad(&pad);
        psx_netplay_pad_trace_dev(traced_player, attempt, netplay_sdl_start_held(traced_player) ? 1 : 0, pad.buttons);
    }
    psx_netplay_stage_local(&pad);
}

// The window stays serviced while the barrier waits: a close or Escape ends the match.
void drain_barrier_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (present_path_leave_pending()) continue;
        if (e.type == SDL_QUIT) present_path_request_soft_exit("sdl_window_close");
        else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == kKeyEscape) present_path_request_soft_exit("netplay_barrier_escape");
        else if (e.type == SDL_CONTROLLERDEVICEADDED) refresh_player_devices();
        else if (e.type == SDL_CONTROLLERDEVICEREMOVED) player_devices_on_removed(e.cdevice.which);
    }
}

// The exit origin of each end (the run's report): a peer that left or was lost ends the match as it always
// did; machines apart or refused end it as failed.
const char* end_origin(int end) {
    switch (end) {
        case kNpEndApart: return "netplay_apart";
        case kNpEndRefused: return "netplay_refused";
        default: return "netplay_peer_disconnect";
    }
}

// What keeps the match from starting, each told once as soon as it shows.
void tell_link_notes() {
    char note[160];
    while (psx_netplay_take_link_note(note, sizeof note)) {
        std::fprintf(stderr, "tessaly: netplay: %s\n", note);
        std::fflush(stderr);
        if (!g_headless) host_osd_push(note, kEndNoticeMs);
    }
}

void stall_line(const char* format, const char* stall, uint32_t sim, int lead) {
    std::fprintf(stderr, format, sim, stall, lead, g_netplay_from_lobby ? "returning to lobby" : "the match ends");
}

// Every way out of the loop is a return: the caller carries out a recorded leave once this frame is gone.
void barrier_loop() {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
    const uint64_t entry = now_ms();
    bool first_pass = true;
    bool ever_running = false;
    uint64_t running_since = 0;
    uint64_t last_wait_line = entry;
    // A wait for the peer that outlasts a few frames is the link's, reported by its own lines and timeouts:
    // the watchdog is told, so that it does not take the frames that stop meanwhile for a frozen guest.
    std::optional<GuestHold> peer_wait;
    for (;;) {
        const uint64_t now = now_ms();
        if (!peer_wait && now - entry >= kPeerWaitHoldMs) peer_wait.emplace();
        const bool running = psx_netplay_is_running() != 0;
        if (running && !ever_running) {
            ever_running = true;
            running_since = now;
        }
        psx_netplay_pump();
        if (first_pass) psx_netplay_touch_peer_liveness();
        first_pass = false;
        const bool in_load = psx_netplay_in_load_barrier() != 0;
        const uint32_t timeout = running ? psx_netplay_running_liveness_timeout_ms() : 0;
        if (const int end = psx_netplay_match_end(timeout, s_np.end_words, sizeof s_np.end_words, s_np.end_notice,
                                                  sizeof s_np.end_notice);
            end != kNpEndNone) {
            std::fprintf(stderr, "tessaly: netplay: %s\n", s_np.end_words);
            std::fflush(stderr);
            if (!g_headless) host_osd_push(s_np.end_notice, kEndNoticeMs);
            return present_path_request_soft_exit(end_origin(end));
        }
        if (psx_netplay_consume_load_apply_failed()) return present_path_request_soft_exit("netplay_load_failed");
        tell_link_notes();

        char stall_text[96] = {};
        uint32_t sim = 0;
        int lead = 0;
        psx_netplay_admit_wait_info(stall_text, sizeof stall_text, &sim, &lead);
        const char* stall = stall_text[0] ? stall_text : "?";
        // The wait that ends the match once it outlasts its limit: the load barrier's, the link's before the
        // session runs, or the admission's.
        const uint64_t since = in_load || !running ? entry : running_since;
        const uint64_t limit = in_load ? kLoadBarrierTimeoutMs : running ? kAdmitStallTimeoutMs : kLinkStallTimeoutMs;
        char awaited[256];
        psx_netplay_wait_words(awaited, sizeof awaited);
        if (now - since > limit) {
            stall_line(in_load    ? "tessaly: netplay state barrier timeout sim=%u stall=%s lead=%d \xE2\x80\x94 %s\n"
                       : running ? "tessaly: netplay admit stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 %s\n"
                                 : "tessaly: netplay link stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 %s\n",
                       stall, sim, lead);
            std::fprintf(stderr, "tessaly: netplay: gave up waiting for %s after %llu s\n", awaited,
                         static_cast<unsigned long long>((limit + 1) / 1000));
            return present_path_request_soft_exit(in_load ? "netplay_load_stall" : running ? "netplay_admit_stall"
                                                                                            : "netplay_link_stall");
        }
        if (now - last_wait_line >= kWaitLineEveryMs) {
            const uint64_t waited = now - (ever_running ? running_since : entry);
            std::fprintf(stderr, "tessaly: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s) \xE2\x80\x94 waiting for %s; %llu s left\n",
                         sim, stall, lead, static_cast<unsigned long long>(waited), running ? "" : ", linking", awaited,
                         static_cast<unsigned long long>((limit + 1 - (now - since)) / 1000));
            last_wait_line = now;
        }

        psx_lobby_pump();
        uint32_t tick = 0, local = 0, remote = 0;
        if (psx_netplay_input_desync(&tick, &local, &remote)) {
            if (!s_np.desync_printed)
                std::printf("tessaly: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", tick,
                            local, remote);
            s_np.desync_printed = true;
            vblank_host().delay_ms(kDesyncStallSleepMs);
            continue;
        }

        const bool tip_holding = psx_netplay_rb_tip_holding() != 0;
        if (psx_netplay_needs_local_sample() || (tip_holding && !psx_start_bisect_no_tiphold_capture()))
            stage_local_pad();
        else if (psx_start_bisect_spin_log() && !g_headless)
            psx_start_bisect_log("spin", int(psx_netplay_sim_tick()), -1, -1, -1, -1, 0, tip_holding ? 1 : 0,
                                 psx_netplay_rb_is_resimulating());
        if (psx_netplay_poll_admit()) return;
        psx_netplay_rb_flush_resume();
        if (!g_headless) {
            drain_barrier_events();
            if (!psx_start_bisect_no_gc_update_in_admit()) SDL_GameControllerUpdate();
        }
        if (present_path_leave_pending() || psx_return_to_lobby_requested()) return;
        if (tip_holding || psx_netplay_rb_media_kf_busy() ||
            (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
            netplay_hold_last_present_tick();
        psx_netplay_wait_recv(kWaitRecvMs);
        g_frontend_debug.starvation_watchdog_heartbeat();
    }
}

}  // namespace

void netplay_barrier_admit(int flags) {
    (void)flags;  // every caller samples the local pad from the host controllers
    if (!psx_netplay_active()) return;
    const uint64_t entry_counter = timing_on() ? psx_host_counter() : 0;
    if (timing_on() && s_np.last_admit_end && s_np.last_admit_end <= entry_counter) {
        ++s_np.timing_frames;
        s_np.guest_ticks += entry_counter - s_np.last_admit_end;
    }
    barrier_loop();
    s_np.desync_printed = false;
    if (timing_on()) {
        const uint64_t end = psx_host_counter();
        s_np.admit_ticks += end - entry_counter;
        s_np.last_admit_end = nonzero(end);
    }
    if (present_path_leave_pending()) present_path_take_leave();
}

void netplay_show_end_notice() {
    const bool told = s_np.end_notice[0] != '\0';
    s_np.end_notice[0] = '\0';
    if (g_headless || !told) return;
    // The game is over and the window only shows why: the watchdog is told, so that the frames that stop
    // meanwhile are not taken for a frozen guest.
    const GuestHold hold;
    const uint64_t until = now_ms() + kEndNoticeHoldMs;
    while (now_ms() < until) {
        SDL_Event e;
        bool leave = false;
        while (SDL_PollEvent(&e)) leave = leave || e.type == SDL_QUIT || e.type == SDL_KEYDOWN;
        if (leave) break;
        netplay_present_held_frame();
        vblank_host().delay_ms(kEndNoticeStepMs);
    }
}

void netplay_hold_last_present_tick() {
    const uint64_t now = now_ms();
    const uint64_t interval =
        std::clamp<uint64_t>(static_cast<uint64_t>(std::max(g_frame_period_ms + 0.5, 0.0)), kHoldIntervalMinMs,
                             kHoldIntervalMaxMs);
    if (g_gl_active) gl_renderer_set_interpolation_suspended(1);
    if (s_np.hold_last_ms && now - s_np.hold_last_ms < interval) return;
    if (!vblank_host().hold_present()) return;
    netplay_note_present();
    s_np.hold_last_ms = nonzero(now);
}

uint64_t netplay_note_present() {
    if (!psx_netplay_active() || !timing_on()) return 0;
    const uint64_t now = now_ms();
    if (s_np.present_last_ms && s_np.present_last_ms <= now && s_np.gaps_n < kPresentGapSamples)
        s_np.gaps_ms[s_np.gaps_n++] = static_cast<uint32_t>(std::min<uint64_t>(now - s_np.present_last_ms, UINT32_MAX));
    s_np.present_last_ms = nonzero(now);
    return now;
}

bool netplay_present_policy_allows() {
    const uint32_t sim = psx_netplay_sim_tick();
    const bool sim_known = sim != 0 && sim != 0xFFFFFFFFu;
    if (psx_netplay_is_resimulating()) {
        const bool media = psx_netplay_rb_fmv_media_active() != 0;
        if (!sim_known || sim <= s_np.sim_watermark) {
            // A frame that was already shown: hold it, with a live frame now and then during a long catch-up.
            const uint32_t remaining = psx_netplay_rb_confirmed_remaining();
            const uint64_t now = now_ms();
            if (media || remaining <= kCatchupLiveAboveTicks ||
                (s_np.catchup_live_ms && now - s_np.catchup_live_ms < kCatchupLiveEveryMs)) {
                netplay_hold_last_present_tick();
                return false;
            }
            s_np.catchup_live_ms = nonzero(now);
            if (s_np.catchup_logged_tick != sim) {
                std::fprintf(stderr, "tessaly: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", remaining, sim,
                             psx_netplay_rb_episode_target());
                s_np.catchup_logged_tick = sim;
            }
        } else if (media) {
            netplay_hold_last_present_tick();
            return false;
        }
    }
    if (sim_known && sim > s_np.sim_watermark) s_np.sim_watermark = sim;
    return true;
}

bool netplay_timing_take_window(NetplayTimingWindow* out) {
    if (!timing_on() || s_np.timing_frames == 0 || !out) return false;
    const uint64_t f = psx_host_counter_frequency();
    auto ms = [f](uint64_t ticks) { return f ? double(ticks) * 1000.0 / double(f) : 0.0; };
    NetplayTimingWindow w;
    w.frames = s_np.timing_frames;
    w.guest_ms_per_frame = ms(s_np.guest_ticks) / double(w.frames);
    w.admit_ms_per_frame = ms(s_np.admit_ticks) / double(w.frames);
    w.replay_percent = double(psx_netplay_rb_take_replay_ticks()) * 100.0 / double(w.frames);
    w.gap_count = s_np.gaps_n;
    if (s_np.gaps_n) {
        std::sort(s_np.gaps_ms, s_np.gaps_ms + s_np.gaps_n);
        w.gap_p95_ms = s_np.gaps_ms[95 * (s_np.gaps_n - 1) / 100];
        w.gap_max_ms = s_np.gaps_ms[s_np.gaps_n - 1];
    }
    *out = w;
    s_np.timing_frames = s_np.guest_ticks = s_np.admit_ticks = 0;
    s_np.gaps_n = 0;
    return true;
}

void netplay_present_reset() { s_np = BarrierState{}; }

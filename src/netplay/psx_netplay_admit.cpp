// Frame admission: before every guest frame the front decides whether it may run now. In delay-based
// lockstep a tick runs once the session holds every seat's input for it, with a starvation latch that
// pauses the machine that keeps running dry until the peer's inputs are comfortably ahead again; in
// rollback mode missing remote inputs are predicted through the admission scheduler, and replay ticks come
// from the coordinator. During a synchronised save, load or card exchange both modes admit by lockstep.
// Also the catch-up budget, the liveness rules of the barrier, the wait text and the front's queries.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/pad.h"
#include "netplay/netplay_host.h"
#include "netplay/netplay_input_hist.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"

namespace {

constexpr uint32_t kStarvationFromTick = 60;  // no latch forms before this tick
constexpr uint32_t kLivenessFromFrame = 48;
constexpr uint32_t kLivenessLimitMs = 1500;
constexpr int kCatchupUncappedMax = 64;

// The starvation latch of lockstep admission.
struct Starvation {
    int32_t latched;
    int32_t misses;          // failed admissions in a row
    int32_t exits;           // healthy polls in a row while latched
    int32_t recovery_frames; // catch-up frames still granted after a release
    int32_t latch_logged;
    int32_t release_pending; // the next successful admission applies the recovery burst
};
Starvation g_starv;

void starvation_clear_episode() {
    g_starv.latched = g_starv.misses = g_starv.exits = g_starv.release_pending = 0;
}

int np_committed_delay() { return rnet_session_committed_delay(g_np.session); }

RNetSessionStats session_stats() {
    RNetSessionStats st{};
    rnet_session_get_stats(g_np.session, &st);
    return st;
}

int lockstep_admit() {
    if (rnet_session_try_admit(g_np.session, rnet_session_sim_tick(g_np.session))) {
        g_np.admitted = 1;
        return 1;
    }
    np_reset_pad_ports();
    return 0;
}

int lockstep_with_starvation() {
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    const NpTunables& t = np_tunables();
    if (g_np.barrier_state == kNpBarrierSaveCoord) {
        starvation_clear_episode();
        np_barrier_stage_save();
        if (!g_np.save_staged || netplay_host_savestate_pending()) return lockstep_admit();
        // The save is written: the guest waits for the host's hash probe, the host lets only a guest whose
        // inputs are behind catch up.
        if (!g_np.is_host) return 0;
        return session_stats().remote_lead < 0 ? lockstep_admit() : 0;
    }
    if (g_np.barrier_state != kNpBarrierIdle || tick < kStarvationFromTick) {
        starvation_clear_episode();
        return lockstep_admit();
    }
    const RNetSessionStats st = session_stats();
    if (g_starv.latched) {
        const int needed = np_committed_delay() + (t.hr_lead_valid ? t.starvation_hr_lead : 0);
        if (st.remote_lead < needed) {
            g_starv.exits = 0;
            return 0;
        }
        if (++g_starv.exits < t.starvation_exit) return 0;
        g_starv.latched = g_starv.exits = 0;
        g_starv.release_pending = 1;
        g_starv.latch_logged = 0;
    }
    if (lockstep_admit()) {
        g_starv.misses = 0;
        if (g_starv.release_pending) {
            g_starv.recovery_frames = t.recovery_burst_valid ? t.recovery_burst : 0;
            g_starv.release_pending = 0;
            if (t.starvation_diag) {
                const RNetSessionStats now = session_stats();
                if (g_starv.recovery_frames > 0)
                    std::fprintf(stderr, "tessaly: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 recovery burst %d\n",
                                 now.sim_tick, now.remote_lead, np_committed_delay(), g_starv.recovery_frames);
                else
                    std::fprintf(stderr, "tessaly: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 resume 1:1 (rebuild input buffer)\n",
                                 now.sim_tick, now.remote_lead, np_committed_delay());
            }
        }
        return 1;
    }
    g_starv.release_pending = 0;
    if (++g_starv.misses >= t.starvation_enter) {
        g_starv.latched = 1;
        g_starv.misses = 0;
        if (!g_starv.latch_logged) {
            g_starv.latch_logged = 1;
            if (t.starvation_diag)
                std::fprintf(stderr, "tessaly: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", st.sim_tick,
                             st.remote_lead, np_committed_delay(), t.starvation_enter);
        }
    }
    return 0;
}

RbeSchedStats sched_stats(const RNetSessionStats& st) {
    return RbeSchedStats{st.sim_tick, st.remote_highest_tick, st.remote_lead};
}

// The local seat's frame at tick from its recorded input at the wire tick, else the staged sample, else the
// neutral digital pad.
RbeInputFrame local_frame(uint32_t tick, uint32_t wire) {
    RNetInputRecord r{};
    PsxNetPad pad = np_neutral_pad(0);
    if (rnet_session_peek_input(g_np.session, g_np.local_slot, wire, &r)) pad = np_pad_from_record(&r);
    else if (g_np.staged_valid) pad = g_np.staged_pad;
    RbeInputFrame f;
    netplay_ih_pad_to_frame(&pad, tick, 0, &f);
    return f;
}

RbeInputFrame record_frame(const RNetInputRecord& r, uint32_t tick) {
    const PsxNetPad pad = np_pad_from_record(&r);
    RbeInputFrame f;
    netplay_ih_pad_to_frame(&pad, tick, 0, &f);
    return f;
}

// While the tip is held, a tick past the episode target plus the invention slack runs only once every seat
// is known and nothing is pressed at its wire tick; 0 with the stall tag set otherwise.
int tip_hold_allows(uint32_t tick, uint32_t wire) {
    const uint32_t rereplay = psx_netplay_rb_tip_hold_rereplay_from();
    if (rereplay != 0 && rereplay < tick) {
        np_sched_set_admit_stall("tip_hold_deferred");
        return 0;
    }
    const uint32_t target = psx_netplay_rb_episode_target();
    if (target == 0 || target + psx_netplay_rb_tip_hold_invent_slack() >= tick) return 1;
    for (int seat = 0; seat < g_np.players; ++seat) {
        uint16_t buttons = kNpButtonsNone;
        if (seat == g_np.local_slot) {
            RNetInputRecord r{};
            if (rnet_session_peek_input(g_np.session, seat, wire, &r)) buttons = np_pad_from_record(&r).buttons;
            else if (g_np.staged_valid) buttons = g_np.staged_pad.buttons;
        } else {
            RNetInputRecord r{};
            if (!rnet_session_peek_remote_input(g_np.session, seat, wire, &r)) {
                np_sched_set_admit_stall("tip_hold_remote");
                return 0;
            }
            buttons = np_pad_from_record(&r).buttons;
        }
        if (buttons != kNpButtonsNone) {
            np_sched_set_admit_stall("tip_hold_buttons");
            return 0;
        }
    }
    return 1;
}

int try_admit_rollback() {
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    np_sched_sync_delay_from_session();
    if (!rnet_session_prepare_local_tip(g_np.session, tick)) {
        np_sched_set_admit_stall("prepare_tip");
        return 0;
    }
    const uint32_t wire = np_sched_wire_for_sim(tick);
    const RNetSessionStats st = session_stats();
    const RbeSchedStats ss = sched_stats(st);
    if (np_sched_pre_admit(tick, wire, &ss)) return 0;
    if (psx_netplay_rb_tip_holding() && !tip_hold_allows(tick, wire)) return 0;
    int invented = 0;
    for (int seat = 0; seat < g_np.players; ++seat) {
        RbeInputFrame f;
        if (seat == g_np.local_slot) {
            f = local_frame(tick, wire);
            rbe_ih_put(&g_np.hist, seat, &f);
            continue;
        }
        RNetInputRecord r{};
        if (rnet_session_peek_remote_input(g_np.session, seat, wire, &r)) {
            f = record_frame(r, tick);
            rbe_ih_put(&g_np.hist, seat, &f);
            np_sched_note_remote_hit();
            continue;
        }
        const char* reason = nullptr;
        const int depth = std::clamp(g_np.prediction, kNpPredictionMin, kNpPredictionMax);
        if (np_sched_on_remote_miss(seat, tick, wire, &ss, depth, &reason)) return 0;
        rbe_ih_invent_hold_last(&g_np.hist, seat, tick, &f);
        invented = 1;
    }
    np_sched_post_admit(invented);
    np_publish_hist_sio(tick);
    g_np.admitted = 1;
    return 1;
}

// The load barrier never rewinds: a missing remote input is held over without a stall.
int try_admit_load_barrier_rb() {
    np_sched_set_admit_stall("load_barrier_rb");
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    if (!rnet_session_prepare_local_tip(g_np.session, tick)) {
        np_sched_set_admit_stall("load_barrier_prepare_tip");
        np_reset_pad_ports();
        return 0;
    }
    const uint32_t wire = np_sched_wire_for_sim(tick);
    for (int seat = 0; seat < g_np.players; ++seat) {
        RbeInputFrame f;
        RNetInputRecord r{};
        if (seat == g_np.local_slot) {
            f = local_frame(tick, wire);
            rbe_ih_put(&g_np.hist, seat, &f);
        } else if (rnet_session_peek_remote_input(g_np.session, seat, wire, &r)) {
            f = record_frame(r, tick);
            rbe_ih_put(&g_np.hist, seat, &f);
        } else {
            rbe_ih_invent_hold_last(&g_np.hist, seat, tick, &f);
        }
    }
    np_publish_hist_sio(tick);
    g_np.admitted = 1;
    np_sched_set_admit_stall("");
    return 1;
}

int admit_for_load() { return g_np.rollback_mode ? try_admit_load_barrier_rb() : lockstep_admit(); }

const char* admit_status_name(const RNetSessionStats& st) {
    const char* n = rnet_admit_stall_name(st.admit_status);
    return n && *n ? n : "unknown";
}

}  // namespace

void np_starvation_reset() { g_starv = Starvation{}; }
int np_starvation_latched() { return g_starv.latched; }

int psx_netplay_poll_admit() {
    if (!np_live()) return 1;
    np_pump_session();
    if (!g_np.session) return 0;
    if (!rnet_session_is_running(g_np.session)) {
        sio_netplay_canonicalize_session_pads();
        np_starvation_reset();
        psx_netplay_diag_tick();
        return 0;
    }
    if (!g_np.mc_synced) return 0;
    if (g_np.barrier_state == kNpBarrierLoadApplying) {
        if (!netplay_host_savestate_pending()) return 0;
        return g_np.admitted ? 1 : admit_for_load();
    }
    if (g_np.barrier_state == kNpBarrierLoadReady) {
        if (!g_np.load_committed || !g_np.load_ready_acked || g_np.admitted) return 0;
        if (!admit_for_load()) return 0;
        g_np.barrier_state = kNpBarrierIdle;
        g_np.load_applied = g_np.load_ready_acked = g_np.load_committed = 0;
        std::printf("tessaly: netplay load slot=%d \xE2\x80\x94 peer ready, resuming lockstep\n", g_np.barrier_slot);
        std::fflush(stdout);
        return 1;
    }
    const bool idle = g_np.barrier_state == kNpBarrierIdle;
    const bool coordinator_busy =
        psx_netplay_rb_active() || (psx_netplay_rb_load_pending() && !psx_netplay_rb_resume_waits_admission());
    const bool tip_hold_admits =
        psx_netplay_rb_tip_holding() && (!psx_netplay_rb_load_pending() || psx_netplay_rb_resume_waits_admission());
    if (g_np.rollback_mode && idle && coordinator_busy && !tip_hold_admits) {
        g_np.admitted = 0;
        const int admit = psx_netplay_rb_try_admit();
        if (admit) np_rb_produce_local_tip_for_sim(rnet_session_sim_tick(g_np.session));
        return admit;
    }
    if (g_np.admitted) return 1;
    if (g_np.rollback_mode && idle) return try_admit_rollback();
    return lockstep_with_starvation();
}

int psx_netplay_wait_recv(int ms) { return np_live() ? rnet_session_wait_recv(g_np.session, ms) : 0; }

int psx_netplay_catchup_budget() {
    if (!np_live() || np_tunables().no_catchup || psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_sticky())
        return 0;
    const int recovery = std::max(0, g_starv.recovery_frames);
    const int behind = psx_netplay_remote_lead() - psx_netplay_input_delay();
    if (const int cap = np_tunables().catchup_cap; cap > 0) return std::min(cap, std::max(recovery, behind));
    if (recovery <= 0) return 0;
    // Without a cap the burst may also cover how far the peer's inputs are ahead, but never more than the
    // largest burst the switch allows.
    return std::min(kCatchupUncappedMax, std::max(recovery, behind));
}

void psx_netplay_catchup_consume_frame() {
    if (g_starv.recovery_frames > 0) --g_starv.recovery_frames;
}

void psx_netplay_touch_peer_liveness() {
    if (np_live()) rnet_session_touch_peer_liveness(g_np.session);
}

u32 psx_netplay_running_liveness_timeout_ms() {
    if (!np_live()) return kLivenessLimitMs;
    // An exchange of cards, saves or a load keeps both machines pumping the session: a peer that falls silent
    // in one is gone, whatever the tick.
    if (g_np.barrier_state != kNpBarrierIdle) return kLivenessLimitMs;
    // The first frames of a match may take long on one machine. The frames finished, not the session's tick:
    // a coordinated load counts ticks afresh from 0, and the limit must not lapse after every load.
    if (g_np.frames_finished < kLivenessFromFrame) return 0;
    const char* tag = np_sched_admit_stall_tag();
    // The long stalls of the boot are expected. A freeze at the prediction cap is not one: it is what a
    // peer that stopped sending causes, so it stays under the limit.
    if (tag && (!std::strcmp(tag, "boot_tip_wait") || !std::strcmp(tag, "boot_dig0_wait"))) return 0;
    return kLivenessLimitMs;
}

int psx_netplay_peer_disconnected(u32 silence_limit_ms) {
    return np_live() ? rnet_session_peer_disconnected(g_np.session, silence_limit_ms) : 0;
}

int psx_netplay_admit_wait_info(char* text, int size, u32* sim_tick, int* lead) {
    const bool live = np_live();
    RNetSessionStats st{};
    if (live) st = session_stats();
    if (sim_tick) *sim_tick = live ? st.sim_tick : 0;
    if (lead) *lead = live ? st.remote_lead : 0;
    if (!text || size <= 0) return live ? 1 : 0;
    const char* status = admit_status_name(st);
    const auto xfer = [&](const char* tag) {
        if (st.state_size) std::snprintf(text, size_t(size), "%s_%u/%u", tag, st.state_progress, st.state_size);
        else std::snprintf(text, size_t(size), "%s", tag);
    };
    if (!live) {
        std::snprintf(text, size_t(size), "inactive");
        return 0;
    }
    switch (g_np.barrier_state) {
        case kNpBarrierMcProbe: std::snprintf(text, size_t(size), "mc_probe"); return 1;
        case kNpBarrierMcXfer: xfer("mc_xfer"); return 1;
        case kNpBarrierSaveCoord: std::snprintf(text, size_t(size), "save_coord"); return 1;
        case kNpBarrierSaveProbe: std::snprintf(text, size_t(size), "save_probe"); return 1;
        case kNpBarrierSaveXfer: xfer("save_xfer"); return 1;
        case kNpBarrierLoadProbe: std::snprintf(text, size_t(size), "load_probe"); return 1;
        case kNpBarrierLoadXfer: xfer("load_xfer"); return 1;
        case kNpBarrierLoadApplying:
            if (netplay_host_savestate_pending())
                std::snprintf(text, size_t(size), g_starv.latched ? "load_applying+starv_%s" : "load_applying+%s", status);
            else
                std::snprintf(text, size_t(size), "load_apply_done+%s", status);
            return 1;
        case kNpBarrierLoadReady:
            std::snprintf(text, size_t(size),
                          g_np.load_ready_acked ? "load_ready_admit+%s"
                          : g_np.load_applied   ? "load_ready_wait_peer+%s"
                                                : "load_ready+%s",
                          status);
            return 1;
        default: break;
    }
    static const char* const kPhases[] = {"rb_live", "rb_seal", "rb_baseline", "rb_replay", "rb_verify", "rb_commit", "rb_abort"};
    if (g_np.rollback_mode && psx_netplay_rb_active()) {
        const int phase = psx_netplay_rb_phase();
        if (phase >= 0 && phase < 7) std::snprintf(text, size_t(size), "%s", kPhases[phase]);
        else std::snprintf(text, size_t(size), "rb_phase_%d", phase);
        return 1;
    }
    if (g_np.rollback_mode) {
        const char* tag = np_sched_admit_stall_tag();
        if (tag && *tag) {
            std::snprintf(text, size_t(size), "%s", tag);
            return 1;
        }
    }
    std::snprintf(text, size_t(size), "%s", status);
    return 1;
}

int psx_netplay_active() { return np_live() ? 1 : 0; }
int psx_netplay_is_running() { return np_running() ? 1 : 0; }
const char* psx_netplay_transport_name() { return np_live() ? (g_np.is_ice ? "ice" : "lan") : "none"; }
int psx_netplay_ice_failed() {
    return np_live() && g_np.is_ice && rnet_session_ice_state(g_np.session) == RNET_ICE_FAILED ? 1 : 0;
}
int psx_netplay_local_slot() { return np_live() ? g_np.local_slot : -1; }
int psx_netplay_input_player() { return np_live() ? g_np.input_player : 0; }
u32 psx_netplay_sim_tick() { return np_live() ? rnet_session_sim_tick(g_np.session) : 0; }
int psx_netplay_is_host() { return np_live() && g_np.local_slot == 0 ? 1 : 0; }
int psx_netplay_input_desync(u32* tick, u32* local_hash, u32* remote_hash) {
    if (!np_live()) return 0;
    return rnet_session_input_desync(g_np.session, tick, local_hash, remote_hash) ? 1 : 0;
}
int psx_netplay_remote_lead() { return np_live() ? session_stats().remote_lead : 0; }
int psx_netplay_input_delay() {
    const int d = np_live() ? rnet_session_committed_delay(g_np.session) : 0;
    return d ? d : 2;
}
int psx_netplay_rollback_mode() { return np_live() && g_np.rollback_mode ? 1 : 0; }
u32 psx_netplay_resolved_through() { return np_live() ? rbe_hc_resolved_through(&g_np.hc) : 0; }
int psx_netplay_hash_confirm_through(u32 tick) { return np_live() ? rbe_hc_confirm_through(&g_np.hc, tick) : 0; }

// The end of every admitted guest frame: the machine's digests of the frame, the frame commit that sends
// its core digest to the peer, the comparison with the peer's commits (and, on a rollback host, the
// recovery of a divergence that persists without a misprediction to explain it), then the session's next
// tick. Also the network pump that the barrier and the cycle clock call, and the safe-point hook.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/host_clock.h"
#include "cdrom/crc32.h"
#include "core/interrupts.h"
#include "core/traps.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"

namespace {

constexpr uint32_t kFullDigestEvery = 32;  // and tick 0
constexpr uint32_t kMovieFrames = 8;       // a 24-bit display with a colour decode this recent is a movie
constexpr uint32_t kForkPersistTicks = 15;
constexpr uint32_t kForkRetryTicks = 32, kForkRetryCappedTicks = 256;
// Two seconds: an episode, or a rewind deferred through its cooldown, has long committed by then.
constexpr uint32_t kRepairGraceTicks = 120;
constexpr int64_t kNone = -1;
constexpr uint32_t kResendTicks = 8;  // the commits that go again at the end of a match
constexpr int kResendCopies = 2;
// How long the end of a match waits for commits the peer sent before its goodbye.
constexpr auto kLateCommitWait = std::chrono::milliseconds(250);
// Each commit goes out again with the commits of these later ticks: a commit is one datagram, and a tick
// whose commit never arrives holds the confirmation back until its slot is reused 128 ticks later.
constexpr uint32_t kRepeatAfter[] = {2, 5};
// The next tick to confirm that one machine reported and the other has gone this many ticks past without
// reporting is given up after kLostWaitMs: every copy of that commit was lost (a line can drop them all,
// the first ones as well as any), and a digest that never comes must not hold the confirmation back.
constexpr uint32_t kLostAheadTicks = 8;
constexpr uint64_t kLostWaitMs = 500;
// A long frame or a blocking step between two looks counts no longer than this towards a parting.
constexpr uint64_t kApartStepMaxMs = 250;

// held: the frame finished while the rollback tip was held, and no commit has gone out for it yet.
struct PartDigests {
    uint32_t tick, cpu, clk, tim, ram, dirty, core, av, cd, spu, mdec, aux, valid, held;
};

struct FrameTracking {
    PartDigests ring[kRbeHcTicks];
    int64_t live_logged_tick;  // the last tick whose full-digest line was printed
    uint32_t live_logged_core; // and the core digest it printed
    int32_t diverge_logged;    // the first core divergence of the match was printed
    int64_t diverge_tick;      // in rollback mode, the mismatched tick waiting out the repair grace
    uint32_t diverge_first_seen;  // session tick when it was first seen
    int64_t fork_tick;         // the mismatched tick being followed
    uint32_t fork_first_seen;  // session tick when it was first seen
    uint32_t fork_last_attempt;
    int32_t fork_attempted;
    int64_t heal_logged;       // the last resolved-through value the heal printed
    int64_t lost_tick;         // the one-sided tick waiting to be given up
    uint64_t lost_since;       // when it was first seen so
    uint32_t apart_confirmations;  // the confirmation's count when it last moved
    uint64_t apart_checked;    // when the digests were last looked at (0: not yet)
    uint64_t apart_ms;         // time since then with digests apart and no repair under way
    int64_t apart_tick;        // the first tick they differed at then
};
FrameTracking s_ft;
PsxNetplayFrameObserver s_observer = nullptr;

bool movie_frame() { return gpu_display_is_depth24() && mdec_recently_active(kMovieFrames); }

void clear_fork() {
    s_ft.fork_tick = kNone;
    s_ft.fork_first_seen = s_ft.fork_last_attempt = 0;
    s_ft.fork_attempted = 0;
}

uint32_t aux_of(uint32_t spu, uint32_t mdec) {
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(spu >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(mdec >> (8 * i));
    }
    return crc32_compute(bytes, sizeof bytes);
}

// The core's part digests of the machine's present state at tick (the digest must not depend on where the
// guest happens to resume); the full-digest parts stay 0.
PartDigests core_part_digests(uint32_t tick, uint32_t held) {
    CPUState copy = *g_np.cpu;
    copy.pc = 0;
    NetplayCoreDigestParts core{};
    netplay_core_digest_parts(&copy, &core);
    return PartDigests{tick, core.cpu, core.clk, core.tim, core.ram, core.dirty, core.core, 0, 0, 0, 0, 0, 1, held};
}

// The parts of a full digest: picture and sound, disc, sound RAM and the movie decoder.
void add_full_digests(PartDigests& e) {
    e.av = netplay_av_digest();
    e.cd = netplay_cdrom_digest();
    e.spu = netplay_spu_digest();
    e.mdec = netplay_mdec_digest();
    e.aux = aux_of(e.spu, e.mdec);
}

// The full-digest line of a tick: the state as this machine finished (or replayed) its frame.
void log_live_digests(const PartDigests& e, bool replay) {
    s_ft.live_logged_tick = e.tick;
    s_ft.live_logged_core = e.core;
    std::fprintf(stderr,
                 "tessaly: rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x av=%08x "
                 "cd=%08x spu=%08x mdec=%08x aux=%08x%s\n",
                 "local", e.tick, e.core, e.cpu, e.clk, e.tim, e.ram, e.dirty, e.av, e.cd, e.spu, e.mdec, e.aux,
                 replay ? " replayed" : "");
}

// Every local digest the confirmation ring holds belongs to this machine's present timeline (a load primes
// the ring), so every copy sent carries the present tag.
uint8_t commit_timeline() { return g_np.rollback_mode ? psx_netplay_rb_timeline_tag() : 0; }

bool fork_recovery_allowed(uint32_t mismatch) {
    if (!g_np.is_host || !g_np.rollback_mode || !g_np.session) return false;
    if (psx_netplay_rb_platform_fork_accepted(mismatch) || psx_netplay_rb_active() || psx_netplay_rb_tip_holding() ||
        psx_netplay_rb_load_pending() || psx_netplay_rb_rewind_suppressed())
        return false;
    const bool movie_exception = psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_eligible();
    if (psx_netplay_rb_fmv_defer_rewind() && !movie_exception) return false;
    if (psx_netplay_rb_lockstep_no_invent() && !movie_exception) return false;
    return !psx_netplay_rb_fmv_episode_unsafe(mismatch);
}

// In rollback mode a digest mismatch is first of all a misprediction: the side that predicted wrong, and its
// peer once the BEGIN arrives, repair it by an episode whose commit discards the mismatched digests. Only a
// mismatch that outlives such a repair is a divergence. Lockstep has no predictions: every mismatch is one.
bool divergence_outlived_repair(uint32_t mismatch) {
    if (!g_np.rollback_mode || !g_np.session) return true;
    const uint32_t now = rnet_session_sim_tick(g_np.session);
    if (s_ft.diverge_tick != int64_t{mismatch}) {
        s_ft.diverge_tick = mismatch;
        s_ft.diverge_first_seen = now;
        return false;
    }
    return now >= s_ft.diverge_first_seen && now - s_ft.diverge_first_seen > kRepairGraceTicks;
}

void follow_fork(uint32_t mismatch) {
    const uint32_t now = rnet_session_sim_tick(g_np.session);
    if (s_ft.fork_tick != int64_t{mismatch}) {
        s_ft.fork_tick = mismatch;
        s_ft.fork_first_seen = now;
        return;
    }
    if (now < s_ft.fork_first_seen || now - s_ft.fork_first_seen <= kForkPersistTicks) return;
    const bool capped = psx_netplay_rb_baseline_fork_cap() != 0;
    const uint32_t spacing = capped ? kForkRetryCappedTicks : kForkRetryTicks;
    if (s_ft.fork_attempted && s_ft.fork_last_attempt <= now && now - s_ft.fork_last_attempt < spacing) return;
    s_ft.fork_attempted = 1;
    s_ft.fork_last_attempt = now;
    std::fprintf(stderr,
                 "tessaly: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict \xE2\x80\x94 state "
                 "resync episode%s)\n",
                 mismatch, now - s_ft.fork_first_seen, capped ? "; fork_cap backoff" : "");
    psx_netplay_rb_request_post_fmv_heal_kf();
    const int seat = g_np.players > 1 ? 1 - g_np.local_slot : g_np.local_slot;
    psx_netplay_rb_begin_rewind(mismatch, seat);
}

// The two machines went apart when their digests of some tick differ and no tick confirms for a while,
// counted only while nothing is under way that could still repair it (a rollback episode, a held tip, a load,
// a movie's deferral, an exchange of the barrier): a misprediction is repaired well within that time, and its
// ticks confirm afterwards, so what lasts is another game or a difference no repair reaches. A movie that is
// playing is such a deferral too: a misprediction in it is not rolled back but healed after its end, and a
// movie on a slow machine outlasts the limit.
bool repair_under_way() {
    if (g_np.barrier_state != kNpBarrierIdle) return true;
    if (!g_np.rollback_mode) return false;
    return psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
           psx_netplay_rb_fmv_media_active() || psx_netplay_rb_fmv_defer_rewind() || psx_netplay_rb_fmv_desync_hold() ||
           psx_netplay_rb_post_fmv_heal_sticky();
}

void track_apart() {
    const uint64_t now = psx_host_mono_ms();
    const uint64_t step = s_ft.apart_checked && now >= s_ft.apart_checked ? std::min(now - s_ft.apart_checked, kApartStepMaxMs) : 0;
    s_ft.apart_checked = now ? now : 1;
    if (g_np.hc.confirmations != s_ft.apart_confirmations) {
        s_ft.apart_confirmations = g_np.hc.confirmations;
        s_ft.apart_ms = 0;
        s_ft.apart_tick = kNone;
    }
    uint32_t tick = 0;
    if (g_np.apart || !rbe_hc_first_difference(&g_np.hc, &tick, nullptr, nullptr) || repair_under_way()) return;
    if (s_ft.apart_tick == kNone) s_ft.apart_tick = tick;
    s_ft.apart_ms += step;
    if (s_ft.apart_ms < kNpApartLimitMs) return;
    g_np.apart = 1;
    g_np.apart_tick = uint32_t(s_ft.apart_tick);
}

void check_core_diverge() {
    track_apart();
    uint32_t tick = 0, local = 0, peer = 0;
    if (!rbe_hc_peek_mismatch(&g_np.hc, &tick, &local, &peer)) {
        s_ft.fork_tick = s_ft.diverge_tick = kNone;
        return;
    }
    if (psx_netplay_rb_abort_resim_core_mismatch(tick, local, peer)) return;
    if (fork_recovery_allowed(tick)) follow_fork(tick);
    if (s_ft.diverge_logged || !divergence_outlived_repair(tick)) return;
    s_ft.diverge_logged = 1;
    const PartDigests& e = s_ft.ring[tick % kRbeHcTicks];
    if (e.valid && e.tick == tick)
        std::fprintf(stderr,
                     "tessaly: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
                     "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb "
                     "live dig at same sim)\n",
                     tick, local, peer, e.cpu, e.clk, e.tim, e.ram, e.dirty, e.av, e.cd, e.spu, e.mdec, e.aux);
    else
        std::fprintf(stderr,
                     "tessaly: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring \xE2\x80\x94 "
                     "see prior rb live dig lines)\n",
                     tick, local, peer);
}

// A digest the other machine reported every later tick around and never this one: forgotten on both sides
// once it has had every chance to come, so that confirmation moves on as soon as the two agree again.
void give_up_lost_tick() {
    uint32_t lost = 0;
    if (!rbe_hc_one_sided_next(&g_np.hc, kLostAheadTicks, &lost)) {
        s_ft.lost_tick = kNone;
        return;
    }
    const uint64_t now = psx_host_mono_ms();
    if (s_ft.lost_tick != int64_t{lost} || now < s_ft.lost_since) {
        s_ft.lost_tick = lost;
        s_ft.lost_since = now;
        return;
    }
    if (now - s_ft.lost_since < kLostWaitMs) return;
    s_ft.lost_tick = kNone;
    rbe_hc_give_up_tick(&g_np.hc, lost);
    std::fprintf(stderr, "tessaly: rb hash_confirm gave up tick %u (one machine's digest of it never arrived) "
                         "\xE2\x86\x92 resolved=%u\n",
                 lost, rbe_hc_resolved_through(&g_np.hc));
}

void heal_and_report() {
    give_up_lost_tick();
    if (!rbe_hc_heal_stale_gap(&g_np.hc)) return;
    const uint32_t resolved = rbe_hc_resolved_through(&g_np.hc);
    if (s_ft.heal_logged == int64_t{resolved}) return;
    s_ft.heal_logged = resolved;
    std::fprintf(stderr, "tessaly: rb hash_confirm heal stale gap \xE2\x86\x92 resolved=%u\n", resolved);
}

// The best known dispatchable PC for a snapshot taken right away.
u32 snapshot_hint_pc() {
    if (const u32 pc = psx_compiled_irq_resume_pc(); psx_is_dispatchable(pc)) return pc;
    if (const u32 pc = psx_last_irq_check_pc(); psx_is_dispatchable(pc)) return pc;
    return g_np.cpu->pc;
}

void finish_frame_live() {
    if (!g_np.admitted) return;
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    // A live realign queued while the frame ran (by the pump the cycle clock calls) and not loaded at a safe
    // point since: the frame ran on the timeline the realign leaves, and the session already names the frame
    // that the loaded state goes on with. Its state is neither committed nor kept as a snapshot.
    bool moved = g_np.rollback_mode && psx_netplay_rb_live_realign_pending();
    if (!moved) {
        np_emit_frame_commit(tick);
        np_cd_bisect_crumb(tick);
    }
    if (g_np.rollback_mode) {
        if (!moved && psx_netplay_rb_tip_holding() && rnet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
        // The pump may have realigned (or otherwise re-pointed) the session: then it names the next frame
        // already, and a snapshot of this frame's state under its tick would put the left timeline back
        // into the ring above the realign tick.
        moved = moved || psx_netplay_rb_live_realign_pending() || rnet_session_sim_tick(g_np.session) != tick;
        if (!moved) psx_netplay_rb_request_snap(tick);
        if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, snapshot_hint_pc());
    }
    if (!moved) rnet_session_advance(g_np.session);
    // The frame ran with the prediction its refused episode was to correct: kept for another episode, unless
    // a realign or an episode the pump opened has the session run the tick again from the corrected history.
    if (g_np.running_miss_valid) {
        g_np.running_miss_valid = 0;
        if (g_np.running_miss_tick == tick) psx_netplay_rb_note_unrepaired(tick, g_np.running_miss_seat);
    }
    np_sched_sync_delay_from_session();
    ++g_np.frames_finished;
    g_np.admitted = g_np.tip_staged = 0;
}

void finish_frame_replay() {
    const uint32_t tick = rnet_session_sim_tick(g_np.session);
    rnet_session_pump(g_np.session);
    if (rnet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    np_rb_produce_local_tip_for_sim(tick);
    psx_netplay_rb_pump();
    psx_netplay_rb_ownership_step();
    psx_netplay_rb_finish_frame();
    np_emit_frame_commit(tick);
    np_cd_bisect_crumb(tick);
    np_drain_peer_frame_commits();
    ++g_np.frames_finished;
    g_np.admitted = g_np.tip_staged = 0;
}

}  // namespace

void np_frame_tracking_reset() {
    std::memset(&s_ft, 0, sizeof s_ft);
    s_ft.live_logged_tick = kNone;
    s_ft.diverge_tick = kNone;
    s_ft.heal_logged = kNone;
    s_ft.lost_tick = kNone;
    s_ft.apart_tick = kNone;
    clear_fork();
}

void np_emit_frame_commit(uint32_t tick) {
    if (!g_np.cpu || !g_np.session) return;
    const bool replay = g_np.rollback_mode && psx_netplay_rb_is_resimulating();
    // While a load is applied, each machine reaches its safe point at a tick of its own: those frames belong
    // to neither timeline, and the loaded one is counted afresh once both are ready.
    if (g_np.barrier_state == kNpBarrierLoadApplying || g_np.barrier_state == kNpBarrierLoadReady) return;
    const bool held = g_np.rollback_mode && psx_netplay_rb_tip_holding() && !replay;
    if (!held && movie_frame() && !replay) {
        if (s_observer) s_observer(tick, 0, kNpFrameUncommitted);
        return;
    }
    PartDigests& e = s_ft.ring[tick % kRbeHcTicks];
    e = core_part_digests(tick, held);
    if (held) {
        // Kept for the commit the hold's end gives the frames it keeps.
        if (s_observer) s_observer(tick, e.core, kNpFrameUncommitted | kNpFrameHeld);
        return;
    }
    const bool full = tick % kFullDigestEvery == 0;
    if (full) add_full_digests(e);
    rbe_hc_note_local(&g_np.hc, tick, e.core);
    if (s_observer) s_observer(tick, e.core, replay ? kNpFrameReplayed : 0);
    if (full && tick == 0) psx_netplay_rb_boot_dig0_note_local(e.core);
    const uint8_t timeline = commit_timeline();
    rnet_session_send_rb_frame_commit(g_np.session, tick, e.core, timeline);
    for (const uint32_t back : kRepeatAfter) {
        uint32_t earlier = 0;
        if (tick >= back && rbe_hc_local_digest(&g_np.hc, tick - back, &earlier))
            rnet_session_send_rb_frame_commit(g_np.session, tick - back, earlier, timeline);
    }
    heal_and_report();
    // The digests as this machine finished the frame, before the peer confirmed them. A replay that repaired
    // a misprediction prints the tick again, marked so: the last line of a tick is the state it kept, and a
    // difference in an earlier line that a replayed one heals was no divergence.
    if (full && (s_ft.live_logged_tick != int64_t{tick} || s_ft.live_logged_core != e.core)) {
        log_live_digests(e, replay);
        if (np_tunables().spu_parts) {
            uint32_t parts[3] = {};
            spu_snapshot_part_digests(parts);
            std::fprintf(stderr, "tessaly: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", tick, parts[0], parts[1],
                         parts[2]);
        }
    }
    check_core_diverge();
}

void np_log_kept_tick(uint32_t tick) {
    if (!g_np.cpu || tick % kFullDigestEvery) return;
    PartDigests e = core_part_digests(tick, 0);
    if (s_ft.live_logged_tick == int64_t{tick} && s_ft.live_logged_core == e.core) return;
    add_full_digests(e);
    log_live_digests(e, true);
}

void psx_netplay_set_frame_observer(PsxNetplayFrameObserver observer) { s_observer = observer; }

void psx_netplay_commit_held_frames(uint32_t first, uint32_t last) {
    if (!g_np.session || last < first || last - first >= kRbeHcTicks) return;
    const uint8_t timeline = commit_timeline();
    for (uint32_t tick = first;; ++tick) {
        PartDigests& e = s_ft.ring[tick % kRbeHcTicks];
        if (e.valid && e.held && e.tick == tick) {
            e.held = 0;
            rbe_hc_note_local(&g_np.hc, tick, e.core);
            for (int copy = 0; copy < kResendCopies; ++copy)
                rnet_session_send_rb_frame_commit(g_np.session, tick, e.core, timeline);
        }
        if (tick == last) break;
    }
}

void np_resend_last_frame_commits() {
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    const uint8_t timeline = commit_timeline();
    for (uint32_t back = kResendTicks; back > 0; --back) {
        if (sim < back) continue;
        uint32_t digest = 0;
        if (rbe_hc_local_digest(&g_np.hc, sim - back, &digest))
            for (int copy = 0; copy < kResendCopies; ++copy)
                rnet_session_send_rb_frame_commit(g_np.session, sim - back, digest, timeline);
    }
}

void np_take_commits_sent_before_goodbye() {
    if (!g_np.session) return;
    RNetSessionStats st{};
    rnet_session_get_stats(g_np.session, &st);
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    if (!st.bye_seen || sim == 0) return;
    // A line that reorders can deliver the peer's last commits after its goodbye: without them the match
    // would end with the confirmation a few ticks short of the last tick both machines ran.
    const auto until = std::chrono::steady_clock::now() + kLateCommitWait;
    while (rbe_hc_resolved_through(&g_np.hc) + 1 < sim && std::chrono::steady_clock::now() < until) {
        rnet_session_wait_recv(g_np.session, 1);
        rnet_session_pump(g_np.session);
        np_drain_peer_frame_commits();
    }
}

void np_drain_peer_frame_commits() {
    if (!g_np.session) return;
    uint32_t tick = 0, digest = 0;
    uint8_t timeline = 0;
    while (rnet_session_take_rb_frame_commit(g_np.session, &tick, &digest, &timeline)) {
        if (g_np.rollback_mode && (psx_netplay_rb_stale_peer_frame_commit(tick, timeline) ||
                                   psx_netplay_rb_ignore_peer_frame_commit(tick, digest)))
            continue;
        rbe_hc_note_peer(&g_np.hc, tick, digest);
        if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
    }
    heal_and_report();
    check_core_diverge();
}

void np_rb_produce_local_tip_for_sim(uint32_t tick) {
    if (!np_running() || tick != rnet_session_sim_tick(g_np.session)) return;
    if (np_tunables().no_replay_produce) return;
    if (g_np.live_valid) {
        g_np.staged_pad = g_np.live_pad;
        psx_netplay_normalize_pad(&g_np.staged_pad);
        g_np.staged_valid = 1;
    }
    g_np.tip_staged = 0;
    rnet_session_prepare_local_tip(g_np.session, tick);
    g_np.staged_tick = tick;
    g_np.tip_staged = 1;
    np_trace_tip_produce(tick, tick + uint32_t(g_np.input_delay), g_np.staged_valid ? g_np.staged_pad.buttons : kNpButtonsNone);
}

void psx_netplay_hc_fork_recovery_restart() {
    const uint32_t now = g_np.session ? rnet_session_sim_tick(g_np.session) : 0;
    s_ft.fork_first_seen = s_ft.fork_last_attempt = now;
    s_ft.fork_attempted = 1;
    std::fprintf(stderr, "tessaly: rb hc-fork recovery restart (sim=%u \xE2\x80\x94 fresh persist)\n", now);
}

void psx_netplay_hc_fork_recovery_clear() { clear_fork(); }

void psx_netplay_finish_frame() {
    if (!np_live()) return;
    if (g_np.rollback_mode && psx_netplay_rb_is_resimulating()) return finish_frame_replay();
    finish_frame_live();
}

void psx_netplay_pump() {
    if (!np_live()) return;
    if (g_np.rollback_mode && psx_netplay_rb_is_resimulating()) {
        np_pump_lobby_and_signals();
        rnet_session_pump(g_np.session);
        np_drain_peer_frame_commits();
        psx_netplay_rb_poll_replay_stall();
        return;
    }
    np_pump_session();
    psx_netplay_diag_tick();
}

void psx_netplay_poll_snap(CPUState* cpu, u32 resume_pc) {
    if (!np_live() || !g_np.rollback_mode) return;
    // A live realign is loaded at the frame's end, not here: the frame running now was admitted with the
    // pads of the tick it was admitted as, and the loaded state goes on with another.
    if (psx_netplay_rb_live_realign_pending()) return;
    psx_netplay_rb_poll(cpu, resume_pc);
    psx_netplay_rb_flush_resume();
}

int psx_netplay_is_resimulating() { return np_live() && g_np.rollback_mode && psx_netplay_rb_is_resimulating() ? 1 : 0; }

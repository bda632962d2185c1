// The steps of one rollback episode after its rows are sealed: arming each replay tick with the sealed
// rows, the audit line of a replayed tick, the verify at the tip, and the abort that ends an episode
// without a commit.
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/scheduler.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb_internal.h"

namespace {

// The digest a replayed tick is audited with: the resume PC replaced by the sticky one when only that one
// is a safe resume PC, so the audit does not move with where the frame happened to stop.
uint32_t audit_digest(const CPUState* cpu) {
    // A null CPU gives 0 instead of failing. The PC is replaced on a copy, so the running machine
    // keeps its own; when neither PC is resumable, the current one stays in the digest.
    if (!cpu) return 0;
    CPUState copy = *cpu;
    if (!psx_resumable_pc(copy.pc) && psx_resumable_pc(g_rbs.last_good_bb_pc)) copy.pc = g_rbs.last_good_bb_pc;
    return netplay_core_digest(&copy);
}

// Without a session the message is dropped silently, so callers need not test for one.
void send_sync(uint32_t episode, uint32_t a, uint32_t b, int32_t c, uint8_t slot, RbSyncKind kind, uint8_t flags) {
    if (RNetSession* s = rb_session()) rnet_session_send_rb_sync(s, episode, a, b, c, slot, kind, flags);
}

// An episode of this machine's ends without its commit. The misprediction it was opened for still stands
// once the live state has run that tick: the reconcile already put the arrived input in the history, so no
// later comparison finds it again, and a peer that refused the episode (its NACK) or aborted it leaves this
// machine's state apart from its own for good unless another episode replays the tick.
void note_unrepaired(uint32_t tick, int32_t seat) {
    // A negative seat names no player. A tick at or past the live one has not been run yet, so
    // there is nothing to repair: it will be run from the corrected history.
    if (seat < 0 || tick >= rb_sim_tick()) return;
    // One record is kept, for the earliest tick, since a replay from there passes through the
    // later ones too. With 120 on record, a note for 125 is ignored and one for 110 replaces it.
    // The comparison is 64-bit and signed because -1 marks an empty record while ticks are
    // unsigned.
    if (g_rbs.unrepaired_tick >= 0 && g_rbs.unrepaired_tick <= int64_t{tick}) return;
    g_rbs.unrepaired_tick = tick;
    g_rbs.unrepaired_seat = seat;
}

}  // namespace

void psx_netplay_rb_note_unrepaired(uint32_t tick, int slot) { note_unrepaired(tick, slot); }

// Settles the recorded misprediction in one of three ways: forget it because the tick is being run
// again or is confirmed, give it up because no episode can cover it, or begin a new episode for
// it. If none applies, the record stays and a later call tries again.
void rb_retry_unrepaired() {
    if (g_rbs.unrepaired_tick < 0 || !g_rbs.rb) return;
    const uint32_t t = static_cast<uint32_t>(g_rbs.unrepaired_tick);
    // A realign or another episode's replay has the machine run the tick again, from the corrected history,
    // or the digests show that the prediction did not matter.
    if (rb_sim_tick() <= t || (g_rbs.b.hc && rbe_hc_confirm_through(g_rbs.b.hc, t))) {
        g_rbs.unrepaired_tick = -1;
        return;
    }
    // No episode can be begun for it any more: its rows are gone from the history, or its difference was
    // accepted as the platform's.
    const bool accepted = g_rbs.platform_accepted_fork && t == g_rbs.platform_accepted_fork;
    // The sum is widened to 64 bits so that a tick near the top of the 32-bit range does not wrap
    // and look aged out. For t=100 the record is given up once the live tick reaches 100 +
    // kRbeHistoryTicks.
    if (accepted || uint64_t{t} + kRbeHistoryTicks <= rb_sim_tick()) {
        rb_log("misprediction at t=%u slot=%d left unrepaired (%s)", t, g_rbs.unrepaired_seat,
               accepted ? "a platform fork accepted" : "its input rows aged out");
        g_rbs.unrepaired_tick = -1;
        return;
    }
    // An episode, load, resume or realign still under way has to finish first; the record is kept
    // meanwhile.
    if (rnet_rb_is_active(g_rbs.rb) || g_rbs.pending_load_valid || g_rbs.pending_resume_valid || g_rbs.live_realign_pending)
        return;
    // A refused rewind also leaves the record in place for the next call.
    if (!psx_netplay_rb_begin_rewind(t, g_rbs.unrepaired_seat)) return;
    rb_log("episode again for the misprediction at t=%u slot=%d (the last one for it ended without a commit)", t,
           g_rbs.unrepaired_seat);
    // Cleared once the new episode has begun. If that one is aborted as well, abort_episode
    // records its mismatch tick again.
    g_rbs.unrepaired_tick = -1;
}

// Replacing the whole struct keeps flags such as local_post_sent and peer_post_ok from leaking
// into the next episode. The abort class and realign tick live outside it and are not touched.
void clear_episode_wire_state() { g_rbs.wire = RbEpisodeWire{}; }

// Logs the state digest of one tick together with the sealed rows of the seats. The state in which
// tick t is armed is the one tick t-1 ended in, so an "arm" line reuses the digest stored by the
// previous tick's audit: after the audit of 50, arming 51 computes nothing anew. Other tags
// compute the digest and store it.
int log_resim_tick_audit(uint32_t t, const char* tag) {
    const CPUState* cpu = rb_cpu();
    uint32_t dig = 0;
    // Compares character by character up to the terminator; the && chain stops at the first
    // difference, so a shorter tag is not read past its end.
    const bool arm = tag && tag[0] == 'a' && tag[1] == 'r' && tag[2] == 'm' && tag[3] == '\0';
    if (arm && t > 0 && g_rbs.resim_audit_valid && g_rbs.resim_audit_sim == t - 1) {
        dig = g_rbs.resim_audit_core;
    } else {
        dig = audit_digest(cpu);
        // An arm line does not refresh the stored digest, and a missing CPU must not store its 0
        // as if it were a real one.
        if (!arm && cpu) {
            g_rbs.resim_audit_valid = 1;
            g_rbs.resim_audit_sim = t;
            g_rbs.resim_audit_core = dig;
        }
    }
    char rows[8 * 16] = "";
    size_t n = 0;
    for (int slot = 0; slot < rb_players() && slot < 8; ++slot) {
        RbeInputFrame f{};
        // A row counts when it is both found and marked valid; otherwise the seat shows as dashes,
        // which tells a missing row from one with no buttons pressed.
        const bool have = rnet_rb_get_sealed_frame(g_rbs.rb, static_cast<uint32_t>(slot), t, &f) && f.valid;
        const int w = have ? std::snprintf(rows + n, sizeof rows - n, " s%d=%04x%s", slot, f.buttons, f.analog ? "A" : "")
                           : std::snprintf(rows + n, sizeof rows - n, " s%d=----", slot);
        if (w > 0) n += static_cast<size_t>(w);
        // snprintf returns the length it wanted to write, so n can pass the buffer's end. Stopping
        // here keeps the unsigned sizeof rows - n from wrapping to a huge size on the next turn.
        if (n >= sizeof rows) break;
    }
    rb_log("audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu%s", tag, t, dig, dig,
           static_cast<unsigned long long>(psx_get_cycle_count()), rows);
    return 1;
}

// Prepares tick t for re-simulation: history is published first, then each seat's sealed input is
// handed to the binding, then the machine is flagged to advance. A seat without a valid sealed row
// gets no apply call, so callers check that the rows are there first, as maybe_enter_replay does
// with rb_arm_rows_ready.
int arm_replay_tick(uint32_t t) {
    const PsxNetplayRbBinding& b = g_rbs.b;
    if (g_rbs.rb && b.apply_frame_slot) {
        if (b.publish_history) b.publish_history(t);
        for (int slot = 0; slot < rb_players() && slot < 8; ++slot) {
            RbeInputFrame f{};
            if (rnet_rb_get_sealed_frame(g_rbs.rb, static_cast<uint32_t>(slot), t, &f) && f.valid)
                b.apply_frame_slot(slot, t, f.buttons, f.stick_x, f.stick_y, f.analog);
        }
    }
    ++g_rbs.stat_replay_ticks;
    ++g_rbs.stat_replay_ticks_total;
    g_rbs.needs_advance = 1;
    // Stamped at each armed tick, so it tells how long ago the replay last moved on.
    g_rbs.wire.replay_progress_ms = rb_now_ms();
    rb_log("arm sim=%u (target=%u)", t, rnet_rb_get_target_tick(g_rbs.rb));
    log_resim_tick_audit(t, "arm");
    return 1;
}

// Takes this machine's digests at the tip, moves the episode to the verify phase and sends them to
// the peer. The two sides finish in either order, so the decision is made here if the peer's
// digests are already in, and otherwise waits for a later call of rb_decide_verify.
void enter_verify_at_tip(uint32_t tip) {
    RNetSession* s = rb_session();
    if (!g_rbs.bound || !s || !g_rbs.rb) return;
    // A failed pin is logged and does not stop the verify.
    if (!rb_pin_from_cpu(tip)) rb_log("verify tip pin FAILED tip=%u", tip);
    g_rbs.wire.post_av = netplay_av_digest();
    // Goes into the log line below; it is neither sent in the post message nor compared.
    const uint32_t cd = netplay_cdrom_digest();
    g_rbs.post_digest = 0;
    if (const CPUState* cpu = rb_cpu()) {
        log_cpu_digest_split("post", cpu);
        // The PC is zeroed on a copy, so two machines that agree in everything else but stopped at
        // different PCs still get equal digests. The baseline digest, in contrast, is taken from
        // the CPU state as it stands.
        CPUState copy = *cpu;
        copy.pc = 0;
        NetplayCoreDigestParts p{};
        netplay_core_digest_parts(&copy, &p);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        g_rbs.post_digest = p.core;
        rb_log("post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x ram=%08x "
               "dirty=%08x spad=%08x dma=%08x sio=%08x sioP=%08x/%08x/%08x/%08x/%08x",
               p.core, netplay_aux_digest(), p.core, netplay_master_digest(&copy), p.cpu, p.clk, p.tim, p.ram, p.dirty,
               netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), sio.part[0], sio.part[1],
               sio.part[2], sio.part[3], sio.part[4]);
    }
    np_log_kept_tick(tip);
    g_rbs.wire.post_target = tip;
    rnet_rb_set_phase(g_rbs.rb, kRbVerify);
    g_rbs.wire.verify_wait_ms = rb_now_ms();
    rnet_session_send_rb_post(s, rnet_rb_get_epoch_id(g_rbs.rb), tip, g_rbs.post_digest, g_rbs.wire.post_av, 1);
    // Has to be set before the decision below, since rb_decide_verify returns at once without it.
    g_rbs.wire.local_post_sent = 1;
    g_rbs.wire.post_rexmit_logged = 0;
    rb_log("post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)", tip, g_rbs.post_digest, g_rbs.wire.post_av, cd,
           g_rbs.wire.peer_post_ok);
    if (g_rbs.wire.peer_post_ok) rb_decide_verify();
}

// Does nothing until both sides' digests are present, so it can be called whenever either arrives.
// Equal core and av digests pass the target tick on to ownership_on_post_match; a difference in
// either ends the episode with a realign.
void rb_decide_verify() {
    if (!g_rbs.rb || !g_rbs.wire.local_post_sent || !g_rbs.wire.peer_post_ok) return;
    if (g_rbs.post_digest == g_rbs.peer_post_digest && g_rbs.wire.post_av == g_rbs.wire.peer_post_av) {
        ownership_on_post_match(rnet_rb_get_target_tick(g_rbs.rb));
        return;
    }
    char text[80];
    // When both digests differ, the core one is the one reported.
    if (g_rbs.post_digest != g_rbs.peer_post_digest)
        std::snprintf(text, sizeof text, "post core diverge local=%08x peer=%08x", g_rbs.post_digest, g_rbs.peer_post_digest);
    else
        std::snprintf(text, sizeof text, "post av diverge local=%08x peer=%08x", g_rbs.wire.post_av, g_rbs.wire.peer_post_av);
    rnet_rb_on_post_diverge(g_rbs.rb);
    abort_episode_realign(text);
}

// Ends the episode in a fixed order: read what is needed from the rollback object, tell the peer,
// clear the episode's flags and wire state, then reset the object. A caller that wants a special
// abort class or realign tick must set it beforehand.
void abort_episode(const char* reason) {
    rb_log("episode ABORT \xE2\x80\x94 %s", reason ? reason : "");
    const bool active = g_rbs.rb && rnet_rb_is_active(g_rbs.rb);
    // Only the initiator records the tick for another try. This must come before the reset at the
    // end, while the mismatch tick and corrected slot can still be read.
    if (active && rb_is_initiator()) note_unrepaired(rnet_rb_get_mismatch_tick(g_rbs.rb), rnet_rb_get_corrected_slot(g_rbs.rb));
    // An abort that came from the peer is not sent back, so the two machines do not answer each
    // other's aborts.
    if (active && !g_rbs.abort_from_peer) {
        const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb);
        g_rbs.left_epoch = id;
        // Three copies go out, so the peer still hears of the abort if one or two are lost.
        for (int copy = 0; copy < 3; ++copy)
            send_sync(id, g_rbs.abort_wire_class, g_rbs.abort_wire_realign_tick, 0, 0, kRbSyncAbort, 0);
    }
    // Back to the defaults after sending, so a class or realign tick set by a caller holds for one
    // abort.
    g_rbs.abort_wire_class = 1;
    g_rbs.abort_wire_realign_tick = 0;
    np_sched_note_episode_boundary();
    // During a live realign the queued load belongs to the realign, not to the episode, and must
    // survive the abort.
    if (!g_rbs.live_realign_pending) g_rbs.pending_load_valid = 0;
    // An empty span's resume that has not run stays: the machine holds the loaded tip, and goes on from it
    // with the next admitted live frame.
    if (!g_rbs.pending_resume_tip) g_rbs.pending_resume_valid = 0;
    g_rbs.empty_span_verify_pending = 0;
    g_rbs.episode_snap_applied = 0;
    g_rbs.needs_advance = 0;
    g_rbs.episode_baseline_matched = 0;
    g_rbs.post_fmv_heal_kf = 0;
    g_rbs.tip_hold_rereplay_pending = 0;
    g_rbs.tip_hold_rereplay_from = 0;
    g_rbs.tip_extend_rereplay = 0;
    g_rbs.tip_extend_prime_tick = 0;
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    g_rbs.ownership_skip_snap = 0;
    g_rbs.replay_catchup_cap = 0;
    g_rbs.peer_ahead_light_episode = 0;
    // Comes last because the epoch id, mismatch tick and slot used above are read from the object
    // being reset here.
    if (g_rbs.rb && rnet_rb_is_active(g_rbs.rb)) {
        rnet_rb_set_phase(g_rbs.rb, kRbAbort);
        rnet_rb_session_reset(g_rbs.rb);
    }
}

// ---- Baseline and the ready handshake ----

namespace {

// Shortest gap between two baseline bursts. Announcements and ready messages share one timestamp,
// so together they stay within 8 copies per 40 ms, about 200 messages a second.
constexpr uint64_t kBurstPaceMs = 40;
constexpr int kBurstCopies = 8;
constexpr uint64_t kSealRexmitMs = 40;
// How long the peers' seal rows may be missing before the wait is logged.
constexpr uint64_t kRowsWaitLogMs = 500;
// Flag bit in a baseline message: set means the sender has heard the other side's baseline, clear
// means a plain announcement.
constexpr uint32_t kReadyBit = 1;

bool light_episode() { return g_rbs.rb && (rnet_rb_get_corr_flags(g_rbs.rb) & kRNetRbCorrLightTip) != 0; }

// A burst of copies of the baseline, when the pacing allows one: true when it went out.
bool send_burst(int copies, uint32_t ready) {
    RNetSession* s = rb_session();
    if (!s || !g_rbs.rb) return false;
    const uint64_t now = rb_now_ms();
    uint64_t& last = g_rbs.wire.last_baseline_burst_ms;
    // A last time of 0 means no burst yet, and one later than now means the clock went back; both
    // let the burst through instead of blocking it. With the last burst at 1000, a call at 1030 is
    // refused and one at 1040 sends.
    if (last != 0 && last <= now && now - last < kBurstPaceMs) return false;
    // A clock reading of 0 is stored as 1, since 0 stands for "never sent".
    last = now ? now : 1;
    const RbEpisodeWire& w = g_rbs.wire;
    for (int i = 0; i < copies; ++i)
        rnet_session_send_rb_baseline(s, rnet_rb_get_epoch_id(g_rbs.rb), rnet_rb_get_load_tick(g_rbs.rb),
                                      w.local_baseline_digest, ready, w.local_baseline_av, w.local_baseline_aux);
    return true;
}

void note_rexmit(uint32_t ready) {
    if (g_rbs.wire.baseline_rexmit_logged) return;
    g_rbs.wire.baseline_rexmit_logged = 1;
    rb_log("baseline rexmit load=%u dig=%08x ready=%u", rnet_rb_get_load_tick(g_rbs.rb), g_rbs.wire.local_baseline_digest,
           ready);
}

// A paced burst of 8 ready messages; the first of an episode says so.
void send_ready_burst() {
    // A burst refused by the pacing leaves local_baseline_ready_sent alone, so the flag means that
    // a ready message really was handed to the session.
    if (!send_burst(kBurstCopies, kReadyBit)) return;
    if (!g_rbs.wire.local_baseline_ready_sent) {
        g_rbs.wire.local_baseline_ready_sent = 1;
        rb_log("baseline ready-ACK sent load=%u (burst=%d)", rnet_rb_get_load_tick(g_rbs.rb), kBurstCopies);
    }
}

void send_announce_burst() {
    if (send_burst(kBurstCopies, 0)) note_rexmit(0);
}

// How long to wait for the peer's ready message: ten round trips, held between 4 and 12 seconds.
// An estimate of 100 ms gives 1000, raised to 4000; 600 gives 6000; 2000 gives 20000, cut to
// 12000. The product is 64-bit so a wild estimate cannot overflow.
uint32_t ready_budget_ms() {
    const uint32_t rtt = psx_netplay_rb_rtt_estimate_ms();
    if (rtt <= 3) return 4000;
    const uint64_t b = 10ull * rtt;
    return static_cast<uint32_t>(b > 12000 ? 12000 : b < 4000 ? 4000 : b);
}

// The format must take exactly two unsigned 32-bit values, in the order given.
void abort_realign_fmt(const char* fmt, uint32_t a, uint32_t b) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    abort_episode_realign(text);
}

}  // namespace

uint32_t rb_ready_budget_ms() { return ready_budget_ms(); }

// Puts the episode in its baseline phase and queues the snapshot load. Nothing is sent from here:
// maybe_send_baseline holds back until the snapshot has been applied and the load is no longer
// pending.
void enter_awaiting_baseline() {
    if (!g_rbs.rb) return;
    rnet_rb_set_phase(g_rbs.rb, kRbBaseline);
    g_rbs.wire.local_baseline_sent = 0;
    g_rbs.wire.local_baseline_digest = 0;
    g_rbs.wire.local_baseline_ready_sent = 0;
    g_rbs.episode_snap_applied = 0;
    g_rbs.pending_load_tick = rnet_rb_get_load_tick(g_rbs.rb);
    g_rbs.pending_load_valid = 1;
    // The load queued above is the episode's own; with this flag left set, abort_episode would
    // keep it for a realign.
    g_rbs.live_realign_pending = 0;
    g_rbs.pending_resume_valid = 0;
    g_rbs.empty_span_verify_pending = 0;
    g_rbs.wire.wait_peer_bl_logged = 0;
    g_rbs.wire.baseline_rexmit_logged = 0;
    rb_log("episode load_tick=%u (snap pending)", g_rbs.pending_load_tick);
    // Runs after the resets, so a peer baseline that arrived early is taken into an episode
    // already set up for it.
    apply_stashed_baseline();
}

// Does one step of the handshake per call and is meant to be called repeatedly: repeat the local
// seal rows, announce the baseline once, repeat the announcement until the peer's baseline is
// heard, then send ready messages. The follower becomes ready first; the initiator answers with
// its own ready, which is the follower's signal to go.
void maybe_send_baseline() {
    RNetSession* s = rb_session();
    const CPUState* cpu = rb_cpu();
    // Before the snapshot is in place, a digest would describe the state being left instead of the
    // load tick.
    if (!s || !cpu || !g_rbs.rb || !g_rbs.episode_snap_applied || g_rbs.pending_load_valid) return;
    RbEpisodeWire& w = g_rbs.wire;
    const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
    // The peer cannot enter its replay without this machine's rows, so they are repeated every 40
    // ms until its verify digest shows that it got through.
    if (rnet_rb_is_active(g_rbs.rb) && rnet_rb_inputs_sealed(g_rbs.rb) && !w.peer_post_ok) {
        const uint64_t now = rb_now_ms();
        if (w.last_seal_rexmit_ms == 0 || now < w.last_seal_rexmit_ms || now - w.last_seal_rexmit_ms >= kSealRexmitMs) {
            const bool repeat = w.last_seal_rexmit_ms != 0;
            w.last_seal_rexmit_ms = now ? now : 1;
            export_local_seals();
            if (repeat && !w.seal_rexmit_logged) {
                w.seal_rexmit_logged = 1;
                rb_log("seal rexmit base=%u span=%u", rnet_rb_get_seal_base_tick(g_rbs.rb), rnet_rb_get_seal_span(g_rbs.rb));
            }
        }
    }
    maybe_rexmit_begin();
    // The digests are taken once and kept. Later calls may come when the machine has already moved
    // past the load tick, and must repeat the same values.
    if (!w.local_baseline_sent) {
        NetplayCoreDigestParts p{};
        netplay_core_digest_parts(cpu, &p);
        w.local_baseline_digest = p.core;
        w.local_baseline_av = netplay_av_digest();
        w.local_baseline_aux = netplay_baseline_ext_digest();
        w.local_baseline_sent = 1;
        // Starts the clock for both the ready timeout and the log of missing rows in
        // maybe_enter_replay.
        w.baseline_handshake_ms = rb_now_ms();
        // Lifts the pacing, so a burst sent shortly before cannot swallow the first announcement.
        w.last_baseline_burst_ms = 0;
        const int copies = light_episode() ? 1 : kBurstCopies;
        send_burst(copies, 0);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        rb_log("baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts cpu=%08x clk=%08x "
               "tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x sio=%08x "
               "sioP=%08x/%08x/%08x/%08x/%08x",
               rnet_rb_get_load_tick(g_rbs.rb), w.local_baseline_digest, w.local_baseline_av, w.local_baseline_aux,
               netplay_cdrom_digest(), copies, light_episode() ? 1u : 0u, p.cpu, p.clk, p.tim, p.ram, p.dirty,
               netplay_spu_digest(), netplay_mdec_digest(), netplay_aux_digest(), netplay_spad_digest(),
               netplay_dma_digest(), netplay_sio_digest(), sio.part[0], sio.part[1], sio.part[2], sio.part[3],
               sio.part[4]);
        return;
    }
    if (!w.peer_baseline_ok) {
        if (!w.wait_peer_bl_logged) {
            w.wait_peer_bl_logged = 1;
            rb_log("waiting peer baseline (local core=%08x)", w.local_baseline_digest);
        }
        send_announce_burst();
        return;
    }
    if (!rb_is_initiator()) {
        // Once its ready message is out, the follower repeats it in the baseline and replay phases
        // only. In the verify phase accept_peer_baseline repeats it on demand.
        if (w.local_baseline_ready_sent && phase != kRbBaseline && phase != kRbReplay) return;
        if (send_burst(kBurstCopies, kReadyBit)) {
            note_rexmit(kReadyBit);
            if (!w.local_baseline_ready_sent) {
                w.local_baseline_ready_sent = 1;
                rb_log("baseline ready-ACK sent load=%u (burst=%d)", rnet_rb_get_load_tick(g_rbs.rb), kBurstCopies);
            }
        }
        return;
    }
    if (w.peer_baseline_ready) {
        // The initiator keeps repeating its go through the verify phase, in case the follower
        // missed it, and stops when the follower's verify digest arrives. The range test relies on
        // the phase values being ordered from baseline to verify.
        if (phase >= kRbBaseline && phase <= kRbVerify && !w.peer_post_ok && send_burst(kBurstCopies, kReadyBit)) {
            note_rexmit(kReadyBit);
            if (!w.local_baseline_ready_sent) {
                w.local_baseline_ready_sent = 1;
                rb_log("baseline ready-ACK sent load=%u (burst=%d)", rnet_rb_get_load_tick(g_rbs.rb), kBurstCopies);
            }
        }
        return;
    }
    send_announce_burst();
}

// Takes in one copy of the peer's baseline and drives the handshake on. Copies arrive many times
// over, so handling one again must do no harm: the digests are overwritten, while the ready mark
// is set and never cleared here, even by a late announcement.
void accept_peer_baseline(uint32_t e, uint32_t load, uint32_t core, uint32_t flags, uint32_t av, uint32_t ext) {
    RbEpisodeWire& w = g_rbs.wire;
    w.peer_baseline_digest = core;
    w.peer_baseline_av = av;
    w.peer_baseline_aux = ext;
    w.peer_baseline_ok = 1;
    if (flags & kReadyBit) {
        if (!w.peer_baseline_ready) rb_log("peer baseline ready-ACK received load=%u", load);
        w.peer_baseline_ready = 1;
    }
    const uint32_t now[6] = {e, load, core, av, ext, flags & kReadyBit};
    // A burst repeats one message, so a line is logged only when one of the six values differs
    // from the last one logged.
    if (std::memcmp(g_rbs.peer_baseline_said, now, sizeof now) != 0) {
        std::memcpy(g_rbs.peer_baseline_said, now, sizeof now);
        rb_log("peer baseline epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u (local_applied=%d phase=%d)", e, load,
               core, av, ext, flags & kReadyBit, g_rbs.episode_snap_applied, psx_netplay_rb_phase());
    }
    // A follower verifying its tip that still hears the initiator's announcement lost every copy of its
    // ready messages (a burst fits in a short dead spell of the line): the initiator waits for one in its
    // baseline phase and sends no verify digest, so this machine's verify would time out.
    if (!(flags & kReadyBit) && !rb_is_initiator() && w.local_baseline_ready_sent && !w.peer_post_ok &&
        rnet_rb_get_phase(g_rbs.rb) == kRbVerify && send_burst(kBurstCopies, kReadyBit) && !w.ready_again_logged) {
        w.ready_again_logged = 1;
        rb_log("baseline ready-ACK again load=%u (the initiator still announces its baseline)", load);
    }
    // The order matters: the first call may take the local digests, without which
    // maybe_enter_replay returns at once.
    maybe_send_baseline();
    maybe_enter_replay();
}

void apply_stashed_baseline() {
    // A baseline stashed for another epoch is left where it is, not used for this episode.
    if (!g_rbs.stash_bl_valid || !g_rbs.rb || !rnet_rb_is_active(g_rbs.rb) ||
        g_rbs.stash_bl_epoch != rnet_rb_get_epoch_id(g_rbs.rb))
        return;
    g_rbs.stash_bl_valid = 0;
    rb_log("baseline unstash epoch=%u dig=%08x ready=%u", g_rbs.stash_bl_epoch, g_rbs.stash_bl_dig_m,
           g_rbs.stash_bl_dig_a & kReadyBit);
    // The stash keeps the message's fields under other names: dig_m is the core digest, dig_a the
    // flags, dig_b av and dig_c ext.
    accept_peer_baseline(g_rbs.stash_bl_epoch, g_rbs.stash_bl_load, g_rbs.stash_bl_dig_m, g_rbs.stash_bl_dig_a,
                         g_rbs.stash_bl_dig_b, g_rbs.stash_bl_dig_c);
}

// Starts the replay once the snapshot is applied, both baselines are known, the peers' seal rows
// are complete, the digests agree and the ready exchange is done. Each missing condition returns
// without harm, so it is called again as messages come in; a mismatch or a timeout aborts with a
// realign.
void maybe_enter_replay() {
    RNetSession* s = rb_session();
    RbEpisodeWire& w = g_rbs.wire;
    if (!s || !g_rbs.rb || !g_rbs.episode_snap_applied || !w.local_baseline_sent || !w.peer_baseline_ok) return;
    // Only from the baseline: a late baseline copy that reaches a replaying, verifying or holding episode
    // must not start the span again over a machine that already stands at a later tick.
    if (rnet_rb_get_phase(g_rbs.rb) != kRbBaseline) return;
    const uint64_t now = rb_now_ms();
    if (!rnet_rb_all_peer_seal_rows_complete(g_rbs.rb)) {
        if (w.baseline_handshake_ms && now >= w.baseline_handshake_ms && now - w.baseline_handshake_ms >= kRowsWaitLogMs &&
            !w.seal_wait_logged) {
            w.seal_wait_logged = 1;
            char slots[64] = "";
            size_t n = 0;
            // An entry such as " slot1=0" takes 8 characters, so seven remote seats fill 56 of the
            // 64 bytes; the bound on n leaves room for a whole entry and the terminator.
            for (int slot = 0; slot < rb_players() && slot < 8 && n <= 51; ++slot) {
                if (static_cast<uint32_t>(slot) == rb_local_seat()) continue;
                const int k = std::snprintf(slots + n, sizeof slots - n, " slot%d=%u", slot,
                                            rnet_rb_peer_seal_rows_complete(g_rbs.rb, static_cast<uint32_t>(slot)) ? 1u : 0u);
                if (k > 0) n += static_cast<size_t>(k);
            }
            rb_log("waiting peer seal rows base=%u span=%u%s", rnet_rb_get_seal_base_tick(g_rbs.rb),
                   rnet_rb_get_seal_span(g_rbs.rb), slots);
        }
        return;
    }
    // A replay from differing states could not end in equal ones, so a difference in core, av or
    // ext ends the episode before any tick is run.
    if (w.local_baseline_digest != w.peer_baseline_digest)
        return abort_realign_fmt("baseline core mismatch local=%08x peer=%08x", w.local_baseline_digest,
                                 w.peer_baseline_digest);
    if (w.local_baseline_av != w.peer_baseline_av)
        return abort_realign_fmt("baseline av mismatch local=%08x peer=%08x", w.local_baseline_av, w.peer_baseline_av);
    if (w.local_baseline_aux != w.peer_baseline_aux) {
        char text[192];
        std::snprintf(text, sizeof text,
                      "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)",
                      w.local_baseline_aux, w.peer_baseline_aux, netplay_aux_digest(), netplay_cdrom_digest(),
                      netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
        abort_episode_realign(text);
        return;
    }
    g_rbs.episode_baseline_matched = 1;
    const uint32_t load = rnet_rb_get_load_tick(g_rbs.rb), target = rnet_rb_get_target_tick(g_rbs.rb);
    g_rbs.episode_load_tick = load;
    const bool follower = !rb_is_initiator();
    if (light_episode()) {
        // A light episode takes the peer's readiness as given and goes straight on to the replay.
        w.peer_baseline_ready = 1;
        // Nothing repeats these later (the replay does not wait for them), so the first burst is not paced:
        // a peer that waits for ready messages gets them even right after an announcement went out.
        if (!w.local_baseline_ready_sent) w.last_baseline_burst_ms = 0;
        send_ready_burst();
        rb_log("light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)", load, target);
    } else {
        const uint32_t budget = ready_budget_ms();
        if (follower) {
            send_ready_burst();
            if (!w.peer_baseline_ready) {
                const uint64_t t0 = w.baseline_handshake_ms;
                // The wait counts from when the local baseline was first sent: with a start at
                // 10000 and a budget of 4000, the abort comes at 14000. Testing now >= t0 first
                // keeps the unsigned difference from wrapping if the clock went back.
                if (t0 && now >= t0 && now - t0 >= budget) {
                    if (!w.ready_timeout_logged) {
                        w.ready_timeout_logged = 1;
                        rb_log("ready timeout \xE2\x80\x94 abort (no initiator GO) waited=%ums budget=%u",
                               static_cast<uint32_t>(now - t0), budget);
                    }
                    abort_episode_realign("ready timeout (initiator never sent GO)");
                }
                return;
            }
        } else if (!w.peer_baseline_ready) {
            // The initiator waits with announcements, not ready messages, since a ready from it
            // would tell the follower to go.
            send_announce_burst();
            const uint64_t t0 = w.baseline_handshake_ms ? w.baseline_handshake_ms : now;
            if (now >= t0 && now - t0 >= budget) {
                if (!w.ready_timeout_logged) {
                    w.ready_timeout_logged = 1;
                    rb_log("ready timeout \xE2\x80\x94 abort (no peer ready-ACK) waited=%ums budget=%u",
                           static_cast<uint32_t>(now - t0), budget);
                }
                abort_episode_realign("ready timeout (peer never ACK'd baseline)");
            }
            return;
        } else {
            send_ready_burst();
        }
    }
    if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, load);
    // From here on this machine's commits of the span are its re-simulated ones (the prime dropped the
    // others), and they say so.
    g_rbs.timeline_tag = static_cast<uint8_t>(rnet_rb_get_epoch_id(g_rbs.rb));
    rnet_rb_set_phase(g_rbs.rb, kRbReplay);
    // Cleared before the empty-span branch, which may enter the verify at once and set
    // local_post_sent again.
    w.local_post_sent = 0;
    w.peer_post_ok = 0;
    w.post_rexmit_logged = 0;
    // With the target equal to the load tick there is nothing to re-simulate, and the loaded state
    // itself is verified. If a resume is still pending, the verify is put off until that has run.
    if (target == load) {
        rnet_session_set_sim_tick(s, load);
        g_rbs.needs_advance = 0;
        rb_log("replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)", load,
               g_rbs.pending_resume_valid, w.peer_baseline_ready, follower ? 1 : 0);
        if (!g_rbs.pending_resume_valid) {
            enter_verify_at_tip(load);
        } else {
            g_rbs.empty_span_verify_pending = 1;
            rb_log("empty span defer verify (flush_resume will POST)");
        }
        return;
    }
    // The snapshot stands at the load tick, so the replay begins one later: load 300 and target
    // 304 re-simulate 301 to 304.
    rnet_session_set_sim_tick(s, load + 1);
    // If the rows for the first tick are not ready, it is left unarmed here, though the phase and
    // the sim tick are already set for it.
    if (rb_arm_rows_ready(load + 1)) arm_replay_tick(load + 1);
    rb_log("replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d hc_primed_after=%u)", load + 1, target,
           load + 1, g_rbs.pending_resume_valid, w.peer_baseline_ready, follower ? 1 : 0, load);
}

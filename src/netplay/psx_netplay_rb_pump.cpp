// The coordinator's pump: its only receiving path and its clock. Each pass takes every rollback message the
// session queued, in a fixed order by type, then runs the repetitions and timers of the episode's phase.
// Messages of an episode not begun yet wait in their stashes; repeats of a message act once.
#include <cstdio>
#include <cstring>

#include "netplay/psx_netplay_rb_internal.h"

namespace {

// The age check in older_than is a strict greater-than on whole milliseconds, so 3999 fires once
// 4000 ms have passed; the replay and verify limits work the same way.
constexpr uint64_t kSealTimeoutMs = 3999;
constexpr uint64_t kReplayStallPumpMs = 4999;
constexpr uint64_t kVerifyTimeoutMs = 3999;
constexpr uint64_t kRttSampleMaxMs = 2000;
constexpr uint32_t kNackSends = 24;
// Largest distance from live play down to the demoted tick at which a NACK on a load that was
// never applied still demotes; beyond it on_nack takes the deep path.
constexpr uint32_t kKeepLiveGapTicks = 8;
constexpr uint32_t kPeerAheadDepth = 4;

// Keeps repeated messages from flooding the log. The two 64-bit fields start at -1, which no
// 32-bit tick or epoch can equal, so the first case gets logged.
struct PumpLog {
    int32_t seal_stash_logged = 0;
    int64_t stale_post_target = -1;
    int64_t verify_wait_epoch = -1;
};
PumpLog s_log;

// A stamp of 0 means the timer was not started and never counts as old. A stamp ahead of the clock
// is refused before the subtraction, which would otherwise wrap to a huge age.
bool older_than(uint64_t stamp, uint64_t ms) {
    if (!stamp) return false;
    const uint64_t now = rb_now_ms();
    return now >= stamp && now - stamp > ms;
}

// These lengths match what abort_episode_realign applies on the aborting side for a realign or a
// missing snapshot (24, 48, 90), so the class sent in the abort gives both machines the same wait.
// Class 1 and unknown classes get 24.
uint32_t cooldown_ticks(uint32_t abort_class) {
    switch (abort_class) {
    case 0: return 0;
    case 2: return 48;
    case 3: return 90;
    default: return 24;
    }
}

void on_commit(uint32_t e, uint32_t tick) {
    if (tick == 0) return;
    // A repeat for the same epoch counts only when its tick is higher. With epoch 7 at tick 120
    // stored, 7/120 is dropped, while 7/128 and a commit of another epoch are taken.
    if (static_cast<int64_t>(e) == g_rbs.peer_commit_epoch && g_rbs.peer_commit_tick >= tick) return;
    g_rbs.peer_commit_epoch = e;
    g_rbs.peer_commit_tick = tick;
    apply_peer_resolved(tick);
    maybe_abandon_tip_extend();
}

void on_abort(uint32_t e, uint32_t k, uint32_t r) {
    // Only the last aborted epoch is remembered, which is enough to make the copies of one abort
    // act once.
    if (static_cast<int64_t>(e) == g_rbs.peer_abort_last_epoch) return;
    g_rbs.peer_abort_last_epoch = e;
    char reason[64];
    if (g_rbs.rb && rnet_rb_is_active(g_rbs.rb) && rnet_rb_get_epoch_id(g_rbs.rb) == e) {
        std::snprintf(reason, sizeof reason, "peer abort epoch=%u class=%u", e, k);
        // Both values are read before abort_episode, while the episode is still active: pin_agreed
        // checks an unconfirmed verify tip only during an active episode, so a later pick could
        // accept a pin the peer never matched.
        const uint32_t candidate = pick_realign_tip();
        const int applied = g_rbs.episode_snap_applied;
        g_rbs.abort_from_peer = 1;
        abort_episode(reason);
        g_rbs.abort_from_peer = 0;
        // The peer's tick comes first. This machine's own candidate is used only when that tick
        // was not honored and a snapshot had already replaced the live state; otherwise play
        // simply goes on.
        if (!honor_peer_abort_realign(r, applied) && applied && candidate) schedule_live_realign(candidate);
        if (k == 0) {
            g_rbs.bl_mismatch_streak = 0;
            rb_clear_cooldown(reason);
        } else {
            // The sender uses class 2 when its own streak was already running, so a streak of 0
            // here jumps to 2 to catch up with it; otherwise it grows by one.
            g_rbs.bl_mismatch_streak = k == 2 && g_rbs.bl_mismatch_streak == 0 ? 2 : g_rbs.bl_mismatch_streak + 1;
            rb_apply_cooldown_class(k, reason);
        }
        return;
    }
    std::snprintf(reason, sizeof reason, "peer abort (idle) epoch=%u class=%u", e, k);
    // With no episode there is no applied snapshot, so the peer's tick moves this machine only
    // when it lies behind the agreed tick or live play is well past the snapshot. If it is not
    // honored, only classes 2 and 3 leave a cooldown.
    if (r != 0 && honor_peer_abort_realign(r, 0)) {
        if (k == 0) {
            g_rbs.bl_mismatch_streak = 0;
            rb_clear_cooldown(reason);
        } else {
            rb_apply_cooldown_class(k, reason);
        }
    } else if (k == 2 || k == 3) {
        rb_apply_cooldown_class(k, reason);
    }
}

void abort_with(uint32_t abort_class, uint32_t realign, const char* reason) {
    // Both fields are filled before abort_episode runs. A realign tick of 0 means there is none:
    // on_abort on the other side then looks for no peer tick.
    g_rbs.abort_wire_class = abort_class;
    g_rbs.abort_wire_realign_tick = realign;
    abort_episode(reason);
}

void on_nack(uint32_t e, uint32_t l, int32_t wire_frontier) {
    // Only the initiator of the very episode named in the NACK acts on it. A repeat that arrives
    // after the abort finds another epoch or no active episode and is dropped.
    if (!g_rbs.rb || !rnet_rb_is_active(g_rbs.rb) || rnet_rb_get_epoch_id(g_rbs.rb) != e || !rb_is_initiator()) return;
    RNetSession* s = rb_session();
    const uint32_t v = rnet_session_sim_tick(s);
    // A frontier is what the refuser's digests confirmed, and no digest can confirm a tick this machine has
    // not finished: a frontier past that tip is not genuine and moves nothing.
    uint32_t f = wire_frontier > 0 ? static_cast<uint32_t>(wire_frontier) : 0;
    const uint32_t tip = g_rbs.newest_finished_tick;
    if (f > tip || (f && !g_rbs.any_finished)) {
        rb_log("NACK frontier=%u past tip=%u ignored", f, tip);
        f = 0;
    }
    // Kept before any abort, because it decides later whether the live state was replaced and has
    // to be reloaded, or can run on without a rewind.
    const bool a = g_rbs.episode_snap_applied != 0;
    char reason[96];
    // The peer is at or past the refused load, so the way forward is up to its frontier, not down.
    // With load 100 and frontier 104, the agreed tick rises to at least 104 and a new episode is
    // opened with 104 as its forced load.
    if (l != 0 && f >= l) {
        const int players = rb_players();
        const int local = static_cast<int>(rb_local_seat());
        const int slot = players < 2 ? local : (local == 0 ? 1 : 0);
        // A frontier at the refused load is the peer's own agreed tick, which it holds, not a load it has
        // left behind: the reopen below loads it, and a floor at it refused that reopen and every later
        // episode below the next commit. Only when the peer refuses the reopen too is the load its floor.
        if (f == l && !g_rbs.peer_ahead_light_episode) {
            rb_log("peer NACK at its frontier=%u (the reopen loads it)", f);
        } else if (g_rbs.peer_nack_floor < l) {
            g_rbs.peer_nack_floor = l;
            rb_log("peer NACK floor=%u (peer frontier=%u ahead \xE2\x80\x94 zombie/evicted)", l, f);
        }
        apply_peer_resolved(f);
        // Raises the agreed tick but never lowers it here; a higher agreed tick stays as it is.
        if (!g_rbs.agreed_valid || g_rbs.agreed_through < f) {
            g_rbs.agreed_valid = 1;
            g_rbs.agreed_through = g_rbs.agreed_span_lo = f;
        }
        advertise_agreed_resolved(f);
        std::snprintf(reason, sizeof reason, "peer follow NACK load=%u (peer tip=%u ahead)", l, f);
        abort_with(1, 0, reason);
        // If the refused load was applied, live play has lost its own state and must reload the
        // newest snapshot at or below the frontier; tick 0 does not count as one. If not, the live
        // state is left alone.
        if (a) {
            uint32_t to = 0;
            if (rbe_snap_ring_newest_at_or_below(g_rbs.snaps, f, nullptr, &to) && to >= 1) {
                rb_log("NACK peer-ahead realign load=%u \xE2\x86\x92 %u (frontier=%u)", l, to, f);
                schedule_live_realign(to);
            }
        } else {
            rb_log("NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)", l, f, v);
        }
        // The abort above carries class 1, but this side drops its own cooldown because it reopens
        // at once.
        rb_clear_cooldown(reason);
        psx_netplay_hc_fork_recovery_clear();
        g_rbs.peer_ahead_force_load = f;
        // The mismatch tick has to lie after the load. With frontier 104, live tick 102 gives 105,
        // and live tick 110 stays 110.
        const uint32_t m = v > f + 1 ? v : f + 1;
        rb_log("peer-ahead light reopen mismatch=%u load=%u depth\xE2\x89\xA4%u", m, f, kPeerAheadDepth);
        if (!psx_netplay_rb_begin_rewind(m, slot)) {
            // A refused begin must take the forced load back, or a later episode would still find
            // it set.
            g_rbs.peer_ahead_force_load = 0;
            g_rbs.peer_ahead_light_episode = 0;
            rb_log("peer-ahead light reopen deferred (begin refused)");
        }
        return;
    }
    // The demotion target is the peer's frontier when it lies below the load, else the tick before
    // the load, then lowered to a snapshot held here. Load 100 with frontier 90 and snapshots at
    // 88 and 96 gives 88; without a frontier it gives 96.
    uint32_t d = f != 0 && f < l ? f : (l ? l - 1 : 0);
    if (uint32_t snap = 0; rbe_snap_ring_newest_at_or_below(g_rbs.snaps, d, nullptr, &snap)) d = snap;
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u", l);
    // The test d >= v comes before the subtraction, so v - d cannot wrap. At live tick 100 with no
    // snapshot applied and a load below it, a target of 92 is demoted to here, while 91 goes to
    // the deep path.
    if (a || l >= v || d == 0 || d >= v || v - d <= kKeepLiveGapTicks) {
        // Evidence above the target is withdrawn together: agreed tick, resolved tick, digests, a
        // pin at or past the refused load, and the matched flag. Any one left standing could lead
        // pick_realign_tip back to the load the peer just refused.
        if (g_rbs.agreed_valid && g_rbs.agreed_through >= l) g_rbs.agreed_through = d;
        rnet_rb_demote_resolved_through(g_rbs.rb, d);
        if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, d);
        if (g_rbs.pin_valid && g_rbs.pin_tick >= l) rb_pin_free();
        g_rbs.episode_baseline_matched = 0;
        // Tick 0 is a demotion to nothing, unless this machine applied its load: then its live state is
        // gone and the snapshot of tick 0 is the one to realign on.
        const bool held = (d != 0 || a) && rbe_snap_ring_has(g_rbs.snaps, d);
        if (held && (a || l < v)) {
            uint32_t realign = d;
            uint32_t abort_class = 0;
            // Looks for ticks after the target whose remote input is missing, since replaying live
            // from there would wait on them.
            if (rb_players() >= 2 && d < v) {
                const int peer = rb_local_seat() == 0 ? 1 : 0;
                uint32_t hole_lo = 0, hole_hi = 0;
                bool in_hole = false, hole = false;
                uint32_t run_lo = 0;
                for (uint32_t t = d + 1; t <= v; ++t) {
                    RNetInputRecord rec{};
                    const bool present = rnet_session_peek_remote_input(s, peer, np_sched_wire_for_sim(t), &rec) && rec.valid;
                    if (!present && !in_hole) in_hole = true, run_lo = t;
                    // A gap counts only once a later input closes it; a run still open at the live
                    // tick may just not have arrived. With 103, 104, 107 and 108 missing out of
                    // 101..108, the hole is 103..104. The last closed hole wins.
                    if (present && in_hole) in_hole = false, hole = true, hole_lo = run_lo, hole_hi = t - 1;
                    if (t == 0xFFFFFFFFu) break;
                }
                if (hole) {
                    rb_log("wire hole %u..%u after demote=%u \xE2\x80\x94 realign there would stall", hole_lo, hole_hi, d);
                    const uint32_t newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
                    uint32_t to = newest;
                    // A load at tick t resumes at t + 1, so a snapshot on the last missing tick is
                    // already past the hole. If none is found from there on, the newest snapshot
                    // is used.
                    for (uint32_t t = hole_hi; t <= newest; ++t)
                        if (rbe_snap_ring_has(g_rbs.snaps, t)) {
                            to = t;
                            break;
                        }
                    rb_log("NACK hole-guard realign_to=%u (demote=%u hole_end=%u)", to, d, hole_hi);
                    realign = to;
                    if (newest == 0) abort_class = 1;
                }
            }
            if (abort_class == 1) {
                abort_with(1, 0, reason);
                rb_apply_cooldown_class(1, reason);
                rb_log("NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no local rewind)", d, 0u, v);
                return;
            }
            // The tick sent to the peer is the one queued here, so both machines load the same
            // one. The abort comes first and the realign is queued after it, as in the other
            // paths.
            abort_with(0, realign, reason);
            rb_log("NACK realign (%s) demote=%u realign=%u live_was=%u load=%u", a ? "snap was applied" : "live past refused load",
                   d, realign, v, l);
            schedule_live_realign(realign);
            rb_clear_cooldown(reason);
        } else if (held) {
            // The refused load was not behind live play and was never applied, so the peer gets a
            // tick to realign on while this machine keeps playing.
            abort_with(0, d, reason);
            rb_log("NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no local rewind)", d, d, v);
            rb_clear_cooldown(reason);
        } else {
            abort_with(1, 0, reason);
            rb_apply_cooldown_class(1, reason);
            rb_log("NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no local rewind)", d, 0u, v);
        }
        return;
    }
    // Live play is too far ahead to go back. Only the agreed tick is lowered, to a snapshot under
    // the refused load, and the sticky gate holds later loads to the peer's frontier.
    uint32_t n = 0;
    if (l && !rbe_snap_ring_newest_at_or_below(g_rbs.snaps, l - 1, nullptr, &n)) n = l - 1;
    if (g_rbs.agreed_valid && g_rbs.agreed_through >= l) g_rbs.agreed_through = l ? n : 0;
    rb_peer_gate_sticky(f);
    if (g_rbs.pin_valid && g_rbs.pin_tick >= l) rb_pin_free();
    g_rbs.episode_baseline_matched = 0;
    abort_with(1, 0, reason);
    rb_log("NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky peer gate)", f, n, v, l);
    rb_clear_cooldown(reason);
}

void on_seal_rows(uint32_t e, uint32_t base, uint32_t target, uint8_t slot, uint32_t first, const RbeInputFrame* rows,
                  int count) {
    // Clamped before either use: the count goes both to the rollback core and into the memcpy on
    // the stash entry.
    const uint32_t n = count < 0 ? 0 : count > kRNetSealRowsMax ? kRNetSealRowsMax : static_cast<uint32_t>(count);
    if (g_rbs.rb && rnet_rb_is_active(g_rbs.rb) && rnet_rb_get_epoch_id(g_rbs.rb) == e) {
        rnet_rb_apply_peer_seal_rows(g_rbs.rb, e, base, target, slot, first, rows, n);
        // Rows are applied in any phase of the episode, but only the ones that complete the set
        // during the seal phase move it on to the baseline exchange.
        if (rnet_rb_get_phase(g_rbs.rb) == kRbSeal && rnet_rb_all_peer_seal_rows_complete(g_rbs.rb)) enter_awaiting_baseline();
        return;
    }
    // With every entry taken, the last one is overwritten, so the newest rows replace those stored
    // there.
    RbSealStash* entry = &g_rbs.stash_seal_rows[kRbSealStashEntries - 1];
    for (RbSealStash& st : g_rbs.stash_seal_rows)
        if (!st.in_use) {
            entry = &st;
            break;
        }
    entry->in_use = 1;
    entry->epoch = e;
    entry->base = base;
    entry->target = target;
    entry->slot = slot;
    entry->first = first;
    std::memcpy(entry->rows, rows, n * sizeof(RbeInputFrame));
    entry->count = static_cast<uint16_t>(n);
    if (!s_log.seal_stash_logged) {
        s_log.seal_stash_logged = 1;
        rb_log("seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)", e, slot, first, n);
    }
}

void on_baseline(uint32_t e, uint32_t load, uint32_t core, uint32_t flags, uint32_t av, uint32_t ext) {
    if (g_rbs.rb && rnet_rb_is_active(g_rbs.rb) && rnet_rb_get_epoch_id(g_rbs.rb) == e) {
        accept_peer_baseline(e, load, core, flags, av, ext);
        return;
    }
    // There is one stash slot, and a later baseline overwrites it. The digest fields hold, in
    // order, the core digest, the flags, the av and the ext value; apply_stashed_baseline is
    // called from the baseline phase.
    g_rbs.stash_bl_valid = 1;
    g_rbs.stash_bl_epoch = e;
    g_rbs.stash_bl_load = load;
    g_rbs.stash_bl_dig_m = core;
    g_rbs.stash_bl_dig_a = flags;
    g_rbs.stash_bl_dig_b = av;
    g_rbs.stash_bl_dig_c = ext;
    if (!g_rbs.stash_bl_logged) {
        g_rbs.stash_bl_logged = 1;
        rb_log("baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)", e, load, core);
    }
}

void on_post(uint32_t e, uint32_t tip, uint32_t core, uint32_t av) {
    // A POST outside the verify phase is dropped rather than stashed; the sender repeats its own
    // on each pass while it waits for ours.
    if (!g_rbs.rb || !rnet_rb_is_active(g_rbs.rb) || rnet_rb_get_epoch_id(g_rbs.rb) != e ||
        rnet_rb_get_phase(g_rbs.rb) != kRbVerify)
        return;
    const uint32_t target = rnet_rb_get_target_tick(g_rbs.rb);
    // The epoch alone is not enough, because a POST can name another tip than the episode's
    // current target, and its digest would then be compared with that of a different tick.
    if (tip != target) {
        if (s_log.stale_post_target != target) {
            s_log.stale_post_target = target;
            rb_log("post ignore stale tip=%u (episode tip=%u dig_m=%08x)", tip, target, core);
        }
        return;
    }
    RbEpisodeWire& w = g_rbs.wire;
    w.peer_post_ok = 1;
    g_rbs.peer_post_digest = core;
    w.peer_post_av = av;
    // The peer's digest is already stored, but there is nothing to decide until this machine has
    // sent its own.
    if (!w.local_post_sent) return;
    const uint64_t now = rb_now_ms();
    if (w.verify_wait_ms && now >= w.verify_wait_ms && now - w.verify_wait_ms <= kRttSampleMaxMs) {
        const uint32_t sample = static_cast<uint32_t>(now - w.verify_wait_ms);
        // A moving average with a quarter weight on the new sample: 80 ms followed by a sample of
        // 120 gives (120 + 240) / 4 = 90. Waits above the limit are left out.
        g_rbs.rb_rtt_ema_ms = g_rbs.rb_rtt_ema_ms == 0 ? sample : (sample + 3u * g_rbs.rb_rtt_ema_ms) / 4u;
    }
    rb_decide_verify();
}

void phase_timers() {
    if (!g_rbs.rb) return;
    RbEpisodeWire& w = g_rbs.wire;
    const bool active = rnet_rb_is_active(g_rbs.rb) != 0;
    const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
    if (active && phase == kRbSeal) {
        export_local_seals();
        maybe_rexmit_begin();
        if (older_than(w.seal_wait_ms, kSealTimeoutMs)) abort_episode("seal timeout (peer missing snap / NACK lost)");
        return;
    }
    // Checked ahead of the idle test, so the baseline phase gets its steps whatever the active
    // flag says.
    if (phase == kRbBaseline) {
        apply_stashed_baseline();
        maybe_send_baseline();
        maybe_enter_replay();
        return;
    }
    if (!active) {
        apply_stashed_begin();
        return;
    }
    if (phase == kRbReplay) {
        // The follower repeats its baseline until its POST is out; the initiator stops as soon as
        // it has the peer's.
        if (w.local_baseline_sent && !w.local_post_sent) {
            if (!rb_is_initiator()) {
                maybe_send_baseline();
            } else if (!w.peer_baseline_ready) {
                maybe_send_baseline();
            }
        }
        if (older_than(w.replay_progress_ms, kReplayStallPumpMs)) abort_episode("replay stall (no finish_frame after resume)");
        return;
    }
    if (phase == kRbVerify && w.local_post_sent && !w.peer_post_ok) {
        // A pending abandon stops both the POST repeats and the verify timeout.
        if (rb_tip_extend_abandon_pending()) return;
        const uint32_t e = rnet_rb_get_epoch_id(g_rbs.rb);
        if (s_log.verify_wait_epoch != e) {
            s_log.verify_wait_epoch = e;
            rb_log("verify wait peer POST core=%08x", g_rbs.post_digest);
        }
        rnet_session_send_rb_post(rb_session(), e, rnet_rb_get_target_tick(g_rbs.rb), g_rbs.post_digest, w.post_av, 1);
        // The clock starts on the first waiting pass if it was not set yet, and on_post measures
        // its round trip sample from the same stamp.
        if (w.verify_wait_ms == 0) w.verify_wait_ms = rb_now_ms();
        else if (older_than(w.verify_wait_ms, kVerifyTimeoutMs)) abort_episode_realign("verify timeout (peer POST missing)");
        return;
    }
    if (phase == kRbTipHold) tip_hold_step();
}

}  // namespace

void rb_apply_cooldown_class(uint32_t abort_class, const char* reason) {
    const uint32_t n = cooldown_ticks(abort_class);
    if (n == 0) return rb_clear_cooldown(reason);
    // A cooldown is only ever extended here. Class 2 at sim 1000 sets 1048; class 1 at 1010 would
    // end at 1034 and leaves 1048 standing.
    const uint32_t until = rb_sim_tick() + n;
    if (until > g_rbs.rewind_cooldown_until) g_rbs.rewind_cooldown_until = until;
    g_rbs.promote_sweep = 1;
    rb_log("rewind cooldown until sim=%u (%s)", g_rbs.rewind_cooldown_until, reason ? reason : "");
}

void rb_clear_cooldown(const char* reason) {
    g_rbs.rewind_cooldown_until = 0;
    // Clearing also withdraws a sweep request that nobody has taken yet.
    g_rbs.promote_sweep = 0;
    rb_log("rewind cooldown cleared (%s)", reason ? reason : "");
}

void psx_netplay_rb_pump() {
    RNetSession* s = rb_session();
    if (!g_rbs.bound || !s || !g_rbs.rb) return;
    rb_media_kf_host_step();
    rb_post_fmv_kf_stream();
    // Resolved ticks are taken before the sync messages, so a NACK or begin in the same pass is
    // judged against the peer's latest known tick.
    for (uint32_t r = 0; rnet_session_take_rb_resolved(s, &r);) apply_peer_resolved(r);
    if (g_rbs.b.hc) rbe_hc_heal_stale_gap(g_rbs.b.hc);
    advance_agreed_watermark_from_hc();
    rb_resolved_heartbeat();

    uint32_t e = 0, a = 0, b = 0;
    int32_t c = 0;
    uint8_t slot = 0, kind = 0, flags = 0;
    // The fields change meaning with the kind: a commit has its tick in b, an abort its class in a
    // and realign tick in b, a NACK its load in b and frontier in c. Any other kind is treated as
    // a begin.
    while (rnet_session_take_rb_sync(s, &e, &a, &b, &c, &slot, &kind, &flags)) {
        if (kind == kRbSyncCommit) on_commit(e, b);
        else if (kind == kRbSyncAbort) on_abort(e, a, b);
        else if (kind == kRbSyncNack) on_nack(e, b, c);
        else begin_follower(e, a, b, static_cast<uint32_t>(c), slot, flags);
    }
    RbeInputFrame rows[kRNetSealRowsMax];
    uint32_t base = 0, target = 0, first = 0;
    int count = 0;
    // Rows come after the sync loop, so a begin from the same pass can open the episode first, and
    // before the baselines, so rows that complete the seal can change the phase first.
    while (rnet_session_take_rb_seal_rows(s, &e, &base, &target, &slot, &first, rows, &count))
        on_seal_rows(e, base, target, slot, first, rows, count);
    uint32_t load = 0, core = 0, bl_flags = 0, av = 0, ext = 0;
    while (rnet_session_take_rb_baseline(s, &e, &load, &core, &bl_flags, &av, &ext))
        on_baseline(e, load, core, bl_flags, av, ext);
    uint32_t tip = 0;
    uint8_t post_flag = 0;
    while (rnet_session_take_rb_post(s, &e, &tip, &core, &av, &post_flag)) on_post(e, tip, core, av);

    if (g_rbs.follow_nack_pending && g_rbs.follow_nack_sends < kNackSends) rb_send_follow_nack();
    // Timers run after all queues are drained, so a message that was already waiting can still
    // prevent a timeout in this pass.
    phase_timers();
    rb_retry_unrepaired();
}

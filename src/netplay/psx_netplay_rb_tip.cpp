// The tip hold: a verified episode stays open at its tip while the live game runs on, so that later
// mispredictions extend it (tip extend) instead of opening a new one; it commits once the inputs settle, a
// cap runs out or the peer commits. Re-replays inside the episode reload a snapshot and replay to the new
// target, or keep the live state when it is the replayed one.
#include <cstring>

#include "netplay/netplay_front.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb_internal.h"

namespace {

// Messages that open or end a hold go out several times in a row, so a dropped copy does not lose
// the news: eight on entry, three on commit.
constexpr int kHoldCopies = 8;
constexpr int kCommitCopies = 3;
// An episode can seal 64 ticks counted from its seal base, so the last tick it can take is base +
// 63.
constexpr uint32_t kSealSpanMax = 64;
// How far the peer's newest input may lead the tip, in ticks, before the step shortens the hold's
// cap (8 or more) or treats it as a race (more than 24).
constexpr uint32_t kPeerAheadTicks = 8;
constexpr uint32_t kPeerFarTicks = 24;
constexpr uint32_t kExtendChunk = 24;
// Ages of the hold, measured from tip_hold_enter_ms. Below kSafetyMs the cap rules are not
// consulted; kAbsoluteMs is the widest cap the step can choose.
constexpr uint64_t kSafetyMs = 250, kRemoteHeldMs = 500, kDeferPeerMs = 400, kAbsoluteMs = 2000, kThrashMs = 100;
// Pad words are active low: a cleared bit is a pressed button, so all bits set means nothing is
// held.
constexpr uint16_t kNoButtons = 0xFFFF;

RNetRollback* engine() { return g_rbs.rb; }
bool holding() { return g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb); }
bool active() { return g_rbs.rb && rnet_rb_is_active(g_rbs.rb); }

// Moves the tip hold's end out to `want`: a hold already running counts one more coalesced extension, a new
// one starts its quiet time afresh.
void extend_tip_hold(uint32_t want) {
    g_rbs.tip_hold_until = want;
    if (holding()) ++g_rbs.tip_hold_coalesce_n;
    else g_rbs.tip_hold_quiet_t0_ms = 0;
    g_rbs.tip_hold_block_quiet = 0;
}

// Zero means "not set" in the stamp fields, so a clock reading of 0 is stored as 1.
uint64_t now_stamp() {
    const uint64_t now = rb_now_ms();
    return now ? now : 1;
}
// Gives 0 for an unset stamp or a clock that has not moved past it, so an unset stamp can't reach
// a cap or a quiet window.
uint64_t since(uint64_t t0) {
    const uint64_t now = rb_now_ms();
    return t0 && now > t0 ? now - t0 : 0;
}
uint32_t max3(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t m = a > b ? a : b;
    return m > c ? m : c;
}
// Moves the end of the hold outwards only and leaves the quiet time and the coalesce count to the
// caller, unlike extend_tip_hold.
void raise_until(uint32_t t) {
    if (t > g_rbs.tip_hold_until) g_rbs.tip_hold_until = t;
}
// While nothing is bound the result is -1, and the loops that skip the local seat then skip none.
int32_t local_seat_or_none() {
    return g_rbs.bound && g_rbs.b.local_slot ? *g_rbs.b.local_slot : -1;
}
// The other seat of a pair: seat 1 when this machine plays seat 0.
int32_t other_seat() { return local_seat_or_none() == 0 ? 1 : 0; }

// The post digests belong to one target on one timeline. Whatever replays, extends or leaves that
// target has to drop them, or an old digest would be compared with the new tip.
void clear_verify_state() {
    g_rbs.post_digest = g_rbs.peer_post_digest = 0;
    g_rbs.wire.local_post_sent = g_rbs.wire.peer_post_ok = 0;
    g_rbs.wire.post_target = 0;
    g_rbs.wire.post_rexmit_logged = 0;
    g_rbs.wire.verify_wait_ms = 0;
}

// Announces a new target or a re-replay to the peer. An episode that began from the peer's own
// notice sends nothing, so the two sides do not announce the same episode to each other. An
// unknown seat goes out as 0.
void send_begin(uint32_t mismatch, uint32_t target, int32_t seat, uint8_t flags) {
    RNetSession* s = rb_session();
    if (!s || !engine() || rnet_rb_is_from_peer_notify(engine())) return;
    rnet_session_send_rb_sync(s, rnet_rb_get_epoch_id(engine()), mismatch, rnet_rb_get_load_tick(engine()),
                              static_cast<int32_t>(target), static_cast<uint8_t>(seat < 0 ? 0 : seat), kRbSyncBegin,
                              flags);
}
// Bit 1 asks the peer to replay again, bit 0 marks a light tip; tip extend builds its flags from
// the same two bits.
uint8_t rereplay_flags() { return rnet_rb_recommend_light_tip(engine()) ? 3 : 2; }

// A begin stashed for an episode that has just committed must not open it again; one stashed for
// another epoch stays.
void drop_stashed_begin(uint32_t id) {
    if (g_rbs.stash_begin_valid && g_rbs.stash_begin_epoch == id) g_rbs.stash_begin_valid = 0;
}

// Also drops the tip-extend marks, because maybe_abandon_tip_extend reads tip_extend_from_tick and
// would take a leftover value for an extension of the next episode.
void clear_hold_fields() {
    g_rbs.tip_hold_until = 0;
    g_rbs.tip_hold_enter_ms = 0;
    g_rbs.tip_hold_quiet_t0_ms = 0;
    g_rbs.tip_hold_block_quiet = 0;
    g_rbs.tip_hold_coalesce_n = 0;
    g_rbs.tip_hold_rereplay_pending = 0;
    g_rbs.tip_hold_rereplay_from = 0;
    g_rbs.tip_hold_rereplay_mismatch = 0;
    g_rbs.tip_extend_rereplay = 0;
    g_rbs.tip_extend_from_tick = 0;
    g_rbs.tip_extend_prime_tick = 0;
}

// A seat's buttons at a tick as the session's input stores hold them (-1 when absent).
int tip_hold_peek_buttons(int seat, uint32_t tick) {
    RNetSession* s = rb_session();
    if (!s || seat < 0) return -1;
    RNetInputRecord rec{};
    // The stores are indexed by wire tick, not by simulation tick, so the tick is translated
    // before the lookup.
    const uint32_t wire = np_sched_wire_for_sim(tick);
    const int have = seat == local_seat_or_none() ? rnet_session_peek_input(s, seat, wire, &rec)
                                                  : rnet_session_peek_remote_input(s, seat, wire, &rec);
    // A record with a payload of one byte or less carries no pad and counts as absent. Callers
    // must test for -1 before comparing with kNoButtons.
    if (!have || !rec.valid || rec.payload_len <= 1) return -1;
    return np_pad_from_record(&rec).buttons;
}

// Prefers the row in the input history and falls back to the session's store when the history has
// no valid one.
int remote_buttons_at(int seat, uint32_t tick) {
    RbeInputFrame f{};
    if (g_rbs.b.hist && rbe_ih_get(g_rbs.b.hist, seat, tick, &f) && f.valid) return f.buttons;
    return tip_hold_peek_buttons(seat, tick);
}

// True when some remote seat presses a button at the tick. A seat whose input is absent counts as
// not holding.
bool remote_held_at(uint32_t t) {
    const int players = rb_players();
    for (int seat = 0; seat < players; ++seat) {
        if (seat == local_seat_or_none()) continue;
        const int b = remote_buttons_at(seat, t);
        if (b >= 0 && b != kNoButtons) return true;
    }
    return false;
}

// A remote seat holding a button at the tip whose wire already shows something else within the runway.
bool tip_hold_wire_pending_release(uint32_t t) {
    const uint32_t r = engine() ? rnet_rb_get_tip_runway(engine()) : 0;
    if (!engine() || t == 0 || r == 0) return false;
    const int players = rb_players();
    for (int seat = 0; seat < players; ++seat) {
        if (seat == local_seat_or_none()) continue;
        const int held = remote_buttons_at(seat, t);
        if (held < 0 || held == kNoButtons) continue;
        // With the tip at 100 and a runway of 4 this looks at ticks 101 to 104. It stops at the
        // first gap, since nothing past a missing tick is known to follow on from the held value.
        for (uint32_t i = t + 1; i <= t + r; ++i) {
            const int b = tip_hold_peek_buttons(seat, i);
            if (b < 0) break;
            // Any other button word counts, a changed combination as well as a full release.
            if (b != held) return true;
        }
    }
    return false;
}

// Requests a replay whose first changed tick is m. It picks the snapshot to start from and
// switches the phase to Replay; the load itself is only left pending here, and
// arm_rereplay_after_load continues once the state is in place.
void schedule_episode_rereplay(uint32_t m) {
    RNetRollback* rb = engine();
    const uint32_t load = rnet_rb_get_load_tick(rb);
    // The state wanted is the one just before the first changed tick, but not earlier than the
    // episode's load tick: with load 100, m = 108 wants 107, while m = 100 or m = 0 wants 100.
    const uint32_t prefer = m == 0 ? load : (m - 1 > load ? m - 1 : load);
    // When the live state already is that tick, keep-live has armed the replay itself, and leaving
    // a pending load behind would throw that state away.
    if (tip_extend_keep_live(prefer)) return;
    const bool has_prefer = rbe_snap_ring_has(g_rbs.snaps, prefer) != 0;
    uint32_t a = 0;
    uint32_t below = 0;
    // Order of choice: the exact snapshot, then the newest older one still past the load tick,
    // then the load tick, then the pin if it is later than the load tick. An older start costs
    // more replayed ticks but gives the same result; a start past the wanted tick would skip the
    // correction.
    if (has_prefer) {
        a = prefer;
    } else if (m != 0 && m - 1 > load && prefer > 0 &&
               rbe_snap_ring_newest_at_or_below(g_rbs.snaps, prefer - 1, nullptr, &below) && below > load) {
        a = below;
    } else if (rbe_snap_ring_has(g_rbs.snaps, load)) {
        a = load;
    } else {
        a = g_rbs.pin_valid && g_rbs.pin_tick > load ? g_rbs.pin_tick : load;
    }
    g_rbs.pending_load_tick = a;
    g_rbs.pending_load_valid = 1;
    g_rbs.tip_extend_rereplay = 1;
    g_rbs.pending_resume_valid = 0;
    g_rbs.episode_snap_applied = 0;
    // The replay will produce a new tip state, so digests gathered for the previous one no longer
    // apply.
    clear_verify_state();
    rnet_rb_set_phase(rb, kRbReplay);
    rb_log("tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d", a, prefer, rnet_rb_get_target_tick(rb),
           has_prefer ? 1 : 0);
}

// A deferred re-replay of the hold runs now: first the target takes what the confirmed frontier already
// covers, then the replay starts at the first tick the extension changed.
int flush_tip_hold_deferred_rereplay() {
    // Returns 1 when it started a replay, in which case the episode goes on, and 0 when nothing
    // was deferred, which lets tip_hold_commit finalize.
    RNetRollback* rb = engine();
    if (!rb || !g_rbs.tip_hold_rereplay_pending) return 0;
    const uint32_t r = rnet_rb_get_tip_runway(rb);
    uint32_t g = rnet_rb_get_target_tick(rb);
    const uint32_t f = psx_netplay_rb_confirmed_frontier(g + 1);
    if (g < f) {
        // The new target is the smallest of the last sealable tick, the confirmed frontier and one
        // chunk past the tip. With seal base 100, tip 120 and frontier 160 the steps give 163,
        // then 160, then 144.
        uint32_t e = rnet_rb_get_seal_base_tick(rb) + kSealSpanMax - 1;
        if (f < e) e = f;
        if (g + kExtendChunk < e) e = g + kExtendChunk;
        if (g < e && rnet_rb_can_extend_target(rb, e)) {
            int32_t h = rnet_rb_get_corrected_slot(rb);
            if (h < 0) h = other_seat();
            const int32_t local = local_seat_or_none();
            // Both seats' rows for the added ticks are refreshed before the target grows; signing
            // and exporting follow, so that they work on the refreshed rows.
            host_prefresh_seal_range(h, g + 1, e);
            if (local >= 0 && local != h) host_prefresh_seal_range(local, g + 1, e);
            rnet_rb_extend_target(rb, e);
            rnet_rb_resign_slot_range(rb, static_cast<uint32_t>(h), g + 1, e);
            export_local_seals();
            rb_log("tip-hold absorb frontier %u\xE2\x86\x92%u before flush (frontier=%u)", g, e, f);
            raise_until(e + r);
            g = e;
        }
    }
    // The origin is the tip as it stood before the first deferred extension, the last tick the
    // episode had replayed.
    const uint32_t origin = g_rbs.tip_hold_rereplay_from ? g_rbs.tip_hold_rereplay_from : g;
    uint32_t first_bad = origin + 1;
    // A recorded mismatch further out may allow a later start, provided the sealed remote rows in
    // between still repeat the row at the origin. With origin 100, mismatch 110 and a row that
    // first differs at 106, the replay has to begin at 106.
    const uint32_t mm = g_rbs.tip_hold_rereplay_mismatch;
    if (mm > origin + 1 && mm <= g) {
        const int players = rb_players();
        uint32_t lowest = mm;
        for (int seat = 0; seat < players; ++seat) {
            if (seat == local_seat_or_none()) continue;
            RbeInputFrame at_origin{};
            // Without a sealed row at the origin there is nothing to compare with, so the replay
            // falls back to the first tick after the origin for the whole group of seats.
            if (!rnet_rb_get_sealed_frame(rb, static_cast<uint32_t>(seat), origin, &at_origin) || !at_origin.valid) {
                lowest = origin + 1;
                break;
            }
            // The bound is the lowest tick found so far, so a later seat can move the start
            // earlier but not later.
            for (uint32_t t = origin + 1; t < lowest; ++t) {
                RbeInputFrame row{};
                if (!rnet_rb_get_sealed_frame(rb, static_cast<uint32_t>(seat), t, &row) || !row.valid ||
                    row.buttons != at_origin.buttons || row.analog != at_origin.analog) {
                    lowest = t;
                    break;
                }
            }
        }
        first_bad = lowest;
    }
    // Parked means the machine still stands at the origin, or the last audited replay ended there.
    // Starting at origin + 1 makes schedule_episode_rereplay want the origin itself, the tick
    // tip_extend_keep_live can match without a reload.
    const bool parked = origin >= rb_sim_tick() || (g_rbs.resim_audit_valid && g_rbs.resim_audit_sim == origin);
    const uint32_t prefer = parked ? origin + 1 : first_bad;
    rb_log("tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d prefer_plus=%u", origin,
           first_bad, g, g_rbs.tip_hold_coalesce_n, parked ? 1 : 0, prefer);
    // Cleared before the replay is scheduled: the next commit attempt then finds nothing deferred
    // and finalizes instead of flushing again.
    g_rbs.tip_hold_rereplay_pending = 0;
    g_rbs.tip_hold_rereplay_from = 0;
    g_rbs.tip_hold_rereplay_mismatch = 0;
    // Marks where this extension began, so that a peer commit arriving during the replay can be
    // recognised as lying below it.
    g_rbs.tip_extend_from_tick = origin;
    send_begin(prefer, g, rnet_rb_get_corrected_slot(rb), rereplay_flags());
    schedule_episode_rereplay(prefer);
    raise_until(g + r);
    g_rbs.tip_hold_quiet_t0_ms = 0;
    return 1;
}

// Logs which cap ran out, then commits. If a re-replay is still deferred, tip_hold_commit starts
// that replay and the hold is not finalized yet.
void commit_named(const char* name, uint64_t cap, uint32_t t, bool h, bool l, bool hl, bool hr, uint32_t p,
                  uint32_t live) {
    rb_log("tip-hold %s CAP %u \xE2\x80\x94 commit through=%u held=%d pending=%d held_local=%d held_remote=%d remote_tip=%u sim=%u",
           name, static_cast<uint32_t>(cap), t, h ? 1 : 0, l ? 1 : 0, hl ? 1 : 0, hr ? 1 : 0, p, live);
    tip_hold_commit(name);
}

}  // namespace

// ---- Entering and ending the hold ----

void enter_tip_hold(uint32_t t) {
    RNetRollback* rb = engine();
    if (!rb) return;
    g_rbs.replay_catchup_cap = 0;
    g_rbs.ownership_chain_hops = 0;
    g_rbs.ownership_chain_origin_tip = 0;
    // The engine may refuse the hold; then nothing below runs, though the catch-up cap and the
    // ownership chain are already cleared.
    if (!rnet_rb_enter_tip_hold(rb)) return;
    np_sched_note_episode_boundary();
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = t;
    // The agreed span starts at the load tick, lowered to the tip if the load tick lies past it,
    // so that its low end does not exceed its high end.
    g_rbs.agreed_span_lo = g_rbs.episode_load_tick <= t ? g_rbs.episode_load_tick : t;
    // The peer's digests past the tip came in while the episode lasted: of its present timeline, and the
    // frames this machine finishes while it holds are paired with them once the hold keeps those frames.
    if (g_rbs.b.hc) rbe_hc_prime_after_keeping_peer(g_rbs.b.hc, t);
    rnet_rb_set_peer_convergence(rb, t);
    RNetSession* s = rb_session();
    // Read now, because clear_verify_state further down wipes the flag.
    const bool post_sent = g_rbs.wire.local_post_sent != 0;
    if (s) {
        const uint32_t id = rnet_rb_get_epoch_id(rb);
        // The digest must travel with the tick it was computed for, which is the posted target
        // when one is recorded.
        const uint32_t target = g_rbs.wire.post_target ? g_rbs.wire.post_target : t;
        for (int i = 0; i < kHoldCopies; ++i) {
            rnet_session_send_rb_resolved(s, t);
            if (post_sent) rnet_session_send_rb_post(s, id, target, g_rbs.post_digest, g_rbs.wire.post_av, 1);
        }
        if (t > g_rbs.local_advertised_through) g_rbs.local_advertised_through = t;
        g_rbs.peer_resolved_hb_last_ms = now_stamp();
    }
    const uint32_t r = rnet_rb_get_tip_runway(rb);
    const uint32_t live = rb_sim_tick();
    // The runway counts from the live game if that is already past the tip: tip 200, live 206 and
    // runway 4 give 210, not 204.
    g_rbs.tip_hold_until = (s && live > t ? live : t) + r;
    g_rbs.tip_hold_quiet_t0_ms = 0;
    g_rbs.tip_hold_block_quiet = 0;
    g_rbs.tip_hold_coalesce_n = 0;
    g_rbs.tip_hold_rereplay_pending = 0;
    g_rbs.tip_hold_rereplay_from = 0;
    g_rbs.tip_hold_rereplay_mismatch = 0;
    // Written through now_stamp, so it is not 0; tip_hold_step reads 0 as "age unknown" and would
    // then apply no time cap.
    g_rbs.tip_hold_enter_ms = now_stamp();
    g_rbs.needs_advance = 0;
    // A pin taken at this very tick for verification is kept. Otherwise the state is pinned from
    // the CPU now, before the live game runs on and the tip's state is gone. A failed pin is
    // logged and the hold continues.
    if (g_rbs.pin_valid && g_rbs.pin_tick == t && g_rbs.pin_data) {
        if (g_rbs.auth_snap_through < t) g_rbs.auth_snap_through = t;
        rb_log("tip-hold keep verify pin tip=%u bytes=%zu", t, g_rbs.pin_size);
    } else if (!rb_pin_from_cpu(t)) {
        rb_log("tip-hold pin FAILED tip=%u \xE2\x80\x94 flush may SNAP-STALE", t);
    }
    // The wait for the peer's post serves as a round-trip sample only while the average is still
    // under 4 ms, and only if it lies between 4 and 2000 ms. It has to be taken before the wait
    // stamp is cleared below.
    if (post_sent && g_rbs.wire.verify_wait_ms && g_rbs.rb_rtt_ema_ms < 4) {
        const uint64_t w = since(g_rbs.wire.verify_wait_ms);
        if (w >= 4 && w <= 2000) g_rbs.rb_rtt_ema_ms = static_cast<uint32_t>(w);
    }
    clear_verify_state();
    g_rbs.tip_extend_prime_tick = 0;
    rb_log("tip-hold through=%u until=%u invent_slack=%u", t, g_rbs.tip_hold_until, psx_netplay_rb_tip_hold_invent_slack());
}

void finalize_tip_hold() {
    RNetRollback* rb = engine();
    // Outside a hold this does nothing, so a second call after the commit has no effect.
    if (!holding()) return;
    uint32_t through = rnet_rb_get_target_tick(rb);
    // A deferred extension was sealed but not replayed, so the commit can't cover it. With the
    // target at 120 and the extension deferred from 110, the commit goes through 110.
    // maybe_abandon_tip_extend uses this clamp to commit at a tick of its choice.
    if (g_rbs.tip_hold_rereplay_pending && g_rbs.tip_hold_rereplay_from && g_rbs.tip_hold_rereplay_from < through) {
        rb_log("tip-hold commit clamp %u\xE2\x86\x92%u (deferred extension dropped)", through, g_rbs.tip_hold_rereplay_from);
        through = g_rbs.tip_hold_rereplay_from;
    }
    ++g_rbs.episode_count;
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = through;
    // The frames finished while the tip was held go on as the live timeline: they get the commits they went
    // without, and the peer's digests of those ticks, which arrived while the episode lasted (so of the
    // peer's present timeline), are kept to pair with them. Without this the confirmation stood at the
    // commit for good whenever the peer had not held the same ticks.
    if (g_rbs.b.hc) rbe_hc_prime_after_keeping_peer(g_rbs.b.hc, through);
    // The live tick is the one still to run, so the last finished frame is live - 1. The test for
    // 0 keeps that subtraction from wrapping.
    if (const uint32_t live = rb_sim_tick(); live != 0 && live - 1 > through)
        psx_netplay_commit_held_frames(through + 1, live - 1);
    advertise_agreed_resolved(through);
    rb_log("episode commit through=%u (tip-hold)", through);
    // The epoch id is read before the session reset; the stash, the commit messages and
    // last_commit_epoch all need it.
    const uint32_t id = rnet_rb_get_epoch_id(rb);
    g_rbs.last_commit_epoch = id;
    drop_stashed_begin(id);
    if (RNetSession* s = rb_session(); s && through)
        for (int i = 0; i < kCommitCopies; ++i) rnet_session_send_rb_sync(s, id, 0, through, 0, 0, kRbSyncCommit, 0);
    // The sealed rows are promoted while the episode still exists; after the reset there would be
    // none left to promote.
    rnet_rb_commit_promote_sealed(rb);
    rnet_rb_session_reset(rb);
    // Must come after the clamp above, which reads the deferred fields that this clears.
    clear_hold_fields();
    g_rbs.needs_advance = 0;
    g_rbs.episode_snap_applied = 0;
    g_rbs.empty_span_verify_pending = 0;
    g_rbs.episode_baseline_matched = 0;
    g_rbs.replay_catchup_cap = 0;
    clear_episode_wire_state();
    rb_pin_free();
    g_rbs.bl_mismatch_streak = 0;
    g_rbs.fork_streak = g_rbs.fork_streak_tick = 0;
    g_rbs.resim_diverge_tick = g_rbs.resim_diverge_streak = 0;
    g_rbs.bl_fork_cap = 0;
    g_rbs.peer_nack_floor = 0;
    g_rbs.post_tip_hold_holdoff_t0_ms = now_stamp();
    np_sched_note_episode_boundary();
}

// A commit request is met in two stages when a re-replay is deferred: this call starts the replay,
// and a later one, made after the episode is back in the hold, finalizes it.
void tip_hold_commit(const char*) {
    if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
}

// ---- The hold's step ----

void tip_hold_step() {
    // The peer's commit goes first. If it ends the episode, none of the rules below may act on it.
    if (maybe_abandon_tip_extend()) return;
    RNetSession* s = rb_session();
    if (!holding() || !s) return;
    RNetRollback* rb = engine();
    const uint32_t t = rnet_rb_get_target_tick(rb);
    const uint32_t live = rnet_session_sim_tick(s);
    const uint32_t r = rnet_rb_get_tip_runway(rb);
    const uint32_t slack = rnet_rb_get_tip_seal_slack(rb);
    // Without an entry stamp the age reads as 0, so the rules that depend on age are bypassed and
    // only the end of the hold or the quiet rule can commit.
    const bool known = g_rbs.tip_hold_enter_ms != 0;
    const uint64_t e = since(g_rbs.tip_hold_enter_ms);
    RNetSessionStats st{};
    rnet_session_get_stats(s, &st);
    const uint32_t p = st.remote_highest_tick;
    uint16_t pad = kNoButtons;
    // The local side looks at the pad as it is now, while the remote side is judged by its row at
    // the tip.
    const bool hl = psx_netplay_live_pad_buttons(&pad) && pad != kNoButtons;
    const bool hr = remote_held_at(t);
    const bool h = hl || hr;
    const bool pr = tip_hold_wire_pending_release(t);
    // The block on the quiet rule lifts by itself once no button is held and no change is waiting
    // on the wire.
    if (!h && !pr && g_rbs.tip_hold_block_quiet) g_rbs.tip_hold_block_quiet = 0;
    const bool b = g_rbs.tip_hold_block_quiet != 0;
    const bool a = p > t;
    const bool rereplay = g_rbs.tip_hold_rereplay_pending != 0;
    // l marks a change still pending and u a peer that is ahead; either one holds off the quiet
    // rule. o is the cap in force, in milliseconds.
    bool l = false, u = false;
    uint64_t o = kAbsoluteMs;

    // The states are listed in the order of the blocks that handle them, and a block hands over
    // only to a later state. One pass down the function therefore settles the step, so a new state
    // must keep that order.
    enum Step { Unsettled, CapCheck, DigitalHeld, PeerAhead, PeerFar, EndOfHold, Quiet };
    Step step;
    bool far_from_ahead = false;
    // Picks the name under which to commit. The age is capped at 1999 for the first test, so a cap
    // of 2000 does not match there: age 300 with cap 2000 gives SAFETY, age 600 with cap 500 gives
    // REMOTE-HELD, age 2100 with cap 2000 gives ABSOLUTE.
    const auto rule_q = [&](bool peer_ahead_name) {
        const uint64_t ec = e < kAbsoluteMs ? e : kAbsoluteMs - 1;
        if (ec >= o)
            return commit_named(peer_ahead_name ? "PEER-AHEAD" : "REMOTE-HELD", o, t, h, l, hl, hr, p, live);
        if (e < kAbsoluteMs) return commit_named("SAFETY", kSafetyMs, t, h, l, hl, hr, p, live);
        commit_named("ABSOLUTE", kAbsoluteMs, t, h, l, hl, hr, p, live);
    };
    // The same choice for the peer-ahead paths: any age below 2000 ms is named DEFER-PEER, and
    // past that the name follows the cap and the peer's lead.
    const auto timed = [&] {
        if (e < kAbsoluteMs) return commit_named("DEFER-PEER", kDeferPeerMs, t, h, l, hl, hr, p, live);
        if (o == kAbsoluteMs) return commit_named("ABSOLUTE", kAbsoluteMs, t, h, l, hl, hr, p, live);
        if (p >= t + kPeerAheadTicks) return commit_named("PEER-AHEAD", o, t, h, l, hl, hr, p, live);
        commit_named("REMOTE-HELD", o, t, h, l, hl, hr, p, live);
    };

    if (pr) {
        // A button change already on the wire will alter the ticks after the tip, so the hold
        // counts as unsettled and the quiet rule is blocked.
        l = true;
        if (known) {
            step = Unsettled;
        } else {
            u = a;
            step = EndOfHold;
        }
    } else {
        l = b;
        if (!known) {
            u = a;
            step = EndOfHold;
        } else if (b || a || h) {
            step = Unsettled;
        } else if (g_rbs.tip_hold_coalesce_n >= 2) {
            // Nothing is held and the peer is not ahead, yet the tip has been extended at least
            // twice: such a hold commits after 100 ms instead of waiting for the 250 ms check.
            if (e >= kThrashMs) {
                rb_log("tip-hold THRASH CAP %u ms (coalesce_n=%u) \xE2\x80\x94 commit through=%u",
                       static_cast<uint32_t>(kThrashMs), g_rbs.tip_hold_coalesce_n, t);
                return tip_hold_commit("thrash cap");
            }
            if (g_rbs.tip_hold_until && g_rbs.tip_hold_until < live) return tip_hold_commit("end of hold");
            step = Quiet;
        } else {
            o = kAbsoluteMs;
            // With everything settled, CapCheck leads straight to a SAFETY commit, so a plain hold
            // lasts about 250 ms at most once this step runs.
            step = e >= kSafetyMs ? CapCheck : EndOfHold;
        }
    }

    if (step == Unsettled) {
        // A button held only by the remote gets 500 ms; if the local pad is held too, or nothing
        // is, the cap starts at 2000 ms.
        o = hr && !hl ? kRemoteHeldMs : kAbsoluteMs;
        u = a;
        if (a) {
            // A young hold with the peer ahead just waits: u is set, which bars both the
            // end-of-hold commit and the quiet commit below.
            if (e < kSafetyMs) {
                step = EndOfHold;
            } else {
                // With the tip at 100, a peer at 108 to 124 lowers the cap to 400 ms, and one at
                // 125 or beyond goes to the PeerFar rules.
                if (p >= t + kPeerAheadTicks) o = kDeferPeerMs;
                if (p >= t + kPeerAheadTicks && p > t + kPeerFarTicks) {
                    step = PeerFar;
                    far_from_ahead = true;
                } else if (h) {
                    // A held button stretches the wait up to the cap in force, past the 400 ms at
                    // which a hold without buttons commits.
                    if (e >= o) return timed();
                    step = e >= kDeferPeerMs ? DigitalHeld : PeerAhead;
                } else {
                    // With no button held the peer's lead alone is not waited for beyond 400 ms.
                    if (e >= kDeferPeerMs || e >= o) return timed();
                    step = PeerAhead;
                }
            }
        } else {
            step = e < kSafetyMs ? EndOfHold : CapCheck;
        }
    }
    if (step == CapCheck) {
        if (p > t + kPeerFarTicks) {
            step = PeerFar;
        } else if (!h || e >= o) {
            // Reached with nothing held, or with a hold that has outlived its cap, so waiting
            // longer would not settle anything.
            return rule_q(false);
        } else {
            step = DigitalHeld;
        }
    }
    if (step == DigitalHeld) {
        // Logged once per tip, since this step can pass here many times with the same one.
        if (g_rbs.tip_log_safety != t) {
            g_rbs.tip_log_safety = t;
            rb_log("tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d held_remote=%d remote_tip=%u",
                   t, static_cast<uint32_t>(e), hl ? 1 : 0, hr ? 1 : 0, p);
        }
        // A held button keeps the episode open and restarts the quiet window from its release.
        g_rbs.tip_hold_quiet_t0_ms = 0;
        return;
    }
    if (step == PeerAhead) {
        if (g_rbs.tip_log_defer_peer != t) {
            g_rbs.tip_log_defer_peer = t;
            if (rereplay)
                rb_log("tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after %u ms coalesce", t,
                       static_cast<uint32_t>(e), p, static_cast<uint32_t>(kDeferPeerMs));
            else
                rb_log("tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after %u ms (bare peer-ahead; no ABSOLUTE 2000)",
                       t, static_cast<uint32_t>(e), p, static_cast<uint32_t>(kDeferPeerMs));
        } else if (h) {
            g_rbs.tip_hold_quiet_t0_ms = 0;
            return;
        }
        step = EndOfHold;
    }
    if (step == PeerFar) {
        // A deferred re-replay gets up to 400 ms to gather further extensions, so that one replay
        // covers them together.
        if (rereplay && e < kDeferPeerMs && e < o) {
            if (g_rbs.tip_log_race != t) {
                g_rbs.tip_log_race = t;
                rb_log("tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 wait coalesce (cap %u ms)",
                       t, static_cast<uint32_t>(e), p, static_cast<uint32_t>(kDeferPeerMs));
            }
            step = EndOfHold;
        } else if (e >= kDeferPeerMs && far_from_ahead) {
            return timed();
        } else if (!h && !rereplay && !a) {
            return rule_q(false);
        } else if (e < o) {
            // The peer is more than 24 ticks past the tip and no replay is waiting, so the hold
            // commits at once: tip 100, peer 130 and age 260 ms ends here. The number passed for
            // the log is that tick limit, not a time.
            return commit_named("RACE", kPeerFarTicks, t, h, l, hl, hr, p, live);
        } else {
            return rule_q(a && p >= t + kPeerAheadTicks);
        }
    }
    if (step == EndOfHold) {
        // The runway has run out: the live game is past the hold's end, no button is held and the
        // peer is not ahead.
        if (g_rbs.tip_hold_until && g_rbs.tip_hold_until < live && !u && !h) return tip_hold_commit("end of hold");
        step = Quiet;
    }
    // The quiet rule: a settled hold commits after a short quiet window once the live game is past the tip.
    if (live < t + slack || h || l || u) {
        g_rbs.tip_hold_quiet_t0_ms = 0;
        return;
    }
    // The first settled step starts the window; any unsettled one sets it back to 0 above, so the
    // window measures unbroken quiet.
    if (g_rbs.tip_hold_quiet_t0_ms == 0) g_rbs.tip_hold_quiet_t0_ms = now_stamp();
    if (r == 0) return;
    // The window is the runway converted to milliseconds at 60 ticks per second, kept within 100
    // to 150: a runway of 4 gives 66 and becomes 100, 8 gives 133, and 12 gives 200 and becomes
    // 150.
    uint64_t window = static_cast<uint64_t>(r) * 1000 / 60;
    window = window < 100 ? 100 : window > 150 ? 150 : window;
    if (since(g_rbs.tip_hold_quiet_t0_ms) >= window) tip_hold_commit("quiet");
}

// ---- Tip extend ----

int psx_netplay_rb_tip_extend(uint32_t m, int s) {
    // Tries to absorb a misprediction at tick m of seat s into the running episode. It returns 1
    // when the episode has dealt with it and 0 when the caller has to handle it otherwise.
    RNetRollback* rb = engine();
    RNetSession* session = rb_session();
    if (!g_rbs.bound || !session || !active()) return 0;
    const uint32_t phase = rnet_rb_get_phase(rb);
    // The phase values are ordered, so this admits those from Seal through TipHold and refuses
    // earlier or later ones.
    if (phase < kRbSeal || phase > kRbTipHold) return 0;
    rb_fmv_tick_settle();
    const bool hold = phase == kRbTipHold;
    const uint32_t g = rnet_rb_get_target_tick(rb);
    // While inputs may not be invented the target must not be raised. A hold is finalized at once;
    // an episode in an earlier phase keeps its target.
    if (psx_netplay_rb_lockstep_no_invent()) {
        if (hold) {
            rb_log("tip-extend REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (tip-hold commit)", m);
            finalize_tip_hold();
            return 1;
        }
        const uint32_t live = rnet_session_sim_tick(session);
        if (g_rbs.tip_log_lockstep != live) {
            g_rbs.tip_log_lockstep = live;
            rb_log("tip-extend REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (keep target=%u; no raise through media)", m, g);
        }
        return 0;
    }
    const uint32_t load = rnet_rb_get_load_tick(rb);
    // The episode's state begins at the load tick, so replaying it can't repair anything earlier.
    if (m < load) return 0;
    const int32_t corr = rnet_rb_get_corrected_slot(rb);
    // An episode corrects one seat. A mismatch of another seat is refused, while a negative number
    // on either side matches.
    if (s >= 0 && corr >= 0 && s != corr) return 0;
    const uint32_t id = rnet_rb_get_epoch_id(rb);
    // A commit noted for a different epoch says nothing about this episode and reads as 0.
    const uint32_t c = g_rbs.peer_commit_epoch == static_cast<int64_t>(id) ? g_rbs.peer_commit_tick : 0;
    if (c >= 1 && c <= g) {
        rb_log("tip-extend REFUSED mismatch=%u \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (tip=%u)", m, id, c, g);
        // Gives the abandon code a starting point for the extension; without one it would finalize
        // only if the peer's commit had reached the tip.
        if (hold && !g_rbs.tip_extend_from_tick && !g_rbs.tip_hold_rereplay_pending) g_rbs.tip_extend_from_tick = g;
        // maybe_abandon_tip_extend acts from Replay onwards, so an earlier phase can't be ended
        // through it.
        if (phase < kRbReplay) return 0;
        maybe_abandon_tip_extend();
        return 1;
    }
    const uint32_t live = rnet_session_sim_tick(session);
    // The new target covers the old tip, the mismatch and the live tick, so the live game does not
    // run on past an episode that ends behind it.
    const uint32_t n = max3(g, m, live);
    const bool raise = g < n;
    const uint32_t r = rnet_rb_get_tip_runway(rb);
    bool need = false;
    // Whether ticks already run must run again: in a hold when the mismatch or the live game is
    // past the tip, in Verify when the mismatch lies inside the replayed span, in Replay when it
    // lies behind the tick being run.
    if (hold) need = g < (m > live ? m : live);
    else if (phase == kRbVerify) need = m <= g;
    else if (phase == kRbReplay) need = m < live;
    // The span can't grow that far, so the hold is committed as it stands and 0 leaves the new
    // mismatch to the caller.
    if (hold && raise && !rnet_rb_can_extend_target(rb, n)) {
        rb_log("tip-extend SPAN CAP epoch=%u %u\xE2\x86\x92%u (seal span would exceed %u) \xE2\x80\x94 tip-hold commit", id, g, n,
               kSealSpanMax);
        tip_hold_commit("span cap");
        return 0;
    }
    if (hold || phase == kRbVerify) {
        clear_verify_state();
        // If an extension is already deferred, its origin is the last tick really replayed; the
        // present target is not.
        if (raise) g_rbs.tip_extend_from_tick = g_rbs.tip_hold_rereplay_pending ? g_rbs.tip_hold_rereplay_from : g;
    } else if (raise && !rnet_rb_can_extend_target(rb, n)) {
        return 0;
    }
    const int32_t local = local_seat_or_none();
    const uint32_t hi = n > m ? n : m;
    // Rows are refreshed before they are signed, or the signature would cover the stale
    // prediction.
    if (s >= 0) host_prefresh_seal_range(s, m, hi);
    if (local >= 0 && local != s) host_prefresh_seal_range(local, m, hi);
    if (s >= 0) rnet_rb_resign_slot_range(rb, static_cast<uint32_t>(s), m, m);
    export_local_seals();
    const bool light = rnet_rb_recommend_light_tip(rb) != 0;
    if (raise) {
        if (!rnet_rb_extend_target(rb, n)) return 0;
        if (s >= 0) rnet_rb_resign_slot_range(rb, static_cast<uint32_t>(s), g + 1, n);
        // When nothing has to be replayed the message repeats the episode's own mismatch, since m
        // would ask the peer for a replay it does not need.
        send_begin(need ? m : rnet_rb_get_mismatch_tick(rb), n, s,
                   static_cast<uint8_t>((need ? 2 : 0) | (light ? 1 : 0)));
        export_local_seals();
        rb_log("tip-extend epoch=%u %u\xE2\x86\x92%u mismatch=%u slot=%d (light=%u rereplay=%d)", id, g, n, m, s, light ? 1u : 0u,
               need ? 1 : 0);
        if (!need) {
            if (hold) {
                raise_until(n + r);
                ++g_rbs.tip_hold_coalesce_n;
            } else if (phase == kRbVerify) {
                g_rbs.pending_load_valid = 0;
                g_rbs.tip_extend_rereplay = 0;
                // In Verify with the mismatch past the tip, the ticks up to the tip were replayed
                // correctly. The episode therefore goes on from the present state without a
                // snapshot: tip 120, mismatch 121 and live 124 replays 121 to 124.
                g_rbs.tip_extend_from_tick = g;
                rb_drop_resume_keeping_tip();
                g_rbs.episode_snap_applied = 1;
                rnet_rb_set_phase(rb, kRbReplay);
                rnet_session_set_sim_tick(session, g + 1);
                // If the rows for the first added tick are not there yet, nothing is armed, and
                // clearing needs_advance keeps a leftover advance from running it.
                if (rb_arm_rows_ready(g + 1)) arm_replay_tick(g + 1);
                else g_rbs.needs_advance = 0;
                rb_log("tip-extend Verify\xE2\x86\x92Replay raise-only epoch=%u %u\xE2\x86\x92%u first=%u (no snap)", id, g, n, g + 1);
            }
            g_rbs.tip_hold_block_quiet = 0;
            return 1;
        }
    } else {
        if (!need) {
            // The episode has not begun to replay, so the corrected row is picked up by the replay
            // to come.
            if (phase <= kRbBaseline)
                rb_log("tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)", id, m, g,
                       static_cast<int>(phase));
            if (hold) {
                raise_until(n + r);
                ++g_rbs.tip_hold_coalesce_n;
            }
            g_rbs.tip_hold_block_quiet = 0;
            return 1;
        }
        rnet_rb_extend_target(rb, g);
        send_begin(m, g, s, rereplay_flags());
        export_local_seals();
        rb_log("tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d", id, m, g, s);
    }
    if (hold) {
        // Only the first deferred extension sets the origin. If the tip goes from 100 to 106 and
        // then to 112, the origin stays 100, because 101 onwards has not been replayed.
        if (!g_rbs.tip_hold_rereplay_pending) {
            g_rbs.tip_hold_rereplay_pending = 1;
            g_rbs.tip_hold_rereplay_from = g;
            g_rbs.tip_extend_from_tick = g;
        }
        // Keeps the lowest mismatch of the gathered extensions; the flush must not start after it.
        // Zero stands for "none yet".
        if (m && (!g_rbs.tip_hold_rereplay_mismatch || m < g_rbs.tip_hold_rereplay_mismatch))
            g_rbs.tip_hold_rereplay_mismatch = m;
        raise_until(n + r);
        ++g_rbs.tip_hold_coalesce_n;
        rb_log("tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u", id, m,
               g_rbs.tip_hold_rereplay_from, rnet_rb_get_target_tick(rb), s, g_rbs.tip_hold_coalesce_n);
    } else {
        // Outside a hold there is nothing to gather, so the replay is scheduled at once.
        schedule_episode_rereplay(m);
        raise_until(n + r);
        g_rbs.tip_hold_quiet_t0_ms = 0;
        rb_log("tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u", id, m, g, s, g_rbs.tip_hold_until);
    }
    g_rbs.tip_hold_block_quiet = 0;
    return 1;
}

// ---- Re-replay inside the episode ----

int tip_extend_keep_live(uint32_t t) {
    // Replaces a snapshot reload when the machine already stands at the end of tick t. Returning 0
    // sends the caller on to the snapshot ring.
    CPUState* cpu = rb_cpu();
    RNetSession* s = rb_session();
    if (!cpu || !engine() || !s) return 0;
    if (!g_rbs.resim_audit_valid || g_rbs.resim_audit_sim != t) return 0;
    // The audit says which core state the replay left at t. An equal digest now shows that the
    // core still has that state; if it differs, the live state can't serve as a starting point.
    const uint32_t core = netplay_core_digest(cpu);
    if (core != g_rbs.resim_audit_core) return 0;
    const uint32_t live = rnet_session_sim_tick(s);
    // The counter reads t + 1 once the tick has been completed, or t if no advance is waiting to
    // run it.
    if (!(live == t + 1 || (live == t && !g_rbs.needs_advance))) return 0;
    uint32_t bios = 0, entry = 0;
    if (!rb_integrity(&bios, &entry)) return 0;
    // The state is stored again so that the ring holds this timeline's tick t, and the check after
    // it makes sure the snapshot was really taken before any pending load is dropped.
    rb_take_snap_now(t);
    if (!rbe_snap_ring_has(g_rbs.snaps, t)) return 0;
    note_good_bb_pc(pick_snap_resume_pc(cpu, 0));
    if (g_rbs.auth_snap_through < t) g_rbs.auth_snap_through = t;
    g_rbs.pending_load_valid = 0;
    g_rbs.tip_extend_rereplay = 0;
    g_rbs.pending_resume_valid = 0;
    g_rbs.episode_snap_applied = 1;
    clear_verify_state();
    rnet_rb_set_phase(engine(), kRbReplay);
    rb_log("tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)", t, core,
           rnet_rb_get_target_tick(engine()));
    arm_rereplay_after_load(t);
    return 1;
}

void arm_rereplay_after_load(uint32_t t) {
    RNetSession* s = rb_session();
    if (!s || !engine()) return;
    // The audit is used up here. The replay about to start changes the state, so the record must
    // not justify another keep-live.
    g_rbs.resim_audit_valid = 0;
    if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, t);
    g_rbs.tip_extend_prime_tick = t;
    g_rbs.episode_snap_applied = 1;
    g_rbs.pending_load_valid = 0;
    // The target is not past the loaded tick, so there is nothing to replay and the state goes
    // straight to verification.
    if (rnet_rb_get_target_tick(engine()) < t + 1) {
        rnet_session_set_sim_tick(s, t);
        g_rbs.needs_advance = 0;
        if (!g_rbs.pending_resume_valid) {
            enter_verify_at_tip(t);
        } else {
            // A resume is still pending, so the machine is not yet at a point where the tip can be
            // verified; the flag leaves that for later.
            g_rbs.empty_span_verify_pending = 1;
            rb_log("rereplay empty span load=target=%u (defer verify; resume_pending=1)", t);
        }
        return;
    }
    // The loaded state is the one after tick t, so the first tick to run is t + 1. It is armed
    // only if its input rows are present.
    rnet_session_set_sim_tick(s, t + 1);
    if (rb_arm_rows_ready(t + 1)) arm_replay_tick(t + 1);
}

// ---- The peer's commit ends an extension ----

int maybe_abandon_tip_extend() {
    // Ends the episode when the peer has committed it at or below where this side is heading.
    // Returns 1 if the episode ended here.
    RNetRollback* rb = engine();
    if (!active()) return 0;
    const uint32_t phase = rnet_rb_get_phase(rb);
    if (phase < kRbReplay || phase > kRbTipHold) return 0;
    const uint32_t id = rnet_rb_get_epoch_id(rb);
    if (g_rbs.peer_commit_epoch != static_cast<int64_t>(id) || g_rbs.peer_commit_tick == 0) return 0;
    const uint32_t c = g_rbs.peer_commit_tick, g = rnet_rb_get_target_tick(rb);
    const bool hold = phase == kRbTipHold;
    uint32_t x = g_rbs.tip_extend_from_tick;
    if (hold && !x && g_rbs.tip_hold_rereplay_pending) x = g_rbs.tip_hold_rereplay_from;
    // There is no extension to give up. A hold is finalized if the peer committed at or past its
    // tip; otherwise the episode goes on.
    if (!x) {
        if (!hold || c < g) return 0;
        rb_log("tip-hold peer COMMIT epoch=%u tick=%u \xE2\x80\x94 finalize (peer left episode)", id, c);
        finalize_tip_hold();
        return 1;
    }
    // In Verify the peer's commit counts against this side only if a digest was already posted for
    // a later target, which the peer will then not confirm.
    if (phase == kRbVerify && !(g_rbs.wire.local_post_sent && g_rbs.wire.post_target && c < g_rbs.wire.post_target))
        return 0;
    // With the extension begun at 110 and the tip at 120, a commit at 110 to 119 ends the episode.
    // In a hold any commit up to the tip does.
    if (c > g || !((x < c && c < g) || c == x || hold)) return 0;
    uint32_t f = 0;
    // The agreed tick needs a state to return to: the snapshot at the commit, else a pin at or
    // before it, else the newest older snapshot still within the ring. With none of these the
    // episode is left running.
    if (rbe_snap_ring_has(g_rbs.snaps, c)) {
        f = c;
    } else {
        if (g_rbs.pin_valid && g_rbs.pin_tick >= 1 && g_rbs.pin_tick <= c) {
            f = g_rbs.pin_tick;
        } else if (!rbe_snap_ring_newest_at_or_below(g_rbs.snaps, c, nullptr, &f) || f == 0 ||
                   f < rbe_snap_ring_oldest_tick(g_rbs.snaps)) {
            return 0;
        }
        rb_log("tip-extend abandon snap fallback commit=%u \xE2\x86\x92 snap=%u", c, f);
    }
    if (hold) {
        rb_log("tip-extend ABANDON (TipHold) \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) \xE2\x80\x94 finalize", id,
               c, x, g);
        // finalize_tip_hold commits through the target unless a deferred origin lies below it, so
        // f is planted as that origin. With the tip at 120 and f at 110, the commit goes through
        // 110.
        g_rbs.tip_hold_rereplay_pending = 1;
        g_rbs.tip_hold_rereplay_from = f;
        g_rbs.tip_hold_block_quiet = 0;
        finalize_tip_hold();
        return 1;
    }
    rb_log("tip-extend ABANDON \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) \xE2\x80\x94 commit there", id, c,
           x, g_rbs.wire.post_target);
    // The agreement is recorded and advertised before the abort, and the live game is then
    // realigned to that same tick f.
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = f;
    if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, f);
    advertise_agreed_resolved(f);
    g_rbs.abort_wire_class = 0;
    g_rbs.abort_wire_realign_tick = f;
    g_rbs.bl_mismatch_streak = 0;
    abort_episode("tip-extend abandon (peer committed below extension)");
    clear_hold_fields();
    schedule_live_realign(f, "tip-extend abandon");
    rb_clear_cooldown("tip-extend abandon");
    psx_netplay_hc_fork_recovery_restart();
    return 1;
}

int rb_tip_extend_abandon_pending() { return maybe_abandon_tip_extend(); }

// ---- The follower's re-replay ----

void rb_follow_hold_bookkeeping(uint32_t t) {
    // If the hold already reaches far enough, only the coalesce count and the quiet block change;
    // otherwise extend_tip_hold moves its end.
    const uint32_t want = t + (engine() ? rnet_rb_get_tip_runway(engine()) : 0);
    if (g_rbs.tip_hold_until >= want) {
        ++g_rbs.tip_hold_coalesce_n;
        g_rbs.tip_hold_block_quiet = 0;
        return;
    }
    extend_tip_hold(want);
}

void rb_follow_rereplay(uint32_t g, uint32_t m, uint32_t t, bool grows, uint32_t phase) {
    // Follows a re-replay announced by the peer: g is the tip before it, t the tip after it, and m
    // the first changed tick, or 0 if not given.
    RNetRollback* rb = engine();
    if (!rb) return;
    const uint32_t e = rnet_rb_get_epoch_id(rb);
    const bool hold = phase == kRbTipHold;
    const int32_t s = rnet_rb_get_corrected_slot(rb);
    // A growing target in a hold is deferred just as this side's own extension is, with the first
    // origin and the lowest mismatch kept.
    if (hold && grows) {
        if (!g_rbs.tip_hold_rereplay_pending) {
            g_rbs.tip_hold_rereplay_pending = 1;
            g_rbs.tip_hold_rereplay_from = g;
        }
        g_rbs.tip_extend_from_tick = g_rbs.tip_hold_rereplay_from;
        if (m && (!g_rbs.tip_hold_rereplay_mismatch || m < g_rbs.tip_hold_rereplay_mismatch))
            g_rbs.tip_hold_rereplay_mismatch = m;
        rb_log("tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d", e, g_rbs.tip_hold_rereplay_from, t, s);
        return rb_follow_hold_bookkeeping(t);
    }
    const bool running = g_rbs.tip_extend_rereplay && phase == kRbReplay;
    if (!hold || grows) {
        const uint32_t want = t + rnet_rb_get_tip_runway(rb);
        // In a phase other than Replay and Verify the replay starts right after the old tip,
        // whatever m says.
        if (phase != kRbReplay && phase != kRbVerify) {
            schedule_episode_rereplay(g + 1);
            g_rbs.tip_extend_from_tick = g;
            rb_log("tip-extend FOLLOW rereplay epoch=%u %u\xE2\x86\x92%u prefer_plus=%u (phase=%d)", e, g, t, g + 1,
                   static_cast<int>(phase));
        } else if (m && grows) {
            g_rbs.tip_extend_from_tick = m - 1;
            schedule_episode_rereplay(m);
            rb_log("tip-extend FOLLOW rereplay epoch=%u %u\xE2\x86\x92%u prefer_plus=%u (phase=%d)", e, g, t, m,
                   static_cast<int>(phase));
        } else if (running && rnet_rb_get_target_tick(rb) == t) {
            // A replay to this same target is already under way, and starting over would throw
            // away its progress.
            rb_log("tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)", e, m ? m : g + 1, t);
        } else {
            // Without a mismatch the replay starts after the old tip: with g = 120 and m = 0 it
            // starts at 121, and the extension is marked as begun at 120.
            const uint32_t from = m ? m : g + 1;
            g_rbs.tip_extend_from_tick = from - 1;
            schedule_episode_rereplay(from);
            rb_log("tip-extend FOLLOW rereplay epoch=%u %u\xE2\x86\x92%u prefer_plus=%u (phase=%d)", e, g, t, from,
                   static_cast<int>(phase));
        }
        if (g_rbs.tip_hold_until >= want) {
            g_rbs.tip_hold_quiet_t0_ms = 0;
            g_rbs.tip_hold_block_quiet = 0;
            return;
        }
        extend_tip_hold(want);
        return;
    }
    // The target does not grow, so the peer is asking for a replay of ticks already covered by it.
    // The deferred one runs now instead of gathering more.
    const uint32_t from = m ? m : g + 1;
    if (running) {
        rb_log("tip-extend FOLLOW flush-rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)", e, from, t);
    } else {
        // Cleared first, so that a later commit of the hold neither flushes this replay a second
        // time nor clamps to its origin.
        g_rbs.tip_hold_rereplay_pending = 0;
        g_rbs.tip_hold_rereplay_from = 0;
        g_rbs.tip_extend_from_tick = from - 1;
        schedule_episode_rereplay(from);
        rb_log("tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d", e, from, t, s);
    }
    rb_follow_hold_bookkeeping(t);
}

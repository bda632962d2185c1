// Opening a rollback episode: the initiator chooses the load and target ticks, seals the input rows of the
// span and announces the episode in BEGIN; the follower checks that it can take part and begins the same
// episode or refuses with NACK. Both then send their own sealed rows until every seat's rows are known on
// both sides. Received fields steer only ring searches and checked record operations.
#include <cstdio>

#include "netplay/psx_netplay_rb_internal.h"

namespace {

// Longest span, counted from the load tick, that an initiator opens. psx_netplay_rb_begin_rewind
// cuts the target to it before any row is sealed.
constexpr uint32_t kMaxSpanTicks = 24;
// Span used instead when the load came from peer_ahead_force_load.
constexpr uint32_t kPeerAheadDepth = 4;
constexpr uint32_t kPeerRunOnTicks = 16;  // ticks a peer may play on while a BEGIN travels to it
// Shortest gap between two copies of a BEGIN sent while the peer's baseline is outstanding.
constexpr uint64_t kBeginRexmitMs = 40;
// Bits of the flags byte in a BEGIN. They share that byte with kBeginMediaKf, so a new flag needs
// a bit that none of the three uses.
constexpr uint8_t kBeginLight = 0x01, kBeginReReplay = 0x02;

// A line printed again only when the value it is keyed on changes.
struct Once {
    // Ticks widen to non-negative keys, so -1 matches none of them and the first line is printed.
    int64_t last = -1;
    // Asking has a side effect: the key is stored, so call it only where the line is then printed.
    // Only the latest key is remembered; the keys 5, 5, 6, 5 print at the first 5, at 6 and again
    // at the last 5.
    bool due(int64_t key) {
        if (last == key) return false;
        last = key;
        return true;
    }
};

// State that only thins out log lines. No decision about an episode reads it, so a change here can
// alter the log but not the match.
struct BeginLog {
    Once fork_refused, fmv_lockstep, fmv_range, cooldown, defer_holdoff, defer_gate;
    Once nack_floor, bisect, fork_cap_refuse, own_rows_aged, peer_rows_aged;
    // Mismatch tick of the last printed "no confirmed snap" refusal, and how many equal refusals
    // have been swallowed since. A mismatch refused three times in a row gives one full line and a
    // count of 2.
    int64_t refused_mismatch = -1;
    uint32_t refused_suppressed = 0;
    // Repeated follower refusals of one (id, load).
    int64_t follow_epoch = -1, follow_load = -1;
    uint32_t follow_repeats = 0;
    // Tie-break wins over the same pair of ids.
    int64_t win_ours = -1, win_peer = -1;
    uint32_t win_repeats = 0;
    Once arm_wait, follow_grace_wait;
};
BeginLog s_log;

// True when the front's cells are bound and both the session and the episode engine exist; the
// steps after it use all three without asking again.
bool session_engine() { return g_rbs.bound && rb_session() && g_rbs.rb; }

// Prints the swallowed refusals as one line. It runs before a refusal for another mismatch is
// printed and once a load has passed the frontier gates. The remembered mismatch stays, so a later
// refusal of the same tick is counted and not printed in full.
void flush_refusal_count() {
    if (s_log.refused_suppressed == 0) return;
    rb_log("begin REFUSED (+%u similar for mismatch=%u)", s_log.refused_suppressed,
           static_cast<uint32_t>(s_log.refused_mismatch));
    s_log.refused_suppressed = 0;
}

// Returns 0 on both paths so that the caller can hand the result straight on as "no episode
// begun".
int refuse_no_load(uint32_t m, int slot) {
    if (s_log.refused_mismatch == m) {
        ++s_log.refused_suppressed;
        return 0;
    }
    flush_refusal_count();
    const RbeHashConfirm* hc = g_rbs.b.hc;
    rb_log("begin REFUSED mismatch=%u slot=%d \xE2\x80\x94 no confirmed snap (ring count=%u oldest=%u newest=%u hc=%u agreed=%u)",
           m, slot, rbe_snap_ring_count(g_rbs.snaps), rbe_snap_ring_oldest_tick(g_rbs.snaps),
           rbe_snap_ring_newest_tick(g_rbs.snaps), hc ? rbe_hc_resolved_through(hc) : 0,
           g_rbs.agreed_valid ? g_rbs.agreed_through : 0);
    s_log.refused_mismatch = m;
    return 0;
}

// The load for mismatch m through the choice and the fork cap and NACK floor on it.
bool choose_load(uint32_t m, uint32_t* out) {
    // Two limits, each 0 when unset: the load must lie below the fork cap and above the tick up to
    // which the peer refused loads.
    const uint32_t cap = g_rbs.bl_fork_cap, floor = g_rbs.peer_nack_floor;
    uint32_t l = 0;
    if (cap) {
        // With a cap the search is asked for the lower of cap and mismatch. For cap 80 and
        // mismatch 100 it searches for 80: a result of 76 is taken, while 80 itself is refused
        // because the load must be strictly below the cap. A floor of 76 would refuse the 76 as
        // well.
        if (!choose_load_tick_inner(cap < m ? cap : m, &l)) return false;
        if (floor && l <= floor) {
            if (s_log.nack_floor.due(l))
                rb_log("choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u (fork cap %u \xE2\x80\x94 no mutually-loadable snap)",
                       l, floor, cap);
            return false;
        }
        if (l < cap) {
            if (s_log.bisect.due(l)) rb_log("choose_load bisect load=%u (< fork cap %u)", l, cap);
        } else {
            if (s_log.fork_cap_refuse.due(cap))
                rb_log("choose_load refuse load=%u \xE2\x89\xA5 fork cap %u (no provably-safe snap below the mismatched baseline)",
                       l, cap);
            return false;
        }
    } else {
        if (!choose_load_tick_inner(m, &l)) return false;
        if (floor && l <= floor) {
            if (s_log.nack_floor.due(l)) rb_log("choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u", l, floor);
            return false;
        }
    }
    *out = l;
    return true;
}

// Moves the chosen load in three steps, each of which may override the one before: up towards what
// the peer has resolved, then to a forced peer-ahead load, then to the tick before the mismatch
// for an ownership chain. The chain comes last and so has the final word here.
uint32_t adjust_load(uint32_t m, uint32_t l) {
    const uint32_t floor = g_rbs.peer_nack_floor;
    const uint32_t y = g_rbs.peer_resolved_through;
    if (!g_rbs.ownership_chain && y > l && y < m) {
        // The search starts no later than the tick before the mismatch, since the replay has to
        // run the mismatched tick again. With mismatch 100, load 90 and the peer resolved through
        // 97 it tries 97 down to 91 and takes the first tick that has a snapshot.
        const uint32_t from = m - 1 < y ? m - 1 : y;
        for (uint32_t t = from; t > l; --t) {
            // The search goes downwards, so once one tick is at or below the floor the remaining
            // ones are too.
            if (floor && t <= floor) break;
            if (rbe_snap_ring_has(g_rbs.snaps, t)) {
                rb_log("begin raise load %u\xE2\x86\x92%u (peer_resolved=%u \xE2\x80\x94 avoid zombie load)", l, t, y);
                l = t;
                break;
            }
        }
    }
    // A forced load needs no snapshot in the ring when the agreed watermark stands exactly on it.
    // It must still lie before the mismatch and above the floor.
    const uint32_t f = g_rbs.peer_ahead_force_load;
    if (f && f < m && (!floor || f > floor) &&
        (rbe_snap_ring_has(g_rbs.snaps, f) || (g_rbs.agreed_valid && g_rbs.agreed_through == f)) && l != f) {
        rb_log("begin peer-ahead force load %u\xE2\x86\x92%u", l, f);
        l = f;
    }
    // An ownership chain loads right before the mismatch, so its replay starts with the mismatched
    // tick. The test for m > 0 keeps m - 1 from wrapping.
    if (g_rbs.ownership_chain && m > 0 && (g_rbs.ownership_skip_snap || rbe_snap_ring_has(g_rbs.snaps, m - 1)) &&
        l != m - 1) {
        rb_log("ownership force load %u\xE2\x86\x92%u (chain tip; skip-snap=%d)", l, m - 1, g_rbs.ownership_skip_snap);
        l = m - 1;
    }
    return l;
}

// The peer refused a load past what its digests confirm (the frontier its NACK gave) and nothing it sent
// since moved that frontier: a load past it is refused again, while the newest snapshot at or below it is of
// a state both machines hold.
uint32_t below_refused_frontier(uint32_t l) {
    const uint32_t f = g_rbs.peer_resolved_through, floor = g_rbs.peer_nack_floor;
    if (!g_rbs.past_frontier_sticky || f == 0 || l <= f) return l;
    uint32_t below = 0;
    // When no held snapshot qualifies, or the one found is under the peer's floor, the load is
    // left as it was and the later gates decide. With the refused frontier at 90, a load of 96 and
    // snapshots at 84, 88 and 94, the result is 88.
    if (!rbe_snap_ring_newest_at_or_below(g_rbs.snaps, f, nullptr, &below) || below < rbe_snap_ring_oldest_tick(g_rbs.snaps) ||
        (floor && below <= floor))
        return l;
    rb_log("begin lower load %u\xE2\x86\x92%u (the peer refused loads past its frontier %u)", l, below, f);
    return below;
}

// A replay of load+1..target re-runs every tick with each seat's row as it was played. A machine seals its
// own seat's rows from its input history (or the session's copy of its input); once the history has
// overwritten a tick's row with the one a history length later, the seal invents an idle pad there, the
// peer keeps the real row it holds for that seat, and the two replays part at that tick. The first tick of
// the span whose own row is so gone, 0 when every row is still held.
uint32_t own_row_aged_out(uint32_t l, uint32_t t) {
    const RbeInputHistory* h = g_rbs.b.hist;
    if (!h || t <= l) return 0;
    RNetSession* s = rb_session();
    const int seat = static_cast<int>(rb_local_seat());
    const uint32_t last = t - l >= kRbeHistoryTicks ? l + kRbeHistoryTicks - 1 : t;  // the most a seal holds
    // Tick 0 means "nothing gone" to the callers, and a tick that wraps past the top becomes 0, so
    // the loop ends there instead of running on for ever.
    for (uint32_t tick = l + 1; tick != 0 && tick <= last; ++tick) {
        if (!rbe_ih_overwritten(h, seat, tick)) continue;
        // A row that the history has lost still counts as held when the session can return it. The
        // session is asked by wire tick, hence the conversion; only its presence matters, so no
        // output is passed.
        if (s && rnet_session_peek_input(s, seat, np_sched_wire_for_sim(tick), nullptr)) continue;
        return tick;
    }
    return 0;
}

// The peers seal their seats' rows the same way. Input of a peer seat that reaches a history length past
// the first replayed tick (or nearly: the peer plays on while the BEGIN travels) shows that the peer has
// overwritten that row, or will have by the time it follows. The newest remote input tick goes to *tip.
bool peer_rows_aged_out(uint32_t l, uint32_t* tip) {
    RNetSession* s = rb_session();
    if (!s || rb_players() < 2) return false;
    RNetSessionStats st{};
    rnet_session_get_stats(s, &st);
    *tip = st.remote_highest_tick;
    // Both sides of the comparison are 64 bits wide so that ticks near the top cannot wrap. If the
    // first replayed tick has wire tick 1000, the rows count as gone once remote input has reached
    // 984 plus the history length. A highest tick of 0 means nothing has arrived and blocks
    // nothing.
    const uint64_t reach = uint64_t{np_sched_wire_for_sim(l + 1)} + kRbeHistoryTicks;
    return st.remote_highest_tick != 0 && uint64_t{st.remote_highest_tick} + kPeerRunOnTicks >= reach;
}

// The counter sits above the low three bits, which hold the seat: counter 5 gives 40 on seat 0 and
// 41 on seat 1. Two machines that open episodes at the same moment thus use different ids, and
// readers take the age from e >> 3 and the seat from e & 7.
uint32_t next_epoch_id() {
    ++g_rbs.epoch;
    return (g_rbs.epoch << 3) | (rb_local_seat() & 7u);
}

// Clears what the previous episode left of its replay progress. Both the initiator and the
// follower call it right after beginning the episode; a leftover episode_snap_applied, for
// instance, would say that the load had already happened.
void reset_progress(uint32_t target) {
    g_rbs.episode_snap_applied = 0;
    rb_drop_resume_keeping_tip();
    g_rbs.empty_span_verify_pending = 0;
    g_rbs.needs_advance = 0;
    g_rbs.seal_export_logged = 0;
    g_rbs.replay_catchup_cap = target;
}

void clear_follow_nack() {
    g_rbs.follow_nack_pending = 0;
    g_rbs.follow_nack_sends = 0;
}

// The confirmed frontier a NACK carries: what this machine's digests or the agreed watermark prove.
int32_t nack_frontier() {
    // A confirmed tick older than the oldest snapshot cannot be loaded here, so it is not offered.
    // With the oldest at 60, an agreed watermark of 55 is passed over and digests resolved through
    // 72 give 72; if those reach only 58, the answer is 0.
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
    if (g_rbs.agreed_valid && g_rbs.agreed_through >= oldest) return static_cast<int32_t>(g_rbs.agreed_through);
    const RbeHashConfirm* hc = g_rbs.b.hc;
    if (hc && hc->watermark_valid && rbe_hc_resolved_through(hc) >= oldest)
        return static_cast<int32_t>(rbe_hc_resolved_through(hc));
    return 0;
}

void arm_follow_nack(uint32_t e, uint32_t m, uint32_t l, uint32_t t, int32_t s) {
    // A repeated BEGIN for a refusal that is still being sent changes nothing, so it cannot
    // restart the count of copies. Once that count has run out, the same BEGIN arms the NACK
    // afresh.
    if (g_rbs.follow_nack_pending && g_rbs.follow_nack_epoch == e && g_rbs.follow_nack_load == l) return;
    g_rbs.follow_nack_pending = 1;
    g_rbs.follow_nack_epoch = e;
    g_rbs.follow_nack_mismatch = m;
    g_rbs.follow_nack_load = l;
    g_rbs.follow_nack_target = t;
    g_rbs.follow_nack_slot = s;
    g_rbs.follow_nack_sends = 0;
    rb_log("follow NACK epoch=%u load=%u frontier=%d", e, l, nack_frontier());
    rb_send_follow_nack();
}

// Refuses a BEGIN and answers it. The reason is printed in full once for each run of the same id
// and load and then at every 32nd repeat, but the NACK is armed on each call whether or not a line
// is printed.
void follow_refuse_nack(uint32_t e, uint32_t m, uint32_t l, uint32_t t, int32_t s, const char* reason) {
    if (s_log.follow_epoch == e && s_log.follow_load == l) {
        ++s_log.follow_repeats;
        if (s_log.follow_repeats % 32 == 0)
            rb_log("follow REFUSED (+%u similar epoch=%u load=%u)%s%s", s_log.follow_repeats, e, l, " \xE2\x80\x94 ", reason);
    } else {
        if (s_log.follow_repeats)
            rb_log("follow REFUSED (+%u similar epoch=%u load=%u)", s_log.follow_repeats,
                   static_cast<uint32_t>(s_log.follow_epoch), static_cast<uint32_t>(s_log.follow_load));
        s_log.follow_epoch = e;
        s_log.follow_load = l;
        s_log.follow_repeats = 0;
        rb_log("follow REFUSED epoch=%u load=%u \xE2\x80\x94 %s", e, l, reason);
    }
    arm_follow_nack(e, m, l, t, s);
}

// A seat number from the wire, or -1 when it names none of this match.
int32_t checked_slot(int32_t s) { return s >= 0 && s < rb_players() && s < 8 ? s : -1; }

// Hands over peer rows that arrived before the episode they belong to. Each stash entry is
// released before its id is compared, so rows of any other episode are dropped here and not kept
// for later.
void unstash_seal_rows(uint32_t e) {
    for (RbSealStash& st : g_rbs.stash_seal_rows) {
        if (!st.in_use) continue;
        st.in_use = 0;
        if (st.epoch != e) continue;
        rnet_rb_apply_peer_seal_rows(g_rbs.rb, st.epoch, st.base, st.target, st.slot, st.first, st.rows, st.count);
        rb_log("seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u", st.epoch, st.slot, st.first, st.count);
    }
}

// Applies a BEGIN that repeats the running episode's id and load but moves its target or asks for
// the span to be replayed again. The old target and phase are read first because the steps below
// change them, and the choice between going on from the old target and replaying again depends on
// the old values.
void follow_target_extension(uint32_t m, uint32_t t, int32_t s, uint8_t flags) {
    const uint32_t e = rnet_rb_get_epoch_id(g_rbs.rb);
    const uint32_t g = rnet_rb_get_target_tick(g_rbs.rb);
    const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
    const bool holding = phase == kRbTipHold;
    // A held tip whose target lies behind the current tick is replayed again even without the
    // flag, since ticks past that target have already been run. With target 120 held and the
    // current tick at 123, growing to 124 cannot simply go on from 120.
    const bool rereplay = (flags & kBeginReReplay) || (holding && g < rb_sim_tick());
    // Inputs are not invented during a movie's lockstep, so the episode does not grow into it. A
    // held tip is committed as it stands, and an episode in another phase keeps its old target.
    if (psx_netplay_rb_lockstep_no_invent()) {
        if (holding) {
            rb_log("tip-extend FOLLOW REFUSED epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 FMV lockstep (tip-hold commit)", e, g, t);
            tip_hold_commit("fmv lockstep");
        } else {
            rb_log("tip-extend FOLLOW REFUSED epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 FMV lockstep (keep target)", e, g, t);
        }
        return;
    }
    const bool grows = t > g;
    // Only growth is checked against the engine's span limit; a repeat for the unchanged target
    // passes.
    if (grows && !rnet_rb_can_extend_target(g_rbs.rb, t)) {
        if (holding) {
            rb_log("tip-extend FOLLOW SPAN CAP epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 tip-hold commit", e, g, t);
            tip_hold_commit("span cap");
        }
        return;
    }
    // Digests already exchanged describe the old target. Both sides' values and the sent and
    // received marks are dropped together, or the state at one target could be judged against the
    // digest of another.
    g_rbs.post_digest = g_rbs.peer_post_digest = 0;
    g_rbs.wire.local_post_sent = g_rbs.wire.peer_post_ok = 0;
    g_rbs.wire.post_target = 0;
    g_rbs.wire.verify_wait_ms = 0;
    const int32_t local = static_cast<int32_t>(rb_local_seat());
    // The session's inputs go into the history before the target grows, so that the rows of the
    // new ticks are made from arrived input. From 120 to 124 this covers 121 to 124 for the
    // corrected seat and, if it is a different one, for the local seat.
    if (grows) {
        if (s >= 0) host_prefresh_seal_range(s, g + 1, t);
        if (local != s) host_prefresh_seal_range(local, g + 1, t);
    }
    // The mismatched tick can lie inside the old span, which the range above leaves out, so it is
    // refreshed separately and signed again further down.
    if (s >= 0) host_prefresh_seal_range(s, m, m);
    if (grows) {
        if (!rnet_rb_extend_target(g_rbs.rb, t)) return;
        if (s >= 0) rnet_rb_resign_slot_range(g_rbs.rb, static_cast<uint32_t>(s), g + 1, t);
    }
    if (s >= 0) rnet_rb_resign_slot_range(g_rbs.rb, static_cast<uint32_t>(s), m, m);
    // Sent only after the rows were refreshed and signed again, so the peer receives the new
    // contents.
    export_local_seals();
    rb_log("tip-extend FOLLOW epoch=%u %u\xE2\x86\x92%u slot=%d rereplay=%d", e, g, t, s, rereplay ? 1 : 0);
    if (!rereplay) {
        // In the verify phase the replay has already reached the old target and that state is
        // still in the machine. The replay therefore goes on at the next tick without loading:
        // from 120 to 124 it runs 121 to 124. Marking the snapshot as applied and dropping the
        // pending load keep a load from being made for it.
        if (grows && phase == kRbVerify) {
            g_rbs.pending_load_valid = 0;
            g_rbs.tip_extend_rereplay = 0;
            rb_drop_resume_keeping_tip();
            g_rbs.episode_snap_applied = 1;
            rnet_rb_set_phase(g_rbs.rb, kRbReplay);
            rnet_session_set_sim_tick(rb_session(), g + 1);
            // The tick is armed only when each seat's row for it is known; otherwise the replay
            // does not advance yet.
            if (rb_arm_rows_ready(g + 1)) arm_replay_tick(g + 1);
            else g_rbs.needs_advance = 0;
            rb_log("tip-extend FOLLOW Verify\xE2\x86\x92Replay epoch=%u %u\xE2\x86\x92%u first=%u (no snap)", e, g, t, g + 1);
            return;
        }
        if (holding) rb_follow_hold_bookkeeping(t);
        return;
    }
    // Takes the target and phase as they were on entry; the engine already holds the new target by
    // now.
    rb_follow_rereplay(g, m, t, grows, phase);
}

}  // namespace

// False while no episode runs, so callers need no separate check for an active one.
bool rb_is_initiator() { return g_rbs.rb && rnet_rb_is_active(g_rbs.rb) && !rnet_rb_is_from_peer_notify(g_rbs.rb); }

// Falls back to seat 0 while nothing is bound or the seat is still negative, so the result can be
// used in an epoch id or as a row index without a further check.
uint32_t rb_local_seat() {
    return g_rbs.bound && g_rbs.b.local_slot && *g_rbs.b.local_slot >= 0 ? static_cast<uint32_t>(*g_rbs.b.local_slot) : 0;
}

// Passes the mismatch through a row of gates, then settles the load, the target and the age of the
// input rows, and only then takes an epoch id, seals and sends BEGIN. A gate that refuses returns
// 0 before an id is used. The order matters: later gates judge the load after its adjustments and
// the target after its caps.
int psx_netplay_rb_begin_rewind(uint32_t m, int s) {
    if (!session_engine()) return 0;
    // A difference at this tick has been accepted as it is, so it gets no episode and the request
    // for a heal is withdrawn. A fork value of 0 means none was accepted.
    if (const uint32_t fork = g_rbs.platform_accepted_fork; fork && m == fork) {
        if (s_log.fork_refused.due(m))
            rb_log("begin REFUSED mismatch=%u \xE2\x80\x94 \xC2\xA7" "115 platform fork already accepted", m);
        g_rbs.request_post_fmv_heal = 0;
        return 0;
    }
    // A running episode is extended if it can be. If it cannot and the tip is held, a correction
    // for the same or an unknown seat blocks the quiet end of the hold and restarts its quiet
    // time, while one for another seat commits the hold to make room.
    if (rnet_rb_is_active(g_rbs.rb)) {
        if (psx_netplay_rb_tip_extend(m, s)) return 1;
        if (rnet_rb_is_tip_holding(g_rbs.rb)) {
            const int32_t corr = rnet_rb_get_corrected_slot(g_rbs.rb);
            if (s < 0 || corr < 0 || s == corr) {
                g_rbs.tip_hold_block_quiet = 1;
                g_rbs.tip_hold_quiet_t0_ms = 0;
                return 0;
            }
            rb_log("tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u \xE2\x80\x94 tip-hold commit", corr, s, m);
            tip_hold_commit("different seat");
        }
        // The commit need not have ended the episode. Only when none is active any more does the
        // code go on to open a new one; any other phase than a held tip also ends here.
        if (rnet_rb_is_active(g_rbs.rb)) return 0;
        rb_log("tip-hold yielded \xE2\x80\x94 begin fresh episode mismatch=%u slot=%d", m, s);
    }
    RNetSession* session = rb_session();
    const uint32_t t = rnet_session_sim_tick(session);
    // Empties the queue of the peer's resolved reports first, because the load choice and the
    // gates below depend on how far the peer has confirmed.
    for (uint32_t r = 0; rnet_session_take_rb_resolved(session, &r);) apply_peer_resolved(r);

    rb_fmv_tick_settle();
    // A tick admitted before the movie's lockstep began may have been predicted wrong; the episode that
    // repairs it replays into the movie and, begun in it, loads a media key frame.
    if (psx_netplay_rb_lockstep_no_invent() && !g_rbs.ownership_chain &&
        !(rb_media_kf_on() && (g_rbs.wire.media_kf_episode || g_rbs.request_post_fmv_heal || g_rbs.post_fmv_heal_kf ||
                               g_rbs.post_fmv_platform_nondet || rb_fmv_predicted_before_lockstep(m)))) {
        if (s_log.fmv_lockstep.due(t))
            rb_log("begin REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (no tip episode; admit waits for wire)%s", m,
                   g_rbs.fmv_unmatched_desync ? " [DESYNC hold]" : "");
        return 0;
    }
    // Without media key frames no episode may touch a movie's range. The mismatch is tested here;
    // the load is tested further down, once it is known, since it can lie in the range when the
    // mismatch does not.
    if (!rb_media_kf_on() && rb_fmv_tick_unsafe_for_episode(m)) {
        if (s_log.fmv_range.due(t))
            rb_log("begin REFUSED mismatch=%u \xE2\x80\x94 FMV media-range (lo=%u hi=%u settle_until=%u; no episode into media)", m,
                   g_rbs.fmv_media_lo, g_rbs.fmv_media_hi, g_rbs.fmv_settle_until);
        return 0;
    }
    // With the cooldown ending at 200, tick 199 is still refused and tick 200 goes through. An
    // ownership chain and the heal after a movie are not held back by it.
    if (t < g_rbs.rewind_cooldown_until && !g_rbs.ownership_chain && !g_rbs.request_post_fmv_heal &&
        !g_rbs.post_fmv_platform_nondet) {
        if (s_log.cooldown.due(t))
            rb_log("begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u", m, t, g_rbs.rewind_cooldown_until,
                   g_rbs.bl_mismatch_streak);
        return 0;
    }
    uint32_t l = 0;
    if (!choose_load(m, &l)) return refuse_no_load(m, s);
    l = adjust_load(m, l);
    // Runs after adjust_load because the steps there can raise the load past the frontier the peer
    // has refused.
    l = below_refused_frontier(l);

    const uint64_t t0 = g_rbs.post_tip_hold_holdoff_t0_ms, now = rb_now_ms();
    const uint32_t frontier = rnet_rb_resolved_through(g_rbs.rb);
    // For a while after a tip hold, a load beyond the engine's resolved frontier is put off. A
    // clock that reads earlier than the start counts as still inside the holdoff; a frontier of 0
    // says nothing and does not defer.
    if (t0 && (now < t0 || now - t0 < kRbPostTipHoldHoldoffMs) && frontier && frontier < l) {
        if (s_log.defer_holdoff.due(t))
            rb_log("begin DEFER mismatch=%u load=%u frontier=%u \xE2\x80\x94 tip-hold agreed holdoff", m, l, frontier);
        return 0;
    }
    const RbeHashConfirm* hc = g_rbs.b.hc;
    const uint32_t hc_floor = hc && hc->watermark_valid ? rbe_hc_resolved_through(hc) : 0;
    // The wait for the peer's report is waived when this machine's own confirmed digests already
    // reach the load.
    if (peer_resolved_gate_blocks(l) && hc_floor < l) {
        if (s_log.defer_gate.due(t))
            rb_log("begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u \xE2\x80\x94 peer RESOLVED", m, l, frontier, hc_floor);
        return 0;
    }
    flush_refusal_count();
    if (rb_fmv_tick_unsafe_for_episode(l) || rb_fmv_tick_unsafe_for_episode(m)) {
        if (!rb_media_kf_on()) {
            rb_log("begin REFUSED mismatch=%u load=%u \xE2\x80\x94 FMV media-range load (lo=%u hi=%u settle_until=%u)", m, l,
                   g_rbs.fmv_media_lo, g_rbs.fmv_media_hi, g_rbs.fmv_settle_until);
            return 0;
        }
        if (!rbe_snap_ring_has(g_rbs.snaps, l)) {
            rb_log("begin REFUSED mismatch=%u load=%u \xE2\x80\x94 MEDIA-KF needs snap at load", m, l);
            return 0;
        }
    }

    // The suggested target is first raised, to the load and to the chain's frontier, and then cut
    // by the caps, so a cap wins over the chain.
    uint32_t target = rnet_rb_suggest_target(g_rbs.rb, m, t);
    if (target < l) target = l;
    // Saved now because the peer-ahead branch clears the field, and the log line of the span cap
    // still wants to name the chain.
    const bool chain = g_rbs.ownership_chain != 0;
    if (chain && target < g_rbs.ownership_chain_frontier) target = g_rbs.ownership_chain_frontier;
    // The forced load is used up by this one episode. A load of 100 with target 110 is cut to
    // target 104.
    if (g_rbs.peer_ahead_force_load) {
        if (target > l + kPeerAheadDepth) {
            rb_log("begin peer-ahead light CAP target %u\xE2\x86\x92%u (load=%u depth=%u)", target, l + kPeerAheadDepth, l,
                   kPeerAheadDepth);
            target = l + kPeerAheadDepth;
        }
        g_rbs.ownership_chain = 0;
        g_rbs.peer_ahead_light_episode = 1;
        g_rbs.peer_ahead_force_load = 0;
    }
    // With load 100, a target of 140 becomes 124.
    if (target > l + kMaxSpanTicks) {
        rb_log("begin SPAN CAP mismatch=%u load=%u target %u\xE2\x86\x92%u (max_span=%u)%s", m, l, target, l + kMaxSpanTicks,
               kMaxSpanTicks, chain ? " ownership-chain" : "");
        target = l + kMaxSpanTicks;
    }
    // The age checks come after the caps, so they ask only for rows that this span will really
    // replay.
    if (const uint32_t gone = own_row_aged_out(l, target)) {
        if (s_log.own_rows_aged.due(l))
            rb_log("begin REFUSED mismatch=%u load=%u \xE2\x80\x94 input rows aged out (seat %u tick %u overwritten in the history)",
                   m, l, rb_local_seat(), gone);
        return 0;
    }
    if (uint32_t tip = 0; peer_rows_aged_out(l, &tip)) {
        if (s_log.peer_rows_aged.due(l))
            rb_log("begin REFUSED mismatch=%u load=%u \xE2\x80\x94 input rows aged out (peer input through %u: its rows from %u are gone)",
                   m, l, tip, l + 1);
        return 0;
    }
    // Last gate. It receives the target by pointer and can change it, so it has to run before the
    // descriptor is filled.
    if (!rb_begin_post_fmv_heal(m, l, t, &target)) return 0;

    RNetEpisodeDesc d{};
    d.epoch_id = next_epoch_id();
    d.mismatch_tick = m;
    d.load_tick = l;
    d.target_tick = target;
    d.corrected_seat = s;
    d.initiator = 1;
    d.from_peer = 0;
    if (g_rbs.agreed_valid && !g_rbs.post_fmv_heal_kf && !rb_fmv_tick_unsafe_for_episode(l) &&
        !rb_fmv_tick_unsafe_for_episode(target) &&
        rnet_rb_is_light_tip_candidate_ex(l, target, g_rbs.agreed_through, rnet_rb_get_light_tip_max_depth(g_rbs.rb)))
        d.corr_flags = kRNetRbCorrLightTip;
    g_rbs.last_begin_mismatch = m;
    rnet_rb_begin_episode(g_rbs.rb, &d);
    np_sched_note_episode_boundary();
    // Wipes the wire state of the previous episode, which includes the mark for a media episode.
    // The media decision therefore has to follow it; the BEGIN flags are read from that mark.
    clear_episode_wire_state();
    rb_begin_media_decision(m, l);

    reset_progress(target);
    // Sealing returns the target it arrived at, and BEGIN announces that value, so both machines
    // work on the same span.
    target = rnet_rb_seal_inputs(g_rbs.rb, l, target);
    clear_follow_nack();
    g_rbs.wire.seal_wait_ms = rb_now_ms();

    const uint8_t light = rnet_rb_get_corr_flags(g_rbs.rb) & kRNetRbCorrLightTip ? kBeginLight : 0;
    const uint8_t flags = light | (g_rbs.wire.media_kf_episode ? kBeginMediaKf : 0);
    // The fourth number is the target in a BEGIN, while a NACK carries the sender's confirmed
    // frontier in the same place. The seat field is an unsigned byte, so an unknown seat goes out
    // as 0.
    rnet_session_send_rb_sync(session, d.epoch_id, m, l, static_cast<int32_t>(target),
                              static_cast<uint8_t>(s < 0 ? 0 : s), kRbSyncBegin, flags);
    export_local_seals();
    rb_log("begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d (snaps=%u %u..%u local_slot=%d)",
           d.epoch_id, m, l, target, s, light ? 1u : 0u, g_rbs.wire.media_kf_episode, g_rbs.post_fmv_heal_kf,
           rbe_snap_ring_count(g_rbs.snaps),
           rbe_snap_ring_oldest_tick(g_rbs.snaps), rbe_snap_ring_newest_tick(g_rbs.snaps),
           g_rbs.b.local_slot ? *g_rbs.b.local_slot : -1);
    // If the peers' rows are complete there is nothing to wait for and the baseline step begins;
    // if not, a baseline that arrived early is tried.
    if (rnet_rb_all_peer_seal_rows_complete(g_rbs.rb)) enter_awaiting_baseline();
    else apply_stashed_baseline();
    return 1;
}

// Repeats BEGIN while the episode is still sealing or waiting for its baseline, until the peer's
// baseline shows that it has followed.
void maybe_rexmit_begin() {
    RNetSession* session = rb_session();
    if (!session || !g_rbs.rb || !rb_is_initiator()) return;
    const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
    if ((phase != kRbSeal && phase != kRbBaseline) || g_rbs.wire.peer_baseline_ok) return;
    const uint64_t now = rb_now_ms();
    uint64_t& last = g_rbs.wire.last_begin_rexmit_ms;
    const bool first = last == 0;
    // After a send at 1000 ms, a call at 1039 does nothing and one at 1040 sends. A clock that has
    // stepped back sends at once and does not wait for it to catch up.
    if (!first && now >= last && now - last < kBeginRexmitMs) return;
    // 0 stands for "no copy sent yet", so a clock reading of 0 is stored as 1.
    last = now ? now : 1;
    const uint32_t e = rnet_rb_get_epoch_id(g_rbs.rb);
    const int32_t corr = rnet_rb_get_corrected_slot(g_rbs.rb);
    const uint8_t light = rnet_rb_get_corr_flags(g_rbs.rb) & kRNetRbCorrLightTip ? kBeginLight : 0;
    // The copy says what the first BEGIN said: a follower that only hears the copy loads what its initiator
    // sends.
    const uint8_t flags = light | (g_rbs.wire.media_kf_episode ? kBeginMediaKf : 0);
    rnet_session_send_rb_sync(session, e, rnet_rb_get_mismatch_tick(g_rbs.rb), rnet_rb_get_load_tick(g_rbs.rb),
                              static_cast<int32_t>(rnet_rb_get_target_tick(g_rbs.rb)),
                              static_cast<uint8_t>(corr < 0 ? 0 : corr), kRbSyncBegin, flags);
    if (!first && !g_rbs.wire.begin_rexmit_logged) {
        g_rbs.wire.begin_rexmit_logged = 1;
        rb_log("BEGIN rexmit epoch=%u load=%u target=%u", e, rnet_rb_get_load_tick(g_rbs.rb), rnet_rb_get_target_tick(g_rbs.rb));
    }
}

// Sends the local seat's sealed rows in chunks that start at row offset 0 of the span. It is
// called after a BEGIN, after following one and after a followed extension, so the peer can
// receive the same rows more than once. The log line is printed once until reset_progress clears
// its mark.
void export_local_seals() {
    RNetSession* session = rb_session();
    if (!session || !g_rbs.rb) return;
    const uint32_t slot = rb_local_seat();
    const uint32_t e = rnet_rb_get_epoch_id(g_rbs.rb);
    const uint32_t base = rnet_rb_get_seal_base_tick(g_rbs.rb), target = rnet_rb_get_target_tick(g_rbs.rb);
    uint32_t sent = 0, valid = 0;
    for (uint32_t start = 0;;) {
        RbeInputFrame rows[kRNetSealRowsMax];
        uint32_t n = 0;
        if (!rnet_rb_export_seal_rows_chunk(g_rbs.rb, slot, start, kRNetSealRowsMax, rows, &n) || n == 0) break;
        rnet_session_send_rb_seal_rows(session, e, base, target, static_cast<uint8_t>(slot), start, rows,
                                       static_cast<int>(n));
        sent += n;
        for (uint32_t i = 0; i < n; ++i) valid += rows[i].valid ? 1 : 0;
        start += n;
        // A short chunk is the last one. When the span is an exact multiple of the chunk size, one
        // more call finds no rows and ends the loop above.
        if (n < kRNetSealRowsMax) break;
    }
    if (sent && !g_rbs.seal_export_logged) {
        g_rbs.seal_export_logged = 1;
        rb_log("seal export slot=%d rows=%u valid=%u span=%u", static_cast<int>(slot), sent, valid,
               rnet_rb_get_seal_span(g_rbs.rb));
    }
}

// Tells whether a replay tick may run. Outside the sealed span, or before sealing, there are no
// rows to wait for and the answer is 1. Inside it, one seat whose row is not yet authoritative is
// enough to wait, since replaying with a guessed row could part the two machines.
int rb_arm_rows_ready(uint32_t t) {
    if (!g_rbs.rb || !rnet_rb_inputs_sealed(g_rbs.rb) || !rnet_rb_tick_in_sealed_span(g_rbs.rb, t)) return 1;
    for (int slot = 0; slot < rb_players() && slot < 8; ++slot) {
        if (rnet_rb_seat_row_authoritative(g_rbs.rb, static_cast<uint32_t>(slot), t)) continue;
        if (s_log.arm_wait.due(t))
            rb_log("arm wait rows sim=%u slot=%d (seat row not authoritative \xE2\x80\x94 waiting for peer seals)", t, slot);
        return 0;
    }
    return 1;
}

// Sends one copy of the pending refusal. The frontier is worked out anew each time, so later
// copies carry progress made since. arm_follow_nack sends the first copy, and after 24 in all the
// refusal is no longer pending.
void rb_send_follow_nack() {
    RNetSession* session = rb_session();
    if (!session || !g_rbs.follow_nack_pending) return;
    const int32_t s = g_rbs.follow_nack_slot;
    rnet_session_send_rb_sync(session, g_rbs.follow_nack_epoch, g_rbs.follow_nack_mismatch, g_rbs.follow_nack_load,
                              nack_frontier(), static_cast<uint8_t>(s < 0 ? 0 : s), kRbSyncNack, 0);
    if (++g_rbs.follow_nack_sends >= 24) g_rbs.follow_nack_pending = 0;
}

// Sorts a received BEGIN in a fixed order: the running episode's own copy or extension, stale ids,
// a held tip, dual initiation, and the stash while another episode runs. Only an idle engine
// reaches the checks on whether this machine can take part. A refusal there is answered with a
// NACK, except for the wait in the grace after a movie.
void begin_follower(uint32_t e, uint32_t m, uint32_t l, uint32_t t, int32_t wire_slot, uint8_t flags) {
    if (!g_rbs.rb) return;
    const int32_t s = checked_slot(wire_slot);
    const bool active = rnet_rb_is_active(g_rbs.rb) != 0;
    // With the running target at 120, a copy naming 120 is ignored, 124 extends the episode, and
    // 120 with the re-replay flag runs the span again.
    if (active && rnet_rb_get_epoch_id(g_rbs.rb) == e && rnet_rb_get_load_tick(g_rbs.rb) == l) {
        const uint32_t g = rnet_rb_get_target_tick(g_rbs.rb);
        if (t > g || ((flags & kBeginReReplay) && t >= g)) follow_target_extension(m, t, s, flags);
        return;
    }
    // The peer opens its episodes one after another with growing ids. A BEGIN older than one this machine
    // already followed, or of an episode the peer's own ABORT ended, is a late copy (a line that reorders
    // delivers it after the newer message) of an episode the peer has left: following it waits for a
    // baseline that never comes, and yielding to it drops a live episode for a dead one.
    const int64_t newest = g_rbs.newest_followed_epoch;
    // Compares the counters without the seat bits. After following id 41 (counter 5), id 33
    // (counter 4) is stale, whereas id 40, with counter 5 on seat 0, is not older.
    const bool older = newest >= 0 && (e >> 3) < (static_cast<uint64_t>(newest) >> 3);
    // Nor one this machine aborted itself: its ABORT ends the episode at the peer, which meanwhile repeats
    // the BEGIN; following that copy waited for good for a baseline the peer no longer sends.
    const bool left = static_cast<int64_t>(e) == g_rbs.left_epoch;
    const bool ended = left || static_cast<int64_t>(e) == g_rbs.peer_abort_last_epoch;
    // Applies only while this machine's own episode is running: a late copy of a followed or
    // committed id must not enter the tie-break against it. Without an episode of its own, a
    // committed id is answered with a NACK further down.
    const bool done = rb_is_initiator() && (static_cast<int64_t>(e) == newest || static_cast<int64_t>(e) == g_rbs.last_commit_epoch);
    if (older || ended || done) {
        if (g_rbs.stale_begin_logged != static_cast<int64_t>(e)) {
            g_rbs.stale_begin_logged = e;
            char why[48];
            if (older) std::snprintf(why, sizeof why, "peer began epoch=%u since", static_cast<uint32_t>(newest));
            else std::snprintf(why, sizeof why, "%s", left ? "this machine aborted it" : ended ? "the peer aborted it" : "already followed");
            rb_log("BEGIN stale epoch=%u load=%u (%s) \xE2\x80\x94 drop", e, l, why);
        }
        return;
    }
    // A held tip has finished its replay, so it is committed to make room for the peer's new
    // episode.
    if (active && rnet_rb_is_tip_holding(g_rbs.rb) && rnet_rb_get_epoch_id(g_rbs.rb) != e) {
        rb_log("tip-hold yield FOLLOW new epoch=%u (was epoch=%u) \xE2\x80\x94 tip-hold commit", e, rnet_rb_get_epoch_id(g_rbs.rb));
        tip_hold_commit("follow new epoch");
    }
    // When both machines have opened an episode, the lower seat wins on both sides, so one of the
    // two survives. Holding id 41 against the peer's 40, this machine yields; holding 40 against
    // 41, it drops the peer's BEGIN. Past the baseline phase it no longer yields, and the peer's
    // BEGIN goes to the stash below.
    if (rb_is_initiator() && rnet_rb_get_epoch_id(g_rbs.rb) != e) {
        const uint32_t ours = rnet_rb_get_epoch_id(g_rbs.rb);
        const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
        if ((phase == kRbSeal || phase == kRbBaseline) && (e & 7u) < (ours & 7u)) {
            rb_log("tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)", ours, e, e & 7u, ours & 7u,
                   g_rbs.episode_snap_applied ? "; post-snap" : "");
            g_rbs.abort_wire_class = 0;
            abort_episode("tie-break yield (dual initiation)");
            // Cleared after the abort, so that giving way does not hold back this machine's next
            // begin.
            rb_clear_cooldown("tie-break yield");
        } else if ((ours & 7u) < (e & 7u)) {
            if (s_log.win_ours == ours && s_log.win_peer == e) {
                ++s_log.win_repeats;
            } else {
                if (s_log.win_repeats) rb_log("tie-break WIN (suppressed %u repeats)", s_log.win_repeats);
                s_log.win_ours = ours;
                s_log.win_peer = e;
                s_log.win_repeats = 0;
                rb_log("tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) \xE2\x80\x94 drop", ours, e, ours & 7u,
                       e & 7u);
            }
            return;
        }
    }
    if (rnet_rb_is_active(g_rbs.rb)) {
        if (e == rnet_rb_get_epoch_id(g_rbs.rb) || static_cast<int64_t>(e) == g_rbs.last_commit_epoch) return;
        // There is one place for a waiting BEGIN, and a newer one overwrites it.
        g_rbs.stash_begin_valid = 1;
        g_rbs.stash_begin_epoch = e;
        g_rbs.stash_begin_mismatch = m;
        g_rbs.stash_begin_load = l;
        g_rbs.stash_begin_target = t;
        // The seat is kept as it was received; begin_follower checks it again when the stash is
        // applied.
        g_rbs.stash_begin_slot = wire_slot;
        g_rbs.stash_begin_flags = flags;
        if (!g_rbs.stash_begin_logged) {
            g_rbs.stash_begin_logged = 1;
            rb_log("BEGIN stashed epoch=%u load=%u target=%u (local episode still active \xE2\x80\x94 apply when idle)", e, l, t);
        }
        return;
    }

    if (static_cast<int64_t>(e) == g_rbs.last_commit_epoch) {
        follow_refuse_nack(e, m, l, t, s, "already committed (zombie epoch)");
        return;
    }
    // An episode's target never lies before its load: there would be no span to seal and replay.
    if (t < l) {
        follow_refuse_nack(e, m, l, t, s, "target before load");
        return;
    }
    // With agreement through 95, a load of 90 would go back behind state both machines have
    // already settled and is refused; a load of 95 is accepted.
    if (g_rbs.agreed_valid && g_rbs.agreed_through > l) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "behind agreed tip=%u (zombie load)", g_rbs.agreed_through);
        follow_refuse_nack(e, m, l, t, s, reason);
        return;
    }
    rb_fmv_tick_settle();
    const bool media_kf = rb_media_kf_on();
    const bool want_kf = rb_want_heal_kf(m, l) != 0;
    const char* desync = g_rbs.fmv_unmatched_desync ? " [DESYNC hold]" : "";
    const bool lockstep = psx_netplay_rb_lockstep_no_invent() != 0;
    if ((flags & kBeginMediaKf) && !media_kf) {
        if (lockstep) rb_log("follow REFUSED epoch=%u load=%u \xE2\x80\x94 FMV lockstep%s", e, l, desync);
        else rb_log("follow REFUSED epoch=%u \xE2\x80\x94 MEDIA-KF disabled but peer requested media episode", e);
        arm_follow_nack(e, m, l, t, s);
        return;
    }
    if (!(flags & kBeginMediaKf) && want_kf && !media_kf) {
        if (lockstep) rb_log("follow REFUSED epoch=%u load=%u \xE2\x80\x94 FMV lockstep%s", e, l, desync);
        else
            rb_log("follow REFUSED epoch=%u load=%u mismatch=%u \xE2\x80\x94 FMV media-range (lo=%u hi=%u settle_until=%u)", e, l, m,
                   g_rbs.fmv_media_lo, g_rbs.fmv_media_hi, g_rbs.fmv_settle_until);
        arm_follow_nack(e, m, l, t, s);
        return;
    }
    if (!(flags & kBeginMediaKf) && !want_kf && lockstep) {
        // A follower only in the grace after a movie's lockstep, for a tick past it, lags its initiator,
        // which has left the grace: it follows a copy of the BEGIN once its own grace is over. A NACK
        // ended the episode instead, and with the load at this machine's own frontier every reopen was
        // refused too, leaving the initiator's misprediction unrepaired.
        if (rb_fmv_unlock_grace_only_through(m)) {
            if (s_log.follow_grace_wait.due(static_cast<int64_t>(e) << 32 | m))
                rb_log("follow WAIT epoch=%u load=%u mismatch=%u \xE2\x80\x94 FMV unlock grace until sim=%u (a copy is followed after it)",
                       e, l, m, g_rbs.fmv_lockstep_until);
            return;
        }
        rb_log("follow REFUSED epoch=%u load=%u \xE2\x80\x94 FMV lockstep%s", e, l, desync);
        arm_follow_nack(e, m, l, t, s);
        return;
    }
    // Whether an episode loads the host's key frame is the initiator's to say: a follower that chose one on
    // its own would wait for good for a key frame the host never sends, while the host waits for its baseline.
    const bool media_episode = media_kf && (flags & kBeginMediaKf);
    // The replay needs a snapshot at exactly the load tick. Two cases do without: an ownership
    // chain whose load is the agreed tick itself, and a media episode, whose state comes from the
    // host's key frame.
    if (!rbe_snap_ring_has(g_rbs.snaps, l)) {
        if ((g_rbs.ownership_skip_snap && g_rbs.agreed_valid && g_rbs.agreed_through == l) || media_episode) {
            rb_log("follow skip-snap load=%u (ownership chain tip)", l);
        } else {
            rb_log("follow REFUSED epoch=%u load=%u \xE2\x80\x94 snap missing (ring count=%u newest=%u)", e, l,
                   rbe_snap_ring_count(g_rbs.snaps), rbe_snap_ring_newest_tick(g_rbs.snaps));
            arm_follow_nack(e, m, l, t, s);
            return;
        }
    }
    if (const uint32_t gone = own_row_aged_out(l, t)) {
        char reason[72];
        std::snprintf(reason, sizeof reason, "input rows aged out (seat %u tick %u overwritten)", rb_local_seat(), gone);
        follow_refuse_nack(e, m, l, t, s, reason);
        return;
    }
    // The digests and the agreed watermark are brought up to date before the frontier is read; a
    // lagging watermark would refuse a load that is in fact confirmed.
    if (g_rbs.b.hc) rbe_hc_heal_stale_gap(g_rbs.b.hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();
    const RbeHashConfirm* hc = g_rbs.b.hc;
    bool have_r = false;
    uint32_t r = 0;
    if (g_rbs.agreed_valid) have_r = true, r = g_rbs.agreed_through;
    else if (hc && hc->watermark_valid) have_r = true, r = rbe_hc_resolved_through(hc);
    // A frontier older than the oldest snapshot is too stale to judge by and is skipped. Otherwise
    // the engine's own frontier may raise it: agreed through 90 with the engine at 93 accepts a
    // load of 93 and refuses 94, unless a media key frame will reconcile the state.
    if (have_r && r >= rbe_snap_ring_oldest_tick(g_rbs.snaps)) {
        const uint32_t engine = rnet_rb_resolved_through(g_rbs.rb);
        if (engine > r) r = engine;
        if (l > r) {
            if (media_kf && (media_episode || rb_fmv_tick_unsafe_for_episode(l) || rb_fmv_tick_unsafe_for_episode(m))) {
                rb_log("follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)", l, r);
            } else {
                rb_log("follow REFUSED epoch=%u load=%u \xE2\x80\x94 past frontier=%u (unconfirmed tip)", e, l, r);
                arm_follow_nack(e, m, l, t, s);
                return;
            }
        }
    }

    RNetEpisodeDesc d{};
    d.epoch_id = e;
    d.mismatch_tick = m;
    d.load_tick = l;
    d.target_tick = t;
    d.corrected_seat = s;
    d.initiator = 0;
    d.from_peer = 1;
    d.corr_flags = flags & kBeginLight ? kRNetRbCorrLightTip : 0;
    // Takes over the peer's counter when it is ahead, so ids keep growing across both machines.
    // After following 41 with its own counter at 3, the counter becomes 5 and the next id opened
    // here uses 6, which is 48 on seat 0.
    if ((e >> 3) > g_rbs.epoch) g_rbs.epoch = e >> 3;
    rnet_rb_begin_episode(g_rbs.rb, &d);
    if (static_cast<int64_t>(e) > g_rbs.newest_followed_epoch) g_rbs.newest_followed_epoch = e;
    np_sched_note_episode_boundary();
    clear_episode_wire_state();
    // Set only after the wire state was cleared, which would otherwise wipe it.
    if (media_episode) g_rbs.wire.media_kf_episode = 1;
    rb_follow_heal_decision(flags, m, l, t);

    reset_progress(t);
    clear_follow_nack();
    // A waiting copy of the episode just begun is dropped, or it would be followed again once this
    // one ends.
    if (g_rbs.stash_begin_valid && g_rbs.stash_begin_epoch == e) g_rbs.stash_begin_valid = 0;
    rnet_rb_seal_inputs(g_rbs.rb, l, t);
    g_rbs.wire.seal_wait_ms = rb_now_ms();
    export_local_seals();
    rb_log("follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)", e, m, l,
           rnet_rb_get_target_tick(g_rbs.rb), g_rbs.wire.media_kf_episode, rbe_snap_ring_count(g_rbs.snaps),
           g_rbs.b.local_slot ? *g_rbs.b.local_slot : -1);
    // Stashed peer rows are applied after the local sealing, when the episode has a span to hold
    // them. They may complete the set, which is why completeness is tested only afterwards.
    unstash_seal_rows(e);
    if (rnet_rb_get_phase(g_rbs.rb) == kRbSeal) {
        if (rnet_rb_all_peer_seal_rows_complete(g_rbs.rb)) enter_awaiting_baseline();
        else apply_stashed_baseline();
    }
}

// Returns 1 while a BEGIN is waiting behind a running episode, and 0 when none waits or the
// waiting one has been dealt with.
int apply_stashed_begin() {
    if (!g_rbs.rb) return g_rbs.stash_begin_valid;
    if (!g_rbs.stash_begin_valid) return 0;
    if (rnet_rb_is_active(g_rbs.rb)) return 1;
    if (static_cast<int64_t>(g_rbs.stash_begin_epoch) == g_rbs.last_commit_epoch) {
        g_rbs.stash_begin_valid = 0;
        return 0;
    }
    // The place is freed before the call because begin_follower may need to stash a BEGIN itself.
    g_rbs.stash_begin_valid = 0;
    g_rbs.stash_begin_logged = 0;
    rb_log("BEGIN unstash epoch=%u load=%u target=%u", g_rbs.stash_begin_epoch, g_rbs.stash_begin_load,
           g_rbs.stash_begin_target);
    begin_follower(g_rbs.stash_begin_epoch, g_rbs.stash_begin_mismatch, g_rbs.stash_begin_load, g_rbs.stash_begin_target,
                   g_rbs.stash_begin_slot, g_rbs.stash_begin_flags);
    return 0;
}

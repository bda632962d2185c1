// The ownership chain: a replaying episode takes over the peer's inputs that arrive meanwhile by raising
// its target, and a verified tip with confirmed inputs well beyond it commits in place and opens the next
// episode from the tip at once (a hop) instead of holding. Budgets and a suppression window keep chains
// short.
#include <cerrno>
#include <cstdlib>

#include "netplay/psx_netplay_rb_internal.h"

namespace {

// Furthest a target may lie past the seal base: base 100 allows extension up to 123.
constexpr uint32_t kOwnershipChunk = 23;
constexpr int kCommitCopies = 3;

// A decimal setting read at every use; unset, empty, unreadable or out of range gives the default.
long setting(const char* name, long lo, long hi, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would otherwise
    // discard a good value. Text after the digits is ignored: "12x" reads as 12.
    errno = 0;
    const long x = std::strtol(v, &end, 10);
    if (end == v || errno == ERANGE || x < lo || x > hi) return fallback;
    return x;
}

// The default margin follows a long input delay: delay 10 gives 9, while anything below 8 keeps 6.
// The range 1..64 applies to the environment value only.
uint32_t min_ahead() {
    long fallback = 6;
    if (g_rbs.bound && g_rbs.b.input_delay && *g_rbs.b.input_delay >= 8) fallback = *g_rbs.b.input_delay - 1;
    return static_cast<uint32_t>(setting("PSX_RB_CHAIN_MIN_AHEAD", 1, 64, fallback));
}
// A value of 0 lifts the hop limit and leaves max_ticks as the only budget. Both defaults are
// tighter while movie media plays.
uint32_t max_hops() { return static_cast<uint32_t>(setting("PSX_RB_CHAIN_MAX_HOPS", 0, 64, rb_fmv_media_now() ? 1 : 2)); }
uint32_t max_ticks() {
    return static_cast<uint32_t>(setting("PSX_RB_CHAIN_MAX_TICKS", 1, 512, rb_fmv_media_now() ? 8 : 48));
}

int32_t local_seat_or_none() { return g_rbs.bound && g_rbs.b.local_slot ? *g_rbs.b.local_slot : -1; }
// The seat an episode corrects: the local one alone, else the other seat of the pair.
int32_t corrected_seat() {
    // A single player without a bound slot yields -1, which callers must check; with two players
    // an unknown local seat yields 0.
    if (rb_players() < 2) return local_seat_or_none();
    return local_seat_or_none() == 0 ? 1 : 0;
}

bool heal_kf_episode() { return g_rbs.post_fmv_heal_kf != 0; }

// Only a BEGIN of the episode now ending is dropped. One stashed for another epoch stays, because
// chain_hop on the following seat applies it.
void drop_stashed_begin() {
    if (g_rbs.rb && g_rbs.stash_begin_valid && g_rbs.stash_begin_epoch == rnet_rb_get_epoch_id(g_rbs.rb))
        g_rbs.stash_begin_valid = 0;
}

// Clearing the origin makes the next hop start a new chain with a full budget.
void end_chain() {
    g_rbs.replay_catchup_cap = 0;
    g_rbs.ownership_chain_hops = 0;
    g_rbs.ownership_chain_origin_tip = 0;
}

// Used when neither an episode nor a tip hold exists to finalize. It agrees on the single tick t,
// restarts digest confirmation after it and tells the peer.
void commit_live_at(uint32_t t) {
    ++g_rbs.episode_count;
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = t;
    if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, t);
    advertise_agreed_resolved(t);
    np_sched_note_episode_boundary();
}

// Ends the chain and returns to live play at t. arm opens a suppression window against new chains;
// the exit taken because of such a window passes false, so the window is not renewed by its own
// effect.
void ownership_exit_to_live(uint32_t t, uint32_t f, const char* reason, bool arm) {
    rb_log("ownership Live tip=%u frontier=%u (%s) \xE2\x80\x94 no TipHold", t, f, reason);
    // A healing episode settles its movie state before the commit. The fork is the last BEGIN's
    // mismatch, or the stored heal fork when there is none.
    if (heal_kf_episode()) {
        g_rbs.wire.media_kf_episode = 0;
        g_rbs.post_fmv_heal_kf = 0;
        g_rbs.fmv_core_match_streak = 0;
        const uint32_t fork = g_rbs.last_begin_mismatch >= 0 ? static_cast<uint32_t>(g_rbs.last_begin_mismatch)
                                                              : g_rbs.post_fmv_heal_fork_tick;
        const uint32_t keep = g_rbs.post_fmv_platform_keep_tick;
        // Platform nondeterminism already noted is accepted once the tip has passed its keep tick;
        // otherwise it is entered, or entered again, at this tip.
        if (g_rbs.post_fmv_platform_nondet && keep && keep < t)
            rb_post_fmv_platform_accept(t, fork, "heal Live past platform keep");
        else
            rb_post_fmv_platform_nondet_enter(t, fork, t, "post-FMV heal KF Live");
    }
    drop_stashed_begin();
    end_chain();
    if (g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb)) {
        finalize_tip_hold();
    } else if (g_rbs.rb && rnet_rb_is_active(g_rbs.rb)) {
        // An active episode is committed by way of a hold that ends at once. Entering may be
        // declined, so the phase is checked again before finalizing.
        enter_tip_hold(t);
        if (rnet_rb_is_tip_holding(g_rbs.rb)) finalize_tip_hold();
    } else {
        commit_live_at(t);
    }
    if (!arm) return;
    const uint32_t n = static_cast<uint32_t>(setting("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48));
    const uint32_t ms = static_cast<uint32_t>(setting("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800));
    // Tip and time limits are separate, and 0 turns either off. By default a tip of 1000
    // suppresses chains until tip 1048 and for 800 ms.
    g_rbs.chain_suppress_until_tip = n ? t + n : 0;
    const uint64_t until = rb_now_ms() + ms;
    // 0 means "no time limit", so a deadline that happens to be 0 is stored as 1.
    g_rbs.chain_suppress_until_ms = ms ? (until ? until : 1) : 0;
    rb_log("ownership chain suppress until tip=%u +%ums (from tip=%u)", g_rbs.chain_suppress_until_tip, ms, t);
}

// Commits the verified tip in place and opens the next episode from it (seat 0), or waits for the host's.
void chain_hop(uint32_t t, uint32_t f) {
    RNetRollback* rb = g_rbs.rb;
    // Epoch and load tick belong to the episode being committed, so they are read before the
    // session reset below.
    const uint32_t id = rnet_rb_get_epoch_id(rb);
    const uint32_t load = rnet_rb_get_load_tick(rb);
    ++g_rbs.episode_count;
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = t;
    // The agreed span runs from the loaded tick to the tip; a load at or past the tip shrinks it
    // to the tip alone.
    g_rbs.agreed_span_lo = load < t ? load : t;
    if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, t);
    advertise_agreed_resolved(t);
    g_rbs.last_commit_epoch = id;
    drop_stashed_begin();
    // The COMMIT is repeated so that one lost packet does not lose it; a tip of 0 sends none.
    if (RNetSession* s = rb_session(); s && t)
        for (int i = 0; i < kCommitCopies; ++i) rnet_session_send_rb_sync(s, id, 0, t, 0, 0, kRbSyncCommit, 0);

    // The next episode is to start from the tip, so a pin already holding it is kept. Otherwise
    // the tip is pinned from the CPU, and if that fails the hop goes on without the snapshot
    // shortcut.
    if (g_rbs.pin_valid && g_rbs.pin_tick == t && g_rbs.pin_data) {
        rb_log("ownership chain keep verify pin tip=%u bytes=%zu", t, g_rbs.pin_size);
        if (g_rbs.auth_snap_through < t) g_rbs.auth_snap_through = t;
    } else if (!rb_pin_from_cpu(t)) {
        rb_log("ownership chain tip=%u \xE2\x80\x94 CPU pin FAILED (skip-snap disabled)", t);
    }
    // The sealed inputs are promoted before the reset ends the episode they belong to.
    rnet_rb_commit_promote_sealed(rb);
    rnet_rb_session_reset(rb);
    // A hop passes by the tip hold, so the hold's, the extension's and the finished episode's
    // fields are cleared here, along with the failure streaks and load limits that a verified tip
    // makes obsolete.
    g_rbs.tip_hold_until = 0;
    g_rbs.tip_hold_enter_ms = 0;
    g_rbs.tip_hold_quiet_t0_ms = 0;
    g_rbs.tip_hold_block_quiet = 0;
    g_rbs.tip_hold_coalesce_n = 0;
    g_rbs.tip_hold_rereplay_pending = 0;
    g_rbs.tip_hold_rereplay_from = g_rbs.tip_hold_rereplay_mismatch = 0;
    g_rbs.tip_extend_rereplay = 0;
    g_rbs.tip_extend_from_tick = g_rbs.tip_extend_prime_tick = 0;
    g_rbs.needs_advance = 0;
    g_rbs.episode_snap_applied = 0;
    g_rbs.empty_span_verify_pending = 0;
    g_rbs.episode_baseline_matched = 0;
    clear_episode_wire_state();
    g_rbs.post_digest = g_rbs.peer_post_digest = 0;
    g_rbs.bl_mismatch_streak = 0;
    g_rbs.fork_streak = g_rbs.fork_streak_tick = 0;
    g_rbs.resim_diverge_tick = g_rbs.resim_diverge_streak = 0;
    g_rbs.bl_fork_cap = 0;
    g_rbs.peer_nack_floor = 0;
    // Set only when the pin really holds this tip, so a failed pin cannot stand in for the
    // snapshot.
    g_rbs.ownership_skip_snap = g_rbs.pin_valid && g_rbs.pin_tick == t ? 1 : 0;
    // Kept from the first hop on, so the tick budget measures the whole chain and not just its
    // last link.
    if (!g_rbs.ownership_chain_origin_tip) g_rbs.ownership_chain_origin_tip = t;
    ++g_rbs.ownership_chain_hops;

    const int32_t local = local_seat_or_none();
    // Only seat 0 opens the next episode, which keeps both machines from beginning one for the
    // same tip. The host's BEGIN may have arrived before this commit, hence the stash is tried at
    // once.
    if (g_rbs.bound && local != 0) {
        rb_log("ownership chain tip=%u frontier=%u \xE2\x80\x94 wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)", t, f, local,
               g_rbs.ownership_skip_snap, g_rbs.ownership_chain_hops);
        apply_stashed_begin();
        return;
    }
    // The chain flag and frontier are set just around the begin call and cleared after it, whether
    // it succeeds or not.
    g_rbs.ownership_chain_frontier = f;
    g_rbs.ownership_chain = 1;
    // Hops are made only with the frontier beyond the tip, so tip 200 and frontier 230 give 201,
    // and the tip itself remains a possible load tick.
    const uint32_t mismatch = f < t + 1 ? f : t + 1;
    rb_log("ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up \xE2\x80\x94 no TipHold; skip-snap pin=%d hop=%u)",
           t, f, mismatch, g_rbs.ownership_skip_snap, g_rbs.ownership_chain_hops);
    // The tip is already committed and announced at this point, so a refused begin falls back to
    // holding it rather than undoing anything.
    if (!psx_netplay_rb_begin_rewind(mismatch, corrected_seat())) {
        rb_log("ownership chain FAILED tip=%u frontier=%u \xE2\x80\x94 tip-hold", t, f);
        g_rbs.ownership_skip_snap = 0;
        end_chain();
        enter_tip_hold(t);
    }
    g_rbs.ownership_chain = 0;
    g_rbs.ownership_chain_frontier = 0;
}

}  // namespace

void psx_netplay_rb_ownership_step() {
    RNetRollback* rb = g_rbs.rb;
    RNetSession* session = rb_session();
    if (!g_rbs.bound || !session || !rb || !rnet_rb_is_active(rb) || rnet_rb_get_phase(rb) != kRbReplay) return;
    const uint32_t s = rnet_session_sim_tick(session);
    const uint32_t g = rnet_rb_get_target_tick(rb);
    const uint32_t f = psx_netplay_rb_confirmed_frontier(s + 1);
    // Extending pays only if confirmed input reaches past both the tick being replayed and the
    // current target.
    if ((s > g ? s : g) >= f) return;
    // The new target is the lowest of chunk end, frontier and catch-up cap. With seal base 100,
    // target 108 and frontier 130 it is 123; a cap of 115 makes it 115, and a cap of 0 is no cap.
    uint32_t e = rnet_rb_get_seal_base_tick(rb) + kOwnershipChunk;
    if (f < e) e = f;
    if (g_rbs.replay_catchup_cap && g_rbs.replay_catchup_cap < e) e = g_rbs.replay_catchup_cap;
    if (g >= e) return;
    const int32_t seat = corrected_seat();
    // The rows the extension adds, g + 1 to e, are refreshed for both seats before it is
    // requested, as the replay will run on them.
    if (seat >= 0) {
        host_prefresh_seal_range(seat, g + 1, e);
        const int32_t local = local_seat_or_none();
        if (rb_players() >= 2 && local >= 0) host_prefresh_seal_range(local, g + 1, e);
    }
    // A refusal leaves the target as it is; the episode verifies there and ownership_on_post_match
    // may hop on from that tip.
    if (rnet_rb_can_extend_target(rb, e)) {
        rb_log("ownership extend sim=%u target %u\xE2\x86\x92%u frontier=%u", s, g, e, f);
        psx_netplay_rb_tip_extend(e, seat);
    } else {
        rb_log("ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)", s, g, e, f);
    }
}

// Decides what follows a matched verify. The two special episodes leave first; then distance
// decides. With margin 6 and tip 200, a frontier of 207 or more may chain, 201 to 206 goes live,
// and 200 or less holds the tip.
void ownership_on_post_match(uint32_t t) {
    if (!g_rbs.rb) return;
    const uint32_t f = psx_netplay_rb_confirmed_frontier(t + 1);
    if (g_rbs.peer_ahead_light_episode) {
        rb_log("peer-ahead light tip=%u frontier=%u \xE2\x86\x92 Live (no ownership chain)", t, f);
        // Cleared before leaving, so the mark affects this episode only.
        g_rbs.peer_ahead_light_episode = 0;
        return ownership_exit_to_live(t, f, "peer-ahead light", true);
    }
    if (heal_kf_episode()) {
        rb_log("post-FMV heal KF tip=%u frontier=%u \xE2\x86\x92 Live (no ownership chain)", t, f);
        return ownership_exit_to_live(t, f, "post-FMV heal KF", true);
    }
    const uint32_t a = min_ahead();
    if (t + a < f) {
        const uint64_t now = rb_now_ms();
        // Each limit expires by itself, and chaining resumes only when both are gone: passing the
        // tip limit does not help while the time limit still runs.
        if (g_rbs.chain_suppress_until_tip && t >= g_rbs.chain_suppress_until_tip) g_rbs.chain_suppress_until_tip = 0;
        if (g_rbs.chain_suppress_until_ms && now >= g_rbs.chain_suppress_until_ms) g_rbs.chain_suppress_until_ms = 0;
        if (g_rbs.chain_suppress_until_tip || g_rbs.chain_suppress_until_ms) {
            rb_log("ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) \xE2\x86\x92 Live", t, f, a,
                   g_rbs.chain_suppress_until_tip);
            return ownership_exit_to_live(t, f, "chain suppress", false);
        }
        const uint32_t origin = g_rbs.ownership_chain_origin_tip;
        // No origin means no hop yet and a span of 0. With origin 200, tip 230 and one hop made,
        // the defaults (2 hops, 48 ticks) allow another; after the second hop the budget exit is
        // taken.
        const uint32_t span = origin && origin <= t ? t - origin : 0;
        const uint32_t hops = max_hops(), ticks = max_ticks();
        if ((hops == 0 || g_rbs.ownership_chain_hops < hops) && (!origin || span < ticks)) return chain_hop(t, f);
        rb_log("ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) \xE2\x86\x92 Live", t, f,
               g_rbs.ownership_chain_hops, span, hops, ticks);
        return ownership_exit_to_live(t, f, "chain budget", true);
    }
    // No confirmed input lies beyond the tip, so it is held instead of committed. The chain ends
    // first, giving whatever follows the hold a new budget.
    if (t >= f) {
        rb_log("ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 tip-hold", t, f, a);
        end_chain();
        drop_stashed_begin();
        enter_tip_hold(t);
        return;
    }
    rb_log("ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 Live (confirmed ahead)", t, f, a);
    // Confirmed input exists but is too little to pay for another episode, so live play consumes
    // it and the suppression window is armed.
    ownership_exit_to_live(t, f, "final confirmed ahead", true);
}

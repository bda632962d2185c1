// The agreed watermark (a snapshot tick both machines trust), the peer's RESOLVED tick and the gate that
// keeps a load from going past it, and the realign after a failed episode: the abort classifies the
// failure, keeps the fork cap and the streaks, and both machines load the same trusted snapshot live.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/psx_netplay_rb_internal.h"

namespace {

constexpr uint64_t kPeerGateWaitMs = 500;
constexpr uint64_t kResolvedHeartbeatMs = 100;
// Each advertisement goes out as several copies, so losing one does not cost a heartbeat interval.
constexpr int kResolvedCopies = 3;
constexpr uint32_t kStormCooldownTicks = 600;
// The streak must exceed this value, so the fourth failure in a row on the same fork tick is the
// one that stops the retries.
constexpr uint32_t kForkStormStreak = 3;
constexpr uint32_t kCatchupGapTicks = 8;

bool ring_nonempty() { return g_rbs.snaps && rbe_snap_ring_count(g_rbs.snaps) != 0; }
bool ring_has(uint32_t t) { return g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, t); }
bool pin_holds(uint32_t t) { return g_rbs.pin_valid && g_rbs.pin_tick == t && g_rbs.pin_data; }
bool episode_active() { return g_rbs.rb && rnet_rb_is_active(g_rbs.rb); }
// Gives 0 when no episode is active; the callers below treat that as no load known.
uint32_t episode_load() { return episode_active() ? rnet_rb_get_load_tick(g_rbs.rb) : 0; }

// The watermark is written even when the result is false, so callers can still log it; without a
// digest store it is left as it was.
bool hc_confirmed(uint32_t* watermark) {
    if (!g_rbs.b.hc) return false;
    const uint32_t c = rbe_hc_resolved_through(g_rbs.b.hc);
    *watermark = c;
    return rbe_hc_confirm_through(g_rbs.b.hc, c) != 0;
}
bool covered(uint32_t t) { return g_rbs.b.hc && rbe_hc_confirm_through(g_rbs.b.hc, t); }

// Moves the lower end of the agreed span as well, collapsing it to this one tick, so no older span
// start survives a jump.
void set_agreed(uint32_t t) {
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = t;
}

// Clears the running wait and the expired mark together, so the next blocked load waits the full
// time again.
void reset_peer_gate() {
    g_rbs.peer_resolved_wait_t0_ms = 0;
    g_rbs.peer_resolved_gate_expired = 0;
}

// The agreed tick to the newest interval snapshot in oldest..newest, when that raises it.
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t interval, const char* name,
                                          uint32_t hc) {
    // Walks down from the newest tick and stops at the first usable one. With interval 4 and
    // newest 110 it tries 110 and 109 and takes 108 if the ring has it. The exit test sits after
    // the body so that a cannot wrap below 0.
    for (uint32_t a = newest;; --a) {
        if ((interval <= 1 || a % interval == 0) && ring_has(a)) {
            if (g_rbs.agreed_valid && a <= g_rbs.agreed_through) return;
            const uint32_t was = g_rbs.agreed_valid ? g_rbs.agreed_through : 0;
            set_agreed(a);
            rb_log("agreed %s %u\xE2\x86\x92%u (hc=%u oldest=%u)", name, was, a, hc, oldest);
            return;
        }
        if (a == oldest || a == 0) return;
    }
}

// Reads a decimal number out of an abort reason: "load=" in "load=120 ..." gives 120. A null text
// or a missing key gives 0, so rewording a reason can change what the realign does.
uint32_t number_after(const char* text, const char* key) {
    const char* at = text ? std::strstr(text, key) : nullptr;
    return at ? static_cast<uint32_t>(std::strtoul(at + std::strlen(key), nullptr, 10)) : 0;
}
bool has(const char* text, const char* what) { return text && std::strstr(text, what) != nullptr; }

// The newest ring tick below the fork cap (0 = none).
uint32_t below_cap_search() {
    const uint32_t cap = g_rbs.bl_fork_cap;
    uint32_t t = 0;
    // The zero test on the cap also protects cap - 1 from wrapping. The search starts strictly
    // below the cap, as the capped tick itself is the one that forked.
    if (!cap || !g_rbs.snaps || !rbe_snap_ring_newest_at_or_below(g_rbs.snaps, cap - 1, nullptr, &t)) return 0;
    if (t < rbe_snap_ring_oldest_tick(g_rbs.snaps)) return 0;
    rb_log("realign tip below fork cap %u \xE2\x86\x92 %u", cap, t);
    return t;
}

void raise_cooldown(uint32_t until, const char* text) {
    if (until > g_rbs.rewind_cooldown_until) g_rbs.rewind_cooldown_until = until;
    // Asks for one promote sweep, picked up by psx_netplay_rb_take_promote_sweep. The cooldown
    // above only grows, so a short one cannot cut a storm's wait.
    g_rbs.promote_sweep = 1;
    rb_log("rewind cooldown until sim=%u (%s)", g_rbs.rewind_cooldown_until, text);
}

void abort_with(uint32_t abort_class, uint32_t realign, const char* reason) {
    g_rbs.abort_wire_class = abort_class;
    g_rbs.abort_wire_realign_tick = realign;
    abort_episode(reason);
}

// What the episode sealed and what the digests said, tick by tick, when its verify diverged.
void post_diverge_diag(const char* why) {
    // Reads the running episode, so callers run it before the abort and only while the episode is
    // active. It changes no state.
    RNetRollback* rb = g_rbs.rb;
    const uint32_t load = rnet_rb_get_load_tick(rb), tip = rnet_rb_get_target_tick(rb);
    const int sealed = rnet_rb_inputs_sealed(rb);
    rb_log("POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s", rnet_rb_get_epoch_id(rb),
           load, tip, rnet_rb_get_seal_base_tick(rb), rnet_rb_get_seal_span(rb), sealed, why ? why : "");
    if (sealed && tip >= load) {
        rb_log("POST-DIVERGE seals (btn; P=predicted):");
        // Falls back on two seats when no session is bound, and the clamp keeps the seat loop
        // within 1 to 8.
        int seats = g_rbs.bound && g_rbs.b.players ? rb_players() : 2;
        seats = seats < 1 ? 1 : seats > 8 ? 8 : seats;
        for (uint32_t t = load;; ++t) {
            char line[512];
            int n = std::snprintf(line, sizeof line, "  t=%u", t);
            // snprintf returns the length it wanted, not what it wrote. Stopping 40 bytes before
            // the end leaves room for one whole seat, so n stays inside the buffer and the size
            // left cannot wrap.
            for (int s = 0; s < seats && n < static_cast<int>(sizeof line) - 40; ++s) {
                RbeInputFrame sf{}, hf{};
                const bool have_s = rnet_rb_get_sealed_frame(rb, static_cast<uint32_t>(s), t, &sf) && sf.valid;
                const bool have_h = g_rbs.b.hist && rbe_ih_get(g_rbs.b.hist, s, t, &hf) && hf.valid;
                if (have_s)
                    n += std::snprintf(line + n, sizeof line - n, " s%d=%04x%s", s, sf.buttons, sf.invented ? "P" : "");
                else
                    n += std::snprintf(line + n, sizeof line - n, " s%d=----", s);
                if (have_h)
                    n += std::snprintf(line + n, sizeof line - n, "/h=%04x%s", hf.buttons, hf.invented ? "P" : "");
                else
                    n += std::snprintf(line + n, sizeof line - n, "/h=----");
                // The mark also covers the sticks, which are not printed: equal button values
                // followed by "!" mean that a stick differed.
                if (have_s && have_h &&
                    (sf.buttons != hf.buttons || sf.stick_x != hf.stick_x || sf.stick_y != hf.stick_y))
                    n += std::snprintf(line + n, sizeof line - n, "!");
            }
            rb_log("%s", line);
            // Leaving at the tip inside the body, not in the loop condition, ends the loop even
            // when the tip is the largest tick value.
            if (t == tip) break;
        }
    } else {
        rb_log("POST-DIVERGE seals: (none \xE2\x80\x94 inputs not sealed or empty span)");
    }
    const RbeHashConfirm* hc = g_rbs.b.hc;
    if (!hc || tip < load) return;
    rb_log("POST-DIVERGE fc (local/peer core):");
    uint32_t n_local = 0, n_peer = 0, both = 0, ok = 0;
    bool first = false;
    uint32_t first_t = 0, first_l = 0, first_p = 0;
    for (uint32_t t = load;; ++t) {
        uint32_t l = 0, p = 0;
        const bool hl = rbe_hc_local_digest(hc, t, &l), hp = rbe_hc_peer_digest(hc, t, &p);
        // Each bool adds 0 or 1. The three counts tell a real fork from missing data: a mismatch
        // needs both digests, and zero peer digests points to lost messages instead.
        n_local += hl, n_peer += hp;
        char ls[12] = "?", ps[12] = "?";
        if (hl) std::snprintf(ls, sizeof ls, "%08x", l);
        if (hp) std::snprintf(ps, sizeof ps, "%08x", p);
        const char* verdict = "";
        if (hl && hp) {
            ++both;
            verdict = l == p ? " ok" : " MISMATCH";
            if (l == p) ++ok;
            else if (!first) first = true, first_t = t, first_l = l, first_p = p;
        }
        rb_log("  t=%u L=%s P=%s%s", t, ls, ps, verdict);
        if (t == tip) break;
    }
    rb_log("POST-DIVERGE fc coverage local=%u peer=%u both=%u ok=%u span=%u", n_local, n_peer, both, ok, tip - load + 1);
    if (first)
        rb_log("POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u \xE2\x80\x94 fork was %u ticks earlier)",
               first_t, first_l, first_p, tip, tip - first_t);
    else if (both)
        rb_log("POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok \xE2\x80\x94 tip cores matched; wire dig_m is core-only)",
               ok);
    else if (n_peer)
        rb_log("POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 no overlapping local+peer FC ticks in ring");
    else
        rb_log("POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 peer FC hole (0 peer digests in load..tip; relay loss?)");
}

}  // namespace

// ---- The agreed watermark ----

namespace {

// Both machines' digests agree through a tick at or past the fork cap: the fork it kept loads below is
// behind them, and a cap left standing there (nothing commits while play stays alike) would hold every later
// load choice far under the ring, refusing each episode while a misprediction parts the machines for good.
void clear_fork_cap_confirmed_through(uint32_t t) {
    // The cap tick itself has to be confirmed: with a cap at 120, agreement through 119 keeps it
    // and agreement through 120 removes it.
    if (g_rbs.bl_fork_cap == 0 || t < g_rbs.bl_fork_cap) return;
    rb_log("fork cap %u cleared \xE2\x80\x94 digests agree through %u", g_rbs.bl_fork_cap, t);
    g_rbs.bl_fork_cap = 0;
}

}  // namespace

void advance_agreed_watermark_from_hc() {
    // Only moves a watermark that already exists; the first one is set by
    // heal_agreed_watermark_if_aged_out or by the paths that agree on a tick.
    if (!g_rbs.agreed_valid || !ring_nonempty() || !g_rbs.b.hc) return;
    if (episode_active() || (g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb))) return;
    // A queued load or resume is about to change the timeline, so digests gathered so far must not
    // raise the agreed tick past it.
    if (g_rbs.pending_load_valid || g_rbs.pending_resume_valid || g_rbs.live_realign_pending) return;
    const uint64_t t0 = g_rbs.post_tip_hold_holdoff_t0_ms, now = rb_now_ms();
    if (t0 && now >= t0 && now - t0 < kRbPostTipHoldHoldoffMs) return;
    uint32_t c = 0;
    if (!hc_confirmed(&c) || c <= g_rbs.agreed_through) return;
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps), newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
    // Starts at the lower of the newest snapshot and the confirmed tick and goes down. With agreed
    // 96, confirmed 110, newest 112 and interval 4, it settles on 108 if that snapshot exists and
    // the digests cover it.
    for (uint32_t i = newest < c ? newest : c; i > g_rbs.agreed_through && i >= oldest; --i) {
        if (ring_has(i) && rb_on_interval(i) && covered(i)) {
            const uint32_t was = g_rbs.agreed_through;
            set_agreed(i);
            rb_log("agreed ADVANCE %u\xE2\x86\x92%u (hc=%u live confirm)", was, i, c);
            clear_fork_cap_confirmed_through(i);
            // Telling the peer right away lets its gate accept loads up to the new tick.
            advertise_agreed_resolved(i);
            return;
        }
        if (i == 0) return;
    }
}

void heal_agreed_watermark_if_aged_out() {
    if (!ring_nonempty() || !g_rbs.b.hc) return;
    rbe_hc_heal_stale_gap(g_rbs.b.hc);
    uint32_t c = 0;
    const bool confirmed = hc_confirmed(&c);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps), newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
    const uint32_t interval = rb_snap_interval();
    if (!g_rbs.agreed_valid) {
        // A confirmed watermark inside the ring is used by the load choice as it is.
        if (!confirmed || c < oldest) raise_agreed_to_newest_interval_snap(oldest, newest, interval, "BOOTSTRAP", c);
        return;
    }
    // Any snapshot between the oldest tick and the agreed one is still a usable load, so nothing
    // needs healing. When the agreed tick is older than the whole ring, the loop does not run at
    // all.
    const uint32_t top = g_rbs.agreed_through < newest ? g_rbs.agreed_through : newest;
    for (uint32_t t = oldest; t <= top; ++t) {
        if (ring_has(t)) return;
        if (t == top) break;
    }
    // A tick confirmed by digests is preferred, since both machines are known to match there and
    // it can be advertised.
    if (confirmed && c > g_rbs.agreed_through) {
        for (uint32_t n = c < newest ? c : newest;; --n) {
            if (ring_has(n) && rb_on_interval(n) && covered(n)) {
                const uint32_t was = g_rbs.agreed_through;
                set_agreed(n);
                rb_log("agreed HEAL %u\xE2\x86\x92%u (aged out of ring; hc=%u oldest=%u)", was, n, c, oldest);
                clear_fork_cap_confirmed_through(n);
                advertise_agreed_resolved(n);
                return;
            }
            if (n == 0) break;
        }
    }
    // Last resort, reached when no confirmed snapshot was found: the agreed tick moves up without
    // digest proof, so it is neither advertised to the peer nor used to clear the fork cap.
    if (g_rbs.agreed_through < oldest) raise_agreed_to_newest_interval_snap(oldest, newest, interval, "HEAL-FORCE", c);
}

// ---- The RESOLVED exchange and the peer gate ----

void advertise_agreed_resolved(uint32_t t) {
    if (!g_rbs.rb || t == 0) return;
    rnet_rb_set_peer_convergence(g_rbs.rb, t);
    RNetSession* s = rb_session();
    if (!s) return;
    for (int i = 0; i < kResolvedCopies; ++i) rnet_session_send_rb_resolved(s, t);
    const uint32_t previous = g_rbs.local_advertised_through;
    g_rbs.local_advertised_through = t;
    const uint64_t now = rb_now_ms();
    // 0 stands for never sent, so a clock reading of 0 is stored as 1.
    g_rbs.peer_resolved_hb_last_ms = now ? now : 1;
    // A higher advertised tick that the peer has not reached starts a fresh wait at the gate.
    // Heartbeats repeat the same tick, so they do not restart it.
    if (t > previous && g_rbs.peer_resolved_through < t) reset_peer_gate();
}

void rb_resolved_heartbeat() {
    const uint32_t t = g_rbs.local_advertised_through;
    // Repeats stop once the peer's own RESOLVED has caught up with what was advertised here.
    if (t == 0 || g_rbs.peer_resolved_through >= t) return;
    const uint64_t last = g_rbs.peer_resolved_hb_last_ms, now = rb_now_ms();
    // A stamp later than the clock counts as due, so a clock that went back cannot silence the
    // heartbeat. The call below renews the stamp.
    if (last == 0 || last > now || now - last >= kResolvedHeartbeatMs) advertise_agreed_resolved(t);
}

void apply_peer_resolved(uint32_t t) {
    if (!g_rbs.rb || t == 0) return;
    // The peer's tick only rises here, so late or repeated messages cannot pull it back; lowering
    // is left to the sticky gate and the realign. A rise also ends a sticky block.
    if (t > g_rbs.peer_resolved_through) {
        g_rbs.peer_resolved_through = t;
        reset_peer_gate();
        g_rbs.past_frontier_sticky = 0;
    }
    rnet_rb_set_peer_convergence(g_rbs.rb, t);
    const uint32_t target = g_rbs.wire.post_target;
    // A peer that has resolved the tip or beyond is past its own verify, so this stands in for its
    // POST. With a target of 120, RESOLVED 120 enters the tip hold and 119 does not.
    if (episode_active() && rnet_rb_get_phase(g_rbs.rb) == kRbVerify && g_rbs.wire.local_post_sent && target &&
        t >= target) {
        rb_log("verify accept peer RESOLVED tip=%u (local_post=%u \xE2\x80\x94 POST may have been lost)", t, target);
        enter_tip_hold(target);
    }
}

void rb_peer_gate_sticky(uint32_t frontier) {
    if (frontier == 0) return;
    // A peer tick of 0 would leave the gate open, so it is replaced by the frontier too; a lower
    // known tick is kept.
    if (g_rbs.peer_resolved_through == 0 || g_rbs.peer_resolved_through > frontier) g_rbs.peer_resolved_through = frontier;
    reset_peer_gate();
    g_rbs.past_frontier_sticky = 1;
    if (g_rbs.rb) rnet_rb_demote_resolved_through(g_rbs.rb, frontier);
}

// Returns 1 while a load at t must wait for the peer. With peer tick 96 and t = 104, the first
// call at 1000 ms starts the clock and blocks, 1499 still blocks, and 1500 opens the gate.
int peer_resolved_gate_blocks(uint32_t t) {
    const uint32_t peer = g_rbs.peer_resolved_through;
    if (peer == 0) return 0;
    if (peer >= t) {
        g_rbs.past_frontier_sticky = 0;
        return 0;
    }
    // A sticky block has no time limit: it lasts until the peer's tick reaches the load or rises.
    if (g_rbs.past_frontier_sticky) return 1;
    // Once the wait has run out, the gate stays open for later loads too, until reset_peer_gate
    // starts it over.
    if (g_rbs.peer_resolved_gate_expired) return 0;
    const uint64_t now = rb_now_ms();
    if (g_rbs.peer_resolved_wait_t0_ms == 0) {
        g_rbs.peer_resolved_wait_t0_ms = now ? now : 1;
        return 1;
    }
    const uint64_t t0 = g_rbs.peer_resolved_wait_t0_ms;
    // A clock that went back counts as no time waited instead of wrapping to a huge value that
    // would open the gate.
    const uint64_t waited = now > t0 ? now - t0 : 0;
    if (waited < kPeerGateWaitMs) return 1;
    rb_log("peer RESOLVED stall force \xE2\x80\x94 waited %u ms want=%u peer=%u (open begin; NACK recoverable)",
           static_cast<uint32_t>(kPeerGateWaitMs), t, peer);
    g_rbs.peer_resolved_gate_expired = 1;
    g_rbs.peer_resolved_wait_t0_ms = 0;
    return 0;
}

// ---- Live realign ----

void realign_invalidate_evidence(uint32_t t) {
    // Everything above the tick describes play that is about to be replaced, so each mark is
    // lowered to it and none is raised: for tick 104, an agreed 112 becomes 104 and an agreed 96
    // stays. The snapshot at the tick itself is kept, as it may be the one to load.
    if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, t);
    if (g_rbs.agreed_valid && g_rbs.agreed_through > t) g_rbs.agreed_through = t;
    if (g_rbs.agreed_span_lo > t) g_rbs.agreed_span_lo = t;
    if (g_rbs.peer_resolved_through > t) g_rbs.peer_resolved_through = t;
    if (g_rbs.local_advertised_through > t) g_rbs.local_advertised_through = t;
    const uint32_t dropped = g_rbs.snaps ? rbe_snap_ring_drop_after(g_rbs.snaps, t) : 0;
    if (g_rbs.auth_snap_through > t) g_rbs.auth_snap_through = t;
    // A snapshot request above the tick belongs to the timeline the realign leaves: taken after the load it
    // would store the loaded state under a later tick.
    if (g_rbs.pending_save_valid && g_rbs.pending_save_tick > t) g_rbs.pending_save_valid = 0;
    rb_log("realign evidence clamp tick=%u (snaps_dropped=%u)", t, dropped);
}

void schedule_live_realign(uint32_t t, const char* reason) {
    // Either the pin or the ring can supply the state. With neither, the function returns before
    // touching anything, so live play and its evidence stay as they were.
    const bool from_pin = pin_holds(t);
    if (!from_pin && !ring_has(t)) {
        rb_log("realign SKIPPED tick=%u \xE2\x80\x94 snap missing (%s)", t, reason ? reason : "");
        return;
    }
    // Only queues the load; the state is not restored here. A pending resume is cancelled because
    // it belonged to the play being left.
    g_rbs.pending_load_tick = t;
    g_rbs.pending_load_valid = 1;
    g_rbs.live_realign_pending = 1;
    g_rbs.pending_resume_valid = 0;
    realign_invalidate_evidence(t);
    // Tick t is the one loaded, so the session goes on with t + 1: a realign to 104 makes 105 the
    // next tick to simulate.
    if (RNetSession* s = rb_session()) rnet_session_set_sim_tick(s, t + 1);
    rb_log("realign queued tick=%u \xE2\x86\x92 sim=%u pin=%d (%s)", t, t + 1, from_pin ? 1 : 0, reason ? reason : "");
}

namespace {

// The pin holds a state both machines agree on: the episode's load (its baselines matched), or the tip its
// verify pinned once the peer's POST there matched. A verify tip the peer never confirmed is this machine's
// alone: realigning both there (after a verify timeout, say) leaves each on its own state of that tick.
bool pin_agreed(uint32_t load) {
    // A pin at or below the load passes without a check. One above it needs the peer's POST for
    // that very tick with an equal digest; having sent our own POST is not enough.
    if (!episode_active() || g_rbs.pin_tick <= load) return true;
    const RbEpisodeWire& w = g_rbs.wire;
    return w.peer_post_ok && w.post_target == g_rbs.pin_tick && g_rbs.post_digest == g_rbs.peer_post_digest;
}

}  // namespace

// Returns the tick to load, or 0 for none. Order of trust: the pin, the load whose baselines
// matched, the agreed tick, then the newest snapshot below the fork cap. A cap excludes its own
// tick and everything above it at each step.
uint32_t pick_realign_tip() {
    const uint32_t cap = g_rbs.bl_fork_cap;
    if (g_rbs.episode_baseline_matched) {
        const uint32_t load = episode_active() ? rnet_rb_get_load_tick(g_rbs.rb) : g_rbs.episode_load_tick;
        if (g_rbs.pin_valid && (cap == 0 || g_rbs.pin_tick < cap) && pin_holds(g_rbs.pin_tick) && pin_agreed(load))
            return g_rbs.pin_tick;
        // The load itself is under the cap's ban, so matched baselines no longer vouch for it.
        // With load 100 and cap 100, an agreed 96 still in the ring is chosen; otherwise the
        // search below the cap decides.
        if (cap && cap <= load) {
            if (g_rbs.agreed_valid && g_rbs.agreed_through < cap && ring_has(g_rbs.agreed_through))
                return g_rbs.agreed_through;
            if (const uint32_t t = below_cap_search()) return t;
        } else if (ring_has(load)) {
            return load;
        }
    }
    if (g_rbs.agreed_valid) {
        if (cap && cap <= g_rbs.agreed_through) {
            if (const uint32_t t = below_cap_search()) return t;
        } else if (ring_has(g_rbs.agreed_through)) {
            return g_rbs.agreed_through;
        }
    }
    return cap ? below_cap_search() : 0;
}

// Returns 1 when the peer's tick was taken up; 0 lets on_abort fall back on its own candidate. The
// tick a is the peer's wish, s the snapshot that will be loaded for it.
int honor_peer_abort_realign(uint32_t a, int applied, const char* reason) {
    if (!g_rbs.rb || a == 0 || !g_rbs.snaps) return 0;
    uint32_t s = a;
    const uint32_t cap = g_rbs.bl_fork_cap;
    // With a cap at 100, a peer tick of 104 is searched from 99 down. A cap of 1 would leave only
    // tick 0, which is refused.
    if (cap && cap <= a) {
        if (cap == 1) return 0;
        s = cap - 1;
    }
    if (!rbe_snap_ring_newest_at_or_below(g_rbs.snaps, s, nullptr, &s)) return 0;
    // The peer is behind what this machine took as agreed, so the agreement is rolled back with
    // all that rests on it, whether or not a snapshot had been applied.
    if (g_rbs.agreed_valid && a < g_rbs.agreed_through) {
        rb_log("peer abort realign honor %u (snap=%u, agreed was %u \xE2\x80\x94 unilateral tip rolled back)", a, s,
               g_rbs.agreed_through);
        g_rbs.agreed_through = a;
        g_rbs.agreed_span_lo = a < s ? a : s;
        rnet_rb_demote_resolved_through(g_rbs.rb, a);
        if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, a);
        if (g_rbs.pin_valid && g_rbs.pin_tick > a) rb_pin_free();
        g_rbs.episode_baseline_matched = 0;
        schedule_live_realign(s, reason);
    } else if (applied) {
        rb_log("peer abort realign follow %u (snap=%u)", a, s);
        schedule_live_realign(s, reason);
    } else {
        RNetSession* session = rb_session();
        const uint32_t live = session ? rnet_session_sim_tick(session) : 0;
        // Live play at s + 1 is already where the load would resume, so a realign is worth it only
        // beyond that.
        if (!session || live <= s + 1) return 0;
        rb_log("peer abort realign live-ahead %u (snap=%u live=%u)", a, s, live);
        schedule_live_realign(s, reason);
        // Going back far leaves many ticks to make up, so the catch-up is armed: for snapshot 96,
        // live tick 105 arms it and 104 does not.
        if (s + kCatchupGapTicks < live) {
            np_sched_arm_absurd_invent_catchup();
            return 1;
        }
    }
    if (has(reason, "baseline")) np_sched_arm_absurd_invent_catchup();
    return 1;
}

// ---- Abort with realign ----

void abort_episode_realign(const char* reason) {
    const char* why = reason ? reason : "";
    // Read before the abort and the realign, because schedule_live_realign sets the sim tick back.
    // Cooldowns count from here: live 110 with 24 ticks ends at 134, even if play resumes at 101.
    const uint32_t live = rb_sim_tick();
    // The failure is classified by words in the reason text, and more than one can match. Changing
    // the wording of a reason passed in here can send it down another path.
    const bool post = has(why, "post "), baseline = has(why, "baseline"), resim = has(why, "resim core"),
               media = has(why, "FMV media");
    const bool active = episode_active();
    const uint32_t load = episode_load();
    bool capped = false;
    uint32_t r = 0;

    if (media) {
        capped = baseline;
        const uint32_t l = load ? load : number_after(why, "load=");
        // The cap only moves down, so each further failure pushes the next load to an older
        // snapshot.
        if (l && (g_rbs.bl_fork_cap == 0 || l < g_rbs.bl_fork_cap)) {
            g_rbs.bl_fork_cap = l;
            rb_log("fork cap \xE2\x80\x94 next load must be < %u (%s)", l, "FMV media load");
        }
    } else if (baseline) {
        if (load && (g_rbs.bl_fork_cap == 0 || load < g_rbs.bl_fork_cap)) {
            g_rbs.bl_fork_cap = load;
            rb_log("fork cap \xE2\x80\x94 next load must be < %u (%s)", load, "baseline mismatch there");
        }
        capped = true;
    }

    bool to_streak = false;
    if (resim) {
        const uint32_t sim = number_after(why, "sim=");
        // A new tick restarts the count at 1. The same tick again, or a reason without one, adds
        // to the running streak.
        if (sim && sim != g_rbs.resim_diverge_tick) {
            g_rbs.resim_diverge_tick = sim;
            g_rbs.resim_diverge_streak = 1;
        } else {
            ++g_rbs.resim_diverge_streak;
        }
        const uint32_t t = load;
        if (g_rbs.post_fmv_platform_nondet || g_rbs.post_fmv_heal_kf) {
            rb_log("\xC2\xA7" "114 resim diverge during heal sim=%u load=%u \xE2\x80\x94 keep matched pin (no load-1 realign)",
                   sim, t);
            // The matched load is to be loaded again, so a cap sitting on it must go first, or
            // later load choices would refuse that same tick.
            if (g_rbs.bl_fork_cap == t) g_rbs.bl_fork_cap = 0;
            abort_episode(why);
            rb_post_fmv_platform_nondet_enter(t, sim, live, why);
            if (t && ring_has(t)) schedule_live_realign(t, "\xC2\xA7" "114 platform nondet keep pin");
            return;
        }
        if (t && (g_rbs.bl_fork_cap == 0 || t < g_rbs.bl_fork_cap)) {
            g_rbs.bl_fork_cap = t;
            rb_log("fork cap \xE2\x80\x94 next load must be < %u (resim diverge there)", t);
        }
        // Only the first divergence at a tick that was not healed before, with no heal loops
        // counted, may escalate; otherwise the same heal could repeat without end.
        if (g_rbs.resim_diverge_streak == 1 && psx_netplay_rb_post_fmv_heal_eligible() &&
            g_rbs.resim_diverge_tick != g_rbs.post_fmv_heal_fork_tick && g_rbs.post_fmv_heal_loop_count == 0) {
            rb_log("post-FMV heal escalate (resim diverge sim=%u load=%u \xE2\x80\x94 next begin apply-only KF)",
                   g_rbs.resim_diverge_tick, t);
            if (g_rbs.bl_fork_cap == t) g_rbs.bl_fork_cap = 0;
            psx_netplay_rb_request_post_fmv_heal_kf();
            abort_with(1, 0, why);
            rb_clear_cooldown("post-FMV heal escalate");
            // One side opens the new episode: seat 0, or a machine with no session bound. The
            // other seat just aborts, so the two do not open competing ones.
            if (!g_rbs.bound || rb_local_seat() == 0)
                psx_netplay_rb_begin_rewind(g_rbs.resim_diverge_tick, rb_players() > 1 ? 1 : 0);
            return;
        }
        // A second divergence at the same tick means that replaying from this load does not help.
        // Retrying stops for the long cooldown, and the load is kept as the realign point.
        if (g_rbs.resim_diverge_streak > 1) {
            rb_log("DESYNC \xE2\x80\x94 resim diverge storm sim=%u (%u\xC3\x97 same tick; matched baseline nondeterminism) "
                   "\xE2\x80\x94 \xC2\xA7" "114 keep-live KF stream, cooldown %u ticks",
                   g_rbs.resim_diverge_tick, g_rbs.resim_diverge_streak, kStormCooldownTicks);
            abort_with(2, 0, why);
            if (g_rbs.bl_fork_cap == t) g_rbs.bl_fork_cap = 0;
            rb_post_fmv_platform_nondet_enter(t, g_rbs.resim_diverge_tick, live, "resim diverge storm");
            if (t && ring_has(t)) schedule_live_realign(t, "\xC2\xA7" "114 resim storm keep pin");
            raise_cooldown(live + kStormCooldownTicks, "DESYNC resim diverge storm");
            return;
        }
        // The pick and the diagnostic both need the live episode, so they come before the abort
        // further down.
        r = pick_realign_tip();
        if (post && active) post_diverge_diag(why);
        // True only when the reason also names a baseline; a plain resim divergence is counted by
        // its own streak above.
        to_streak = capped;
    } else if (media || baseline) {
        r = pick_realign_tip();
        if (post && active) post_diverge_diag(why);
        to_streak = true;
    } else {
        g_rbs.resim_diverge_tick = 0;
        g_rbs.resim_diverge_streak = 0;
        r = pick_realign_tip();
        if (post && active) post_diverge_diag(why);
        capped = false;
    }

    if (to_streak) {
        // Keyed by the cap, which drops whenever an older load fails. The same key again means the
        // retries are not getting any further back: the first three pass, and the fourth gives up
        // with the long cooldown.
        const uint32_t key = g_rbs.bl_fork_cap ? g_rbs.bl_fork_cap : r;
        if (g_rbs.fork_streak != 0 && key == g_rbs.fork_streak_tick) {
            if (++g_rbs.fork_streak > kForkStormStreak) {
                rb_log("DESYNC \xE2\x80\x94 unrecoverable fork at tick=%u (%u consecutive baseline mismatches: %s) "
                       "\xE2\x80\x94 keep-live, cooldown %u ticks",
                       r ? r : key, g_rbs.fork_streak, why, kStormCooldownTicks);
                abort_with(2, 0, why);
                raise_cooldown(live + kStormCooldownTicks, "DESYNC fork storm");
                return;
            }
        } else {
            g_rbs.fork_streak_tick = key;
            g_rbs.fork_streak = 1;
        }
        capped = true;
    } else if (g_rbs.bl_fork_cap == 0) {
        g_rbs.fork_streak = 0;
    }

    char text[224];
    // A diverged POST with a realign tick costs no cooldown: both machines load r and rewinds are
    // allowed again at once.
    if (post && r) {
        g_rbs.bl_mismatch_streak = 0;
        abort_with(0, r, why);
        schedule_live_realign(r, why);
        std::snprintf(text, sizeof text, "%s (live=%u streak=%u class=%u)", why, live, g_rbs.bl_mismatch_streak, 0u);
        rb_clear_cooldown(text);
    } else if (r) {
        uint32_t abort_class = 1, ticks = 24;
        if (baseline || resim || media || post || has(why, "desync")) {
            // The first failure in a row gives class 1 and 24 ticks, the next ones class 2 and 48.
            // A counter at its maximum wraps to 0 and is treated as a first failure.
            const uint32_t previous = g_rbs.bl_mismatch_streak++;
            if (previous != 0 && previous != 0xFFFFFFFFu) abort_class = 2, ticks = 48;
        } else {
            g_rbs.bl_mismatch_streak = 0;
        }
        abort_with(abort_class, r, why);
        schedule_live_realign(r, why);
        std::snprintf(text, sizeof text, "%s (live=%u streak=%u class=%u)", why, live, g_rbs.bl_mismatch_streak,
                      abort_class);
        raise_cooldown(live + ticks, text);
    } else {
        // There is no snapshot both can trust, so nothing is loaded and play goes on as it is.
        // Class 3 makes the peer wait 90 ticks as well, and the return skips the catch-up, which
        // has no rewind to make up for.
        ++g_rbs.bl_mismatch_streak;
        abort_with(3, 0, why);
        if (capped) rb_log("realign SKIPPED \xE2\x80\x94 no snap below fork cap %u (%s); keep-live", g_rbs.bl_fork_cap, why);
        std::snprintf(text, sizeof text, "%s (live=%u streak=%u class=%u)", why, live, g_rbs.bl_mismatch_streak, 3u);
        raise_cooldown(live + 90, text);
        return;
    }
    if (capped) np_sched_arm_absurd_invent_catchup();
}

int psx_netplay_rb_rewind_suppressed() {
    RNetSession* s = rb_session();
    // The end tick itself is free: with a cooldown until 1048, tick 1047 is suppressed and 1048 is
    // not. Without a session there is no tick to compare, so any cooldown set counts.
    return s ? rnet_session_sim_tick(s) < g_rbs.rewind_cooldown_until : g_rbs.rewind_cooldown_until != 0;
}

int psx_netplay_rb_take_promote_sweep() {
    // Reading clears the request, so one cooldown leads to one sweep however often this is polled.
    const int sweep = g_rbs.promote_sweep;
    g_rbs.promote_sweep = 0;
    return sweep;
}

// The tick an episode loads: a snapshot both machines hold and trust, as late as possible so that little is
// replayed, and never one that already holds the mispredicted tick. Trust comes from the digest
// confirmation, the agreed watermark and the peer's resolved tick; the snapshot interval is the fallback.
#include "netplay/psx_netplay_rb_internal.h"

namespace {

// What the candidate rules of one choice read (the ring's walk hands them only the tick).
struct Walk {
    uint32_t x;  // digest watermark, 0 when none
    uint32_t y;  // peer's resolved tick
    uint32_t fmv_m;
};
// Shared by one choice at a time: choose_load_tick_inner fills it after healing and advancing the
// watermarks, and the rules below must not run before that.
Walk s_walk;

// Values of the repeat-suppressed lines, for the life of the process.
struct Latches {
    // The signed 64-bit type holds every tick plus -1 for "nothing printed yet", so a first line
    // about tick 0 still appears.
    int64_t clamp_commit = -1, raise = -1, clamp_peer = -1, kf_raise = -1;
};
Latches s_log;

// A watermark of 0 counts as none, so without one not even tick 0 is covered.
bool covered(uint32_t t) { return s_walk.x != 0 && t <= s_walk.x; }

// Digest confirmation admits any tick. Otherwise an agreed watermark makes the rule stricter: with
// span 90..100, interval 16 and the peer resolved to 112, tick 95 passes by the span and 112 by
// the interval, while 104 fails both.
bool candidate(uint32_t t) {
    if (covered(t)) return true;
    if (!g_rbs.agreed_valid)
        return rb_on_interval(t) ||
               (g_rbs.fmv_dense_through && t >= g_rbs.fmv_media_end_sim && t <= g_rbs.fmv_dense_through);
    if (t >= g_rbs.agreed_span_lo && t <= g_rbs.agreed_through) return true;
    return rb_on_interval(t) && t <= s_walk.y;
}

bool kf_candidate(uint32_t t) {
    // Key frames widen the ordinary rule, so whatever candidate takes is taken here too.
    if (candidate(t)) return true;
    // The test for less than 2 comes first: it accepts every tick at interval 1 and keeps an
    // interval of 0 out of the modulo.
    if (s_walk.fmv_m < 2 || t % s_walk.fmv_m == 0) return true;
    return g_rbs.fmv_dense_through && t >= g_rbs.fmv_media_lo && t <= g_rbs.fmv_dense_through;
}

// Gives the interval test the shape of a ring callback; it asks for no confirmation, so callers
// bound the search themselves.
bool hc_interval(uint32_t t) { return rb_on_interval(t); }

// The newest candidate from start down to its bottom (never below the ring's oldest, at most 255 below).
bool walk(uint32_t start, bool (*accept)(uint32_t), uint32_t* out) {
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
    // With oldest 100, a start of 400 gives bottom 145, while 300 gives 100. The comparison is
    // made before subtracting, so the result cannot wrap below zero.
    const uint32_t bottom = start >= oldest + 255 ? start - 255 : oldest;
    uint32_t t = 0;
    // The ring search knows nothing of the bottom, so a hit below it is refused afterwards and
    // *out stays untouched.
    if (!rbe_snap_ring_newest_at_or_below(g_rbs.snaps, start, accept, &t) || t < bottom) return false;
    *out = t;
    return true;
}

// Steps down the media grid and prefers a snapshot with key-frame evidence over a newer one
// without. With a = 103 and m = 4 it probes 100, 96, 92: if 100 is held without evidence and 96
// with it, 96 wins; if none has evidence, 100 is used.
bool key_frame_fallback(uint32_t a, uint32_t* out) {
    const uint32_t m = s_walk.fmv_m;
    const uint32_t step = m <= 1 ? 1 : m;
    uint32_t t = a - a % step;
    bool remembered = false;
    uint32_t first = 0;
    // Evidence is either a CRC recorded for that very tick or a peer match reaching at least that
    // far; a match mark of 0 means none.
    auto direct = [](uint32_t tick) {
        return rb_media_crc_has(tick) || (g_rbs.media_crc_peer_match_through && tick <= g_rbs.media_crc_peer_match_through);
    };
    for (uint32_t n = 0; n < 256; ++n) {
        if (rbe_snap_ring_has(g_rbs.snaps, t)) {
            if (direct(t)) {
                *out = t;
                return true;
            }
            if (!remembered) remembered = true, first = t;
        }
        // t is a multiple of step, so this stops at tick 0 before the unsigned subtraction would
        // wrap.
        if (t < step) break;
        t -= step;
    }
    // A walk that used up its 256 probes above zero still gets tick 0, but only with evidence, and
    // ahead of the remembered snapshot.
    if (t != 0 && rbe_snap_ring_has(g_rbs.snaps, 0) && direct(0)) {
        *out = 0;
        return true;
    }
    if (!remembered) return false;
    *out = first;
    return true;
}

// Starts one interval behind the newest snapshot, or at m if that is earlier. With newest 200,
// interval 16 and m 190, 184 rounds down to 176. If no interval snapshot lies there, the second
// search takes the newest one up to m without any rule.
bool interval_fallback(uint32_t m, uint32_t* out) {
    const uint32_t i = rb_snap_interval();
    const uint32_t newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
    uint32_t start = newest < i ? m : (newest - i < m ? newest - i : m);
    if (i >= 2) start -= start % i;
    if (rbe_snap_ring_newest_at_or_below(g_rbs.snaps, start, hc_interval, out)) return true;
    return rbe_snap_ring_newest_at_or_below(g_rbs.snaps, m, nullptr, out) != 0;
}

}  // namespace

int choose_load_tick_inner(uint32_t m, uint32_t* out) {
    // The oldest and newest ticks read below mean something only for a ring that holds a snapshot.
    if (!g_rbs.snaps || !out || rbe_snap_ring_count(g_rbs.snaps) == 0) return 0;
    // These three steps can move the watermarks, so they come before any of them is copied into
    // s_walk.
    if (g_rbs.b.hc) rbe_hc_heal_stale_gap(g_rbs.b.hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();

    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
    const uint32_t newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
    const RbeHashConfirm* hc = g_rbs.b.hc;
    s_walk.x = hc && hc->watermark_valid ? rbe_hc_resolved_through(hc) : 0;
    s_walk.y = g_rbs.peer_resolved_through;
    s_walk.fmv_m = fmv_media_snap_interval();
    const uint32_t x = s_walk.x, y = s_walk.y;

    // The newest interval snapshot the digests cover; 0 stands for none.
    uint32_t hc_iv = 0;
    if (x) {
        uint32_t t = 0;
        if (rbe_snap_ring_newest_at_or_below(g_rbs.snaps, x < newest ? x : newest, hc_interval, &t) && t >= oldest)
            hc_iv = t;
    }
    // base is the plain starting point and b the same raised to hc_iv. has_base is kept apart
    // because an agreed watermark may itself be tick 0.
    bool has_base = true;
    uint32_t base = 0, b = 0;
    if (g_rbs.agreed_valid) {
        base = g_rbs.agreed_through;
        b = base > hc_iv ? base : hc_iv;
    } else if (hc_iv) {
        base = b = hc_iv;
    } else if (x) {
        base = b = x;
    } else {
        has_base = false;
    }

    bool has_start = false;
    uint32_t s0 = 0;
    const uint64_t t0 = g_rbs.post_tip_hold_holdoff_t0_ms;
    const uint64_t now = rb_now_ms();
    // A clock reading before t0 counts as still inside the holdoff, which also keeps the unsigned
    // difference from wrapping.
    const bool holdoff = t0 != 0 && (now < t0 || now - t0 < kRbPostTipHoldHoldoffMs);
    // During the holdoff the start is not raised to the peer's resolved tick; it stays at base and
    // can only be lowered to the commit frontier.
    if (holdoff) {
        if (has_base) {
            has_start = true;
            s0 = base;
            const uint32_t frontier = g_rbs.rb ? rnet_rb_resolved_through(g_rbs.rb) : 0;
            if (frontier && frontier < s0) {
                if (s_log.clamp_commit != frontier) {
                    s_log.clamp_commit = frontier;
                    rb_log("choose_load clamp %u\xE2\x86\x92%u (commit frontier; tip-hold agreed holdoff)", s0, frontier);
                }
                s0 = frontier;
            }
        }
    } else {
        uint32_t z = 0, hc_dense = 0;
        if (rb_snap_dense() && has_base && b < x && y >= x && rbe_snap_ring_has(g_rbs.snaps, x)) {
            hc_dense = x;
            z = x > y ? x : y;
        } else {
            z = has_base ? (b > y ? b : y) : y;
        }
        // Outside the holdoff the start rises to the furthest known tick: agreed 90, hc_iv 96 and
        // peer resolved 104 give 104. This only sets where the walk begins; the candidate rules
        // still judge each snapshot.
        if (z != 0) {
            has_start = true;
            s0 = has_base ? base : z;
            if (!has_base || z > base) {
                if (has_base && s_log.raise != z) {
                    s_log.raise = z;
                    rb_log("choose_load raise %u\xE2\x86\x92%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)", base, z,
                           g_rbs.agreed_valid ? g_rbs.agreed_through : 0, hc_iv, hc_dense, y);
                }
                s0 = z;
            }
        }
    }
    // A blocked gate can only lower the start, to the later of hc_iv and the peer's resolved tick.
    if (has_start && peer_resolved_gate_blocks(s0)) {
        const uint32_t lower = hc_iv > y ? hc_iv : y;
        if (lower < s0) {
            if (s_log.clamp_peer != lower) {
                s_log.clamp_peer = lower;
                rb_log("choose_load clamp %u\xE2\x86\x92%u (peer RESOLVED; hc_iv=%u)", s0, lower, hc_iv);
            }
            s0 = lower;
        }
    }

    if (m != 0) {
        // The walk is capped one tick before the mismatch, so it cannot choose a state that
        // already ran on the wrong input. Tick 0 has no predecessor and goes straight to the
        // interval fallback.
        const uint32_t a = m - 1;
        const uint32_t start = s0 < a ? s0 : a;
        const bool kf = rb_want_heal_kf(m, a) != 0;
        if (has_start && kf) {
            uint32_t from = start;
            // A key-frame load may start right below the mismatch although trust ends earlier,
            // since kf_candidate accepts media-grid ticks too.
            if (m != 1 && s0 < a) {
                from = a;
                if (s_log.kf_raise != a) {
                    s_log.kf_raise = a;
                    rb_log("choose_load MEDIA-KF raise walk %u\xE2\x86\x92%u (mismatch=%u agreed=%u hc_iv=%u)", start, a, m,
                           g_rbs.agreed_valid ? g_rbs.agreed_through : 0, hc_iv);
                }
            }
            if (walk(from, kf_candidate, out)) return 1;
        } else if (has_start && s0 >= oldest) {
            // Reached only if the start is not older than the ring; an older one skips the walk
            // and goes on to the fallbacks, even with an agreed watermark.
            if (walk(start, candidate, out)) return 1;
            // A valid agreed watermark bounds what may be trusted: no fallback below it.
            if (g_rbs.agreed_valid) return 0;
        }
        if (kf && key_frame_fallback(a, out)) return 1;
    }
    return interval_fallback(m, out) ? 1 : 0;
}

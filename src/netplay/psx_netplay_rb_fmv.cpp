// Rollback around movies. While the game plays full-motion video the machines are kept in lockstep: rewinds
// wait, no input is invented and no episode loads into the movie; after it a settle tail and a lockstep
// window run until the digests agree again (or an unmatched-desync hold when they never do). An episode that
// loads inside the movie's range loads the host's full snapshot (a media key frame) unless a size and
// checksum probe proves the follower's own is the same. A silent divergence near a movie is healed by an
// apply-only key-frame episode; repeated heals of one fork turn into platform nondeterminism with a stream
// of key frames, and finally the fork is accepted as the platform's own behaviour.
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "net/rnet_protocol.h"
#include "net/rnet_session.h"
#include "netplay/psx_netplay_rb_internal.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kMediaRecentFrames = 8;   // an MDEC decode within the last 85 ms of guest time
// Serves twice: as the settle tail after a movie's end and as the margin range_end() adds behind
// the last media tick.
constexpr uint32_t kSettleTicks = 24;
constexpr uint32_t kLockstepMinTicks = 180;  // after the movie's end, before the lockstep may be released
constexpr uint32_t kLockstepMaxTicks = 300;  // after it, the release no longer waits for matching digests
constexpr uint32_t kMatchStreak = 15;        // a release needs more confirmed ticks in a row than this
constexpr uint32_t kUnlockGraceTicks = 64;
constexpr uint32_t kUnmatchedLockstepTicks = 128;
constexpr uint32_t kDesyncHoldTicks = 600;
// Equals kLockstepMaxTicks + kUnlockGraceTicks (300 + 64) but is written out, so a change to
// either needs a matching change here.
constexpr uint32_t kHealEligibleTicks = 364;  // after the movie's end, while the lockstep is not released
constexpr uint32_t kStickyTicks = 300;
constexpr uint32_t kStreamInterval = 16;
// The count is raised before it is compared, so six episodes go out and the seventh attempt
// accepts the fork instead.
constexpr uint32_t kStreamCap = 6;  // streamed episodes at one stale fork before it is accepted
constexpr uint32_t kHealLoopLimit = 4;
constexpr uint32_t kHealStormTicks = 600;
constexpr uint32_t kConfirmLogged = 16;  // the confirmation span the release lines report
// The probe and the transfer that may follow it both carry this code.
constexpr uint8_t kOpMediaKeyFrame = 3;

// One signal is enough, so a movie still counts as playing while the other two are quiet.
bool media_now() {
    return gpu_display_is_depth24() || mdec_recently_active(kMediaRecentFrames) || cdrom_xa_stream_active();
}

bool episode_active() { return g_rbs.rb && rnet_rb_is_active(g_rbs.rb); }

// The machine that sends key frames: seat 0, or a coordinator bound without a seat.
bool host_seat() { return rb_local_seat() == 0; }

// Windows are moved through this so that a later, shorter request cannot cut an earlier, longer
// one. Plain assignment is kept for places that start a window afresh.
void raise_to(uint32_t& field, uint32_t to) {
    if (to > field) field = to;
}

// Saturating add: a sum past kRbNoEnd becomes kRbNoEnd. The test subtracts instead of adding,
// because a + b could wrap to a small tick and end the window at once.
uint32_t sum_or_max(uint32_t a, uint32_t b) { return a > kRbNoEnd - b ? kRbNoEnd : a + b; }

// Lets a log line through once for a tick, however often the state is polled on it. The latch is
// 64 bits wide so that -1 can mean "nothing logged yet" while every 32-bit tick, 0 included,
// remains a real value.
bool due(int64_t& latch, uint32_t tick) {
    if (latch == int64_t{tick}) return false;
    latch = tick;
    return true;
}

// The tick up to which the movie's range reaches: 0 when no range is known.
uint32_t range_end() {
    if (!g_rbs.fmv_media_hi && !g_rbs.fmv_media_end_sim) return 0;
    // The furthest of the three bounds wins. While a movie last seen at 1000 is playing the range
    // reaches 1024; once its end is recorded at 1001 it reaches 1025.
    uint32_t u = 0;
    if (g_rbs.fmv_media_hi) raise_to(u, g_rbs.fmv_media_hi + kSettleTicks);
    raise_to(u, g_rbs.fmv_settle_until);
    if (g_rbs.fmv_media_end_sim) raise_to(u, g_rbs.fmv_media_end_sim + kSettleTicks);
    return u;
}

bool in_range(uint32_t t) {
    const uint32_t u = range_end();
    // Both ends count as inside. An unknown range gives u == 0 and contains no tick.
    return u && t >= g_rbs.fmv_media_lo && t <= u;
}

// Whether no input may be invented at tick s apart from a movie playing: a desync hold, a heal's sticky
// hold or the lockstep window after an earlier movie.
bool lockstep_held_without_media(uint32_t s) {
    // Takes s from the caller and must not go through settled_tick(): on_media() asks this before
    // it sets was_in_fmv, so settling from here would enter on_media() again without end.
    return g_rbs.fmv_unmatched_desync || rb_post_fmv_heal_sticky_invent_hold(s) || s < g_rbs.fmv_lockstep_until;
}

// The machine runs a state from before the movie's first tick: an episode loaded one (its baseline, then
// its replay up to the movie) or a load went back there. The movie has not begun in that state yet, so no
// media on the display then is not the movie's end.
bool runs_before_movie(uint32_t s) {
    if (s < g_rbs.fmv_media_lo) return true;
    // During an episode the load tick decides, not s: the replay may already be at or past
    // fmv_media_lo in number while it still comes from a state before the movie.
    return episode_active() && rnet_rb_get_load_tick(g_rbs.rb) < g_rbs.fmv_media_lo;
}

// Called on every poll while media shows. The first block runs on the movie's first tick alone;
// the rest keeps widening the known range.
void on_media(uint32_t s) {
    if (!g_rbs.was_in_fmv) {
        // Has to be worked out before the movie itself counts as a hold. 0 records that input was
        // already held when the movie began, so no tick before it is open to a wrong prediction on
        // this account.
        g_rbs.fmv_lockstep_from = lockstep_held_without_media(s) ? 0 : s;
        g_rbs.was_in_fmv = 1;
        g_rbs.fmv_media_lo = s;
        rb_log("FMV rewind-defer ON (depth24/mdec; no invent)");
        // A tip hold that is still open when the movie starts is finalized here, on the entry
        // tick, through its target tick.
        if (g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb)) {
            rb_log("FMV mid TipHold \xE2\x80\x94 tip-hold commit through=%u", rnet_rb_get_target_tick(g_rbs.rb));
            finalize_tip_hold();
        }
    }
    raise_to(g_rbs.fmv_media_hi, s);
    // The start can move back: if the movie was first seen at 1000 and after a load media already
    // shows at 990, the range now begins at 990. A start of 0 is treated as not set.
    if (g_rbs.fmv_media_lo == 0 || g_rbs.fmv_media_lo > s) g_rbs.fmv_media_lo = s;
    if (s && s % 32 == 0 && due(g_rbs.fmv_log_media, s)) {
        CdDebugSnapshot cd{};
        cdrom_debug_snapshot(&cd);
        rb_log("FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x present_pend=%d", s,
               gpu_display_is_depth24(), mdec_recently_active(kMediaRecentFrames), cdrom_xa_stream_active(),
               cdrom_fmv_stream_pending(), cd.reading ? 1 : 0, cd.mode_reg, gpu_vblank_present_pending());
    }
}

// Runs once per movie, since it clears was_in_fmv. With an end at 1000 the settle tail lasts until
// 1024 and the lockstep until 1180; both are assigned, not raised, so they are counted from this
// movie's end.
void on_media_end(uint32_t s) {
    g_rbs.fmv_media_end_sim = s;
    g_rbs.was_in_fmv = 0;
    g_rbs.fmv_lockstep_from = 0;
    raise_to(g_rbs.fmv_media_hi, s);
    g_rbs.fmv_core_match_streak = 0;
    // Starts at the same tick the confirmation is primed to below, so that the jump over the movie
    // is not taken for a confirmed match.
    g_rbs.fmv_streak_through = s;
    g_rbs.fmv_streak_sim = -1;
    g_rbs.fmv_lockstep_released = 0;
    g_rbs.fmv_settle_until = s + kSettleTicks;
    g_rbs.fmv_lockstep_until = s + kLockstepMinTicks;
    if (g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, s);
    rb_log("FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no invent through lockstep "
           "MIN \xE2\x80\x94 covers loading tip+1; hc primed)",
           s + kSettleTicks, s + kLockstepMinTicks, s + kLockstepMinTicks, s + kLockstepMaxTicks, kConfirmLogged);
}

void release(uint32_t s, uint32_t streak, const char* suffix, const char* text) {
    // Releasing does not free input at once: a release at 1180 keeps the lockstep until 1244. A
    // later end that is already set stays, which is how the unmatched case keeps its longer
    // window.
    raise_to(g_rbs.fmv_lockstep_until, s + kUnlockGraceTicks);
    g_rbs.promote_sweep = 1;
    // From now on after_media() stops calling release_check() and watches for a rematch instead.
    g_rbs.fmv_lockstep_released = 1;
    rb_log("FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; promote_sweep%s; %s)", s, streak,
           g_rbs.fmv_media_end_sim + kLockstepMaxTicks, g_rbs.fmv_lockstep_until, kUnlockGraceTicks, suffix, text);
}

// Has three phases. For a movie that ended at 1000: before 1180 nothing happens; from 1180 to 1299
// a streak of 16 or more releases and anything less extends; from 1300 the lockstep is released
// either way, with a desync hold if the streak is still too short.
void release_check(uint32_t s, uint32_t streak) {
    const uint32_t end = g_rbs.fmv_media_end_sim;
    if (s < end + kLockstepMinTicks) return;
    if (s < end + kLockstepMaxTicks) {
        if (streak > kMatchStreak) return release(s, streak, "; cores matched", "invent off through unlock_grace \xC2\xA7" "113");
        // Extends by a single tick, just enough to keep s inside the window. At 1180 the window
        // set at the movie's end has run out, and without this step input could be invented
        // although the digests have not matched.
        const uint32_t until = s + 1 < end + kLockstepMaxTicks ? s + 1 : end + kLockstepMaxTicks;
        raise_to(g_rbs.fmv_lockstep_until, until);
        if (due(g_rbs.fmv_log_extend, s))
            rb_log("FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)", g_rbs.fmv_lockstep_until, s, streak);
        return;
    }
    if (streak > kMatchStreak) return release(s, streak, "; MAX", "invent off through unlock_grace \xC2\xA7" "113");
    // Must come before release(): at 1300 this sets the end to 1428, and the grace of 64 ticks
    // (1364) then leaves it alone.
    raise_to(g_rbs.fmv_lockstep_until, s + kUnmatchedLockstepTicks);
    g_rbs.fmv_unmatched_desync = 1;
    // Starts the clock for expire_desync_hold(): armed at 1300, the hold ends at 1900 if no
    // rematch comes first.
    g_rbs.fmv_unmatched_desync_arm_sim = s;
    raise_to(g_rbs.rewind_cooldown_until, s + kDesyncHoldTicks);
    rb_log("rewind cooldown until sim=%u (%s)", g_rbs.rewind_cooldown_until, "FMV lockstep MAX unmatched (cores never confirmed)");
    rb_log("DESYNC \xE2\x80\x94 FMV lockstep MAX unmatched sim=%u streak=%u cap=%u \xE2\x80\x94 invent/begin held until cores "
           "rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save",
           s, streak, end + kLockstepMaxTicks, kConfirmLogged, kDesyncHoldTicks);
    // Marked as released even though nothing matched, so that the hold is armed once and not again
    // on each following tick.
    release(s, streak, "; MAX unmatched", "DESYNC hold \xE2\x80\x94 invent off until rematch");
}

// The fork and the loop count go together with the hold, so a later heal at the same tick counts
// from one again.
void clear_sticky(const char* reason) {
    rb_log("post-FMV heal sticky cleared (%s)", reason);
    g_rbs.post_fmv_heal_sticky_until = g_rbs.post_fmv_heal_fork_tick = 0;
    g_rbs.post_fmv_heal_loop_fork = g_rbs.post_fmv_heal_loop_count = 0;
}

// The streak counts the ticks after the movie on which the confirmation found more digests equal, in a
// row: it grows by one on a tick where the confirmation advanced, not on one that has the previous tick
// confirmed, since the machine ahead of its peer sees the peer's digests some ticks late and must still see
// its streak grow while the cores match. One a tick: a confirmation primed far ahead is no run of matches.
void after_media(uint32_t s) {
    const RbeHashConfirm* hc = g_rbs.b.hc;
    uint32_t tick = 0, local = 0, peer = 0;
    // No confirmation, no valid watermark or a known mismatch all break the streak. The mark moves
    // to the present position, so that the next run is counted from here, and a lockstep not yet
    // released still gets its check and can reach the maximum.
    if (!hc || !hc->watermark_valid || rbe_hc_peek_mismatch(hc, &tick, &local, &peer)) {
        g_rbs.fmv_core_match_streak = 0;
        g_rbs.fmv_streak_through = hc ? rbe_hc_resolved_through(hc) : 0;
        if (!g_rbs.fmv_lockstep_released) release_check(s, 0);
        return;
    }
    const uint32_t c = rbe_hc_resolved_through(hc);
    // A jump of the confirmation from 1010 to 1030 within one tick adds one, not twenty. If it
    // advances again on a tick already counted, the mark stays behind and the next tick picks the
    // advance up.
    if (c > g_rbs.fmv_streak_through && g_rbs.fmv_streak_sim != int64_t{s}) {
        ++g_rbs.fmv_core_match_streak;
        g_rbs.fmv_streak_sim = s;
        g_rbs.fmv_streak_through = c;
    } else if (c < g_rbs.fmv_streak_through) {
        // The confirmation can move back. Following it down lets the streak grow on the next
        // advance instead of stalling until the old mark is passed.
        g_rbs.fmv_streak_through = c;
    }
    const uint32_t streak = g_rbs.fmv_core_match_streak;
    if (!g_rbs.fmv_lockstep_released) return release_check(s, streak);
    if (streak <= kMatchStreak) return;
    char text[64];
    std::snprintf(text, sizeof text, "cores rematched streak=%u sim=%u", streak, s);
    // Also ends platform nondeterminism and its key-frame stream, not just the hold.
    if (g_rbs.fmv_unmatched_desync) rb_clear_fmv_desync_hold(text);
    if (!g_rbs.post_fmv_heal_sticky_until) return;
    const uint32_t fork = g_rbs.post_fmv_heal_fork_tick;
    // Matches at ticks up to the fork say nothing about the fork itself, so with a fork at 1250 a
    // good streak at 1240 leaves the sticky hold in place; it may go from 1251 on.
    if (fork == 0 || fork < s) clear_sticky(text);
    else if (due(g_rbs.fmv_log_sticky, s))
        rb_log("post-FMV heal sticky hold (tip rematch sim=%u fork=%u \xE2\x80\x94 need walk past fork before clear)", s, fork);
}

// The unmatched-desync hold ends by itself unless platform nondeterminism keeps it.
void expire_desync_hold(uint32_t s) {
    const uint32_t a = g_rbs.fmv_unmatched_desync_arm_sim;
    // An arm tick of 0 means that no clock is running.
    if (g_rbs.fmv_unmatched_desync && a && !g_rbs.post_fmv_platform_nondet && s >= a + kDesyncHoldTicks)
        rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

// Queries that start here also advance the state machine, and they read the windows only
// afterwards, since settling may extend, release or arm them. Several calls on one tick do no
// harm: the streak counts a tick once and the windows are raised to the same values.
uint32_t settled_tick() {
    rb_fmv_tick_settle();
    const uint32_t s = rb_sim_tick();
    expire_desync_hold(s);
    return s;
}

// A fork is stale when it is the one last healed or the tick right after the pinned one, for
// example 501 with a pin at 500. Healing there again would repeat what was already tried.
uint32_t stale_fork_or_zero(uint32_t fork) {
    const bool heal_fork = g_rbs.post_fmv_heal_fork_tick && fork == g_rbs.post_fmv_heal_fork_tick;
    const bool keep_next = g_rbs.post_fmv_platform_keep_tick && fork == g_rbs.post_fmv_platform_keep_tick + 1;
    return heal_fork || keep_next ? fork : 0;
}

bool integrity_check(const uint8_t* blob, size_t size, char* reason, size_t cap) {
    uint32_t bios = 0, entry = 0;
    // Without the expected values there is nothing to check the blob against, so it is refused and
    // the reason is filled in for the caller's log.
    if (!rb_integrity(&bios, &entry)) {
        std::snprintf(reason, cap, "integrity unbound");
        return false;
    }
    return boot_state_check_buffer(blob, size, bios, entry, reason, cap) != 0;
}

}  // namespace

// ---- Settings and media ----

int rb_fmv_media_now() { return media_now() ? 1 : 0; }

// The answer is fixed by the first call: a later change of the variable or of the key-frame
// setting has no effect on it.
uint32_t fmv_media_snap_interval() {
    static uint32_t s_interval = 0;
    if (s_interval) return s_interval;
    const char* v = std::getenv("PSX_NET_FMV_SNAP_INTERVAL");
    if (!v || !*v) {
        s_interval = rb_media_kf_on() ? 2 : 4;
        return s_interval;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    // The whole text must be a number from 1 to 16. "8" gives 8, while "0", "17" and "8x" give 4,
    // even with media key frames on, where an unset variable gives 2.
    s_interval = end && *end == '\0' && n >= 1 && n <= 16 ? static_cast<uint32_t>(n) : 4;
    return s_interval;
}

// Ticks and forks use 0 for "none", but the log latches and fmv_streak_sim need -1, because tick 0
// is a value they can hold. The rewind cooldown, promote_sweep and the wire fields are not touched
// here.
void rb_fmv_reset() {
    g_rbs.was_in_fmv = g_rbs.fmv_lockstep_released = 0;
    g_rbs.fmv_settle_until = g_rbs.fmv_lockstep_until = g_rbs.fmv_media_lo = g_rbs.fmv_media_hi = 0;
    g_rbs.fmv_lockstep_from = 0;
    g_rbs.fmv_media_end_sim = g_rbs.fmv_dense_through = g_rbs.fmv_core_match_streak = 0;
    g_rbs.fmv_streak_through = 0;
    g_rbs.fmv_streak_sim = -1;
    g_rbs.post_fmv_platform_nondet = g_rbs.fmv_unmatched_desync = 0;
    g_rbs.fmv_unmatched_desync_arm_sim = 0;
    g_rbs.request_post_fmv_heal = g_rbs.post_fmv_heal_kf = 0;
    g_rbs.post_fmv_heal_sticky_until = g_rbs.post_fmv_heal_fork_tick = 0;
    g_rbs.post_fmv_heal_loop_fork = g_rbs.post_fmv_heal_loop_count = 0;
    g_rbs.post_fmv_platform_keep_tick = g_rbs.platform_kf_next_sim = g_rbs.platform_kf_stream_count = 0;
    g_rbs.platform_accepted_fork = 0;
    g_rbs.fmv_log_media = g_rbs.fmv_log_extend = g_rbs.fmv_log_sticky = g_rbs.media_kf_log_no_snap = -1;
}

// ---- The state machine and the windows ----

void rb_fmv_tick_settle() {
    // The movie's ticks are the session's: without one there is nothing to record (media still answers).
    if (!rb_session()) return;
    const uint32_t s = rb_sim_tick();
    // The order of these tests matters: visible media wins over the rest, and the check for a
    // state before the movie must precede the end, or the first quiet tick of a replay would be
    // recorded as the movie's end.
    if (media_now()) return on_media(s);
    if (g_rbs.was_in_fmv && runs_before_movie(s)) return;
    if (g_rbs.was_in_fmv) return on_media_end(s);
    if (g_rbs.fmv_media_end_sim) after_media(s);
}

int rb_in_fmv_defer_rewind_window() {
    const uint32_t s = settled_tick();
    // With media key frames on, an episode may load inside the movie because the host can supply
    // the state, so rewinds do not wait while it plays. The settle tail and the desync hold defer
    // them in both modes.
    if (media_now()) return rb_media_kf_on() ? 0 : 1;
    return g_rbs.fmv_unmatched_desync || s < g_rbs.fmv_settle_until ? 1 : 0;
}

int rb_in_fmv_lockstep_window() {
    // Settling comes first because it may push fmv_lockstep_until one tick further; read earlier,
    // the window would seem closed.
    const uint32_t s = settled_tick();
    return media_now() || g_rbs.fmv_unmatched_desync || rb_post_fmv_heal_sticky_invent_hold(s) ||
                   s < g_rbs.fmv_lockstep_until
               ? 1
               : 0;
}

// True when the grace after a release is the sole reason for the lockstep and it is over by t.
// With the lockstep ending at 1244 and the present tick 1200, t = 1250 gives 1 and t = 1243 gives
// 0.
int rb_fmv_unlock_grace_only_through(uint32_t t) {
    const uint32_t s = settled_tick();
    return !media_now() && !g_rbs.fmv_unmatched_desync && !rb_post_fmv_heal_sticky_invent_hold(s) &&
                   g_rbs.fmv_lockstep_released && s < g_rbs.fmv_lockstep_until && g_rbs.fmv_lockstep_until <= t
               ? 1
               : 0;
}

// Ticks up to the one the movie was first seen at could be admitted on invented input (that one too, when
// it was admitted before the movie showed); the lockstep invents none, so those are the only predictions
// that can still prove wrong in it.
int rb_fmv_predicted_before_lockstep(uint32_t t) {
    if (!rb_media_kf_on()) return 0;
    settled_tick();
    // For a movie first seen at 1000, tick 1000 gives 1 and tick 1001 gives 0.
    return g_rbs.was_in_fmv && g_rbs.fmv_lockstep_from && t <= g_rbs.fmv_lockstep_from ? 1 : 0;
}

int rb_fmv_tick_unsafe_for_episode(uint32_t t) {
    settled_tick();
    // While media plays or the hold stands, the answer does not depend on t; the range matters
    // only after that.
    if (media_now() || g_rbs.fmv_unmatched_desync) return 1;
    return in_range(t) ? 1 : 0;
}

// Either end is enough: a load tick t inside the range, or a mismatch m inside it although the
// load lies before the movie.
int rb_want_heal_kf(uint32_t m, uint32_t t) {
    if (!rb_media_kf_on()) return 0;
    settled_tick();
    if (media_now() || g_rbs.fmv_unmatched_desync || in_range(t)) return 1;
    return g_rbs.request_post_fmv_heal || g_rbs.post_fmv_heal_kf || in_range(m) ? 1 : 0;
}

int psx_netplay_rb_fmv_defer_rewind() { return rb_in_fmv_defer_rewind_window(); }
int psx_netplay_rb_lockstep_no_invent() { return rb_in_fmv_lockstep_window(); }
int psx_netplay_rb_fmv_predicted_before_lockstep(uint32_t t) { return rb_fmv_predicted_before_lockstep(t); }
int psx_netplay_rb_fmv_media_active() { return rb_fmv_media_now(); }

int psx_netplay_rb_fmv_settle_active() { return settled_tick() < g_rbs.fmv_settle_until ? 1 : 0; }

int psx_netplay_rb_fmv_desync_hold() {
    settled_tick();
    return g_rbs.fmv_unmatched_desync ? 1 : 0;
}

// Unlike rb_fmv_unlock_grace_only_through(), this does not rule out that a movie, a desync hold or
// a sticky hold is in force as well.
int psx_netplay_rb_fmv_unlock_grace_active() {
    const uint32_t s = settled_tick();
    return g_rbs.fmv_lockstep_released && s < g_rbs.fmv_lockstep_until ? 1 : 0;
}

int psx_netplay_rb_fmv_episode_unsafe(uint32_t t) {
    // Called for its side effect: the state machine must advance even when key frames are on and
    // the answer is 0 without a look at the range.
    rb_in_fmv_defer_rewind_window();
    return rb_media_kf_on() ? 0 : rb_fmv_tick_unsafe_for_episode(t);
}

// Tick 0 is excluded because platform_accepted_fork is 0 while no fork has been accepted.
int psx_netplay_rb_platform_fork_accepted(uint32_t t) { return t && t == g_rbs.platform_accepted_fork ? 1 : 0; }

// ---- Post-movie healing ----

int rb_post_fmv_heal_eligible() {
    if (!rb_media_kf_on() || media_now()) return 0;
    const uint32_t s = settled_tick();
    if (g_rbs.fmv_unmatched_desync) return 1;
    const uint32_t end = g_rbs.fmv_media_end_sim;
    // Until the lockstep is released, a movie that ended at 1000 can be healed through 1364. If
    // something has pushed the lockstep beyond that tick, eligibility follows it for another 64
    // ticks.
    if (end && !g_rbs.fmv_lockstep_released) {
        if (!rb_session() || s <= end + kHealEligibleTicks) return 1;
        if (g_rbs.fmv_lockstep_until > end + kHealEligibleTicks && s <= g_rbs.fmv_lockstep_until + kUnlockGraceTicks)
            return 1;
    }
    return s < g_rbs.post_fmv_heal_sticky_until ? 1 : 0;
}

int psx_netplay_rb_post_fmv_heal_eligible() { return rb_post_fmv_heal_eligible(); }

int psx_netplay_rb_post_fmv_heal_sticky() {
    if (!rb_session()) return g_rbs.post_fmv_heal_sticky_until ? 1 : 0;
    return rb_sim_tick() < g_rbs.post_fmv_heal_sticky_until ? 1 : 0;
}

// The sticky window alone does not hold input: the session must also report a positive
// remote_lead. Without a session the hold stands. This does not settle the state machine, as
// on_media() reaches it through lockstep_held_without_media().
int rb_post_fmv_heal_sticky_invent_hold(uint32_t t) {
    if (t >= g_rbs.post_fmv_heal_sticky_until) return 0;
    RNetSession* s = rb_session();
    if (!s) return 1;
    RNetSessionStats st{};
    rnet_session_get_stats(s, &st);
    return st.remote_lead > 0 ? 1 : 0;
}

// Only leaves a request; rb_begin_post_fmv_heal() turns it into an episode or drops it.
void psx_netplay_rb_request_post_fmv_heal_kf() {
    if (!rb_post_fmv_heal_eligible()) return;
    // A fork that has used up its heals gets no more requests, except under platform
    // nondeterminism, where the key-frame stream must go on.
    if (g_rbs.post_fmv_heal_loop_count >= kHealLoopLimit && g_rbs.post_fmv_heal_loop_fork && !g_rbs.post_fmv_platform_nondet)
        return;
    g_rbs.request_post_fmv_heal = 1;
    rb_log("post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u platform=%d)",
           g_rbs.post_fmv_heal_sticky_until, g_rbs.post_fmv_heal_loop_count, g_rbs.post_fmv_platform_nondet);
}

// Here m is the mismatch and l the load tick. True lets the rewind go on, with *target changed if
// a heal was due; false means the begin must be dropped because the heal became platform
// nondeterminism.
bool rb_begin_post_fmv_heal(uint32_t m, uint32_t l, uint32_t t, uint32_t* target) {
    if (!g_rbs.request_post_fmv_heal || !rb_post_fmv_heal_eligible()) return true;
    // Counts heals in a row at one fork. At fork 1200 the first three go through and the fourth is
    // the storm; a heal at another fork starts again at one.
    if (g_rbs.post_fmv_heal_loop_fork == m) {
        ++g_rbs.post_fmv_heal_loop_count;
    } else {
        g_rbs.post_fmv_heal_loop_fork = m;
        g_rbs.post_fmv_heal_loop_count = 1;
    }
    const uint32_t loop = g_rbs.post_fmv_heal_loop_count;
    if (loop >= kHealLoopLimit) {
        rb_log("DESYNC \xE2\x80\x94 post-FMV heal loop storm fork=%u (%u\xC3\x97) \xE2\x80\x94 tip+1 platform nondet; \xC2\xA7" "114 "
               "keep-live KF stream, cooldown %u ticks",
               m, loop, kHealStormTicks);
        g_rbs.request_post_fmv_heal = g_rbs.post_fmv_heal_kf = 0;
        rb_post_fmv_platform_nondet_enter(l, m, t, "heal loop storm");
        // Must follow the call above, which clears the cooldown and would undo this one.
        raise_to(g_rbs.rewind_cooldown_until, t + kHealStormTicks);
        g_rbs.promote_sweep = 1;
        rb_log("rewind cooldown until sim=%u (%s)", g_rbs.rewind_cooldown_until, "DESYNC post-FMV heal loop storm");
        return false;
    }
    // Capping the target at the load tick leaves nothing to replay: the episode just applies the
    // key frame.
    if (*target == l) rb_log("begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u", l, m, loop);
    else rb_log("begin post-FMV heal KF CAP target %u\xE2\x86\x92%u (apply-only; mismatch=%u load=%u loop=%u)", *target, l, m, l, loop);
    g_rbs.post_fmv_heal_kf = 1;
    g_rbs.post_fmv_heal_fork_tick = m;
    g_rbs.request_post_fmv_heal = 0;
    g_rbs.ownership_chain = 0;
    g_rbs.peer_ahead_light_episode = 0;
    *target = l;
    return true;
}

void rb_begin_media_decision(uint32_t m, uint32_t l) {
    // Covers a mismatch whose ticks both lie outside the movie's range while healing is still
    // open: it gets a key frame and is marked as a heal.
    const bool eligible_safe = rb_post_fmv_heal_eligible() && !rb_fmv_tick_unsafe_for_episode(l) &&
                               !rb_fmv_tick_unsafe_for_episode(m);
    const bool heal = g_rbs.post_fmv_heal_kf != 0;
    if (heal || rb_want_heal_kf(m, l) || eligible_safe) {
        g_rbs.wire.media_kf_episode = 1;
        // The transfer starts over for each such episode; a ready flag left from the last one
        // would make the host step skip the probe.
        g_rbs.wire.media_kf_ready = g_rbs.wire.media_kf_host_armed = g_rbs.wire.media_kf_sending = 0;
    }
    // An episode that merely touches the movie's range gets the key frame without the heal mark.
    // The old mark was saved above, so a heal already begun keeps it.
    g_rbs.post_fmv_heal_kf = heal || eligible_safe ? 1 : 0;
}

void rb_follow_heal_decision(uint8_t flags, uint32_t m, uint32_t l, uint32_t t) {
    g_rbs.post_fmv_heal_kf = 0;
    if (!rb_media_kf_on() || !(flags & kBeginMediaKf)) return;
    // The follower infers the heal from the shape of the episode: it loads before the mismatch and
    // ends at most four ticks after the load. Load 1200, target 1200 and mismatch 1201 is a heal;
    // target 1210 is an ordinary episode.
    if (l <= t && t <= l + 4 && l < m && rb_post_fmv_heal_eligible()) {
        g_rbs.post_fmv_heal_kf = 1;
        g_rbs.post_fmv_heal_fork_tick = m;
    }
}

// ---- Desync hold and platform nondeterminism ----

void rb_clear_fmv_desync_hold(const char* reason) {
    const char* why = reason ? reason : "?";
    g_rbs.fmv_unmatched_desync = 0;
    g_rbs.fmv_unmatched_desync_arm_sim = 0;
    // Any one of the three fields marks the mode as partly on, so all are cleared together. The
    // heal's sticky window and fork stay; clear_sticky() handles those.
    if (g_rbs.post_fmv_platform_keep_tick || g_rbs.platform_kf_next_sim || g_rbs.post_fmv_platform_nondet) {
        rb_log("\xC2\xA7" "114 platform nondet cleared (%s)", why);
        g_rbs.post_fmv_platform_keep_tick = g_rbs.platform_kf_next_sim = 0;
        g_rbs.post_fmv_platform_nondet = 0;
        g_rbs.platform_kf_stream_count = 0;
    }
    rb_log("FMV DESYNC invent-hold cleared (%s)", why);
    rb_clear_cooldown(reason ? reason : "FMV DESYNC invent-hold cleared");
}

void psx_netplay_rb_clear_fmv_desync_hold(const char* reason) {
    // Without a hold this does nothing at all, so it does not end platform nondeterminism or the
    // cooldown either.
    if (g_rbs.fmv_unmatched_desync) rb_clear_fmv_desync_hold(reason);
}

// Here t is the tick to pin, f the fork and l the live tick; a live tick of 0 falls back to the
// pin. While the mode is on, the desync hold set below does not expire by time.
void rb_post_fmv_platform_nondet_enter(uint32_t t, uint32_t f, uint32_t l, const char* reason) {
    g_rbs.post_fmv_platform_nondet = 1;
    if (l == 0) l = t;
    auto raise_sticky = [](uint32_t from, uint32_t fork, uint32_t tip) {
        raise_to(g_rbs.post_fmv_heal_sticky_until, sum_or_max(from, kStickyTicks));
        g_rbs.post_fmv_heal_fork_tick = fork;
        rb_log("post-FMV heal sticky until sim=%u (fork=%u tip=%u \xE2\x80\x94 re-heal + invent hold)",
               g_rbs.post_fmv_heal_sticky_until, fork, tip);
    };
    g_rbs.fmv_unmatched_desync = 1;
    // With a pin at 1200 both the sticky window and the lockstep reach at least 1500. Without a
    // pin just the fork, if known, gets a sticky window, and the lockstep is left as it is.
    if (t) {
        g_rbs.post_fmv_platform_keep_tick = t;
        g_rbs.fmv_unmatched_desync_arm_sim = l ? l : 1;
        raise_sticky(t, f ? f : t, t);
        raise_to(g_rbs.fmv_lockstep_until, g_rbs.post_fmv_heal_sticky_until);
    } else {
        g_rbs.fmv_unmatched_desync_arm_sim = l;
        if (f) raise_sticky(f, f, t);
    }
    // Starting from zero keeps the loop limit from refusing the requests of the stream that
    // follows.
    g_rbs.post_fmv_heal_loop_count = 0;
    g_rbs.request_post_fmv_heal = g_rbs.post_fmv_heal_kf = 0;
    g_rbs.platform_kf_next_sim = l + kStreamInterval;
    rb_clear_cooldown("\xC2\xA7" "114 platform nondet");
    rb_log("\xC2\xA7" "114 platform nondet keep-live pin=%u fork=%u live=%u \xE2\x80\x94 invent off until rematch; KF stream "
           "iv=%u (%s)",
           g_rbs.post_fmv_platform_keep_tick, g_rbs.post_fmv_heal_fork_tick, l, kStreamInterval, reason ? reason : "");
}

void rb_post_fmv_platform_accept(uint32_t t, uint32_t f, const char* reason) {
    const char* why = reason ? reason : "";
    // The confirmation is moved past the later of the two ticks, so that it resumes behind the
    // fork.
    const uint32_t u = t > f ? t : f;
    if (u && g_rbs.b.hc) rbe_hc_prime_after(g_rbs.b.hc, u);
    g_rbs.platform_accepted_fork = f ? f : u;
    g_rbs.request_post_fmv_heal = g_rbs.post_fmv_heal_kf = 0;
    g_rbs.platform_kf_stream_count = 0;
    // Cleared before the desync hold further down, so that rb_clear_fmv_desync_hold() finds the
    // mode already off and does not log its end a second time.
    if (g_rbs.post_fmv_platform_nondet || g_rbs.post_fmv_platform_keep_tick || g_rbs.platform_kf_next_sim) {
        g_rbs.post_fmv_platform_nondet = 0;
        g_rbs.post_fmv_platform_keep_tick = g_rbs.platform_kf_next_sim = 0;
        rb_log("\xC2\xA7" "114 platform nondet cleared (%s)", why);
    }
    if (g_rbs.post_fmv_heal_sticky_until || g_rbs.post_fmv_heal_fork_tick || g_rbs.post_fmv_heal_loop_fork ||
        g_rbs.post_fmv_heal_loop_count)
        clear_sticky(why);
    if (g_rbs.fmv_unmatched_desync) rb_clear_fmv_desync_hold(why);
    psx_netplay_hc_fork_recovery_clear();
    rb_log("\xC2\xA7" "115 platform fork accepted through=%u fork=%u (%s) \xE2\x80\x94 invent unlocked; no re-heal for this "
           "tip+1",
           t, f, why);
}

void rb_post_fmv_kf_stream() {
    if (!g_rbs.post_fmv_platform_nondet && !g_rbs.fmv_unmatched_desync) return;
    RNetSession* session = rb_session();
    // One machine drives the stream, and only when no episode runs and the session is not busy
    // with a state. The next due tick stays as it is on these returns, so the attempt is made on
    // the first free tick.
    if (!rb_media_kf_on() || episode_active() || !session || rnet_session_state_busy(session) || !host_seat()) return;
    const uint32_t s = rb_sim_tick();
    if (s < g_rbs.platform_kf_next_sim) return;
    // The present tick stands in as the fork when there is no confirmation to name one.
    uint32_t fork = s, local = 0, peer = 0;
    const RbeHashConfirm* hc = g_rbs.b.hc;
    if (hc && !rbe_hc_peek_mismatch(hc, &fork, &local, &peer)) {
        g_rbs.platform_kf_next_sim = s + kStreamInterval;
        return;
    }
    // 0 means "no fork" in the fields that keep it, so a mismatch at tick 0 is handled as tick 1.
    if (fork == 0) fork = 1;
    if (fork == g_rbs.platform_accepted_fork) {
        g_rbs.platform_kf_next_sim = s + kStreamInterval;
        return;
    }
    uint32_t at = fork;
    // A stale fork was already tried, so the episode begins from the present tick instead. A fork
    // that is not stale is healed where it lies and restarts the count.
    if (stale_fork_or_zero(fork)) {
        if (fork < s) {
            rb_log("\xC2\xA7" "115 KF stream ride host tip fork=%u\xE2\x86\x92%u sim=%u (stale tip+1)", fork, s, s);
            at = s;
        }
        if (++g_rbs.platform_kf_stream_count > kStreamCap) {
            rb_log("\xC2\xA7" "115 KF stream CAP fork=%u count=%u sim=%u \xE2\x80\x94 accept platform tip+1", fork,
                   g_rbs.platform_kf_stream_count, s);
            const uint32_t keep = g_rbs.post_fmv_platform_keep_tick;
            // Accepts through the tick before the present one, or through the pin if that is not
            // behind: at 1300 with a pin at 1200 this is 1299.
            rb_post_fmv_platform_accept(keep < s ? s - 1 : keep, fork, "KF stream limit at stale tip+1");
            return;
        }
    } else {
        g_rbs.platform_kf_stream_count = 0;
    }
    psx_netplay_rb_request_post_fmv_heal_kf();
    // Zeroed between the request and the begin, so that streamed heals of one fork do not add up
    // to a loop storm.
    g_rbs.post_fmv_heal_loop_count = 0;
    g_rbs.platform_kf_next_sim = s + kStreamInterval;
    rb_log("\xC2\xA7" "114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)", fork, at, s,
           g_rbs.platform_kf_stream_count);
    psx_netplay_rb_begin_rewind(at, rb_players() > 1 ? 1 : 0);
}

// ---- Media key frames ----

int rb_install_media_kf_bytes(uint32_t tick, const uint8_t* blob, size_t size) {
    if (!blob || size == 0) return 0;
    uint8_t* pin = rb_pin_block(size);
    if (!pin) return 0;
    // The pin is filled first and later copies are made from it. The blob may point into the
    // snapshot ring, whose entry for this tick the store below can replace.
    std::memcpy(pin, blob, size);
    g_rbs.pin_size = size;
    g_rbs.pin_tick = tick;
    g_rbs.pin_valid = 1;
    if (g_rbs.snaps) {
        auto* copy = static_cast<uint8_t*>(std::malloc(size));
        if (!copy) return 0;
        std::memcpy(copy, pin, size);
        // On success the ring owns the copy; on failure it is freed here. A refused store does not
        // fail the install, since the pin already holds the state.
        if (!rbe_snap_ring_store(g_rbs.snaps, tick, copy, size)) std::free(copy);
    }
    // This flag ends psx_netplay_rb_media_kf_busy() and stops further host steps for the episode.
    g_rbs.wire.media_kf_ready = 1;
    return 1;
}

int rb_media_kf_seal_local(uint32_t tick) {
    size_t size = 0;
    const uint8_t* blob = g_rbs.snaps ? rbe_snap_ring_peek(g_rbs.snaps, tick, &size) : nullptr;
    // A tick without a snapshot gives a null blob, which the install turns into 0.
    return rb_install_media_kf_bytes(tick, blob, size);
}

int psx_netplay_rb_media_kf_busy() {
    return g_rbs.wire.media_kf_episode && episode_active() && !g_rbs.wire.media_kf_ready ? 1 : 0;
}

// Advances the exchange by one stage per call and returns whenever it must wait: first the probe
// with size and checksum, then the reply, then either the full transfer or none. It has to be
// called repeatedly until the key frame is ready.
void rb_media_kf_host_step() {
    if (!g_rbs.wire.media_kf_episode || !episode_active() || g_rbs.wire.media_kf_ready || !host_seat()) return;
    RNetSession* session = rb_session();
    // A busy session blocks the step unless the traffic is this key frame's own.
    if (!session || (rnet_session_state_busy(session) && !g_rbs.wire.media_kf_sending)) return;
    const uint32_t load = rnet_rb_get_load_tick(g_rbs.rb);
    size_t size = 0;
    const uint8_t* blob = g_rbs.snaps ? rbe_snap_ring_peek(g_rbs.snaps, load, &size) : nullptr;
    if (!blob) {
        // The episode is not aborted; the snapshot is looked for again on the next call, with one
        // log line per tick at most.
        if (due(g_rbs.media_kf_log_no_snap, rb_sim_tick())) rb_log("MEDIA-KF host \xE2\x80\x94 no snap at load=%u", load);
        return;
    }
    uint32_t bios = 0, entry = 0;
    if (!rb_integrity(&bios, &entry) || !bios || !entry) {
        rb_log("MEDIA-KF host \xE2\x80\x94 integrity unset (bios=%08x entry=%08x)", bios, entry);
        abort_episode("MEDIA-KF integrity unset");
        return;
    }
    char reason[256];
    if (!boot_state_check_buffer(blob, size, bios, entry, reason, sizeof reason)) {
        rb_log("MEDIA-KF host \xE2\x80\x94 snap reject load=%u \xE2\x80\x94 %s", load, reason[0] ? reason : "unknown");
        abort_episode("MEDIA-KF snap integrity reject");
        return;
    }
    if (!g_rbs.wire.media_kf_host_armed) {
        const uint32_t crc = rnet_checksum(blob, size);
        // The armed flag is set when the probe was accepted. Otherwise the next call tries again.
        if (rnet_session_state_probe(session, kOpMediaKeyFrame, 0, static_cast<uint32_t>(size), crc) == 0) {
            g_rbs.wire.media_kf_host_armed = 1;
            rb_log("MEDIA-KF probe load=%u bytes=%zu crc=%08x", load, size, crc);
        }
        return;
    }
    if (g_rbs.wire.media_kf_sending) return;
    int answer = 0;
    if (!rnet_session_state_probe_take_reply(session, &answer)) return;
    rnet_session_state_probe_finish(session);
    // 0 means that the follower could not use its own snapshot, so the whole state is sent.
    if (answer == 0) {
        if (rnet_session_state_begin(session, kOpMediaKeyFrame, 0, blob, static_cast<uint32_t>(size)) != 0) {
            rb_log("MEDIA-KF begin FAILED load=%u", load);
            // Disarming makes the next call start again with a fresh probe.
            g_rbs.wire.media_kf_host_armed = 0;
            return;
        }
        g_rbs.wire.media_kf_sending = 1;
        rb_log("MEDIA-KF transfer start load=%u bytes=%zu", load, size);
        // The host loads from its own snapshot and is ready at once, while media_kf_sending stays
        // set until psx_netplay_rb_media_kf_on_ready().
        rb_media_kf_seal_local(load);
        return;
    }
    rb_media_kf_seal_local(load);
    // Both sides hold the same bytes at this tick, so the matched mark can move up to it.
    raise_to(g_rbs.media_crc_peer_match_through, load);
    rb_log("MEDIA-KF hash match load=%u \xE2\x80\x94 local pin sealed", load);
}

int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t crc) {
    if (!g_rbs.wire.media_kf_episode || !episode_active() || !g_rbs.snaps) return 0;
    const uint32_t load = rnet_rb_get_load_tick(g_rbs.rb);
    size_t have = 0;
    const uint8_t* blob = rbe_snap_ring_peek(g_rbs.snaps, load, &have);
    // The size is compared first, which spares the checksum when it differs. The 0 returned for
    // any difference makes the host send its snapshot.
    if (!blob || have != size || rnet_checksum(blob, have) != crc) return 0;
    if (load && size) rb_media_crc_record(load, size, crc);
    // The follower's own snapshot becomes the key frame. If the install fails, the answer is 0 and
    // the host sends the bytes after all.
    const int ok = rb_install_media_kf_bytes(load, blob, have);
    if (ok) raise_to(g_rbs.media_crc_peer_match_through, load);
    return ok;
}

int psx_netplay_rb_media_kf_on_ready(const uint8_t* blob, uint32_t size) {
    // 0 tells the caller that the bytes do not belong to a media key frame; 1 means they were
    // dealt with, even if they were rejected or could not be installed.
    if (!g_rbs.wire.media_kf_episode || !episode_active()) return 0;
    // The host has sealed its own copy when the transfer began, so for it this call merely clears
    // the sending flag.
    if (!g_rbs.wire.media_kf_ready) {
        const uint32_t load = rnet_rb_get_load_tick(g_rbs.rb);
        if (blob) {
            char reason[256];
            // Checked before anything is pinned or stored, so a rejected blob leaves the pin and
            // the ring as they were.
            if (!integrity_check(blob, size, reason, sizeof reason)) {
                rb_log("MEDIA-KF install reject load=%u bytes=%zu \xE2\x80\x94 %s", load, size_t{size},
                       reason[0] ? reason : "unknown");
                g_rbs.wire.media_kf_sending = 0;
                abort_episode("MEDIA-KF install integrity reject");
                return 1;
            }
            if (rb_install_media_kf_bytes(load, blob, size))
                rb_log("MEDIA-KF installed load=%u bytes=%zu", load, size_t{size});
            else
                rb_log("MEDIA-KF install FAILED load=%u bytes=%zu", load, size_t{size});
        } else if (g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, load)) {
            rb_media_kf_seal_local(load);
        }
    }
    g_rbs.wire.media_kf_sending = 0;
    return 1;
}

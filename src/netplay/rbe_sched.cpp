/*
 * Decides whether the guest may run a tick, has to wait, or goes on with invented remote input.
 * The pre-admit step measures the remote tip and lead and may hold the attempt; a missing remote
 * input goes to the miss step, which returns 1 to stall or 0 to invent; the post-admit step ends a
 * freeze and clears the stall tag. Late hits, mispredictions and episode boundaries feed the
 * delay, the pacing debt and the cushion state. These share one global record whose match part is
 * cleared at each bind, while the switches, the delay hysteresis and part of the grace state last
 * for the process.
 */
#include "netplay/rbe_sched.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_clock.h"
#include "core/env_switch.h"

namespace {

constexpr int kSeats = 8;
// Longer intervals are left out of the tick averages, so that one pause does not distort them for
// many samples.
constexpr uint32_t kEmaSampleMaxMs = 250;
constexpr uint32_t kNoEmaTickMs = 17;
constexpr uint32_t kAbsurdCatchupMs = 2500;
// Compared with >, so 400 ms is the first value that passes.
constexpr uint32_t kAchievableHoldMs = 399;
constexpr uint32_t kOncePerSecondMs = 1000;
constexpr uint32_t kAdmitStatsEveryMs = 5000;
constexpr uint32_t kScorecardEveryMs = 30000;
constexpr uint32_t kFreezeWindowMs = 5000;
// The user adds 1, which makes the spacing 10000 ms; kAutoDelayChangeSpacingMs is used the same
// way and gives 30000 ms.
constexpr uint32_t kBumpSpacingMs = 9999;
// Inclusive: a delay of 15 may still be bumped to 16, the same top that the automatic delay has.
constexpr int kBumpMaxDelay = 15;
constexpr uint32_t kGraceOffMs = 5000;
constexpr uint32_t kGraceExpiriesOff = 15;
constexpr uint32_t kGap1ExpiriesShrink = 10;
constexpr uint32_t kShrinkMs = 1000;
constexpr int kShrinkCapMs = 6;
constexpr uint32_t kBurstGapMs = 50;
constexpr uint32_t kBurstPrintEvery = 16;
constexpr uint32_t kTimesyncShaveMs = 6;
constexpr uint32_t kTimesyncOffMs = 10000;
constexpr uint32_t kTimesyncPeggedOff = 18;
constexpr uint32_t kAutoDelayEveryMs = 5000;
constexpr uint32_t kAutoDelayMinTicks = 120;
constexpr uint32_t kAutoDelayChangeSpacingMs = 29999;
constexpr uint32_t kLateArrivalMaxMs = 1999;
constexpr int kWireHoleScanMax = 128;
constexpr int kStickyLeadBound = 31;

// ---- Switches: read once per process ------------------------------------------------------------------

struct Switches {
    // A negative value means not read yet. The first use reads the environment, so later changes
    // to it have no effect in this process.
    int zero_delay = -1;
    int gap1_invent = -1;
    int gap1_flat_cap = -2;  // -2 not read, -1 unset (adaptive)
    int grace_floor = -1;
    int adapt_delay = -1;
    int timesync = -1;
    int auto_delay = -1;
    int cross_os = -1;
};
Switches s_sw;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
}

// The lines that tell a match how its switches were decided: the values are read once per process, the
// lines are said once per match, so that a rematch's log says them again.
struct Said {
    bool zero_delay, gap1_invent, gap1_cap, grace_floor, auto_delay, delay_floor;
};
Said s_said;

// The suffix RB_TIMESYNC is looked up as RBE_RB_TIMESYNC and PSX_RB_TIMESYNC. A suffix may have at
// most 59 characters, or the 64-byte buffers would cut the name.
long rbe_number(const char* name, long dflt) {
    char rbe[64], psx[64];
    std::snprintf(rbe, sizeof rbe, "RBE_%s", name);
    std::snprintf(psx, sizeof psx, "PSX_%s", name);
    return psx_env_pair_decimal(rbe, psx, dflt);
}

bool zero_delay_mode() {
    if (s_sw.zero_delay < 0) s_sw.zero_delay = rbe_number("RB_ZERO_DELAY", 0) != 0;
    if (!s_said.zero_delay) {
        s_said.zero_delay = true;
        if (s_sw.zero_delay)
            say("rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit \u2014 no "
                "cushion, permanent pred_depth 1)\n");
        else
            say("rbe: consumption REAL-DELAY (\u00a744: guest tick T plays wire T; local sample stored at T+D \u2014 D "
                "is a real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n");
    }
    return s_sw.zero_delay != 0;
}

bool gap1_invent_on() {
    if (s_sw.gap1_invent < 0) s_sw.gap1_invent = rbe_number("RB_GAP1_INVENT", 1) != 0;
    if (!s_said.gap1_invent) {
        s_said.gap1_invent = true;
        say("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)\n", s_sw.gap1_invent ? "ON" : "OFF",
            s_sw.gap1_invent ? "" : "; RBE_RB_GAP1_INVENT=0");
    }
    return s_sw.gap1_invent != 0;
}

// -1: adaptive; else the flat cap in ms.
int gap1_flat_cap() {
    if (s_sw.gap1_flat_cap == -2) {
        const char* v = psx_env_pair("RBE_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS");
        // The text is fetched first to tell an unset or empty variable (-1, adaptive) from an
        // explicit 0, which makes a one-tick gap invent without waiting. A value of 100 is cut to
        // 40.
        s_sw.gap1_flat_cap = v && *v ? static_cast<int>(std::clamp(rbe_number("RB_GAP1_GRACE_MS", 0), 0L, 40L)) : -1;
    }
    if (!s_said.gap1_cap) {
        s_said.gap1_cap = true;
        if (s_sw.gap1_flat_cap >= 0) {
            say("rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; \u00a728 adaptive split disabled)\n",
                s_sw.gap1_flat_cap);
        } else {
            say("rbe: gap1 invent grace: adaptive \u00a728 split (healthy/advancing tip waits a few ms; stale tip "
                "invents now; RBE_RB_GAP1_GRACE_MS forces a flat cap)\n");
        }
    }
    return s_sw.gap1_flat_cap;
}

int grace_floor_ms() {
    // A floor of 0 does more than shorten the wait: invent_grace then grants none at all.
    if (s_sw.grace_floor < 0) s_sw.grace_floor = static_cast<int>(std::clamp(rbe_number("RB_INVENT_GRACE_MS", 8), 0L, 200L));
    if (!s_said.grace_floor) {
        s_said.grace_floor = true;
        say("rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS \u2014 actual "
            "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
            "short cap, see \u00a723)\n",
            s_sw.grace_floor);
    }
    return s_sw.grace_floor;
}

bool adapt_delay_on() {
    if (s_sw.adapt_delay < 0) s_sw.adapt_delay = rbe_number("RB_ADAPT_DELAY", 1) != 0;
    return s_sw.adapt_delay != 0;
}

bool timesync_on() {
    if (s_sw.timesync < 0) s_sw.timesync = rbe_number("RB_TIMESYNC", 1) != 0;
    return s_sw.timesync != 0;
}

bool auto_delay_on() {
    if (s_sw.auto_delay < 0) s_sw.auto_delay = rbe_number("RB_AUTO_DELAY", 1) != 0;
    if (!s_said.auto_delay) {
        s_said.auto_delay = true;
        if (s_sw.auto_delay)
            say("rbe: auto delay ON (\u00a757: D provisioned from arrival misses/lateness, host-proposed; "
                "RBE_RB_AUTO_DELAY=0 off)\n");
    }
    return s_sw.auto_delay != 0;
}

// The one pair whose older name is not the PSX_ form of the RBE_ one.
bool cross_os_diag_on() {
    if (s_sw.cross_os < 0) {
        const char* v = psx_env_pair("RBE_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG");
        // Needs exactly the text 1, unlike the numeric switches, where other nonzero numbers also
        // turn a feature on.
        s_sw.cross_os = v && std::strcmp(v, "1") == 0;
    }
    return s_sw.cross_os != 0;
}

// ---- State --------------------------------------------------------------------------------------------

// A stamp that may be unset; times compare on their low 32 bits.
struct Stamp {
    bool set = false;
    uint32_t ms = 0;
};
// Unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t since(uint32_t now, uint32_t then) { return now - then; }
// The signed difference also works across the wrap, as long as the two times are less than 2^31 ms
// apart. At the deadline itself this is false, so the wait is over.
bool before(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(deadline - now) > 0; }
// An unset stamp counts as long ago, so the first event is not held back by a spacing rule.
bool elapsed_at_least(const Stamp& s, uint32_t now, uint32_t ms) { return !s.set || since(now, s.ms) >= ms; }

// An average of 0 means no sample yet, and the first sample is taken whole. After that a sample
// weighs a quarter here and an eighth in ema8: 16 with a sample of 24 gives (24 + 48) / 4 = 18.
uint32_t ema4(uint32_t ema, uint32_t sample) { return ema ? (sample + 3 * ema) / 4 : sample; }
uint32_t ema8(uint32_t ema, uint32_t sample) { return ema ? (sample + 7 * ema) / 8 : sample; }

// The waits of each seat (begun afresh with each match) and, for the whole process, the grace's tick EMA,
// its own streak and off period.
struct GraceState {
    struct Seat {
        bool active;
        uint32_t wire;
        uint32_t start_ms;
        // Set once per wait, so that repeated attempts at the same wire tick add one expiry to the
        // streak and not many.
        bool expired;
        bool budget_logged;
    } seat[kSeats];
    uint32_t tick_ema;
    uint32_t expiry_streak;
    Stamp off_until;
};
GraceState s_grace;

// Kept for the whole process: when the automatic delay last evaluated, proposed and changed.
struct AutoDelayHysteresis {
    Stamp last_eval;
    int last_target = -1;
    // Counts evaluations that repeat the same lower target; the delay is lowered only from the
    // third on.
    uint32_t streak = 0;
    Stamp last_change;
};
AutoDelayHysteresis s_hyst;

struct Counters {
    uint32_t invent_depth[3];  // gap 1, 2, 3+
    uint32_t invent_runway_empty, invent_tip_stale, invent_gap1_legacy, invent_gap1_phase;
    uint32_t gap1_grace, gap1_case_a, gap1_case_b, cushion_wait;
    uint32_t pcap_stalls, pcap_enters;
};

struct Timesync {
    // Milliseconds this side still has to lose by waiting, paid off in small parts as new wire
    // ticks come up.
    uint32_t debt;
    Stamp deadline;
    bool logged;
    uint32_t tick_ema;
    Stamp last_wire_at;
    uint32_t last_wire;
    // Mispredictions in a row that found the debt already at its cap.
    uint32_t pegged;
    Stamp off_until;
    uint32_t ahead_streak;
    uint32_t debt_added, mispredicts, age_sum, age_max, applied, suppressed_rb, suppressed_off;
    // lead window of the phase-control line
    uint32_t lead_n;
    int64_t lead_sum;
    int32_t lead_min, lead_max;
};

struct AutoDelay {
    uint32_t misses, ticks, late_n, late_sum, late_max;
    int64_t lead_sum;
    // True from a miss until its input arrives or is invented. A hit turns it into a lateness
    // sample; an invention takes the miss back out of the count.
    bool miss_pending;
    uint32_t miss_ms;
    bool have_transit;
    // In sixteenths of a tick, to keep fractions in integer arithmetic: 40 stands for 2.5 ticks.
    uint32_t transit16;
};

struct Scorecard {
    Stamp start;
    // Running totals as they stood when the window opened; the report subtracts them to get the
    // window's own counts.
    uint32_t episodes0, replayed0, gap1_0, tip_stale0;
    uint32_t miss_need;
    uint32_t lead_n;
    int64_t lead_sum;
    int32_t lead_min, lead_max;
    uint32_t slack_n;
    uint64_t slack_sum;
    uint32_t slack_min, slack_max;
};

// The counters at the last pacing line, so that the next line can print increases.
struct CrossOsMark {
    uint32_t debt_added, depth[3], grace, tip_stale, runway, cushion_wait;
};

// Everything of one match.
struct MatchState {
    char tag[kRbeStallTagBytes];
    // tip arrival
    bool tip_seen;
    bool tip_advanced;
    uint32_t last_tip;
    uint32_t last_tip_ms;
    uint32_t tip_ema;
    // cushion rebuild
    bool rebuild;
    uint32_t rebuild_start;
    Stamp catchup_until;
    Stamp keep_said, catchup_said;
    // prediction-cap freeze
    bool frozen;
    Stamp freeze_window;
    uint32_t freeze_window_n;
    Stamp last_bump;
    Stamp last_pcap;
    // gap 1
    uint32_t gap1_streak;
    Stamp shrink_until;
    // the wire tick being missed
    bool miss_seen;
    uint32_t miss_wire;
    uint32_t miss_ms;
    bool wire_counted;  // per-wire counters (cases, graces, cushion waits) already taken
    bool wire_grace_counted, wire_cushion_counted, wire_case_counted;
    // inventions
    Stamp last_invent;
    uint32_t burst;
    bool boot_said;
    Counters c;
    Timesync ts;
    AutoDelay ad;
    Scorecard sc;
    CrossOsMark cross_mark;
    // line rates
    Stamp runway_said, phase_said, stats_said, cross_said;
    Stamp hole_said;
    uint32_t hole_wire, hole_tip;
    bool sim_seen;
    uint32_t last_sim;
};

struct Sched {
    RbeSchedBinding b;
    bool bound;
    RbeSchedSessionOps ops;
    bool have_ops;
    // The only part that a session reset clears; the binding and the session functions stay.
    MatchState m;
};
Sched s;

// ---- Binding reads ------------------------------------------------------------------------------------

uint32_t now32() { return s.bound && s.b.now_ms ? static_cast<uint32_t>(s.b.now_ms(s.b.user)) : 0; }
bool delay_bound() { return s.bound && s.b.delay; }
int delay() { return delay_bound() ? *s.b.delay : 0; }
bool prediction_bound() { return s.bound && s.b.prediction; }
int prediction() { return prediction_bound() ? *s.b.prediction : 0; }
bool seat_bound() { return s.bound && s.b.local_seat; }
int local_seat() { return seat_bound() ? *s.b.local_seat : 0; }
uint32_t rtt() { return s.bound && s.b.rtt_ms ? s.b.rtt_ms(s.b.user) : 0; }
// An absent hook answers false, so a binding supplies only the conditions it knows.
bool hook(int (*fn)(void*)) { return s.bound && fn && fn(s.b.user); }
bool episode_active() { return hook(s.b.episode_active); }
bool tip_holding() { return hook(s.b.tip_holding); }
bool lockstep() { return hook(s.b.lockstep_no_invent); }
bool media() { return hook(s.b.media_active); }
bool desync_hold() { return hook(s.b.desync_hold); }
uint32_t episodes() { return s.bound && s.b.episode_count ? s.b.episode_count(s.b.user) : 0; }
uint32_t replayed() { return s.bound && s.b.replayed_ticks ? s.b.replayed_ticks(s.b.user) : 0; }
void* session() { return s.bound && s.b.session ? *s.b.session : nullptr; }
// The session pointer comes with the binding and the functions by a separate call, so either can
// be there without the other.
bool have_session() { return session() != nullptr && s.have_ops; }

// The round trip raised to a floor that follows the delay: 17 ms per tick of cushion, in steps.
uint32_t rtt_floor() {
    const int d = delay();
    if (d <= 0) return 17;
    // D=1 gives 17 ms and a floor of 8; D=4 gives 68 / 4 = 17; D=6 gives 102 and a floor of 24.
    const int ms = 17 * d;
    if (ms < 32) return 8;
    if (ms < 100) return static_cast<uint32_t>(ms / 4);
    return 24;
}

// The greatest lead that still passes for a normal cushion. With D=3, a P of 1 gives 5 and a P of
// 4 gives 7; without a usable P, four ticks are assumed and the result is 7.
int32_t cushion_x() {
    const int d = delay(), p = prediction();
    if (prediction_bound() && p == 1) return d + 2;
    if (prediction_bound() && p > 0) return d + p;
    return d + 4;
}

void set_tag(const char* tag) {
    if (!tag || !*tag) {
        s.m.tag[0] = '\0';
        return;
    }
    // The text is copied and cut to fit, so a tag from a hook need not outlive the call.
    std::snprintf(s.m.tag, sizeof s.m.tag, "%s", tag);
}

// ---- Periodic lines -----------------------------------------------------------------------------------

bool due(Stamp& said, uint32_t now, uint32_t every) {
    // A refused line leaves the stamp alone; restamping here would push the next line back on each
    // attempt.
    if (!elapsed_at_least(said, now, every)) return false;
    said = Stamp{true, now};
    return true;
}

uint32_t grace_count_total() { return s.m.c.gap1_grace; }

void admit_stats_when_due() {
    const uint32_t now = now32();
    if (!due(s.m.stats_said, now, kAdmitStatsEveryMs)) return;
    const Counters& c = s.m.c;
    const Timesync& t = s.m.ts;
    say("rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
        "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
        "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u "
        "suppressed_off=%u debt_ms=%u debt_added=%u\n",
        c.invent_depth[0], c.invent_depth[1], c.invent_depth[2], c.gap1_grace, c.gap1_case_a, c.gap1_case_b,
        s.m.tip_ema, c.invent_runway_empty, c.invent_tip_stale, c.invent_gap1_legacy, c.cushion_wait, c.pcap_stalls,
        c.pcap_enters, s.m.frozen ? 1 : 0, delay(), prediction(), s.m.rebuild ? 1 : 0, t.mispredicts, t.applied,
        t.suppressed_rb, t.suppressed_off, t.debt, t.debt_added);
}

// The cross-platform pacing line, only with its switch.
void pacing_diag(const RbeSchedStats* st) {
    if (!st || !cross_os_diag_on()) return;
    const uint32_t now = now32();
    if (!due(s.m.cross_said, now, kOncePerSecondMs)) return;
    const Counters& c = s.m.c;
    CrossOsMark& k = s.m.cross_mark;
    // Stays 0 until the tip has moved once, because the first sighting of a tip is not an arrival.
    const uint32_t tip_age = s.m.tip_advanced ? since(now, s.m.last_tip_ms) : 0;
    say("rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
        "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
        "cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
        "linux", seat_bound() ? local_seat() : -1, st->sim_tick, st->remote_tip, st->remote_lead, delay(), prediction(),
        s.m.tip_ema, tip_age, s.m.ts.debt, s.m.ts.debt_added - k.debt_added, c.invent_depth[0] - k.depth[0],
        c.invent_depth[1] - k.depth[1], c.invent_depth[2] - k.depth[2], grace_count_total() - k.grace,
        c.invent_tip_stale - k.tip_stale, c.invent_runway_empty - k.runway, c.cushion_wait - k.cushion_wait,
        s.m.tag[0] ? s.m.tag : "-", s.m.frozen ? 1 : 0, s.m.rebuild ? 1 : 0);
    // The totals just printed become the new base: a gap-1 count going from 9 to 12 prints as 3,
    // and the next line starts from 12.
    k = CrossOsMark{s.m.ts.debt_added, {c.invent_depth[0], c.invent_depth[1], c.invent_depth[2]}, grace_count_total(),
                    c.invent_tip_stale, c.invent_runway_empty, c.cushion_wait};
}

void runway_line(uint32_t sim, uint32_t wire, const RbeSchedStats& st, uint32_t now) {
    if (!due(s.m.runway_said, now, kOncePerSecondMs)) return;
    const uint32_t depth = st.remote_tip < wire ? wire - st.remote_tip : 0;
    say("rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d cushion=%d "
        "rtt=%u rtt_raw=%u\n",
        sim, wire, st.remote_tip, std::max(delay(), 0), prediction(), depth, st.remote_lead, st.remote_lead,
        s.m.rebuild ? 1 : 0, std::max(rtt(), rtt_floor()), rtt());
}

void phase_line(uint32_t sim, const RbeSchedStats& st, uint32_t now) {
    if (!due(s.m.phase_said, now, kOncePerSecondMs)) return;
    Timesync& t = s.m.ts;
    const int avg = t.lead_n ? static_cast<int>(t.lead_sum / static_cast<int64_t>(t.lead_n)) : 0;
    say("rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
        "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u suppressed_off=%u "
        "D=%d\n",
        seat_bound() ? local_seat() : -1, sim, st.remote_lead, avg, t.lead_n ? t.lead_min : 0, t.lead_n ? t.lead_max : 0,
        t.debt, t.debt_added, t.mispredicts, t.mispredicts ? t.age_sum / t.mispredicts : 0, t.age_max, t.applied,
        t.suppressed_rb, t.suppressed_off, delay());
    // Only the lead figures restart with each line; the debt and misprediction counts remain
    // totals of the match.
    t.lead_n = 0;
    t.lead_sum = 0;
    t.lead_min = t.lead_max = 0;
}

uint32_t gap1_inventions() { return s.m.c.invent_gap1_legacy + s.m.c.invent_gap1_phase; }

void scorecard_start(uint32_t now) {
    Scorecard& sc = s.m.sc;
    sc = Scorecard{};
    sc.start = Stamp{true, now};
    sc.episodes0 = episodes();
    sc.replayed0 = replayed();
    sc.gap1_0 = gap1_inventions();
    sc.tip_stale0 = s.m.c.invent_tip_stale;
}

void scorecard(uint32_t now) {
    Scorecard& sc = s.m.sc;
    // Relies on the pre-admit step having opened the window first, since an unset start would be
    // read as time 0.
    if (since(now, sc.start.ms) < kScorecardEveryMs) return;
    const uint32_t ep = episodes() - sc.episodes0;
    const uint32_t rep = replayed() - sc.replayed0;
    // depth_avg is replayed ticks per episode: 10 ticks in 4 episodes print 2.5, and no episodes
    // print 0 instead of dividing by zero.
    say("rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
        "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d\n",
        since(now, sc.start.ms) / 1000.0, ep, ep ? static_cast<double>(rep) / ep : 0.0, gap1_inventions() - sc.gap1_0,
        s.m.c.invent_tip_stale - sc.tip_stale0, sc.miss_need,
        sc.lead_n ? static_cast<double>(sc.lead_sum) / sc.lead_n : 0.0, sc.lead_n ? sc.lead_min : 0,
        sc.lead_n ? sc.lead_max : 0, sc.slack_n ? static_cast<double>(sc.slack_sum) / sc.slack_n : 0.0,
        sc.slack_n ? sc.slack_min : 0, sc.slack_n ? sc.slack_max : 0, sc.slack_n,
        s.m.ad.have_transit ? s.m.ad.transit16 / 16.0 : -1.0, delay(), s.m.rebuild ? 1 : 0);
    scorecard_start(now);
}

// ---- Timesync -----------------------------------------------------------------------------------------

// 1 when the attempt is held for pacing.
bool timesync_pace(uint32_t wire, uint32_t now) {
    Timesync& t = s.m.ts;
    // Active media cancels the pacing together with its debt, so nothing is left to be paid when
    // media ends.
    if (media()) {
        t.debt = 0;
        t.deadline = Stamp{};
        t.logged = false;
        return false;
    }
    // One part of the debt is paid per new wire tick. Repeated attempts at the same tick only test
    // the deadline; paying on each attempt would use up the debt without the time being waited.
    if (!t.last_wire_at.set || wire != t.last_wire) {
        // Only a step of exactly one wire tick measures the length of a tick; a jump would mix
        // several.
        if (t.last_wire_at.set && wire == t.last_wire + 1) {
            const uint32_t dt = since(now, t.last_wire_at.ms);
            if (dt >= 1 && dt <= kEmaSampleMaxMs) t.tick_ema = ema8(t.tick_ema, dt);
        }
        t.last_wire = wire;
        t.last_wire_at = Stamp{true, now};
        if (t.debt > 0) {
            const uint32_t debt = t.debt;
            // A debt of 14 ms is paid over three ticks as 6, 6 and 2.
            const uint32_t shave = std::min(t.debt, kTimesyncShaveMs);
            t.debt -= shave;
            t.deadline = Stamp{true, now + shave};
            if (t.debt == 0 || !t.logged)
                say("rbe: timesync pacing (debt=%u ms tick=%u ms \u2014 shaving <=6 ms/tick)\n", debt, t.tick_ema);
            t.logged = true;
        }
    }
    if (t.deadline.set) {
        if (before(now, t.deadline.ms)) return true;
        t.deadline = Stamp{};
    }
    return false;
}

void timesync_ahead(const RbeSchedStats& st) {
    Timesync& t = s.m.ts;
    // Counts sim ticks in a row on which the remote lead is negative, that is, this side runs
    // ahead. One tick with another lead, or one of the other conditions, starts the count again.
    if (timesync_on() && !media() && !episode_active() && !tip_holding() && !lockstep() && st.remote_lead < 0)
        ++t.ahead_streak;
    else
        t.ahead_streak = 0;
    const uint32_t k = t.ahead_streak;
    // Adds debt at a streak of 8, 12, 16 and so on, so a short dip costs nothing.
    if (k < 8 || k % 4 != 0) return;
    // With a tick average of 17 ms, a step adds 8 ms and the debt is capped at 51 ms, three ticks.
    const uint32_t w = t.tick_ema ? std::clamp(t.tick_ema / 2, 4u, 12u) : 8u;
    const uint32_t cap = t.tick_ema ? 3 * t.tick_ema : 50u;
    t.debt = std::min(t.debt + w, cap);
    t.debt_added += w;
}

// ---- Automatic delay ----------------------------------------------------------------------------------

bool request_delay(int d) { return have_session() && s.ops.request_delay_change && s.ops.request_delay_change(session(), d); }

void auto_delay_change(int target, uint32_t now, uint32_t misses, uint32_t ticks, uint32_t permille, uint32_t late_avg,
                       uint32_t late_max, uint32_t late_n, int64_t lead16) {
    const int d = delay();
    // Nothing is recorded unless the session accepts the request, so after a refusal the next
    // evaluation may ask again.
    if (!request_delay(target)) return;
    s_hyst.last_change = Stamp{true, now};
    s_hyst.streak = 0;
    say("rbe: auto delay %d \u2192 %d (arrival: miss=%u/%u (%u\u2030) late avg=%ums max=%ums n=%u lead_avg=%.2f "
        "transit_est=%.2f ticks)\n",
        d, target, misses, ticks, permille, late_avg, late_max, late_n, static_cast<double>(lead16) / 16.0,
        s.m.ad.transit16 / 16.0);
}

void auto_delay(uint32_t now) {
    if (!auto_delay_on() || !have_session() || zero_delay_mode()) return;
    if (s_hyst.last_eval.set && since(now, s_hyst.last_eval.ms) < kAutoDelayEveryMs) return;
    s_hyst.last_eval = Stamp{true, now};
    AutoDelay& a = s.m.ad;
    const uint32_t misses = a.misses, ticks = a.ticks, late_n = a.late_n, late_sum = a.late_sum, late_max = a.late_max;
    const int64_t lead_sum = a.lead_sum;
    // The window is emptied before the checks below, so samples from a media phase or a short
    // window do not leak into the next evaluation.
    a.misses = a.ticks = a.late_n = a.late_sum = a.late_max = 0;
    a.lead_sum = 0;
    if (media()) return;
    // Too few ticks make the miss rate and average lead unreliable; the window is dropped and the
    // streak towards a lower delay is broken.
    if (ticks < kAutoDelayMinTicks) {
        s_hyst.streak = 0;
        return;
    }
    const int d = delay();
    // The average lead in sixteenths of a tick: a sum of 240 over 120 ticks gives 32, or 2.0
    // ticks.
    const int64_t lead16 = lead_sum * 16 / static_cast<int64_t>(ticks);
    // Transit is the part of the cushion that does not show up as lead. With D=6 and an average
    // lead of 2.0 this is 16 * 5 - 32 = 48, three ticks; the clamp keeps it within 0 to 12 ticks.
    const uint32_t transit16 = static_cast<uint32_t>(std::clamp<int64_t>(16 * (d - 1) - lead16, 0, 192));
    a.transit16 = a.have_transit ? (transit16 + 7 * a.transit16) / 8 : transit16;
    a.have_transit = true;
    // Only seat 0 proposes, so two sides cannot ask for different delays. The other seats return
    // after updating their transit estimate, which the cushion check needs.
    if (local_seat() != 0) return;

    const uint32_t permille = misses * 1000 / ticks;
    const uint32_t late_avg = late_n ? late_sum / late_n : 0;
    int v = d;
    if (permille > 20 && late_n > 0) {
        const uint32_t tick = s.m.ts.tick_ema ? s.m.ts.tick_ema : kNoEmaTickMs;
        // Lateness in ticks, rounded up and then held to 1 or 2: 20 ms late at 17 ms per tick
        // gives (20 + 16) / 17 = 2.
        const int steps = static_cast<int>((late_avg + tick - 1) / tick);
        v = d + std::clamp(steps, 1, 2);
    } else if (permille == 0 && lead16 > 47) {
        // Reached when misses round down to 0 per thousand and the average lead is at least 48
        // sixteenths, three full ticks: there is cushion to spare.
        v = d - 1;
    }
    // The lower bound can ask for a change by itself: a delay of 3 with nothing to correct still
    // gives a target of 5, or 6 when relayed.
    const int target = std::clamp(v, s.b.relayed ? 6 : 5, 16);
    auto change = [&] { auto_delay_change(target, now, misses, ticks, permille, late_avg, late_max, late_n, lead16); };
    if (target == d) {
        s_hyst.streak = 0;
        s_hyst.last_target = d;
    } else if (target < d) {
        if (target != s_hyst.last_target) {
            s_hyst.last_target = target;
            s_hyst.streak = 1;
        } else {
            ++s_hyst.streak;
        }
        // Lowering is slow on purpose of the tests here: the same lower target three times, 30 s
        // since the last change and 30 s since the last stall at the prediction cap.
        if (s_hyst.streak >= 3 && elapsed_at_least(s_hyst.last_change, now, kAutoDelayChangeSpacingMs + 1) &&
            elapsed_at_least(s.m.last_pcap, now, kAutoDelayChangeSpacingMs + 1))
            change();
    } else if (!s_hyst.last_change.set) {
        // While no change has been made yet, a raise is requested at the first evaluation that
        // wants it.
        s_hyst.last_target = target;
        s_hyst.streak = 1;
        change();
    } else if (target != s_hyst.last_target) {
        // After an earlier change, a higher target is only noted the first time; it has to come up
        // again, with 30 s passed since that change, before it is requested.
        s_hyst.last_target = target;
        s_hyst.streak = 1;
    } else if (elapsed_at_least(s_hyst.last_change, now, kAutoDelayChangeSpacingMs + 1)) {
        change();
    }
}

// Once per new sim tick: the arrival window, the scorecard's lead and slack.
void new_sim_tick(const RbeSchedStats& st, uint32_t wire) {
    // Leads taken in an episode, or beyond 31 ticks either way, would swamp the average that the
    // delay is chosen from. The scorecard below still takes them.
    if (!episode_active() && !tip_holding() && st.remote_lead >= -kStickyLeadBound && st.remote_lead <= kStickyLeadBound) {
        ++s.m.ad.ticks;
        s.m.ad.lead_sum += st.remote_lead;
    }
    Scorecard& sc = s.m.sc;
    // The first sample sets both bounds; the zeros of a fresh window would otherwise pass for a
    // real minimum or maximum.
    sc.lead_min = sc.lead_n ? std::min(sc.lead_min, st.remote_lead) : st.remote_lead;
    sc.lead_max = sc.lead_n ? std::max(sc.lead_max, st.remote_lead) : st.remote_lead;
    sc.lead_sum += st.remote_lead;
    ++sc.lead_n;
    if (!have_session() || !s.ops.remote_arrival_age_ms) return;
    for (int seat = 0; seat < kSeats; ++seat) {
        if (seat == local_seat()) continue;
        const int64_t age = s.ops.remote_arrival_age_ms(session(), seat, wire);
        // A negative age gives no sample, so the slack average covers only seats with an age to
        // report.
        if (age < 0) continue;
        const uint32_t a = static_cast<uint32_t>(std::min<int64_t>(age, UINT32_MAX));
        sc.slack_min = sc.slack_n ? std::min(sc.slack_min, a) : a;
        sc.slack_max = sc.slack_n ? std::max(sc.slack_max, a) : a;
        sc.slack_sum += a;
        ++sc.slack_n;
    }
}

// ---- Cushion rebuild ----------------------------------------------------------------------------------

void clear_rebuild() {
    s.m.rebuild = false;
    // The catch-up is consulted only during a rebuild, so it ends together with it.
    s.m.catchup_until = Stamp{};
}

void cushion_check(int32_t lead, uint32_t now) {
    const int d = delay();
    const int32_t h = std::max(d, 0);
    // Leads from h to x end the rebuild at once. With D=6, P=8 and a transit of 2.5 ticks, h is 6,
    // x is 14 and the achievable mark is 6 - 3 - 1 = 2: leads of 6 to 14 count as full, 2 to 5 are
    // accepted after a time, and other leads keep the rebuild going.
    const int32_t x = std::max(cushion_x(), h + 2);
    int32_t achievable = d - 1;
    double transit = 0;
    if (s.m.ad.have_transit) {
        transit = s.m.ad.transit16 / 16.0;
        const int32_t a = std::max(static_cast<int32_t>(d - std::lround(transit) - 1), 1);
        // Part of the delay is used up in transit, so waiting for a lead of D could hold the
        // rebuild for good; the estimate sets a lower mark, at least 1.
        if (a < d) achievable = a;
    }
    if (lead >= h && lead <= x) {
        clear_rebuild();
        say("rbe: cushion rebuilt FULL remote_lead=%d D=%d\n", lead, d);
    } else if (lead >= achievable && lead < h) {
        // Measured from the start of the rebuild, not from when the lead entered this band.
        const uint32_t held = since(now, s.m.rebuild_start);
        if (held > kAchievableHoldMs) {
            clear_rebuild();
            say("rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums\n", lead,
                achievable, d, transit, held);
        }
    } else if (lead > x) {
        if (s.m.catchup_until.set && before(now, s.m.catchup_until.ms)) {
            if (due(s.m.catchup_said, now, kOncePerSecondMs))
                say("rbe: cushion CATCHUP (absurd lead=%d > %d \u2014 invent allowed until catchup expires)\n", lead, x);
        } else {
            s.m.catchup_until = Stamp{};
            if (due(s.m.keep_said, now, kOncePerSecondMs))
                say("rbe: cushion KEEP (absurd lead=%d > %d \u2014 not a rebuilt cushion; refuse invent)\n", lead, x);
        }
    }
}

// ---- Remote miss --------------------------------------------------------------------------------------

int stall(const char* tag, const char** reason) {
    // A null tag leaves the stored tag unchanged and reports no_stats as the reason.
    if (tag) set_tag(tag);
    if (reason) *reason = tag ? tag : "no_stats";
    return 1;
}

// A stall while wire lies below the remote tip: the input for wire is missing although later ones came.
int stall_or_hole(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats& st, const char* name, const char** reason) {
    if (wire >= st.remote_tip) return stall(name, reason);
    const uint32_t now = now32();
    int first_present = -1;
    if (have_session() && s.ops.remote_input_present) {
        // The scan stops after 128 ticks, which bounds the number of session calls per stalled
        // attempt.
        const uint32_t span = std::min<uint32_t>(st.remote_tip - wire, kWireHoleScanMax);
        for (uint32_t i = 1; i <= span; ++i)
            if (s.ops.remote_input_present(session(), seat, wire + i)) {
                first_present = static_cast<int>(wire + i);
                break;
            }
    }
    // Needing 100 with tip 110 and 104 the first one present, the hole ends at 103 and spans 4
    // ticks. If the scan finds nothing, the hole is taken to reach the tip.
    const uint32_t hole_end = first_present >= 0 ? static_cast<uint32_t>(first_present) - 1 : st.remote_tip;
    // Computed in 64 bits because it can fall below zero early in a match: tip 2 with D=6 gives 2
    // - 7 + 1 = -4, which becomes 0.
    const int64_t lo = static_cast<int64_t>(st.remote_tip) - std::max(delay() + 1, 3) + 1;
    const uint32_t red_lo = lo < 0 ? 0 : static_cast<uint32_t>(lo);
    // A new hole or a moved tip is printed at once; an unchanged one at most once per second.
    const bool same = s.m.hole_said.set && s.m.hole_wire == wire && s.m.hole_tip == st.remote_tip;
    if (!same || since(now, s.m.hole_said.ms) >= kOncePerSecondMs) {
        s.m.hole_said = Stamp{true, now};
        s.m.hole_wire = wire;
        s.m.hole_tip = st.remote_tip;
        say("rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
            "red_win_lo\u2248%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)\n",
            seat, sim, wire, st.remote_tip, hole_end, std::max<uint32_t>(hole_end - wire + 1, 1), first_present,
            st.remote_lead, red_lo, wire >= red_lo ? 1 : 0, name);
    }
    // The stored tag names the hole, while the reason still names the rule that stalled, so the
    // two outputs differ here.
    set_tag("wire_hole");
    if (reason) *reason = name;
    return 1;
}

int invent(uint32_t sim, uint32_t wire, const RbeSchedStats& st, const char* why, const char** reason) {
    const uint32_t now = now32();
    const uint32_t depth = st.remote_tip < wire ? wire - st.remote_tip : 0;
    // A depth of 0 is counted with depth 1, and depths from 3 up share the last counter.
    ++s.m.c.invent_depth[std::clamp<uint32_t>(depth, 1, 3) - 1];
    // Inventions that follow one another within 50 ms form a burst.
    const bool burst = s.m.last_invent.set && since(now, s.m.last_invent.ms) < kBurstGapMs;
    s.m.last_invent = Stamp{true, now};
    bool print = true;
    if (burst) {
        // Inside a burst only the 16th invention is printed, and the count then starts again.
        print = ++s.m.burst >= kBurstPrintEvery;
        if (print) s.m.burst = 0;
    } else {
        s.m.burst = 0;
    }
    if (print) {
        say("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim, wire,
            st.remote_tip, delay(), depth, st.remote_lead, why, burst ? " (burst)" : "");
    }
    // Only misses whose input later arrives count for the automatic delay.
    if (s.m.ad.miss_pending) {
        if (s.m.ad.misses > 0) --s.m.ad.misses;
        s.m.ad.miss_pending = false;
    }
    set_tag(nullptr);
    if (reason) *reason = why;
    return 0;
}

// 1: keep waiting; 0: the grace is spent (or there is none).
int invent_grace(int seat, uint32_t wire, int cap, bool count_expiries) {
    const int floor_ms = grace_floor_ms();
    const uint32_t now = now32();
    // An off period that has run out is cleared here, at the next request for grace.
    if (s_grace.off_until.set && !before(now, s_grace.off_until.ms)) s_grace.off_until = Stamp{};
    if (floor_ms == 0 || seat < 0 || seat >= kSeats || s_grace.off_until.set) return 0;
    GraceState::Seat& g = s_grace.seat[seat];
    // The first attempt at a wire tick stalls whatever the budget is; the budget is tested from
    // the second attempt on.
    if (!g.active || g.wire != wire) {
        // The previous wait was left before its budget ran out, so the row of expiries is broken.
        if (g.active && !g.expired) s_grace.expiry_streak = 0;
        // Waits begun at neighbouring wire ticks are one tick apart, so the time between their
        // starts is a sample of the tick length.
        if (g.active && wire == g.wire + 1) {
            const uint32_t dt = since(now, g.start_ms);
            if (dt >= 1 && dt <= kEmaSampleMaxMs) s_grace.tick_ema = ema4(s_grace.tick_ema, dt);
        }
        g = GraceState::Seat{true, wire, now, false, false};
        return 1;
    }
    const int d = std::max(delay(), 0);
    const uint32_t delay_ms = s_grace.tick_ema ? static_cast<uint32_t>(d) * s_grace.tick_ema : 17u * static_cast<uint32_t>(d);
    // A ceiling of half the cushion's length, held between 20 and 80 ms: D=6 at 17 ms is 102 ms,
    // which gives 51.
    const uint32_t f = delay_ms <= 39 ? 20 : delay_ms <= 161 ? delay_ms / 2 : 80;
    const uint32_t r = std::max(rtt(), rtt_floor());
    // The smallest of three wins, so the floor cannot lift the budget over the cap. With D=6, a
    // round trip of 30, floor 8 and cap 12, the values are 45, 51 and 12, and the wait is 12 ms.
    const uint32_t budget =
        std::min({std::max(r + r / 2, static_cast<uint32_t>(floor_ms)), f, static_cast<uint32_t>(std::max(cap, 0))});
    if (!g.budget_logged) {
        g.budget_logged = true;
        say("rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
            "wire=%u\n",
            budget, floor_ms, r, rtt(), s_grace.tick_ema, delay_ms, static_cast<uint32_t>(std::max(cap, 0)), seat, wire);
    }
    if (since(now, g.start_ms) < budget) return 1;
    if (!g.expired) {
        g.expired = true;
        // Fifteen expired waits in a row show that waiting does not bring the input, so graces are
        // skipped for 5 s. The gap-1 rule passes false and does not add to this streak.
        if (count_expiries && ++s_grace.expiry_streak >= kGraceExpiriesOff) {
            s_grace.expiry_streak = 0;
            s_grace.off_until = Stamp{true, now + kGraceOffMs};
            say("rbe: invent grace OFF 5s (remote input consistently later than %u ms)\n", budget);
        }
    }
    return 0;
}

int pcap_freeze(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats& st, int p, const char** reason) {
    (void)seat;
    (void)sim;
    const uint32_t now = now32();
    // pcap_stalls grows with each stalled attempt, pcap_enters once per freeze; post-admit ends
    // the freeze.
    ++s.m.c.pcap_stalls;
    s.m.last_pcap = Stamp{true, now};
    if (!s.m.frozen) {
        ++s.m.c.pcap_enters;
        s.m.frozen = true;
        say("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, st.remote_tip, p, wire - st.remote_tip,
            delay());
        if (adapt_delay_on() && have_session() && local_seat() == 0 && !media()) {
            // The window opens at its first freeze. Three freezes within 5 s raise the delay by
            // one tick, at most once in 10 s and only from seat 0.
            if (!s.m.freeze_window.set || since(now, s.m.freeze_window.ms) > kFreezeWindowMs) {
                s.m.freeze_window = Stamp{true, now};
                s.m.freeze_window_n = 1;
            } else {
                ++s.m.freeze_window_n;
            }
            const int d = delay();
            if (s.m.freeze_window_n >= 3 && elapsed_at_least(s.m.last_bump, now, kBumpSpacingMs + 1) &&
                d <= kBumpMaxDelay && request_delay(d + 1)) {
                // Reached only when the session took the request; after a refusal the window stays
                // open and a further freeze can ask again.
                s.m.last_bump = Stamp{true, now};
                s.m.freeze_window = Stamp{};
                s.m.freeze_window_n = 0;
                say("rbe: adaptive delay bump %d \u2192 %d (pcap freezes in window; P stays %d)\n", d, d + 1, prediction());
            }
        }
    }
    admit_stats_when_due();
    return stall("pcap_freeze", reason);
}

int gap1_rule(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats& st, const char** reason) {
    const uint32_t now = now32();
    const int flat = gap1_flat_cap();
    bool case_a = false;
    int cap;
    if (flat < 0) {
        const uint32_t ema = s.m.tip_ema ? s.m.tip_ema : kNoEmaTickMs;
        // Case A needs a positive lead and a tip that moved less than one and a half average
        // intervals ago; doubling avoids the fraction. With an average of 16 ms, 23 ms passes and
        // 24 does not. The case selects the counter and the reported reason, not the length of the
        // wait.
        case_a = s.m.tip_advanced && st.remote_lead > 0 && 2 * since(now, s.m.last_tip_ms) < 3 * ema;
        if (!s.m.wire_case_counted) {
            s.m.wire_case_counted = true;
            ++(case_a ? s.m.c.gap1_case_a : s.m.c.gap1_case_b);
        }
        if (media()) return invent(sim, wire, st, case_a ? "GAP1_PHASE" : "GAP1_LEGACY", reason);
        const uint32_t r = rtt();
        // Half the round trip plus 4 ms, at most 20: a round trip of 20 gives 14, and an unknown
        // one (0) gives 4.
        cap = r ? static_cast<int>(std::min(r / 2 + 4, 20u)) : 4;
    } else {
        if (flat == 0) return invent(sim, wire, st, "GAP1_LEGACY", reason);
        cap = flat;
    }
    // A shrunken cap is at most 6 ms. Once the period has passed, or when the round trip is 3 ms
    // or less, the stamp is cleared.
    if (rtt() > 3 && s.m.shrink_until.set && before(now, s.m.shrink_until.ms)) cap = std::min(cap, kShrinkCapMs);
    else s.m.shrink_until = Stamp{};
    if (invent_grace(seat, wire, cap, false)) {
        // Several attempts stall on the same wire tick; the flag keeps them to one count.
        if (!s.m.wire_grace_counted) {
            s.m.wire_grace_counted = true;
            ++s.m.c.gap1_grace;
            admit_stats_when_due();
        }
        return stall("gap1_grace", reason);
    }
    if (rtt() > 3) {
        // A remote hit sets this streak back to 0, so ten expired waits without a hit between them
        // shorten the waits of the next second.
        if (++s.m.gap1_streak >= kGap1ExpiriesShrink) {
            s.m.gap1_streak = 0;
            s.m.shrink_until = Stamp{true, now + kShrinkMs};
            say("rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT only)\n",
                static_cast<unsigned>(kShrinkCapMs), kShrinkMs);
        }
    } else {
        s.m.gap1_streak = 0;
    }
    return invent(sim, wire, st, case_a ? "GAP1_PHASE" : "GAP1_LEGACY", reason);
}

int tip_stale_rule(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats& st, uint32_t gap, const char** reason) {
    const int d = delay();
    // These steps give the same values as rtt_floor, so a change to one should be matched in the
    // other.
    uint32_t g = 17;
    if (delay_bound() && d > 0) {
        const int ms = 17 * d;
        g = ms < 32 ? 8 : ms >= 100 ? 24 : static_cast<uint32_t>(ms / 4);
    }
    // A round trip of 60 waits 240 ms. With D=4 and a round trip of 10, the floor of 17 applies,
    // and 4 * 17 = 68 is raised to 150.
    const uint32_t t = std::clamp(4 * std::max(rtt(), g), 150u, 400u);
    if (since(now32(), s.m.miss_ms) < t) {
        if (!s.m.wire_cushion_counted) {
            s.m.wire_cushion_counted = true;
            ++s.m.c.cushion_wait;
        }
        if (gap == 1 && !s.m.wire_grace_counted) {
            s.m.wire_grace_counted = true;
            ++s.m.c.gap1_grace;
        }
        return stall_or_hole(seat, sim, wire, st, "tip_stale_wait", reason);
    }
    return invent(sim, wire, st, "TIP_STALE", reason);
}

void count_invention_reason(const char* why) {
    if (!why) return;
    // Reasons are matched by their text, so renaming one in a rule without changing it here would
    // stop its count.
    if (!std::strcmp(why, "RUNWAY_EMPTY")) ++s.m.c.invent_runway_empty;
    else if (!std::strcmp(why, "TIP_STALE")) ++s.m.c.invent_tip_stale;
    else if (!std::strcmp(why, "GAP1_LEGACY")) ++s.m.c.invent_gap1_legacy;
    else if (!std::strcmp(why, "GAP1_PHASE")) ++s.m.c.invent_gap1_phase;
}

// The rules are tried in a fixed order and the first that applies decides, so moving one changes
// which waits come before an invention. Lockstep, boot and the prediction cap come first because
// no later rule may invent past them. A result of 1 asks for another attempt; the timed waits
// depend on the clock moving between attempts.
int remote_miss(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int p, const char** reason) {
    if (!stats) return stall(nullptr, reason);
    const RbeSchedStats& st = *stats;
    const uint32_t now = now32();
    // The miss clock starts at the first attempt at a wire tick and later attempts leave it alone;
    // restarting it each time would keep the timed waits from ending. The once-per-tick flags are
    // reset at the same point.
    if (!s.m.miss_seen || s.m.miss_wire != wire) {
        s.m.miss_seen = true;
        s.m.miss_wire = wire;
        s.m.miss_ms = now;
        s.m.wire_grace_counted = s.m.wire_cushion_counted = s.m.wire_case_counted = false;
        ++s.m.ad.misses;
        ++s.m.sc.miss_need;
        s.m.ad.miss_pending = true;
        s.m.ad.miss_ms = now;
    }
    if (lockstep()) {
        const char* tag = s.b.lockstep_tag ? s.b.lockstep_tag(s.b.user) : nullptr;
        // Without a tag hook the tag is derived from the state; a hook that returns null or an
        // empty text gets the general name below.
        if (!s.b.lockstep_tag) tag = media() ? "media" : desync_hold() ? "desync_hold" : "lockstep_no_invent";
        return stall_or_hole(seat, sim, wire, st, tag && *tag ? tag : "lockstep_no_invent", reason);
    }
    const int d_boot = delay_bound() ? std::max(delay(), 2) : 2;
    // With D=6, misses wait until the remote tip reaches 7; with a smaller or unbound delay, at
    // least until it reaches 3.
    if (st.remote_tip <= static_cast<uint32_t>(d_boot)) {
        if (!s.m.boot_said) {
            s.m.boot_said = true;
            say("rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix \u2014 "
                "rematch dig asymmetry)\n",
                sim, wire, st.remote_tip, delay());
        }
        return stall("boot_tip_wait", reason);
    }
    // The sum is made in 64 bits so that it cannot wrap near the top of the tick range. With P=8
    // and tip 100, wire 108 may still be invented and 109 freezes.
    if (static_cast<uint64_t>(p) + st.remote_tip < wire) return pcap_freeze(seat, sim, wire, st, p, reason);
    if (s.m.rebuild && !episode_active()) {
        if (s.m.catchup_until.set && !before(now, s.m.catchup_until.ms)) s.m.catchup_until = Stamp{};
        // A running catch-up with a lead above the normal cushion does not stall here but goes on
        // to the rules below, which may still wait.
        if (s.m.catchup_until.set && st.remote_lead > cushion_x()) set_tag("absurd_catchup");
        else return stall_or_hole(seat, sim, wire, st, "cushion_rebuild", reason);
    }
    const uint32_t gap = st.remote_tip < wire ? wire - st.remote_tip : 0;
    if (gap1_invent_on() && gap == 1) return gap1_rule(seat, sim, wire, st, reason);
    if (!gap1_invent_on() && st.remote_lead > 0) return tip_stale_rule(seat, sim, wire, st, gap, reason);
    // Two or more ticks past the tip, the wait lasts one round trip from the first miss, but at
    // least 40 ms: a round trip of 65 waits 65, one of 30 waits 40.
    const uint32_t t = std::max(40u, rtt());
    if (gap >= 2 && since(now, s.m.miss_ms) < t) return stall("depth_stale_wait", reason);
    // The last wait before inventing, capped at 12 ms. Its expiries count towards switching the
    // grace off.
    if (invent_grace(seat, wire, 12, true)) return stall_or_hole(seat, sim, wire, st, "runway_grace", reason);
    return invent(sim, wire, st, "RUNWAY_EMPTY", reason);
}

}  // namespace

uint64_t rbe_mono_ms(void*) {
    static const uint64_t frequency = psx_host_counter_frequency();
    const uint64_t c = psx_host_counter();
    // Whole seconds and the remainder are converted apart, since c * 1000 could overflow for a
    // large counter. At 10000000 counts per second, 25000000 gives 2000 + 500 = 2500 ms.
    return frequency ? (c / frequency) * 1000 + (c % frequency) * 1000 / frequency : 0;
}

void rbe_sched_reset_session() { s.m = MatchState{}; }

void rbe_sched_bind(const RbeSchedBinding* binding) {
    rbe_sched_reset_session();
    if (binding) {
        // A match starts: its switch lines are said again, and no wait of the last match is one of its own.
        s_said = Said{};
        for (GraceState::Seat& seat : s_grace.seat) seat = GraceState::Seat{};
    }
    s.bound = binding != nullptr;
    // The binding is copied, but the delay, prediction, seat and session behind its pointers are
    // read anew at each use, so they must stay valid while bound.
    s.b = binding ? *binding : RbeSchedBinding{};
}

void rbe_sched_set_session_ops(const RbeSchedSessionOps* ops) {
    s.have_ops = ops != nullptr;
    s.ops = ops ? *ops : RbeSchedSessionOps{};
}

int rbe_sched_real_delay_enabled() { return zero_delay_mode() ? 0 : 1; }

uint32_t rbe_sched_wire_for_sim(uint32_t sim) {
    if (!zero_delay_mode()) return sim;
    if (!delay_bound() || delay() < 0) return sim;
    // With D=3, sim 100 plays wire 103. Delays above 255 count as 255.
    return sim + static_cast<uint32_t>(std::min(delay(), 255));
}

void rbe_sched_sync_delay_from_session() {
    if (!have_session() || !delay_bound() || !s.ops.committed_delay) return;
    uint32_t c = static_cast<uint32_t>(s.ops.committed_delay(session())) & 0xFF;
    // Only the low 8 bits of the committed value are used, and 0 or 1 leaves the bound delay
    // unchanged.
    if (c <= 1) return;
    // With the rollback floor set and real delay in use, a committed 3 becomes 5, the lowest
    // target that the automatic delay uses without a relay.
    if (c >= 2 && c <= 4 && s.b.rollback_floor && *s.b.rollback_floor && !zero_delay_mode()) {
        if (!s_said.delay_floor) {
            s_said.delay_floor = true;
            say("rbe: delay floor %u \u2192 %u (rollback min D; lobby seed was undersized)\n", c, 5u);
        }
        c = 5;
    }
    if (static_cast<int>(c) != *s.b.delay) {
        say("rbe: delay committed %d \u2192 %u (session)\n", *s.b.delay, c);
        *s.b.delay = static_cast<int>(c);
    }
}

int rbe_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats) {
    // Without statistics there is nothing to measure, so the attempt goes on.
    if (!stats) return 0;
    const RbeSchedStats& st = *stats;
    const uint32_t now = now32();
    MatchState& m = s.m;
    auto hold = [&](const char* tag) {
        set_tag(tag);
        pacing_diag(stats);
        return 1;
    };

    // The first tip seen only sets the base; an interval needs two.
    if (!m.tip_seen) {
        m.tip_seen = true;
        m.last_tip = st.remote_tip;
        m.last_tip_ms = now;
    } else if (st.remote_tip != m.last_tip) {
        const uint32_t dt = since(now, m.last_tip_ms);
        // A tip that jumps several ticks still gives one sample: this average measures the time
        // between arrivals, not the length of a tick.
        if (dt >= 1 && dt <= kEmaSampleMaxMs) m.tip_ema = ema4(m.tip_ema, dt);
        m.last_tip = st.remote_tip;
        m.last_tip_ms = now;
        m.tip_advanced = true;
    }

    if (s.bound && s.b.pre_admit_hold) {
        const char* tag = nullptr;
        // Asked before pacing, so an attempt held by the hook uses up none of the timesync debt.
        if (s.b.pre_admit_hold(s.b.user, sim, wire, &tag)) return hold(tag && *tag ? tag : "pre_admit_hold");
    }
    // Holding here returns before the lead samples are taken, so attempts repeated during a pacing
    // wait do not weigh on the averages.
    if (!episode_active() && timesync_on() && timesync_pace(wire, now)) return hold("timesync_pace");

    if (!m.sc.start.set) scorecard_start(now);
    Timesync& t = m.ts;
    t.lead_min = t.lead_n ? std::min(t.lead_min, st.remote_lead) : st.remote_lead;
    t.lead_max = t.lead_n ? std::max(t.lead_max, st.remote_lead) : st.remote_lead;
    t.lead_sum += st.remote_lead;
    ++t.lead_n;
    // A waiting sim tick is attempted many times; the streak, the arrival window and the slack
    // take it once.
    if (!m.sim_seen || m.last_sim != sim) {
        m.sim_seen = true;
        m.last_sim = sim;
        timesync_ahead(st);
        new_sim_tick(st, wire);
    }
    runway_line(sim, wire, st, now);
    phase_line(sim, st, now);
    pacing_diag(stats);
    auto_delay(now);
    scorecard(now);

    // Ending the rebuild here lets the next miss pass the cushion_rebuild stall. During an episode
    // the lead is not judged.
    if (m.rebuild && !episode_active()) cushion_check(st.remote_lead, now);
    return 0;
}

int rbe_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int prediction,
                             const char** reason) {
    // The caller may pass a null reason, but the invention counters need the text, so it is taken
    // locally first.
    const char* why = nullptr;
    const int r = remote_miss(seat, sim, wire, stats, prediction, &why);
    if (r == 0) count_invention_reason(why);
    if (reason) *reason = why;
    return r;
}

void rbe_sched_post_admit(int log) {
    set_tag(nullptr);
    // Leaving the freeze here makes the next stall at the cap count as a new freeze, which matters
    // for the three that raise the delay.
    if (s.m.frozen) {
        s.m.frozen = false;
        say("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", delay(), s.m.c.pcap_enters);
    }
    if (log) admit_stats_when_due();
    if (have_session() && s.ops.get_stats) {
        RbeSchedStats st{};
        if (s.ops.get_stats(session(), &st)) pacing_diag(&st);
    }
}

void rbe_sched_note_episode_boundary() {
    s.m.ts.pegged = 0;
    // A further boundary during a rebuild keeps the first start time, so frequent episodes do not
    // keep pushing back the 400 ms after which a smaller lead is accepted.
    if (!s.m.rebuild) {
        s.m.rebuild = true;
        s.m.rebuild_start = now32();
    }
}

void rbe_sched_timesync_on_episode_boundary() { rbe_sched_note_episode_boundary(); }

void rbe_sched_arm_absurd_invent_catchup() {
    // Takes effect only during a rebuild; ending the rebuild also cancels the catch-up.
    s.m.catchup_until = Stamp{true, now32() + kAbsurdCatchupMs};
    say("rbe: absurd invent catchup armed %u ms (baseline-abort realign \u2014 invent allowed despite absurd lead)\n",
        kAbsurdCatchupMs);
}

void rbe_sched_note_mispredict(uint32_t age) {
    Timesync& t = s.m.ts;
    // The totals are taken before the switch and state checks, so the log also counts
    // mispredictions that add no debt.
    ++t.mispredicts;
    t.age_sum += age;
    t.age_max = std::max(t.age_max, age);
    if (!timesync_on()) return;
    if (episode_active() || tip_holding() || media()) {
        ++t.suppressed_rb;
        return;
    }
    const uint32_t now = now32();
    if (t.off_until.set) {
        if (before(now, t.off_until.ms)) {
            ++t.suppressed_off;
            return;
        }
        t.off_until = Stamp{};
    }
    uint32_t add = t.tick_ema ? 5 * t.tick_ema / 4 : 20;
    const uint32_t cap = t.tick_ema ? 3 * t.tick_ema : 50;
    const uint32_t dm = delay() > 0 ? static_cast<uint32_t>(delay()) : 2;
    // An age beyond the delay adds a quarter of the step per extra tick. With a 16 ms tick the
    // step is 20 and the cap 48; D=4 and age 6 add (6 - 4) * 20 / 4 = 10, making 30.
    if (age > dm) add += (age - dm) * add / 4;
    if (t.debt >= cap) {
        // The eighteenth misprediction in a row at the cap drops the debt and stops timesync from
        // adding more for 10 s, since pacing has not cured them.
        if (++t.pegged >= kTimesyncPeggedOff) {
            t.pegged = 0;
            t.debt = 0;
            t.off_until = Stamp{true, now + kTimesyncOffMs};
            say("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap \u2014 transit latency, not phase "
                "skew)\n");
            return;
        }
    } else {
        t.pegged = 0;
    }
    t.debt = std::min(t.debt + add, cap);
    ++t.applied;
    t.debt_added += add;
}

void rbe_sched_note_remote_hit() {
    s.m.gap1_streak = 0;
    AutoDelay& a = s.m.ad;
    // Without a pending miss the input was there in time and gives no lateness sample.
    if (!a.miss_pending) return;
    a.miss_pending = false;
    const uint32_t late = since(now32(), a.miss_ms);
    // An input 2 s late or more would distort the average lateness; the sample is dropped, but the
    // miss stays counted.
    if (late > kLateArrivalMaxMs) return;
    a.late_sum += late;
    a.late_max = std::max(a.late_max, late);
    ++a.late_n;
}

void rbe_sched_set_admit_stall(const char* tag) { set_tag(tag); }
void rbe_sched_clear_admit_stall() { set_tag(nullptr); }
// Points into the match state: the text is empty when nothing stalls and changes with the next
// set, clear or reset, so a caller that keeps it must copy it.
const char* rbe_sched_admit_stall_tag() { return s.m.tag; }

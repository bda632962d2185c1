/*
 * Keeps one rollback episode as a flat grid of input rows, one row per tick from seal_base and one
 * cell per seat. An episode begins by dropping the previous seal, then sealing fills the grid
 * through the owner's get_input_row, and the extend, resign and peer-row operations add or
 * overwrite cells. Readers turn a tick into a row by subtracting seal_base once the tick is known
 * to lie in the sealed span. Bits in peer_rows record which rows hold authoritative input, and the
 * completeness queries test those bits. Reaching tip hold, commit or abort raises the convergence
 * tick, which later light tip decisions compare against.
 */
#include "netplay/rnet_rollback.h"

#include <algorithm>
#include <iterator>
#include <new>

const char* const k_rb_phase[7] = {"rb_live", "rb_seal", "rb_baseline", "rb_replay", "rb_verify", "rb_commit", "rb_abort"};

namespace {

// The event ring leaves one slot free so that a full ring and an empty one can be told apart by
// the indices alone.
constexpr uint32_t kEventSlots = 8;
constexpr uint32_t kLightTipUnconvergedSpan = 2;  // how far a light tip may reach before any convergence

}  // namespace

// The record owns rows, a separate allocation that create makes and destroy frees. seal_span never
// exceeds config.ring_ticks, which keeps each row index inside that allocation.
struct RNetRollback {
    RNetRollbackConfig config;
    RNetRollbackHooks hooks;
    uint32_t phase;
    RNetEpisodeDesc episode;
    RbeInputFrame* rows;  // ring_ticks rows of kRbeMaxSeats cells
    // Rows 0 to seal_span - 1 stand for the ticks from seal_base on: base 100 with span 5 covers
    // ticks 100 to 104.
    uint32_t seal_span;
    uint32_t seal_base;
    bool sealed;
    uint64_t peer_rows[kRbeMaxSeats];  // bit r of seat s: row r is authoritative input
    // Rises through raise_convergence and falls only in rnet_rb_demote_resolved_through. The light
    // tip test reads 0 as no convergence yet.
    uint32_t convergence;
    RNetRbEvent events[kEventSlots];
    // Equal read and write indices mean an empty queue.
    uint32_t event_read;
    uint32_t event_write;
};

namespace {

RNetEpisodeDesc empty_episode() {
    RNetEpisodeDesc d{};
    // Seat 0 is a real seat, so a zeroed descriptor would claim that it was corrected.
    d.corrected_seat = -1;
    return d;
}

RbeInputFrame& cell(RNetRollback* rb, uint32_t row, uint32_t seat) { return rb->rows[row * kRbeMaxSeats + seat]; }
const RbeInputFrame& cell(const RNetRollback* rb, uint32_t row, uint32_t seat) {
    return rb->rows[row * kRbeMaxSeats + seat];
}

void mark(RNetRollback* rb, uint32_t seat, uint32_t row) {
    // Rows from 64 on have no bit, and shifting by 64 or more would be undefined, so they are left
    // unrecorded.
    if (row < kRNetRbTrackedRows) rb->peer_rows[seat] |= uint64_t{1} << row;
}

// Taking the maximum keeps a report about an older tick from lowering the value.
void raise_convergence(RNetRollback* rb, uint32_t tick) { rb->convergence = std::max(rb->convergence, tick); }

// One row as sealing fills it: the local seat takes whatever the owner produces, every other seat only
// input that arrived, which then counts as authoritative.
void fill_row(RNetRollback* rb, uint32_t row) {
    const uint32_t tick = rb->seal_base + row;
    for (uint32_t s = 0; s < kRbeMaxSeats; ++s) {
        RbeInputFrame& c = cell(rb, row, s);
        // The cell is reset first, so nothing from an earlier seal shows through when no frame
        // comes for this tick.
        c = RbeInputFrame{};
        c.tick = tick;
        RbeInputFrame f{};
        if (!rb->hooks.get_input_row(rb->hooks.user, s, tick, &f)) continue;
        // The local seat's frame is taken even when invalid or invented, and gets no mark; its
        // authority is read from the cell's valid flag instead.
        if (s == rb->config.local_seat) {
            c = f;
            c.tick = tick;
        } else if (f.valid && !f.invented) {
            c = f;
            // The row decides the tick, whatever tick the hook wrote into the frame.
            c.tick = tick;
            mark(rb, s, row);
        }
    }
}

// Growth stops where the marks stop: a ring of 128 allows 64 rows here and a ring of 32 allows 32,
// although a first seal may fill the whole ring.
uint32_t extend_limit(const RNetRollback* rb) { return std::min(rb->config.ring_ticks, kRNetRbTrackedRows); }

// Relies on the numeric order of the phases: seal, baseline, replay, verify and tip hold are 1 to
// 5.
bool extendable_phase(const RNetRollback* rb) { return rb->phase >= kRbSeal && rb->phase <= kRbTipHold; }

bool in_span(const RNetRollback* rb, uint32_t tick) {
    // The lower bound is tested before the subtraction, which would otherwise wrap for ticks
    // before the base.
    return rb->sealed && tick >= rb->seal_base && tick - rb->seal_base < rb->seal_span;
}

uint64_t required_rows_mask(const RNetRollback* rb) {
    const uint32_t rows = std::min(rb->seal_span, kRNetRbTrackedRows);
    // A span of 5 gives binary 11111 and a span of 0 gives no bits. Shifting a 64-bit value by 64
    // is undefined, so a full mask is a case of its own.
    return rows >= 64 ? ~uint64_t{0} : (uint64_t{1} << rows) - 1;
}

}  // namespace

RNetRollback* rnet_rb_create(const RNetRollbackConfig* config, const RNetRollbackHooks* hooks) {
    if (!config || !hooks || !hooks->load_state || !hooks->advance_sim || !hooks->get_input_row) return nullptr;
    // Limits are applied to a copy, and the record keeps that copy, so later code can rely on the
    // ranges.
    RNetRollbackConfig c = *config;
    if (c.ring_ticks == 0 || c.ring_ticks > kRNetRbMaxRingTicks) c.ring_ticks = kRNetRbMaxRingTicks;
    if (c.players == 0) c.players = 2;
    if (c.players > kRbeMaxSeats) c.players = kRbeMaxSeats;
    if (c.tip_runway > kRNetRbMaxTipRunway) c.tip_runway = kRNetRbMaxTipRunway;
    // The explicit zero is the largest 32-bit value, so it has to be recognised before the upper
    // limit would turn it into 8. A plain 0 depends on the runway as already limited above.
    if (c.tip_seal_slack == kRNetRbSlackExplicitZero) c.tip_seal_slack = 0;
    else if (c.tip_seal_slack == 0) c.tip_seal_slack = c.tip_runway ? 2 : 0;
    else if (c.tip_seal_slack > kRNetRbMaxTipSealSlack) c.tip_seal_slack = kRNetRbMaxTipSealSlack;
    if (c.light_tip_max_depth == 0) c.light_tip_max_depth = kRNetRbDefaultLightTipDepth;
    if (c.light_tip_max_depth > kRNetRbMaxLightTipDepth) c.light_tip_max_depth = kRNetRbMaxLightTipDepth;
    // Tested after the player count is settled: seat 2 with players 0 is refused, because the
    // count has become 2.
    if (c.local_seat >= c.players) return nullptr;

    // Value initialisation leaves the phase at 0, which is kRbLive, with nothing sealed and an
    // empty queue.
    auto* rb = new (std::nothrow) RNetRollback{};
    if (!rb) return nullptr;
    rb->rows = new (std::nothrow) RbeInputFrame[size_t{c.ring_ticks} * kRbeMaxSeats]{};
    // The record must not outlive a failed row allocation, so it is released before null is
    // returned.
    if (!rb->rows) {
        delete rb;
        return nullptr;
    }
    rb->config = c;
    rb->hooks = *hooks;
    rb->episode = empty_episode();
    return rb;
}

void rnet_rb_destroy(RNetRollback* rb) {
    if (!rb) return;
    delete[] rb->rows;
    delete rb;
}

void rnet_rb_session_reset(RNetRollback* rb) {
    if (!rb) return;
    rb->phase = kRbLive;
    rb->episode = empty_episode();
    // The old cells stay in memory, but with a span of 0 and sealed off no query reaches them.
    rb->seal_span = rb->seal_base = 0;
    rb->sealed = false;
    std::fill(std::begin(rb->peer_rows), std::end(rb->peer_rows), 0);
    // Making the indices equal discards events that were still queued.
    rb->event_read = rb->event_write = 0;
}

uint32_t rnet_rb_get_phase(const RNetRollback* rb) { return rb ? rb->phase : 0; }
int rnet_rb_is_active(const RNetRollback* rb) { return rb && rb->phase != kRbLive; }
int rnet_rb_is_resimulating(const RNetRollback* rb) {
    return rb && (rb->phase == kRbBaseline || rb->phase == kRbReplay || rb->phase == kRbVerify);
}
int rnet_rb_is_tip_holding(const RNetRollback* rb) { return rb && rb->phase == kRbTipHold; }
uint32_t rnet_rb_get_tip_runway(const RNetRollback* rb) { return rb ? rb->config.tip_runway : 0; }
uint32_t rnet_rb_get_tip_seal_slack(const RNetRollback* rb) { return rb ? rb->config.tip_seal_slack : 0; }
uint32_t rnet_rb_get_light_tip_max_depth(const RNetRollback* rb) {
    return rb ? rb->config.light_tip_max_depth : kRNetRbDefaultLightTipDepth;
}
uint32_t rnet_rb_get_epoch_id(const RNetRollback* rb) { return rb ? rb->episode.epoch_id : 0; }
uint32_t rnet_rb_get_mismatch_tick(const RNetRollback* rb) { return rb ? rb->episode.mismatch_tick : 0; }
uint32_t rnet_rb_get_load_tick(const RNetRollback* rb) { return rb ? rb->episode.load_tick : 0; }
uint32_t rnet_rb_get_target_tick(const RNetRollback* rb) { return rb ? rb->episode.target_tick : 0; }
int32_t rnet_rb_get_corrected_slot(const RNetRollback* rb) { return rb ? rb->episode.corrected_seat : -1; }
int rnet_rb_is_from_peer_notify(const RNetRollback* rb) { return rb ? rb->episode.from_peer : 0; }
uint8_t rnet_rb_get_corr_flags(const RNetRollback* rb) { return rb ? rb->episode.corr_flags : 0; }
int rnet_rb_recommend_light_tip(const RNetRollback* rb) { return rb && (rb->episode.corr_flags & kRNetRbCorrLightTip); }
int rnet_rb_inputs_sealed(const RNetRollback* rb) { return rb && rb->sealed; }
uint32_t rnet_rb_get_seal_span(const RNetRollback* rb) { return rb ? rb->seal_span : 0; }
uint32_t rnet_rb_get_seal_base_tick(const RNetRollback* rb) { return rb ? rb->seal_base : 0; }
uint32_t rnet_rb_resolved_through(const RNetRollback* rb) { return rb ? rb->convergence : 0; }

int rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t convergence, uint32_t max_depth) {
    // The order test comes first because target - load is unsigned. With a depth of 16, load 100,
    // target 110 and convergence 90 qualify, while convergence 105 does not.
    if (target < load || target - load > max_depth) return 0;
    if (convergence != 0) return load >= convergence;
    // Before any convergence the reach is shorter: load 100 accepts targets up to 102.
    return target - load <= kLightTipUnconvergedSpan;
}

int rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t convergence) {
    return rnet_rb_is_light_tip_candidate_ex(load, target, convergence, kRNetRbDefaultLightTipDepth);
}

uint32_t rnet_rb_suggest_target(const RNetRollback* rb, uint32_t mismatch, uint32_t sim) {
    const uint32_t m = std::max(mismatch, sim);
    const uint32_t slack = rb ? rb->config.tip_seal_slack : 0;
    // With slack 2, mismatch 50 and sim 60 give 62. A sum that wraps comes out below m, and then m
    // is used without slack.
    if (slack != 0 && m + slack > m) return m + slack;
    return m;
}

void rnet_rb_begin_episode(RNetRollback* rb, const RNetEpisodeDesc* desc) {
    if (!rb || !desc) return;
    rb->episode = *desc;
    // An episode announced by the peer keeps the flags it came with.
    if (!desc->from_peer) {
        const uint32_t load = desc->load_tick, target = desc->target_tick;
        if (target >= load && target - load <= rb->config.light_tip_max_depth &&
            ((rb->convergence == 0 && target - load <= kLightTipUnconvergedSpan) || load >= rb->convergence))
            rb->episode.corr_flags |= kRNetRbCorrLightTip;
    }
    // Sealing does not clear old marks itself, so an episode has to begin before its rows are
    // sealed; otherwise marks from the previous one would count for the new rows.
    rb->seal_span = 0;
    rb->sealed = false;
    std::fill(std::begin(rb->peer_rows), std::end(rb->peer_rows), 0);
    rb->phase = kRbSeal;
}

uint32_t rnet_rb_seal_inputs(RNetRollback* rb, uint32_t load, uint32_t target) {
    if (!rb || target < load) return load;
    // Counted as ticks after the load, so that a target 2^32 - 1 ticks on is cut like any other.
    const uint32_t after = target - load;
    // Load 100 and target 104 give 4 ticks after the load and so 5 rows. With a ring of 4 the span
    // is cut to 4 and the target becomes 103.
    rb->seal_span = after >= rb->config.ring_ticks ? rb->config.ring_ticks : after + 1;
    rb->seal_base = load;
    for (uint32_t r = 0; r < rb->seal_span; ++r) fill_row(rb, r);
    rb->sealed = true;
    // The cut target replaces the requested one in the episode, so replay and verify work to a
    // tick that has a row.
    rb->episode.target_tick = load + rb->seal_span - 1;
    return rb->episode.target_tick;
}

int rnet_rb_can_extend_target(const RNetRollback* rb, uint32_t tick) {
    if (!rb || !rb->sealed || !extendable_phase(rb)) return 0;
    // Ticks up to the current target need no growth and are accepted without a look at the base.
    if (tick <= rb->episode.target_tick) return 1;
    return tick >= rb->seal_base && tick - rb->seal_base < extend_limit(rb);
}

int rnet_rb_extend_target(RNetRollback* rb, uint32_t tick) {
    if (!rnet_rb_can_extend_target(rb, tick)) return 0;
    if (tick <= rb->episode.target_tick) return 1;
    const uint32_t span = tick - rb->seal_base + 1;
    // Only the added rows are read, so corrections already applied to the earlier ones survive. A
    // span of 5 from base 100 extended to tick 107 fills rows 5 to 7.
    for (uint32_t r = rb->seal_span; r < span; ++r) fill_row(rb, r);
    rb->seal_span = span;
    rb->episode.target_tick = tick;
    // The added rows have not been simulated yet.
    if (rb->phase == kRbVerify) rb->phase = kRbReplay;
    return 1;
}

int rnet_rb_resign_slot_range(RNetRollback* rb, uint32_t seat, uint32_t first, uint32_t last) {
    if (!rb || !rb->sealed || first > last || seat >= kRbeMaxSeats) return 0;
    if (rb->seal_span == 0) return 1;
    // The range is clipped to the sealed span; a range wholly outside it changes nothing and still
    // returns 1.
    const uint32_t lo = std::max(first, rb->seal_base);
    const uint32_t hi = std::min(last, rb->seal_base + (rb->seal_span - 1));
    // The check against lo and the break at hi both keep the loop finite when hi is the largest
    // 32-bit value, where the increment wraps to 0.
    for (uint32_t t = lo; t >= lo && t <= hi; ++t) {
        RbeInputFrame f{};
        if (rb->hooks.get_input_row(rb->hooks.user, seat, t, &f)) {
            const uint32_t row = t - rb->seal_base;
            cell(rb, row, seat) = f;
            cell(rb, row, seat).tick = t;
            if (f.valid && (seat == rb->config.local_seat || !f.invented)) mark(rb, seat, row);
        }
        if (t == hi) break;
    }
    return 1;
}

int rnet_rb_apply_peer_seal_rows(RNetRollback* rb, uint32_t epoch, uint32_t base, uint32_t peer_target, uint32_t seat,
                                 uint32_t start, const RbeInputFrame* rows, uint32_t count) {
    if (!rb || !rows || !rb->sealed || seat >= kRbeMaxSeats || epoch != rb->episode.epoch_id || base != rb->seal_base)
        return 0;
    // A peer target below ours is refused. A higher one grows the seal first, so the loop below
    // can also reach the added rows.
    if (peer_target < rb->episode.target_tick) return 0;
    if (peer_target > rb->episode.target_tick && !rnet_rb_extend_target(rb, peer_target)) return 0;
    uint32_t taken = 0;
    for (uint32_t i = start; i < rb->seal_span && taken < count; ++i) {
        // rows[0] belongs to row start. The index advances for invalid rows too, which keeps the
        // later ones matched to their ticks.
        const RbeInputFrame& peer = rows[taken++];
        if (!peer.valid) continue;
        RbeInputFrame& c = cell(rb, i, seat);
        // A real local row is never replaced by the peer's guess.
        if (!(peer.invented && c.valid && !c.invented)) c = peer;
        c.tick = base + i;
        mark(rb, seat, i);
    }
    return 1;
}

int rnet_rb_export_seal_rows_chunk(const RNetRollback* rb, uint32_t seat, uint32_t start, uint32_t max,
                                   RbeInputFrame* out_rows, uint32_t* out_count) {
    if (!rb || !rb->sealed || seat >= kRbeMaxSeats) return 0;
    uint32_t n = 0;
    // Copies at most max rows: span 5 with start 3 and max 10 yields 2. A null out_rows only
    // counts, and a start past the span yields 0 rows and still succeeds.
    for (uint32_t i = start; i < rb->seal_span && n < max; ++i, ++n)
        if (out_rows) out_rows[n] = cell(rb, i, seat);
    if (out_count) *out_count = n;
    return 1;
}

int rnet_rb_get_sealed_frame(const RNetRollback* rb, uint32_t seat, uint32_t tick, RbeInputFrame* out) {
    if (!rb || seat >= kRbeMaxSeats || !in_span(rb, tick)) return 0;
    const RbeInputFrame& c = cell(rb, tick - rb->seal_base, seat);
    // The cell is copied even when it is not valid; the return value tells the two apart.
    if (out) *out = c;
    return c.valid;
}

int rnet_rb_tick_in_sealed_span(const RNetRollback* rb, uint32_t tick) { return rb && in_span(rb, tick); }

int rnet_rb_seat_row_authoritative(const RNetRollback* rb, uint32_t seat, uint32_t tick) {
    if (!rb || seat >= kRbeMaxSeats || !in_span(rb, tick)) return 0;
    const uint32_t row = tick - rb->seal_base;
    const RbeInputFrame& c = cell(rb, row, seat);
    if (seat == rb->config.local_seat) return c.valid;
    // Rows without a mark, among them those past the tracked 64, are judged by the flags in the
    // cell.
    if (row < kRNetRbTrackedRows && (rb->peer_rows[seat] >> row & 1)) return 1;
    return c.valid && !c.invented;
}

int rnet_rb_peer_seal_rows_complete(const RNetRollback* rb, uint32_t seat) {
    if (!rb || seat >= kRbeMaxSeats) return 0;
    // With nothing sealed the mask is 0 and the answer is 1, so a caller has to check separately
    // that a seal exists. Rows past 64 are not asked for.
    const uint64_t need = required_rows_mask(rb);
    return (rb->peer_rows[seat] & need) == need;
}

int rnet_rb_all_peer_seal_rows_complete(const RNetRollback* rb) {
    if (!rb) return 0;
    const uint32_t players = rb->config.players >= 1 && rb->config.players <= kRbeMaxSeats ? rb->config.players : kRbeMaxSeats;
    // The local seat is passed over, since sealing sets no marks for it.
    for (uint32_t s = 0; s < players; ++s)
        if (s != rb->config.local_seat && !rnet_rb_peer_seal_rows_complete(rb, s)) return 0;
    return 1;
}

void rnet_rb_set_phase(RNetRollback* rb, uint32_t phase) {
    if (!rb) return;
    rb->phase = phase;
    // Both ways of ending an episode raise the convergence tick to its target; the other phases
    // leave it alone.
    if (phase == kRbCommit || phase == kRbAbort) raise_convergence(rb, rb->episode.target_tick);
}

int rnet_rb_enter_tip_hold(RNetRollback* rb) {
    if (!rb || rb->phase != kRbVerify || !rb->sealed) return 0;
    // Convergence is recorded on entering the hold, without waiting for the commit.
    raise_convergence(rb, rb->episode.target_tick);
    rb->phase = kRbTipHold;
    return 1;
}

void rnet_rb_on_post_match(RNetRollback* rb) {
    if (!rb) return;
    raise_convergence(rb, rb->episode.target_tick);
    rb->phase = kRbCommit;
}

void rnet_rb_on_post_diverge(RNetRollback* rb) {
    if (rb) rb->phase = kRbVerify;
}

void rnet_rb_commit_promote_sealed(RNetRollback* rb) {
    // Unlike rnet_rb_on_post_match, this leaves the phase as it is.
    if (rb) raise_convergence(rb, rb->episode.target_tick);
}

void rnet_rb_set_peer_convergence(RNetRollback* rb, uint32_t tick) {
    if (rb) raise_convergence(rb, tick);
}

void rnet_rb_demote_resolved_through(RNetRollback* rb, uint32_t tick) {
    if (rb && tick < rb->convergence) rb->convergence = tick;
}

int rnet_rb_decide_stick_replace(const RNetRollback* rb, const RbeInputFrame* held, const RbeInputFrame* arrived,
                                 int completed) {
    if (!rb) return 0;
    RNetInputContractParams params;
    rnet_input_contract_params_init_defaults(&params);
    RNetInputContractFrame h, a;
    rbe_ih_frame_to_contract(held, &h);
    rbe_ih_frame_to_contract(arrived, &a);
    // An absent frame goes in as null, not as its converted copy, so the decision can tell it from
    // a neutral one.
    return rnet_input_contract_stick_replace_decide(held ? &h : nullptr, arrived ? &a : nullptr, completed, &params,
                                                    &rb->hooks.contract);
}

void rnet_rb_enqueue_event(RNetRollback* rb, const RNetRbEvent* event) {
    if (!rb || !event) return;
    // With read at 0 and write at 7, next wraps to 0 and meets read, which is the full state.
    const uint32_t next = (rb->event_write + 1) % kEventSlots;
    if (next == rb->event_read) return;  // full: dropped
    rb->events[rb->event_write] = *event;
    rb->event_write = next;
}

int rnet_rb_drain_next_event(RNetRollback* rb, RNetRbEvent* out) {
    if (!rb || rb->event_read == rb->event_write) return 0;
    // A null out still consumes the event.
    if (out) *out = rb->events[rb->event_read];
    rb->event_read = (rb->event_read + 1) % kEventSlots;
    return 1;
}

int rnet_rb_has_pending_events(const RNetRollback* rb) { return rb && rb->event_read != rb->event_write; }

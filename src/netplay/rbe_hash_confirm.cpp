/*
 * Pairs two streams of per-tick digests that may come in any order and moves one watermark over
 * the equal pairs. Each noted digest fills a ring slot and then retries the tick right above the
 * watermark, so a digest that closes a gap also releases the equal pairs waiting behind it. When
 * the watermark stands still, the read-only queries tell whether a pair differs or one side is
 * missing, and two functions can step over a gap. A slot counts for a tick only when the tick
 * stored in it is the same, since ticks 128 apart share an index.
 */
#include "netplay/rbe_hash_confirm.h"

#include <initializer_list>

namespace {

// Ticks 5 and 133 both use index 5, so without the tick comparison an old digest could be paired
// with a newer tick.
const RbeHcSlot* holding(const RbeHcSlot* ring, uint32_t tick) {
    const RbeHcSlot& s = ring[tick % kRbeHcTicks];
    return s.present && s.tick == tick ? &s : nullptr;
}

uint32_t next_to_confirm(const RbeHashConfirm* hc) { return hc->watermark_valid ? hc->watermark + 1 : 0; }

// At the terminal tick, watermark + 1 would wrap to 0 and confirmation would start over. Callers
// therefore test this before asking for the next tick.
bool terminal(const RbeHashConfirm* hc) { return hc->watermark_valid && hc->watermark == kRbeHcTerminalTick; }

void advance(RbeHashConfirm* hc) {
    if (terminal(hc)) return;
    uint32_t n = next_to_confirm(hc);
    // With the watermark at 9 and equal pairs waiting at 11 and 12, noting an equal 10 walks 10,
    // 11 and 12 and stops at 13, adding 3 to confirmations.
    for (;;) {
        const RbeHcSlot* l = holding(hc->local, n);
        const RbeHcSlot* p = holding(hc->peer, n);
        if (!l || !p || l->digest != p->digest) return;
        hc->watermark = n;
        hc->watermark_valid = 1;
        ++hc->confirmations;
        if (n == kRbeHcTerminalTick) return;
        ++n;
    }
}

void note(RbeHashConfirm* hc, RbeHcSlot* ring, uint32_t tick, uint32_t digest) {
    ring[tick % kRbeHcTicks] = RbeHcSlot{tick, digest, 1};
    advance(hc);
}

// A tick the watermark has not passed yet.
bool ahead_of_watermark(const RbeHashConfirm* hc, uint32_t tick) { return !hc->watermark_valid || tick > hc->watermark; }

// The greatest tick either side of the ring holds.
bool newest(const RbeHcSlot* ring, uint32_t* tick) {
    // *tick is written only when some slot is present; for an empty ring the caller's value stays
    // as it was.
    bool found = false;
    for (uint32_t i = 0; i < kRbeHcTicks; ++i)
        if (ring[i].present && (!found || ring[i].tick > *tick)) *tick = ring[i].tick, found = true;
    return found;
}

int digest_of(const RbeHcSlot* ring, uint32_t tick, uint32_t* out) {
    const RbeHcSlot* s = holding(ring, tick);
    if (!s) return 0;
    if (out) *out = s->digest;
    return 1;
}

}  // namespace

void rbe_hc_reset(RbeHashConfirm* hc) {
    if (hc) *hc = RbeHashConfirm{};
}

void rbe_hc_prime_after(RbeHashConfirm* hc, uint32_t tick) {
    if (!hc) return;
    const uint32_t confirmations = hc->confirmations;
    *hc = RbeHashConfirm{};
    hc->confirmations = confirmations;
    hc->watermark = tick;
    hc->watermark_valid = 1;
}

void rbe_hc_prime_after_keeping_peer(RbeHashConfirm* hc, uint32_t tick) {
    if (!hc) return;
    // Priming clears both rings, so the peer digests worth keeping are copied out first and put
    // back afterwards.
    RbeHcSlot peer[kRbeHcTicks];
    for (uint32_t i = 0; i < kRbeHcTicks; ++i) {
        const RbeHcSlot& s = hc->peer[i];
        peer[i] = s.present && s.tick > tick ? s : RbeHcSlot{};
    }
    rbe_hc_prime_after(hc, tick);
    for (uint32_t i = 0; i < kRbeHcTicks; ++i) hc->peer[i] = peer[i];
}

void rbe_hc_note_local(RbeHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (hc) note(hc, hc->local, tick, digest);
}

void rbe_hc_note_peer(RbeHashConfirm* hc, uint32_t tick, uint32_t digest) {
    if (hc) note(hc, hc->peer, tick, digest);
}

uint32_t rbe_hc_resolved_through(const RbeHashConfirm* hc) { return hc && hc->watermark_valid ? hc->watermark : 0; }

int rbe_hc_confirm_through(const RbeHashConfirm* hc, uint32_t tick) {
    return hc && hc->watermark_valid && hc->watermark >= tick;
}

int rbe_hc_local_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out) {
    return hc ? digest_of(hc->local, tick, out) : 0;
}

int rbe_hc_peer_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out) {
    return hc ? digest_of(hc->peer, tick, out) : 0;
}

int rbe_hc_peek_mismatch(const RbeHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer) {
    if (!hc || terminal(hc)) return 0;
    const uint32_t n = next_to_confirm(hc);
    const RbeHcSlot* l = holding(hc->local, n);
    const RbeHcSlot* p = holding(hc->peer, n);
    if (!l || !p || l->digest == p->digest) return 0;
    if (tick) *tick = n;
    if (local) *local = l->digest;
    if (peer) *peer = p->digest;
    return 1;
}

int rbe_hc_heal_stale_gap(RbeHashConfirm* hc) {
    if (!hc || terminal(hc)) return 0;
    const uint32_t n = next_to_confirm(hc);
    // While either side still holds the next tick, this is a one-sided wait or a real pair, not a
    // gap that may be skipped.
    if (holding(hc->local, n) || holding(hc->peer, n)) return 0;
    bool found = false;
    uint32_t greatest = 0;
    for (uint32_t i = 0; i < kRbeHcTicks; ++i) {
        const RbeHcSlot& l = hc->local[i];
        const RbeHcSlot& p = hc->peer[i];
        if (!l.present || !p.present || l.tick != p.tick || !ahead_of_watermark(hc, l.tick)) continue;
        if (l.digest != p.digest) return 0;  // a known divergence lies ahead: the gap must not hide it
        // With the watermark at 9, nothing held for 10 and 11, and equal pairs at 12 and 14, the
        // watermark jumps to 14. Confirmations rise by one for the whole jump.
        if (!found || l.tick > greatest) greatest = l.tick, found = true;
    }
    if (!found) return 0;
    hc->watermark = greatest;
    hc->watermark_valid = 1;
    ++hc->confirmations;
    return 1;
}

int rbe_hc_one_sided_next(const RbeHashConfirm* hc, uint32_t ahead, uint32_t* tick) {
    if (!hc || terminal(hc)) return 0;
    const uint32_t n = next_to_confirm(hc);
    const bool local = holding(hc->local, n) != nullptr, peer = holding(hc->peer, n) != nullptr;
    // Equal flags mean either a full pair or a gap on both sides; neither is one-sided.
    if (local == peer) return 0;
    uint32_t last = 0;
    // The last < n test comes first because the unsigned subtraction would wrap. With n 50 and
    // ahead 8, a newest tick of 57 is too early and 58 is enough.
    if (!newest(local ? hc->peer : hc->local, &last) || last < n || last - n < ahead) return 0;
    if (tick) *tick = n;
    return 1;
}

int rbe_hc_give_up_tick(RbeHashConfirm* hc, uint32_t tick) {
    if (!hc || !ahead_of_watermark(hc, tick)) return 0;
    for (RbeHcSlot* ring : {hc->local, hc->peer})
        if (RbeHcSlot& s = ring[tick % kRbeHcTicks]; s.present && s.tick == tick) s = RbeHcSlot{};
    return rbe_hc_heal_stale_gap(hc);
}

int rbe_hc_first_difference(const RbeHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer) {
    if (!hc || terminal(hc)) return 0;
    // Searches the whole ring, so it also finds a difference beyond a gap, where the peek at the
    // next tick sees nothing. Index order is not tick order, hence the running minimum.
    const RbeHcSlot* first = nullptr;
    const RbeHcSlot* theirs = nullptr;
    for (uint32_t i = 0; i < kRbeHcTicks; ++i) {
        const RbeHcSlot& l = hc->local[i];
        const RbeHcSlot& p = hc->peer[i];
        if (!l.present || !p.present || l.tick != p.tick || l.digest == p.digest || !ahead_of_watermark(hc, l.tick)) continue;
        if (!first || l.tick < first->tick) first = &l, theirs = &p;
    }
    if (!first) return 0;
    if (tick) *tick = first->tick;
    if (local) *local = first->digest;
    if (peer) *peer = theirs->digest;
    return 1;
}

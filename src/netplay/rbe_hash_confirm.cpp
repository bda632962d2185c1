#include "netplay/rbe_hash_confirm.h"

namespace {

const RbeHcSlot* holding(const RbeHcSlot* ring, uint32_t tick) {
    const RbeHcSlot& s = ring[tick % kRbeHcTicks];
    return s.present && s.tick == tick ? &s : nullptr;
}

uint32_t next_to_confirm(const RbeHashConfirm* hc) { return hc->watermark_valid ? hc->watermark + 1 : 0; }

bool terminal(const RbeHashConfirm* hc) { return hc->watermark_valid && hc->watermark == kRbeHcTerminalTick; }

void advance(RbeHashConfirm* hc) {
    if (terminal(hc)) return;
    uint32_t n = next_to_confirm(hc);
    for (;;) {
        const RbeHcSlot* l = holding(hc->local, n);
        const RbeHcSlot* p = holding(hc->peer, n);
        if (!l || !p || l->digest != p->digest) return;
        hc->watermark = n;
        hc->watermark_valid = 1;
        if (n == kRbeHcTerminalTick) return;
        ++n;
    }
}

void note(RbeHashConfirm* hc, RbeHcSlot* ring, uint32_t tick, uint32_t digest) {
    ring[tick % kRbeHcTicks] = RbeHcSlot{tick, digest, 1};
    advance(hc);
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
    *hc = RbeHashConfirm{};
    hc->watermark = tick;
    hc->watermark_valid = 1;
}

void rbe_hc_prime_after_keeping_peer(RbeHashConfirm* hc, uint32_t tick) {
    if (!hc) return;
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
    if (!hc || !hc->watermark_valid || hc->watermark == kRbeHcTerminalTick) return 0;
    const uint32_t n = hc->watermark + 1;
    if (holding(hc->local, n) || holding(hc->peer, n)) return 0;
    bool found = false;
    uint32_t greatest = 0;
    for (uint32_t i = 0; i < kRbeHcTicks; ++i) {
        const RbeHcSlot& l = hc->local[i];
        const RbeHcSlot& p = hc->peer[i];
        if (!l.present || !p.present || l.tick != p.tick || l.tick <= hc->watermark) continue;
        if (l.digest != p.digest) return 0;  // a known divergence lies ahead: the gap must not hide it
        if (!found || l.tick > greatest) greatest = l.tick, found = true;
    }
    if (!found) return 0;
    hc->watermark = greatest;
    return 1;
}

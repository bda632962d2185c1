// Digest confirmation: pairs the local machine digest of each tick with the peer's and keeps one watermark,
// the highest tick up to which every tick without a gap was seen on both sides with equal digests. Being
// confirmed through t proves both machines were identical at every tick up to t. Each side keeps its last
// 128 ticks (tick t at index t mod 128); tick comparisons are unsigned. Emulation thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRbeHcTicks = 128;
inline constexpr uint32_t kRbeHcTerminalTick = 0xFFFFFFFFu;  // nothing advances past it

struct RbeHcSlot {
    uint32_t tick;
    uint32_t digest;
    uint8_t present;
};

// A plain value its owner embeds; reset before use.
struct RbeHashConfirm {
    RbeHcSlot local[kRbeHcTicks];
    RbeHcSlot peer[kRbeHcTicks];
    uint32_t watermark;
    uint8_t watermark_valid;  // 0 until the first confirmation or priming
    // Times the watermark passed over equal pairs (kept across priming): a count that stands still while
    // the two machines report different digests says they went apart.
    uint32_t confirmations;
};

// Everything cleared: confirmation restarts at tick 0.
void rbe_hc_reset(RbeHashConfirm* hc);
// Everything cleared, then confirmed through tick: confirmation restarts at tick + 1.
void rbe_hc_prime_after(RbeHashConfirm* hc, uint32_t tick);
// As rbe_hc_prime_after, but the peer's digests of ticks after tick stay: for a timeline this machine keeps
// past tick, whose frames the peer may have reported already.
void rbe_hc_prime_after_keeping_peer(RbeHashConfirm* hc, uint32_t tick);
// Notes one side's digest for a tick (replacing whatever its slot held), then advances the watermark over
// every unbroken run of equal pairs.
void rbe_hc_note_local(RbeHashConfirm* hc, uint32_t tick, uint32_t digest);
void rbe_hc_note_peer(RbeHashConfirm* hc, uint32_t tick, uint32_t digest);
// The watermark, or 0 while it is not valid (use rbe_hc_confirm_through to tell the two apart).
uint32_t rbe_hc_resolved_through(const RbeHashConfirm* hc);
int rbe_hc_confirm_through(const RbeHashConfirm* hc, uint32_t tick);
int rbe_hc_local_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out);
int rbe_hc_peer_digest(const RbeHashConfirm* hc, uint32_t tick, uint32_t* out);
// 1 when the next tick to confirm is held by both sides with different digests (tick and both digests
// out); changes nothing.
int rbe_hc_peek_mismatch(const RbeHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer);
// Moves the watermark over a gap that neither side can fill any more, up to the greatest equal pair ahead;
// never over a pair known to differ. Also before the first confirmation, when tick 0 has no digest on
// either side. 1 when it moved.
int rbe_hc_heal_stale_gap(RbeHashConfirm* hc);
// 1 when only one side holds the next tick to confirm while the other side already holds a tick at least
// `ahead` later (that tick out): the other side's digest of it was lost, or never sent.
int rbe_hc_one_sided_next(const RbeHashConfirm* hc, uint32_t ahead, uint32_t* tick);
// Forgets both sides' digests of a tick the watermark has not passed, then heals the gap this leaves: a
// digest the other side will never send no longer holds the confirmation back. 1 when the watermark moved.
int rbe_hc_give_up_tick(RbeHashConfirm* hc, uint32_t tick);
// The smallest tick above the watermark (any tick before the first confirmation) that both sides hold with
// different digests: tick and both digests out. 0 when there is none.
int rbe_hc_first_difference(const RbeHashConfirm* hc, uint32_t* tick, uint32_t* local, uint32_t* peer);

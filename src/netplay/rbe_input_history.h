// The input history: for each of up to 8 seats the last 128 ticks of input, real or predicted. A frame of
// tick t lives at index t mod 128 of its seat and answers only for exactly that tick, so a slot overwritten
// 128 ticks later no longer answers for the old one. Missing remote input is invented (hold-last or idle);
// input that arrives is promoted over a prediction. Emulation thread only.
#pragma once

#include <cstdint>

#include "net/rbe_input_frame.h"
#include "netplay/rnet_input_contract.h"

inline constexpr int kRbeMaxSeats = 8;
inline constexpr uint32_t kRbeHistoryTicks = 128;
inline constexpr uint16_t kRbeButtonsNone = 0xFFFF;  // active low: nothing pressed

// A plain value its owner embeds; reset before use.
struct RbeInputHistory {
    RbeInputFrame frames[kRbeMaxSeats][kRbeHistoryTicks];
    int seats;  // 1..8
};

// Clears every frame; seats clamped to 1..8.
void rbe_ih_reset(RbeInputHistory* h, int seats);
// Stores a valid frame at its tick; 0 for an invalid frame or a seat outside 0..seats-1.
int rbe_ih_put(RbeInputHistory* h, int seat, const RbeInputFrame* frame);
// 1 and a copy when the seat holds that tick.
int rbe_ih_get(const RbeInputHistory* h, int seat, uint32_t tick, RbeInputFrame* out);
// 1 when the seat's slot for the tick holds a later tick: the tick's frame, whatever it was, is gone. 0 while
// the slot holds the tick, an earlier one or nothing, and for a bad seat.
int rbe_ih_overwritten(const RbeInputHistory* h, int seat, uint32_t tick);
// Invents the tick's frame from the latest frame the seat holds within 127 ticks before it (the neutral
// pad when there is none), stores it and copies it out: 1, or 0 for a missing record or a bad seat.
int rbe_ih_invent_hold_last(RbeInputHistory* h, int seat, uint32_t tick, RbeInputFrame* out);
// Invents the neutral pad for the tick, stores it and copies it out.
int rbe_ih_invent_idle(RbeInputHistory* h, int seat, uint32_t tick, RbeInputFrame* out);
// The arrived frame replaces whatever the slot held for its tick, as real input.
int rbe_ih_promote(RbeInputHistory* h, int seat, const RbeInputFrame* frame);
// The view of a frame that the input correction contract reads; all zero for no frame.
void rbe_ih_frame_to_contract(const RbeInputFrame* frame, RNetInputContractFrame* out);

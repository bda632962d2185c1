/*
 * Keeps one input frame per seat and tick in a ring and supplies frames for ticks whose input has
 * not come. Writes replace whatever the tick's slot held, while lookups compare the stored tick,
 * so a frame 128 ticks away reads as absent. Invented frames are stored like real ones, so a later
 * hold-last can copy from them until promotion puts the arrived input in their place.
 */
#include "netplay/rbe_input_history.h"

namespace {

// One less than the ring size: the tick 128 back shares the slot of the tick being invented.
constexpr uint32_t kHoldLastReach = kRbeHistoryTicks - 1;

bool seat_ok(const RbeInputHistory* h, int seat) { return h && seat >= 0 && seat < h->seats; }

RbeInputFrame& slot(RbeInputHistory* h, int seat, uint32_t tick) { return h->frames[seat][tick % kRbeHistoryTicks]; }

const RbeInputFrame* holding(const RbeInputHistory* h, int seat, uint32_t tick) {
    const RbeInputFrame& f = h->frames[seat][tick % kRbeHistoryTicks];
    return f.valid && f.tick == tick ? &f : nullptr;
}

RbeInputFrame neutral_frame(uint32_t tick) {
    return RbeInputFrame{tick, kRbeButtonsNone, 0, 0, 1, 1, 0, 0};
}

int store_invented(RbeInputHistory* h, int seat, const RbeInputFrame& f, RbeInputFrame* out) {
    slot(h, seat, f.tick) = f;
    if (out) *out = f;
    return 1;
}

}  // namespace

void rbe_ih_reset(RbeInputHistory* h, int seats) {
    if (!h) return;
    *h = RbeInputHistory{};
    h->seats = seats < 1 ? 1 : seats > kRbeMaxSeats ? kRbeMaxSeats : seats;
}

int rbe_ih_put(RbeInputHistory* h, int seat, const RbeInputFrame* frame) {
    if (!seat_ok(h, seat) || !frame || !frame->valid) return 0;
    RbeInputFrame& s = slot(h, seat, frame->tick);
    s = *frame;
    s.valid = 1;
    return 1;
}

int rbe_ih_get(const RbeInputHistory* h, int seat, uint32_t tick, RbeInputFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    const RbeInputFrame* f = holding(h, seat, tick);
    if (!f) return 0;
    if (out) *out = *f;
    return 1;
}

int rbe_ih_overwritten(const RbeInputHistory* h, int seat, uint32_t tick) {
    if (!seat_ok(h, seat)) return 0;
    const RbeInputFrame& f = h->frames[seat][tick % kRbeHistoryTicks];
    return f.valid && f.tick > tick ? 1 : 0;
}

int rbe_ih_invent_hold_last(RbeInputHistory* h, int seat, uint32_t tick, RbeInputFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    RbeInputFrame f = neutral_frame(tick);
    // Near the start the reach is cut to the tick itself, so tick - back cannot wrap: tick 3 looks
    // at 2, 1 and 0.
    const uint32_t reach = tick < kHoldLastReach ? tick : kHoldLastReach;
    for (uint32_t back = 1; back <= reach; ++back) {
        // The nearest held tick wins, real or invented. Only the pad state is copied; the tick and
        // the marks stay those of the new frame.
        if (const RbeInputFrame* last = holding(h, seat, tick - back)) {
            f.buttons = last->buttons;
            f.stick_x = last->stick_x;
            f.stick_y = last->stick_y;
            f.analog = last->analog;
            break;
        }
    }
    return store_invented(h, seat, f, out);
}

int rbe_ih_invent_idle(RbeInputHistory* h, int seat, uint32_t tick, RbeInputFrame* out) {
    if (!seat_ok(h, seat)) return 0;
    return store_invented(h, seat, neutral_frame(tick), out);
}

int rbe_ih_promote(RbeInputHistory* h, int seat, const RbeInputFrame* frame) {
    if (!seat_ok(h, seat) || !frame || !frame->valid) return 0;
    // Built member by member, so a mark of invention carried by the incoming record does not
    // survive.
    slot(h, seat, frame->tick) =
        RbeInputFrame{frame->tick, frame->buttons, frame->stick_x, frame->stick_y, 0, 1, frame->analog, 0};
    return 1;
}

void rbe_ih_frame_to_contract(const RbeInputFrame* frame, RNetInputContractFrame* out) {
    if (!out) return;
    *out = RNetInputContractFrame{};
    if (!frame) return;
    out->tick = frame->tick;
    out->buttons = frame->buttons;
    out->stick_x = frame->stick_x;
    out->stick_y = frame->stick_y;
    out->invented = frame->invented ? 1 : 0;
}

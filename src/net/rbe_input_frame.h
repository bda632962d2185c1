// One seat's pad of one tick as the rollback input history and the sealed input rows hold it. The right
// stick is not carried. The layout is shared by the history, the sealed rows the session carries and the
// coordinator's stashes: keep it as it is.
#pragma once

#include <cstddef>
#include <cstdint>

struct RbeInputFrame {
    uint32_t tick;
    uint16_t buttons;  // active low: 0xFFFF = nothing pressed
    int8_t stick_x;    // left stick X minus 128 (0 = centre)
    int8_t stick_y;    // left stick Y minus 128
    uint8_t invented;  // a prediction made here, not an input that arrived
    uint8_t valid;
    uint8_t analog;    // the pad was in analog mode
    uint8_t reserved;  // always 0
};
static_assert(sizeof(RbeInputFrame) == 12, "an input frame is 12 bytes");
static_assert(offsetof(RbeInputFrame, buttons) == 4 && offsetof(RbeInputFrame, stick_x) == 6 &&
                  offsetof(RbeInputFrame, stick_y) == 7 && offsetof(RbeInputFrame, invented) == 8 &&
                  offsetof(RbeInputFrame, valid) == 9 && offsetof(RbeInputFrame, analog) == 10 &&
                  offsetof(RbeInputFrame, reserved) == 11,
              "the input frame's fields keep their offsets");

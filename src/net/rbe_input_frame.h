// One seat's pad of one tick as the rollback input history and the sealed input rows hold it.
#pragma once

#include <cstdint>

struct RbeInputFrame {
    uint32_t tick;
    uint16_t buttons;  // active low: 0xFFFF = nothing pressed
    int8_t stick_x;    // left stick X minus 128 (0 = centre)
    int8_t stick_y;    // left stick Y minus 128
    uint8_t invented;  // a prediction made here, not an input that arrived
    uint8_t valid;
    uint8_t analog;    // the pad was in analog mode
};

// Stand-in for the SIO port until the real module lands: no pads, no cards, no events.
#include "devices/sio.h"

#define STANDIN __attribute__((weak))

STANDIN uint32_t sio_read(uint32_t) { return 0; }
STANDIN void sio_write(uint32_t, uint32_t) {}
STANDIN void sio_tick(int32_t) {}
STANDIN void sio_advance(int32_t) {}
STANDIN uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
STANDIN uint32_t sio_get_seq() { return 0; }
STANDIN int sio_card_protocol_active() { return 0; }
STANDIN int sio_card_should_hold_imask_bit7() { return 0; }
STANDIN void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
STANDIN void sio_orv_card_unstick_pump() {}

#include "fake_devices.h"

#include "core/clock.h"
#include "devices/sio.h"

namespace fake_sio {
uint64_t event_at = UINT64_MAX;
std::vector<uint32_t> steps;
uint32_t seq = 0;
int card_active = 0;
void (*on_step)() = nullptr;
void reset() {
    event_at = UINT64_MAX;
    steps.clear();
    seq = 0;
    card_active = 0;
    on_step = nullptr;
}
}  // namespace fake_sio

void sio_advance(int32_t cycles) {
    fake_sio::steps.push_back(static_cast<uint32_t>(cycles));
    if (fake_sio::on_step) fake_sio::on_step();
    if (fake_sio::event_at != UINT64_MAX && psx_cycle_count >= fake_sio::event_at) fake_sio::event_at = UINT64_MAX;
}
uint32_t sio_cycles_to_irq(uint32_t) {
    if (fake_sio::event_at == UINT64_MAX) return 0xFFFFFFFFu;
    return fake_sio::event_at > psx_cycle_count ? static_cast<uint32_t>(fake_sio::event_at - psx_cycle_count) : 0;
}
uint32_t sio_get_seq() { return fake_sio::seq; }
int sio_card_protocol_active() { return fake_sio::card_active; }
// Its event moves whenever a test says so, behind the clock's back: it never promises to count down alone.
int sio_is_quiet() { return 0; }

// The machine services the SIO modules use: the cycle clock, the interrupt controller, guest RAM and the
// diagnostic globals. Kept in one place so the SIO code names its neighbours once.
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/host_hooks.h"
#include "devices/sio_internal.h"

namespace {
constexpr uint32_t kRamOffsetMask = 0x1FFFFF;
constexpr uint32_t kSioLineBit = 1u << kIrqSio;
// The event ring's SIO records: detail 28, and the acknowledge delay a written byte arms (its shift and
// the acknowledge after it).
constexpr uint32_t kSioEventRingDetail = 28;
constexpr uint32_t kSioAckArmedEventCycles = kSioShiftCycles + kSioAckDelayCycles;
static_assert(kSioAckArmedEventCycles == static_cast<uint32_t>(kSioPadSyncAckCycles));
}  // namespace

uint64_t sio_host_cycle() { return psx_get_cycle_count(); }

void sio_host_raise_irq7(uint32_t detail) { psx_irq_raise(kIrqSio, detail); }

uint32_t sio_host_istat() { return i_stat; }

uint32_t sio_host_imask() { return i_mask; }

void sio_host_istat_clear_bit7() {
    i_stat &= ~kSioLineBit;
    psx_irq_refresh_cause_ip2();
}

void sio_host_imask_force_bit7() {
    i_mask |= kSioLineBit;
    psx_irq_refresh_cause_ip2();
}

uint32_t sio_host_guest_word(uint32_t addr) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return 0;
    const uint32_t off = addr & kRamOffsetMask & ~3u;
    return uint32_t{ram[off]} | uint32_t{ram[off + 1]} << 8 | uint32_t{ram[off + 2]} << 16 |
           uint32_t{ram[off + 3]} << 24;
}

uint8_t sio_host_guest_byte(uint32_t addr) {
    const uint8_t* ram = memory_get_ram_ptr();
    return ram ? ram[addr & kRamOffsetMask] : 0;
}

uint32_t sio_host_current_func() { return g_debug_current_func_addr; }

uint32_t sio_host_last_store_pc() { return g_debug_last_store_pc; }

uint8_t sio_host_in_exception() { return psx_get_in_exception() ? 1 : 0; }

uint32_t sio_host_sr() { return memory_get_sr(); }

void sio_host_note_ack_armed() {
    g_host.event_ring_record_aux(kEventEnq, kSioEventRingDetail, kSioAckArmedEventCycles);
}

void sio_host_note_irq_raised() { g_host.event_ring_record_aux(kEventDeq, kSioEventRingDetail, 1); }

void sio_host_debug_poll() { g_host.debug_server_poll(); }

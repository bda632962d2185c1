#include "core/interrupts.h"

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "debug/diag_trace.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "gpu/gpu.h"

u32 i_stat = 0;
u32 i_mask = 0;
u64 g_vblank_raise_count = 0;
u64 g_vblank_ack_count = 0;

namespace {

struct InterruptState {
    u32* cause_ptr = nullptr;
    u32 cycles_since_vblank = 0;
    u32 last_sio_seq_seen = 0;
    u64 last_sio_progress_cycle = 0;
    u32 dispatch_count = 0;
    void (*midframe_audio_pump)() = nullptr;

    u32 in_exception = 0;

    ImaskTraceEntry imask_trace[kImaskTraceEntries] = {};
    u32 imask_trace_idx = 0;
    u64 imask_trace_count = 0;
    u64 imask_bit7_set_count = 0;
    u64 imask_bit7_clear_count = 0;
};
InterruptState s_irq;

void note_sio_progress() {
    u32 seq = sio_get_seq();
    if (seq != s_irq.last_sio_seq_seen) {
        s_irq.last_sio_seq_seen = seq;
        s_irq.last_sio_progress_cycle = psx_get_cycle_count();
    }
}

void service_vblank_events() {
    while (s_irq.cycles_since_vblank >= kVblankPeriodCycles) {
        u64 now = psx_get_cycle_count();
        // A memory-card transfer that is still making progress keeps vblank back, so that the guest's
        // card driver is not torn apart by the frame interrupt in the middle of a sector.
        if (sio_card_protocol_active() && now - s_irq.last_sio_progress_cycle < kVblankCardHoldCycles) return;
        s_irq.cycles_since_vblank -= kVblankPeriodCycles;
        s_irq.dispatch_count = 0;
        event_ring_record_aux(kEventDeq, 16, static_cast<u32>(now));
        event_ring_record_aux(kEventEnq, 16, static_cast<u32>(now + kVblankPeriodCycles));
        i_stat |= 1u << kIrqVblank;
        psx_irq_refresh_cause_ip2();
        device_trace_note(kIrqVblank, 0);
        ++g_vblank_raise_count;
        event_ring_record(kEventIstatRaise, kIrqVblank);
        gpu_vblank_tick();
        if (s_irq.midframe_audio_pump) s_irq.midframe_audio_pump();
    }
}

}  // namespace

void psx_irq_refresh_cause_ip2() {
    if (!s_irq.cause_ptr) return;
    if (i_stat & i_mask & kIrqLineMask) *s_irq.cause_ptr |= kCauseIp2;
    else *s_irq.cause_ptr &= ~kCauseIp2;
}

void psx_irq_set_cause_ptr(u32* cause) {
    s_irq.cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(u32 line, u32 detail) {
    i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, detail);
}

void interrupt_write_stat_masked(u32 value, u32 lane_mask) {
    u32 old = i_stat;
    u32 ack = ~value & lane_mask & kIrqLineMask;
    i_stat &= ~ack;
    if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(u32 value, u32 lane_mask, u32 width) {
    u32 old = i_mask;
    u32 next = ((old & ~lane_mask) | (value & lane_mask)) & kIrqLineMask;
    constexpr u32 kBit7 = 1u << kIrqSio;
    if ((old & kBit7) && !(next & kBit7) && sio_card_should_hold_imask_bit7()) {
        next |= kBit7;
        i_stat |= kBit7;
    }
    i_mask = next;
    ImaskTraceEntry& e = s_irq.imask_trace[s_irq.imask_trace_idx];
    e.old_mask = old;
    e.new_mask = next;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width_bits = static_cast<u8>(width);
    e.bit7_set = (!(old & kBit7) && (next & kBit7)) ? 1 : 0;
    e.bit7_cleared = ((old & kBit7) && !(next & kBit7)) ? 1 : 0;
    e.in_handler = s_irq.in_exception ? 1 : 0;
    s_irq.imask_trace_idx = (s_irq.imask_trace_idx + 1) % kImaskTraceEntries;
    ++s_irq.imask_trace_count;
    if (e.bit7_set) ++s_irq.imask_bit7_set_count;
    if (e.bit7_cleared) ++s_irq.imask_bit7_clear_count;
    sio_card_handoff_on_imask(old, next);
    psx_irq_refresh_cause_ip2();
}

void interrupts_clear_registers() {
    i_stat = 0;
    i_mask = 0;
    psx_irq_refresh_cause_ip2();
}

const ImaskTraceEntry* memory_get_imask_trace(u32* pos, u64* seq) {
    if (pos) *pos = s_irq.imask_trace_idx;
    if (seq) *seq = s_irq.imask_trace_count;
    return s_irq.imask_trace;
}
u64 memory_get_imask_bit7_set_count() { return s_irq.imask_bit7_set_count; }
u64 memory_get_imask_bit7_clear_count() { return s_irq.imask_bit7_clear_count; }

void interrupts_init() {
    u32* cause = s_irq.cause_ptr;
    void (*pump)() = s_irq.midframe_audio_pump;
    s_irq = InterruptState{};
    s_irq.cause_ptr = cause;
    s_irq.midframe_audio_pump = pump;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    g_vblank_ack_count = 0;
    s_irq.last_sio_seq_seen = sio_get_seq();
    s_irq.last_sio_progress_cycle = psx_get_cycle_count();
    psx_irq_refresh_cause_ip2();
}

void interrupts_advance_cycles(u32 n) {
    s_irq.cycles_since_vblank += n;
    note_sio_progress();
    if (!s_irq.in_exception) service_vblank_events();
}

void interrupts_service_scheduled_events() {
    note_sio_progress();
    if (!s_irq.in_exception) service_vblank_events();
}

u32 interrupts_cycles_to_vblank() {
    return s_irq.cycles_since_vblank >= kVblankPeriodCycles ? 0 : kVblankPeriodCycles - s_irq.cycles_since_vblank;
}

u32 interrupts_get_cycles_since_vblank() { return s_irq.cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(u32 n) { s_irq.cycles_since_vblank = n; }
void psx_set_midframe_audio_pump(void (*fn)()) { s_irq.midframe_audio_pump = fn; }
u32 psx_get_in_exception() { return s_irq.in_exception; }

u32 cycles_to_next_event() {
    u32 best = (i_mask & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    auto take = [&best](u32 v) { if (v < best) best = v; };
    take(timers_cycles_to_irq(i_mask));
    take(cdrom_cycles_to_irq(i_mask));
    take(dma_cycles_to_irq(i_mask));
    take(sio_cycles_to_irq(i_mask));
    return best;
}

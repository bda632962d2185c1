/*
 * Intercepts guest calls on their way through the dispatcher and either completes them here or
 * leaves them to the translated BIOS. psx_bios_hle_configure must run first, since it sets the
 * switches and installs bios_hle_dispatch as the hook. On a B-vector call the hook finds the event
 * table in guest memory, lets event_function work on it, logs the outcome and charges an estimated
 * cycle cost. A result of 1 means the call is done; 0 means the translated code must still run.
 * Switches, the one-time shell flag and the call log share one static state object.
 */
#include "core/bios_hle.h"

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/interrupts.h"

namespace {

constexpr u32 kEventTableAnchor = 0xA0000120;
constexpr u32 kEventTableSizeAnchor = 0xA0000124;
constexpr u32 kCurrentTcbVarUncached = 0xA0000108;
constexpr u32 kEventBlockBytes = 28;
constexpr u32 kMaxEventBlocks = 4096;
constexpr u32 kEvClass = 0, kEvStatus = 4, kEvSpec = 8, kEvMode = 12, kEvHandler = 16;
constexpr u32 kEvStatusFree = 0;
constexpr u32 kEvStatusDisabled = 0x1000;
constexpr u32 kEvStatusEnabled = 0x2000;
constexpr u32 kEvStatusDelivered = 0x4000;
constexpr u32 kEvModeCall = 0x1000;
constexpr u32 kEvModeMark = 0x2000;
constexpr u32 kEventHandleBase = 0xF1000000;
constexpr u32 kRepeatWindow = 8;

// Event-control B-functions (t1).
enum : u32 {
    kFnDeliverEvent = 7,
    kFnOpenEvent = 8,
    kFnCloseEvent = 9,
    kFnTestEvent = 11,
    kFnEnableEvent = 12,
    kFnDisableEvent = 13,
};

struct BiosHleState {
    int s_call_hle_on = 0;
    int s_boot_skip_on = 0;
    int s_shell_skipped = 0;
    BiosHleRingEntry s_ring[kBiosHleRingEntries] = {};
    // Counts entries ever written and is never wrapped itself; the slot is this value modulo the
    // ring size.
    u64 s_ring_seq = 0;
};
BiosHleState s_hle;

// Two reads are needed because the variable holds the address of a word that in turn holds the TCB
// address. A null variable yields 0.
u32 current_tcb(CPUState* cpu) {
    u32 var = cpu->read_word(kCurrentTcbVarUncached);
    return var ? cpu->read_word(var) : 0;
}

void record_call(CPUState* cpu, u32 vector, u32 fn, u8 handled, u32 result) {
    BiosHleRingEntry e{};
    e.vector = vector;
    e.function = fn;
    e.a0 = cpu->gpr[kRegA0];
    e.a1 = cpu->gpr[kRegA1];
    e.a2 = cpu->gpr[kRegA2];
    e.a3 = cpu->gpr[kRegA3];
    e.ra = cpu->gpr[kRegRa];
    e.result = result;
    e.current_tcb = current_tcb(cpu);
    e.handled = handled;
    e.in_handler = psx_get_in_exception() ? 1 : 0;
    const u64 now = psx_get_cycle_count();
    // The look-back is capped by the entries written so far, so the subtraction below cannot go
    // under zero: with 3 entries, i runs from 1 to 3. Looking back 8 entries lets a polling loop
    // that alternates between a few identical calls raise repeat counts instead of flushing the
    // ring.
    const u64 look = s_hle.s_ring_seq < kRepeatWindow ? s_hle.s_ring_seq : kRepeatWindow;
    for (u64 i = 1; i <= look; ++i) {
        BiosHleRingEntry& old = s_hle.s_ring[(s_hle.s_ring_seq - i) % kBiosHleRingEntries];
        if (old.vector == e.vector && old.function == e.function && old.handled == e.handled &&
            old.a0 == e.a0 && old.a1 == e.a1 && old.a2 == e.a2 && old.a3 == e.a3 && old.ra == e.ra &&
            old.result == e.result &&
            old.current_tcb == e.current_tcb && old.in_handler == e.in_handler) {
            ++old.repeat;
            old.last_cycle = now;
            return;
        }
    }
    e.seq = s_hle.s_ring_seq;
    e.first_cycle = now;
    e.last_cycle = now;
    s_hle.s_ring[s_hle.s_ring_seq % kBiosHleRingEntries] = e;
    ++s_hle.s_ring_seq;
}

// The event-control B-functions on the guest's table. Returns false for functions not emulated.
bool event_function(CPUState* cpu, u32 fn, u32 table, u32 n, u32* cost) {
    // Copied up front because a guest handler run by DeliverEvent may overwrite the argument
    // registers while the loop still compares against them.
    const u32 a0 = cpu->gpr[kRegA0], a1 = cpu->gpr[kRegA1];
    auto block = [&](u32 i) { return table + i * kEventBlockBytes; };
    auto rd = [&](u32 i, u32 field) { return cpu->read_word(block(i) + field); };
    auto wr = [&](u32 i, u32 field, u32 v) { cpu->write_word(block(i) + field, v); };
    switch (fn) {
    case kFnDeliverEvent:
        for (u32 i = 0; i < n; ++i) {
            // Fields are read from guest memory on each pass, so changes a handler makes to later
            // blocks take effect. A block already marked delivered is not enabled and is skipped
            // until TestEvent re-arms it.
            if (rd(i, kEvStatus) != kEvStatusEnabled || rd(i, kEvClass) != a0 || rd(i, kEvSpec) != a1) continue;
            const u32 mode = rd(i, kEvMode);
            if (mode == kEvModeMark) {
                wr(i, kEvStatus, kEvStatusDelivered);
            } else if (mode == kEvModeCall) {
                const u32 handler = rd(i, kEvHandler);
                if (!handler) continue;
                const u32 ret = psx_bios_image.deliver_event_ret;
                // The handler runs on the same CPU state, so the caller's return address and the
                // execution phase must be restored before the scan continues.
                const u32 saved_ra = cpu->gpr[kRegRa];
                const int saved_phase = g_exec_phase;
                cpu->gpr[kRegRa] = ret;
                g_exec_phase = 3;
                psx_dispatch_call(cpu, handler, ret);
                g_exec_phase = saved_phase;
                cpu->gpr[kRegRa] = saved_ra;
            }
        }
        // Set after the loop, since a handler may have left its own value in v0. The cost follows
        // the table size: 16 blocks give 36 + 12 * 16 = 228.
        cpu->gpr[kRegV0] = 0;
        *cost = 36 + 12 * n;
        return true;
    case kFnOpenEvent:
        for (u32 i = 0; i < n; ++i) {
            if (rd(i, kEvStatus) != kEvStatusFree) continue;
            wr(i, kEvClass, a0);
            wr(i, kEvSpec, a1);
            wr(i, kEvMode, cpu->gpr[kRegA2]);
            wr(i, kEvHandler, cpu->gpr[kRegA3]);
            wr(i, kEvStatus, kEvStatusDisabled);
            // The handle carries the block index in its low bits, so block 2 gives 0xF1000002. The
            // block starts disabled and receives nothing until EnableEvent.
            cpu->gpr[kRegV0] = kEventHandleBase | i;
            *cost = 46 + 6 * i;
            return true;
        }
        // No free block. If the guest later passes this value as a handle, its index is 0xFFFF,
        // which is above the 4096-block limit and so touches nothing.
        cpu->gpr[kRegV0] = 0xFFFFFFFFu;
        *cost = 40 + 6 * n;
        return true;
    case kFnCloseEvent:
    case kFnTestEvent:
    case kFnEnableEvent:
    case kFnDisableEvent: {
        // Only the low 16 bits select the block; the upper half of the handle is not checked.
        const u32 i = a0 & 0xFFFFu;
        // A handle beyond the table names no block: the call then changes nothing.
        const bool in_table = i < n;
        if (fn == kFnCloseEvent) {
            if (in_table) wr(i, kEvStatus, kEvStatusFree);
            cpu->gpr[kRegV0] = 1;
            *cost = 36;
        } else if (fn == kFnTestEvent) {
            cpu->gpr[kRegV0] = 0;
            // Testing consumes the delivery: the block returns to enabled, so a second test gives
            // 0 until the event is delivered again.
            if (in_table && rd(i, kEvStatus) == kEvStatusDelivered) {
                wr(i, kEvStatus, kEvStatusEnabled);
                cpu->gpr[kRegV0] = 1;
            }
            *cost = 40;
        } else {
            // A free block stays free, otherwise enabling a closed handle would bring it back to
            // life. The guest gets 1 either way.
            if (in_table && rd(i, kEvStatus) != 0)
                wr(i, kEvStatus, fn == kFnEnableEvent ? kEvStatusEnabled : kEvStatusDisabled);
            cpu->gpr[kRegV0] = 1;
            *cost = 40;
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

void psx_bios_hle_plan(BiosHlePlan* out, const BiosHlePlanInput* in) {
    *out = BiosHlePlan{};
    out->event_hle = (in->event_hle_wanted && in->event_hle_available) ? 1 : 0;
    out->event_hle_unavailable = (in->event_hle_wanted && !in->event_hle_available) ? 1 : 0;
    // Wanting event emulation also asks for the boot skip unless the intro is kept, even if the
    // emulation itself is unavailable. Without permission, both boot skip outputs stay 0.
    const bool requested = (in->event_hle_wanted && !in->keep_intro) || in->boot_skip_wanted;
    if (requested && in->boot_skip_permitted) {
        out->boot_skip = in->boot_skip_available ? 1 : 0;
        out->boot_skip_unavailable = in->boot_skip_available ? 0 : 1;
    }
}

void psx_bios_hle_configure(int event_hle, int boot_skip) {
    // Each switch also needs its address in the BIOS image: handlers return to deliver_event_ret,
    // and the skip is recognised by shell_entry.
    s_hle.s_call_hle_on = (event_hle && psx_bios_image.deliver_event_ret) ? 1 : 0;
    s_hle.s_boot_skip_on = (boot_skip && psx_bios_image.shell_entry) ? 1 : 0;
    g_psx_bios_hle_hook = (s_hle.s_call_hle_on || s_hle.s_boot_skip_on) ? bios_hle_dispatch : nullptr;
    // Re-arms the skip for one more shell call; the call log is kept.
    s_hle.s_shell_skipped = 0;
}

int psx_bios_hle_enabled() { return s_hle.s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_hle.s_boot_skip_on; }
int psx_bios_hle_boot_turbo_active() { return (s_hle.s_boot_skip_on && !fntrace_is_game_started()) ? 1 : 0; }
const char* psx_bios_hle_backend_name() {
    return s_hle.s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

int bios_hle_dispatch(CPUState* cpu, u32 a) {
    const u32 fn = cpu->gpr[kRegT1];
    if (a == 0xB0) {
        const u32 table = cpu->read_word(kEventTableAnchor);
        const u32 n = cpu->read_word(kEventTableSizeAnchor) / kEventBlockBytes;
        u32 cost = 0;
        // A null table or a size below one block falls back to the translated BIOS, as does an
        // implausibly large one. A size of 448 bytes gives 448 / 28 = 16 blocks.
        const bool usable = s_hle.s_call_hle_on && table && n >= 1 && n <= kMaxEventBlocks;
        if (!usable || !event_function(cpu, fn, table, n, &cost)) {
            record_call(cpu, 0xB0, fn, 0, 0);
            return 0;
        }
        record_call(cpu, 0xB0, fn, 1, cpu->gpr[kRegV0]);
        psx_clock_charge(cost);
        return 1;
    }
    if (a == 0xA0 || a == 0xC0) {
        record_call(cpu, a, fn, 0, 0);
        return 0;
    }
    const u32 shell = psx_bios_image.shell_entry;
    // Masking off the segment bits makes mirrors compare equal, such as 0x80030000 and 0x00030000.
    if (shell && (a & 0x1FFFFFFFu) == (shell & 0x1FFFFFFFu) && s_hle.s_boot_skip_on && !s_hle.s_shell_skipped &&
        !fntrace_is_game_started()) {
        cpu->gpr[kRegV0] = 0;
        s_hle.s_shell_skipped = 1;
        record_call(cpu, shell, 0, 2, 0);
        // With the kernel calls left to the translated BIOS the hook has nothing more to do: without it every
        // dispatch is one test shorter, and the dirty-RAM dispatcher may keep the stops of interpreted code
        // that the dispatcher would only hand back to it (as it does after a boot through the shell).
        if (!s_hle.s_call_hle_on) g_psx_bios_hle_hook = nullptr;
        return 1;
    }
    return 0;
}

u64 psx_hle_ring_seq() { return s_hle.s_ring_seq; }

const BiosHleRingEntry* psx_hle_ring_entry(u64 seq) {
    // The first test keeps the subtraction from wrapping. After 20000 entries, numbers 3616 to
    // 19999 can still be read. The pointer refers to the live slot, so its contents can change
    // with later calls.
    if (seq >= s_hle.s_ring_seq || s_hle.s_ring_seq - seq > kBiosHleRingEntries) return nullptr;
    return &s_hle.s_ring[seq % kBiosHleRingEntries];
}

// These stubs keep no state: adding a breakpoint returns -1, the other int results are 0, and
// interp_trace_get leaves its output unwritten.
void interp_init() {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, u32) { return 0; }
int interp_hit_breakpoint(u32) { return 0; }
int interp_break_add(u32) { return -1; }
void interp_break_remove(u32) {}
void interp_break_clear_all() {}
void interp_trace_enable(int) {}
int interp_trace_count() { return 0; }
int interp_trace_get(int, u32*) { return 0; }

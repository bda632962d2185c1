/*
 * Keeps three 16-bit counters in step with the system clock and raises their interrupts.
 * timers_advance turns cycles into ticks through each counter's divider, keeps the remainder as a
 * fraction, and moves the count in bulk, stopping only at the target and at the wrap. Register
 * reads and writes act on the same state, s_timers, so time must be advanced up to the present
 * before a register is accessed. timers_cycles_to_irq looks ahead without changing anything.
 * Snapshots are loaded into a copy and replace the live state only after it has been checked.
 */
#include "core/timers.h"

#include "core/interrupts.h"
#include "core/snapshot_io.h"
#include "core/host_hooks.h"

// Counts events per counter, including toggle events that raise no interrupt. Not part of the
// snapshot.
u64 g_timer_irq_fired[3] = {};

namespace {

// Mode register fields.
constexpr u32 kModeResetOnTarget = 1u << 3;
constexpr u32 kModeIrqOnTarget = 1u << 4;
constexpr u32 kModeIrqOnWrap = 1u << 5;
constexpr u32 kModeRepeat = 1u << 6;
constexpr u32 kModeToggle = 1u << 7;
constexpr u32 kModeSourceBit8 = 1u << 8;
constexpr u32 kModeSourceBit9 = 1u << 9;
constexpr u32 kModeIrqRequestN = 1u << 10;  // active low: 1 = no request
constexpr u32 kModeTargetReached = 1u << 11;
constexpr u32 kModeWrapReached = 1u << 12;
// Bits 0 to 9 come from the guest; bits 10 to 12 are status bits kept by this code.
constexpr u32 kModeWritableMask = 0x3FF;
// The wrap happens on the tick after 0xFFFF, so a full lap is 0x10000 ticks.
constexpr u32 kCounterRange = 0x10000;
constexpr u32 kEventDetailBase = 24;

// The toggle is 0 or 1 and changes only in toggle mode; writing the mode clears it.
struct RootCounter {
    u16 count;
    u32 mode;
    u16 target;
    u32 toggle;
};

// timer_frac holds the system cycles already passed towards each counter's next tick.
struct TimersState {
    RootCounter timers[3];
    u32 timer_frac[3];
};
TimersState s_timers;

// Ticks per cycle divider of counter n's current clock source; 1 means the system clock.
u32 source_divider(int n) {
    u32 mode = s_timers.timers[n].mode;
    if (n == 0 && (mode & kModeSourceBit8)) return kDotClockDivider;
    if (n == 1 && (mode & kModeSourceBit8)) return kHblankDivider;
    if (n == 2 && (mode & kModeSourceBit9)) return kSysClock8Divider;
    return 1;
}

// A count already on the target has had its event, so the next one is a full lap away. Otherwise
// the 16-bit difference covers the wrap: count 5 with target 3 gives 0xFFFE. The result is never
// zero.
u32 ticks_to_target(const RootCounter& t) {
    return t.count == t.target ? kCounterRange : ((t.target - t.count) & 0xFFFFu);
}

void fire(int n) {
    RootCounter& t = s_timers.timers[n];
    ++g_timer_irq_fired[n];
    // In toggle mode every second event raises the interrupt: 0 to 1 pulls the request bit low and
    // raises it, 1 to 0 only sets the bit high again.
    if (t.mode & kModeToggle) {
        u32 was = t.toggle;
        t.toggle ^= 1u;
        if (was) {
            t.mode |= kModeIrqRequestN;
        } else {
            t.mode &= ~kModeIrqRequestN;
            psx_irq_raise(kIrqTimer0 + n, t.count);
        }
    } else {
        // In pulse mode the request bit is low only during the raise, so a later mode read finds
        // it high.
        t.mode &= ~kModeIrqRequestN;
        psx_irq_raise(kIrqTimer0 + n, t.count);
        t.mode |= kModeIrqRequestN;
    }
    // A one-shot counter fires once until its mode is written again.
    if (!(t.mode & kModeRepeat)) t.mode &= ~(kModeIrqOnTarget | kModeIrqOnWrap);
    g_host.event_ring_record_aux(kEventDeq, kEventDetailBase + n, t.count);
}

// Moves in steps that end at the target, at the wrap or when k runs out, whichever is nearest.
// Example: count 0xFFF0, target 0x10, k 0x30. The first 0x10 ticks wrap to 0, the next 0x10 reach
// the target, and the last 0x10 end at 0x20, or at the target once more if it resets the count.
__attribute__((noinline)) void advance_ticks_through_target_or_wrap(int n, u64 k) {
    RootCounter& t = s_timers.timers[n];
    while (k > 0) {
        u32 to_wrap = kCounterRange - t.count;
        u32 to_target = ticks_to_target(t);
        // All three candidates are at least 1 here, so each pass makes progress and the loop ends.
        u64 step = k;
        if (to_target < step) step = to_target;
        if (to_wrap < step) step = to_wrap;
        u32 next = t.count + static_cast<u32>(step);
        t.count = static_cast<u16>(next);
        k -= step;
        // With target 0 the target and the wrap fall on the same tick, and both blocks run. A
        // one-shot counter still fires once, because the first fire clears both enable bits.
        if (step == to_target) {
            t.mode |= kModeTargetReached;
            if (t.mode & kModeIrqOnTarget) fire(n);
            // Reset only after firing, so that the event is reported with the target as its count.
            if (t.mode & kModeResetOnTarget) t.count = 0;
        }
        // Tests next because the stored count has already been cut to 16 bits or reset.
        if (next >= kCounterRange) {
            t.mode |= kModeWrapReached;
            if (t.mode & kModeIrqOnWrap) fire(n);
        }
    }
}

// Most steps reach neither the target nor the wrap.
inline void advance_ticks(int n, u64 k) {
    RootCounter& t = s_timers.timers[n];
    // Both comparisons are strict: a step that lands exactly on an event must take the slow path.
    if (k < ticks_to_target(t) && k < kCounterRange - t.count) {
        t.count = static_cast<u16>(t.count + k);
        return;
    }
    advance_ticks_through_target_or_wrap(n, k);
}

// The snapshot section's fields, in section order.
template <class Io>
void snapshot_fields(Io& io, TimersState& s) {
    for (RootCounter& t : s.timers) io.field("count", t.count);
    for (RootCounter& t : s.timers) io.field("mode", t.mode);
    for (RootCounter& t : s.timers) io.field("target", t.target);
    for (RootCounter& t : s.timers) io.field("toggle", t.toggle);
    io.field("fraction", s.timer_frac);
}
// One walk serves measuring, writing, reading and dumping, so a change of field order alters all
// four together.
constexpr auto kSnapshotWalk = [](auto& io, TimersState& s) { snapshot_fields(io, s); };

// Counts and targets are 16-bit registers, the toggle is one bit, and a fraction is always below the
// divider of its clock source (writing the mode clears it): a larger fraction would credit billions of
// ticks at the next advance.
bool snapshot_state_valid(const TimersState& s) {
    for (int n = 0; n < 3; ++n) {
        // This repeats the choice made by source_divider, which looks at the live state and not at
        // s. On the system clock only a fraction of 0 passes; counter 1 on horizontal blanks
        // allows 0 to 2145.
        const u32 mode = s.timers[n].mode;
        const u32 div = (n == 0 && (mode & kModeSourceBit8))   ? kDotClockDivider
                        : (n == 1 && (mode & kModeSourceBit8)) ? kHblankDivider
                        : (n == 2 && (mode & kModeSourceBit9)) ? kSysClock8Divider
                                                               : 1;
        if (s.timers[n].toggle > 1 || s.timer_frac[n] >= div) return false;
    }
    return true;
}

// Each counter owns 16 bytes: 0x1F801124 gives counter 2, offset 4. The outputs are left unwritten
// when the address is out of range.
bool decode(u32 addr, int* n, u32* offset) {
    if (addr < kTimersBase || addr > kTimersEnd) return false;
    *n = static_cast<int>((addr - kTimersBase) >> 4);
    *offset = addr & 0xF;
    return true;
}

}  // namespace

void timers_init() {
    s_timers = TimersState{};
    for (u64& f : g_timer_irq_fired) f = 0;
}

void timers_advance(u32 cycles) {
    if (cycles == 0) return;
    for (int n = 0; n < 3; ++n) {
        u32 div = source_divider(n);
        if (div == 1) {
            advance_ticks(n, cycles);
            continue;
        }
        // The devices are stepped a few cycles at a time far more often than a tick passes: most steps
        // only grow the fraction, and those need no division.
        u64 total = static_cast<u64>(s_timers.timer_frac[n]) + cycles;
        if (total < div) {
            s_timers.timer_frac[n] = static_cast<u32>(total);
            continue;
        }
        // Example: counter 1 on horizontal blanks with fraction 2000 and 300 more cycles has 2300,
        // which is one tick and a new fraction of 154.
        s_timers.timer_frac[n] = static_cast<u32>(total % div);
        advance_ticks(n, total / div);
    }
}

// Returns the smallest distance among counters whose line is set in imask and which have an
// interrupt enabled, or 0xFFFFFFFF if there is none. The toggle state is not considered, so in
// toggle mode the answer may be an event that raises nothing.
u32 timers_cycles_to_irq(u32 imask) {
    u32 best = 0xFFFFFFFFu;
    for (int n = 0; n < 3; ++n) {
        const RootCounter& t = s_timers.timers[n];
        if (!(imask & (1u << (kIrqTimer0 + n)))) continue;
        bool on_target = (t.mode & kModeIrqOnTarget) != 0;
        bool on_wrap = (t.mode & kModeIrqOnWrap) != 0;
        if (!on_target && !on_wrap) continue;
        u64 ticks = 0xFFFFFFFFull;
        if (on_target) ticks = ticks_to_target(t);
        if (on_wrap && kCounterRange - t.count < ticks) ticks = kCounterRange - t.count;
        // Cycles already in the fraction are taken off: 3 ticks at divider 8 with fraction 5 leave
        // 19 cycles.
        u64 cycles = ticks * source_divider(n);
        u64 frac = s_timers.timer_frac[n];
        cycles = cycles > frac ? cycles - frac : 0;
        if (cycles < best) best = static_cast<u32>(cycles);
    }
    return best;
}

// n must be 0, 1 or 2. With divider 8 and fraction 3 the answer is 5.
u32 timers_cycles_to_count_change(int n) {
    const u32 div = source_divider(n);
    return div == 1 ? 1 : div - s_timers.timer_frac[n];
}

u32 timers_read(u32 addr) {
    int n;
    u32 off;
    if (!decode(addr, &n, &off)) return 0;
    RootCounter& t = s_timers.timers[n];
    switch (off) {
    case 0: return t.count;
    case 4: {
        u32 mode = t.mode;
        // Reading the mode clears both reached flags, and the caller gets the value from before.
        // Code that only wants to look should use timers_get_debug.
        t.mode &= ~(kModeTargetReached | kModeWrapReached);
        return mode;
    }
    case 8: return t.target;
    default: return 0;
    }
}

void timers_write(u32 addr, u32 value) {
    int n;
    u32 off;
    if (!decode(addr, &n, &off)) return;
    RootCounter& t = s_timers.timers[n];
    switch (off) {
    // Setting the count keeps the fraction, and a count written equal to the target causes no
    // event.
    case 0: t.count = static_cast<u16>(value); break;
    case 4:
        // Drops the reached flags, sets the request bit to idle, and arms a spent one-shot counter
        // again through the enable bits in value.
        t.mode = (value & kModeWritableMask) | kModeIrqRequestN;
        t.count = 0;
        // The new source may have a smaller divider, and a fraction at or above it would break the
        // subtraction in timers_cycles_to_count_change.
        s_timers.timer_frac[n] = 0;
        t.toggle = 0;
        g_host.event_ring_record_aux(kEventEnq, kEventDetailBase + n, t.target);
        break;
    case 8: t.target = static_cast<u16>(value); break;
    default: break;
    }
}

void timers_get_snapshot(u32 counts[3], u32 modes[3], u32 targets[3], u32 toggles[3], u32 fractions[3]) {
    for (int n = 0; n < 3; ++n) {
        const RootCounter& t = s_timers.timers[n];
        counts[n] = t.count;
        modes[n] = t.mode;
        targets[n] = t.target;
        toggles[n] = t.toggle;
        fractions[n] = s_timers.timer_frac[n];
    }
}

int timers_set_snapshot(const u32 counts[3], const u32 modes[3], const u32 targets[3], const u32 toggles[3],
                        const u32 fractions[3]) {
    // Work on a copy, so that a refusal at any counter leaves the live state whole.
    TimersState staged = s_timers;
    for (int n = 0; n < 3; ++n) {
        if (counts[n] > 0xFFFF || targets[n] > 0xFFFF) return 0;
        RootCounter& t = staged.timers[n];
        t.count = static_cast<u16>(counts[n]);
        t.mode = modes[n];
        t.target = static_cast<u16>(targets[n]);
        t.toggle = toggles[n];
        staged.timer_frac[n] = fractions[n];
    }
    if (!snapshot_state_valid(staged)) return 0;
    s_timers = staged;
    return 1;
}

size_t timers_snapshot_bytes() { return snapshot_measure(kSnapshotWalk, s_timers); }

bool timers_snapshot_write(u8* out, size_t capacity) { return snapshot_write(kSnapshotWalk, s_timers, out, capacity); }

bool timers_snapshot_read(const u8* data, size_t length) {
    TimersState staged = s_timers;
    if (!snapshot_read(kSnapshotWalk, staged, data, length) || !snapshot_state_valid(staged)) return false;
    s_timers = staged;
    return true;
}

void timers_snapshot_dump(char* text, size_t capacity) { snapshot_dump(kSnapshotWalk, s_timers, text, capacity); }

// Null outputs are skipped, and a counter number outside 0 to 2 writes nothing. Unlike timers_read
// it clears no flags.
void timers_get_debug(int n, u16* count, u16* target, u32* mode, u64* fired) {
    if (n < 0 || n > 2) return;
    const RootCounter& t = s_timers.timers[n];
    if (count) *count = t.count;
    if (target) *target = t.target;
    if (mode) *mode = t.mode;
    if (fired) *fired = g_timer_irq_fired[n];
}

// Older whole-frame step kept for the diagnostics: a frame's 263 horizontal blanks on counter 1 when
// it counts them, then one tick of each other counter.
void timers_tick(int) {
    // Ticks go straight to advance_ticks here, so dividers and stored fractions play no part.
    if (s_timers.timers[1].mode & kModeSourceBit8)
        for (int i = 0; i < 263; ++i) advance_ticks(1, 1);
    advance_ticks(0, 1);
    advance_ticks(2, 1);
}

// The three root counters at 0x1F801100..0x1F80112F: 16-bit counters with a target, a mode word and an
// interrupt each (lines 4, 5 and 6), advanced in bulk by the cycle clock.
#pragma once

#include "core/cpu_state.h"

inline constexpr u32 kTimersBase = 0x1F801100;
inline constexpr u32 kTimersEnd = 0x1F80112F;
inline constexpr u32 kDotClockDivider = 5;
inline constexpr u32 kHblankDivider = 2146;
inline constexpr u32 kSysClock8Divider = 8;

extern u64 g_timer_irq_fired[3];

void timers_init();
void timers_advance(u32 cycles);
u32 timers_cycles_to_irq(u32 imask);
u32 timers_read(u32 addr);
// Cycles from the counters' present state until counter n's count next changes (1 on the system clock).
u32 timers_cycles_to_count_change(int n);
void timers_write(u32 addr, u32 value);
void timers_get_snapshot(u32 counts[3], u32 modes[3], u32 targets[3], u32 toggles[3], u32 fractions[3]);
// 1 when restored; 0 (nothing changed) for a count or target above 16 bits, a toggle above 1 or a fraction
// not below the divider of the clock source its mode selects.
int timers_set_snapshot(const u32 counts[3], const u32 modes[3], const u32 targets[3], const u32 toggles[3],
                        const u32 fractions[3]);
// Section 5 of the machine-state snapshot, 48 bytes: the three counts (u16), modes (u32), targets (u16),
// toggle states (u32) and fractional clock remainders (u32), each indexed by counter. The reader refuses
// what timers_set_snapshot refuses and then changes nothing.
inline constexpr size_t kTimersSnapshotBytes = 48;
size_t timers_snapshot_bytes();
bool timers_snapshot_write(u8* out, size_t capacity);
bool timers_snapshot_read(const u8* data, size_t length);
void timers_snapshot_dump(char* text, size_t capacity);
void timers_get_debug(int n, u16* count, u16* target, u32* mode, u64* fired);
void timers_tick(int n);

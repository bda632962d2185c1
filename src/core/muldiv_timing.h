// Timing of the multiply/divide unit and the GTE. Both run beside the CPU: an instruction starts them,
// the result is computed at once, and only the time is modelled through a busy-until cycle in the CPU
// record. An instruction that needs the result waits, and the wait is charged to the clock.
#pragma once

#include "core/clock.h"
#include "core/cpu_state.h"

inline constexpr u32 kDivLatencyCycles = 37;

// Multiply latency by leading zeros of the operand (bit 10 forced on, so at most index 21).
extern const u8 PSX_MULT_TAB24[24];
// GTE command latency by command number (instruction bits 0-5).
extern const u8 PSX_GTE_LAT_M1[64];

// The unit's calls run for every multiply, divide and HI/LO read, so their common cases are inline; only a
// real wait goes out of line.
inline u32 psx_mult_latency_u(u32 operand) { return PSX_MULT_TAB24[__builtin_clz(operand | 0x400u)]; }
inline u32 psx_mult_latency_s(s32 operand) {
    return psx_mult_latency_u(static_cast<u32>(operand) ^ static_cast<u32>(operand >> 31));
}
inline void psx_muldiv_set(CPUState* ctx, u32 cycles) { ctx->muldiv_busy_until = psx_cycle_count + cycles; }
// The wait of an instruction that needs HI/LO while the unit is still busy.
void psx_muldiv_stall_wait(CPUState* ctx);
inline void psx_muldiv_stall(CPUState* ctx) {
    if (psx_cycle_count >= ctx->muldiv_busy_until) return;
    psx_muldiv_stall_wait(ctx);
}
u32 psx_gte_cmd_latency(u32 instruction);
void psx_gte_set(CPUState* ctx, u32 cycles);
void psx_gte_stall(CPUState* ctx);
void psx_gte_read(CPUState* ctx, u8 dest);

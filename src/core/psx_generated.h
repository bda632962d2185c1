// The one header every translated source file includes. It declares everything translated code may
// touch (the CPU record, the runtime functions it calls and the globals it reads and writes) and
// carries the inline helpers that run for every guest instruction: the instruction step, the timed
// word and halfword loads with their RAM fast path, the unaligned-access merges and the cycle batch.
// The helpers are internal to each including file (static inline), so every generated file has its
// own copy and the common case of a step calls nothing.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/device_ports.h"  // the GTE's entry points, the data-shard switch the fast paths test
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/muldiv_timing.h"

// ---- Globals translated code reads or writes -------------------------------------------------------

extern u32 g_psx_last_fn_entry;    // the function entered last (the address in its name)
extern s32 g_psx_precise_slice;    // game code: every block asks psx_slice_block_impl first
extern u32 g_debug_last_store_pc;  // guest address of the store instruction being made
extern u8* g_psx_ram;              // the 2 MiB guest RAM, for the inline load fast paths
extern s32 g_psx_load_delay;       // load timing switch: -1 not read yet, 0 off, 1 on
extern int g_ls_mode;              // lockstep mode; nonzero bypasses the fast paths

// ---- Runtime functions translated code calls -------------------------------------------------------

// psx_icache_fetch (core/icache.h): inline, a call only for a miss.
void psx_check_interrupts_at(CPUState* ctx, u32 next_pc);
int psx_slice_block_impl(CPUState* ctx, u32 block_pc, u32 insn_count, u32 force);
u32 psx_cyc_load_byte(CPUState* ctx, u32 addr, u8 dest, u32 mask);
u32 psx_cyc_load_word_slow(CPUState* ctx, u32 addr, u8 dest, u32 mask);
u32 psx_cyc_load_half_slow(CPUState* ctx, u32 addr, u8 dest, u32 mask);
u32 psx_cyc_lwc2_read(CPUState* ctx, u32 addr);
int psx_load_delay_enabled();
void psx_gte_stall(CPUState* ctx);
void psx_gte_read(CPUState* ctx, u8 dest);
int psx_syscall(CPUState* ctx, u32 unused);
void psx_break(CPUState* ctx, u32 code, u32 pc);
void psx_arith_overflow(CPUState* ctx);
void psx_unaligned_access(CPUState* ctx, u32 addr, u32 pc);
void psx_unknown_dispatch(CPUState* ctx, u32 vaddr, u32 key);
void psx_rfe_mark_escape();
void psx_restore_state_escape();

// ---- Tables a translation defines ------------------------------------------------------------------
// A game translation defines the game table and its code ranges; a BIOS translation defines its back
// end record (which points at its own dispatch table, kernel bodies and image record). The runtime
// finds whichever of them are linked in.

extern const GameDispatchEntry k_psx_game_dispatch[];
extern const u32 k_psx_game_dispatch_count;
extern const GameCodeRange k_psx_game_code_ranges[];
extern const u32 k_psx_game_code_range_count;
extern const BiosBackend OpenBIOS_psx_bios_backend;
// Optional identities of a translation (the stand-in translator writes them): the translation's hash, and the
// CRC-32 of the guest bytes each game code range was translated from.
extern const u32 k_psx_game_codegen_hash;
extern const u32 k_psx_bios_codegen_hash;
extern const u32 k_psx_game_code_range_crc32[];

// ---- Cycle batch (the charging rules of the clock) -------------------------------------------------

// The helpers below run for every guest instruction. Their common case (inside translated code, no
// exact mode, no service pass, no local accumulator) is inlined whole; everything else goes to the
// runtime's functions of the same rules (clock.h), out of line.
#define PSX_CYC_HOT static inline __attribute__((always_inline))

// True in the common case of a charge: the batch takes it without a limit (inside a translated unit, nothing
// barring the batch). One combined test without short cuts, so that the common case is a single branch.
PSX_CYC_HOT bool psx_cyc_batch_takes_freely() { return (g_psx_cyc_batch_barred == 0) & (g_psx_cyc_bb_defer > 0); }

// Adds the batch and n to the clock now, servicing the devices when the deadline is reached.
static inline void psx_advance_cycles(u32 n) {
    u32 batch = g_psx_cyc_batch;
    if (batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        u32 sum = n + batch;
        if (sum < n) {
            // The sum would not fit: move the batch on its own first.
            psx_cycle_count += batch;
            if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
        } else {
            n = sum;
        }
    }
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Charges n cycles through the batch.
PSX_CYC_HOT void psx_cyc_charge(u32 n) {
    const u32 sum = g_psx_cyc_batch + n;
    if (__builtin_expect(psx_cyc_batch_takes_freely() & (sum >= n), 1)) {  // sum >= n: no 32-bit overflow
        g_psx_cyc_batch = sum;
        return;
    }
    psx_clock_charge(n);
}

// Moves the batch (and a local accumulator) into the clock, servicing the devices when due. Any mode that bars
// the batch goes to the runtime's flush (which does this for a service pass too).
PSX_CYC_HOT void psx_cyc_batch_flush() {
    if (__builtin_expect(g_psx_cyc_batch_barred != 0, 0)) {
        psx_clock_batch_flush();
        return;
    }
    const u32 b = g_psx_cyc_batch;
    if (!b) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();  // no service pass runs
}

// Leaves a translated unit: the outermost exit flushes the batch.
PSX_CYC_HOT void psx_cyc_bb_defer_end() {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// ---- Instruction step and load-delay scoreboard ----------------------------------------------------

// Ends the free run of every register the mask names (bit 0 is ignored). Translated code passes
// constant masks, which this unrolls into plain stores.
PSX_CYC_HOT void psx_cyc_clear_named(CPUState* ctx, u32 mask) {
    if (__builtin_constant_p(mask)) {
#pragma GCC unroll 32
        for (u32 r = 1; r < 32; ++r)
            if (mask & (1u << r)) ctx->load_countdown[r] = 0;
        return;
    }
    mask &= ~1u;
    while (mask) {
        ctx->load_countdown[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
}

// The scoreboard after an instruction's cost is settled: naming a register ends its free run; the
// previous instruction's load commits.
PSX_CYC_HOT void psx_cyc_step_commit(CPUState* ctx, u32 mask) {
    const u8 p = ctx->pending_load_dest;
    const u8 s = ctx->load_check_slot;
    const u32 latency = ctx->pending_load_latency;
    psx_cyc_clear_named(ctx, mask);
    ctx->load_countdown[p] = static_cast<u8>(latency);
    ctx->last_load_dest = p;
    ctx->pending_load_dest = kNoLoadReg;
    ctx->load_check_slot = static_cast<u8>((p & 31) | s);
}

// One guest instruction: free while a load is still in flight and nothing names its register,
// else one cycle.
//
// The scoreboard's scalar bytes are read before any store into the countdown array (which the compiler
// cannot tell apart from them) and written once at the end, so that in a run of steps they stay in
// registers: after the first step of a run nothing is pending and each later step is one countdown test
// and a few constant stores. Only the out-of-line charge can run other code; the bytes are read again
// after it.
// The same with the named registers' clearing given by the caller (an interpreter clears the registers an
// instruction's fields name without a loop over a mask). kTakenFreely: the caller has found that the batch
// takes the cycle freely (psx_cyc_batch_takes_freely() and g_psx_cyc_batch + 1 != 0), so nothing runs out
// of line.
template <bool kTakenFreely = false, class ClearNamed>
PSX_CYC_HOT void psx_cyc_step_clearing(CPUState* ctx, ClearNamed clear_named) {
    u8 s = ctx->load_check_slot;
    u8 p = ctx->pending_load_dest;
    u32 latency = ctx->pending_load_latency;
    const u8 left = ctx->load_countdown[s];
    if (__builtin_expect(left == 0, 1)) {
        const u32 sum = g_psx_cyc_batch + 1;
        if (kTakenFreely || __builtin_expect(psx_cyc_batch_takes_freely() & (sum != 0), 1)) {
            g_psx_cyc_batch = sum;
        } else {
            psx_clock_charge(1);
            s = ctx->load_check_slot;
            p = ctx->pending_load_dest;
            latency = ctx->pending_load_latency;
        }
    } else {
        ctx->load_countdown[s] = static_cast<u8>(left - 1);
    }
    clear_named();
    ctx->load_countdown[p] = static_cast<u8>(latency);
    ctx->last_load_dest = p;
    ctx->pending_load_dest = kNoLoadReg;
    ctx->load_check_slot = static_cast<u8>((p & 31) | s);
}

PSX_CYC_HOT void psx_cyc_step(CPUState* ctx, u32 mask) {
    psx_cyc_step_clearing(ctx, [ctx, mask]() __attribute__((always_inline)) { psx_cyc_clear_named(ctx, mask); });
}

inline constexpr u32 kRamLoadLatencyCycles = 5;
inline constexpr u32 kLoadNothingPendingExtraCycles = 2;

PSX_CYC_HOT bool psx_addr_is_ram(u32 addr) { return (addr <= 0xBFFFFFFFu) & ((addr & 0x1F800000u) == 0); }
static inline bool psx_addr_is_scratchpad(u32 addr) {
    u32 phys = addr & 0x1FFFFFFFu;
    return addr <= 0xBFFFFFFFu && phys >= 0x1F800000u && phys < 0x1F800400u;
}

// Timing part of a CPU load (the runtime's load functions share it): the instruction's own step, the
// base register named, the previous load committed, then the region latency charged at once.
// from_inline selects the inline helpers' clearing of entries 0 and 32.
PSX_CYC_HOT void psx_cyc_load_timing(CPUState* ctx, u8 dest, u32 mask, u32 latency, bool scratchpad,
                                     bool from_inline) {
    // In the common case both charges only grow the batch, so they are made as one at the end.
    // As in psx_cyc_step, the scalar bytes are read before the countdown stores (and again after an
    // out-of-line charge).
    const bool batched = psx_cyc_batch_takes_freely();
    u32 own_cycle = 0;
    u8 s = ctx->load_check_slot;
    u8 p = ctx->pending_load_dest;
    u32 pending_latency = ctx->pending_load_latency;
    const u8 left = ctx->load_countdown[s];
    if (left > 0) {
        ctx->load_countdown[s] = static_cast<u8>(left - 1);
    } else if (batched) {
        own_cycle = 1;
    } else {
        psx_cyc_charge(1);
        s = ctx->load_check_slot;
        p = ctx->pending_load_dest;
        pending_latency = ctx->pending_load_latency;
    }
    if (from_inline) {
        if (mask == 0) ctx->load_countdown[kNoLoadReg] = 0;
        if (mask & 1u) ctx->load_countdown[0] = 0;
    }
    psx_cyc_clear_named(ctx, mask);
    u32 extra;
    if (p == dest) {
        ctx->load_countdown[0] = static_cast<u8>(pending_latency);
        ctx->last_load_dest = 0;
        ctx->load_countdown[s] = 0;
        extra = 0;
    } else {
        ctx->load_countdown[p] = static_cast<u8>(pending_latency);
        ctx->last_load_dest = p;
        ctx->load_countdown[s | (p & 31)] = 0;
        extra = (p == kNoLoadReg) ? kLoadNothingPendingExtraCycles : 0;
    }
    ctx->pending_load_dest = kNoLoadReg;
    ctx->load_check_slot = 0;
    if (scratchpad) {
        ctx->pending_load_latency = 0;
        ctx->pending_load_dest = dest;
        if (own_cycle) psx_cyc_charge(own_cycle);
        return;
    }
    ctx->pending_load_latency = latency;
    psx_cyc_charge(own_cycle + latency + extra);
    ctx->pending_load_dest = dest;
}

PSX_CYC_HOT bool psx_load_timing_on() {
    int on = g_psx_load_delay;
    if (__builtin_expect(on < 0, 0)) on = psx_load_delay_enabled();
    return on != 0;
}

// LW: timed word load with the RAM fast path.
PSX_CYC_HOT u32 psx_cyc_load_word(CPUState* ctx, u32 addr, u8 dest, u32 mask) {
    const bool fast = ((g_ls_mode | g_ds_recording) == 0) & psx_addr_is_ram(addr) & ((addr & 0x1FFFFFu) <= 0x1FFFFCu);
    if (__builtin_expect(fast, 1)) {
        if (psx_load_timing_on()) psx_cyc_load_timing(ctx, dest, mask, kRamLoadLatencyCycles, false, true);
        const u8* p = g_psx_ram + (addr & 0x1FFFFFu);
        return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
               (static_cast<u32>(p[3]) << 24);
    }
    return psx_cyc_load_word_slow(ctx, addr, dest, mask);
}

// LH, LHU: timed halfword load (zero-extended) with the RAM fast path.
PSX_CYC_HOT u32 psx_cyc_load_half(CPUState* ctx, u32 addr, u8 dest, u32 mask) {
    const bool fast = ((g_ls_mode | g_ds_recording) == 0) & psx_addr_is_ram(addr) & ((addr & 0x1FFFFFu) <= 0x1FFFFEu);
    if (__builtin_expect(fast, 1)) {
        if (psx_load_timing_on()) psx_cyc_load_timing(ctx, dest, mask, kRamLoadLatencyCycles, false, true);
        const u8* p = g_psx_ram + (addr & 0x1FFFFFu);
        return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8);
    }
    return psx_cyc_load_half_slow(ctx, addr, dest, mask);
}

// ---- Unaligned word access (little-endian MIPS I merges) -------------------------------------------

static inline u32 psx_lwl(CPUState* ctx, u32 addr, u32 old, u8 dest, u32 mask) {
    u32 w = psx_cyc_load_word(ctx, addr & ~3u, dest, mask);
    switch (addr & 3u) {
        case 0: return (w << 24) | (old & 0x00FFFFFFu);
        case 1: return (w << 16) | (old & 0x0000FFFFu);
        case 2: return (w << 8) | (old & 0x000000FFu);
        default: return w;
    }
}

static inline u32 psx_lwr(CPUState* ctx, u32 addr, u32 old, u8 dest, u32 mask) {
    u32 w = psx_cyc_load_word(ctx, addr & ~3u, dest, mask);
    switch (addr & 3u) {
        case 0: return w;
        case 1: return (w >> 8) | (old & 0xFF000000u);
        case 2: return (w >> 16) | (old & 0xFFFF0000u);
        default: return (w >> 24) | (old & 0xFFFFFF00u);
    }
}

static inline void psx_swl(CPUState* ctx, u32 addr, u32 value) {
    u32 aligned = addr & ~3u;
    u32 w = ctx->read_word(aligned);
    u32 merged;
    switch (addr & 3u) {
        case 0: merged = (w & 0xFFFFFF00u) | (value >> 24); break;
        case 1: merged = (w & 0xFFFF0000u) | (value >> 16); break;
        case 2: merged = (w & 0xFF000000u) | (value >> 8); break;
        default: merged = value; break;
    }
    ctx->write_word(aligned, merged);
}

static inline void psx_swr(CPUState* ctx, u32 addr, u32 value) {
    u32 aligned = addr & ~3u;
    u32 w = ctx->read_word(aligned);
    u32 merged;
    switch (addr & 3u) {
        case 0: merged = value; break;
        case 1: merged = (value << 8) | (w & 0x000000FFu); break;
        case 2: merged = (value << 16) | (w & 0x0000FFFFu); break;
        default: merged = (value << 24) | (w & 0x00FFFFFFu); break;
    }
    ctx->write_word(aligned, merged);
}

// ---- Small pieces of instruction semantics the translator emits ------------------------------------

// DIV: quotient to lo, remainder to hi. A zero divisor and the one overflowing quotient
// (0x80000000 / -1) give the hardware's results instead of trapping on the host.
static inline void psx_div_s(CPUState* ctx, u32 rs, u32 rt) {
    s32 n = static_cast<s32>(rs);
    s32 d = static_cast<s32>(rt);
    if (d == 0) {
        ctx->hi = rs;
        ctx->lo = (n < 0) ? 1u : 0xFFFFFFFFu;
    } else if (rs == 0x80000000u && d == -1) {
        ctx->hi = 0;
        ctx->lo = 0x80000000u;
    } else {
        ctx->lo = static_cast<u32>(n / d);
        ctx->hi = static_cast<u32>(n % d);
    }
}

static inline void psx_div_u(CPUState* ctx, u32 rs, u32 rt) {
    if (rt == 0) {
        ctx->hi = rs;
        ctx->lo = 0xFFFFFFFFu;
    } else {
        ctx->lo = rs / rt;
        ctx->hi = rs % rt;
    }
}

// RFE: pop the interrupt-enable/mode stack; bits 4 and 5 become 0.
static inline void psx_rfe_sr(CPUState* ctx) {
    u32 sr = ctx->cop0[kCop0Sr];
    ctx->cop0[kCop0Sr] = (sr & 0xFFFFFFC0u) | ((sr >> 2) & 0xFu);
}

// Reserved instruction in game code: enter the exception vector with exception code 10.
static inline void psx_reserved_instruction(CPUState* ctx, u32 pc) {
    ctx->cop0[kCop0Epc] = pc;
    u32 sr = ctx->cop0[kCop0Sr];
    ctx->cop0[kCop0Sr] = (sr & 0xFFFFFFC0u) | ((sr << 2) & 0x3Cu);
    ctx->cop0[kCop0Cause] = (ctx->cop0[kCop0Cause] & 0x7FFFFF83u) | 0x28u;
    ctx->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}

// Constructor body of every generated dispatch unit.
extern s32 g_psx_cps_mode;

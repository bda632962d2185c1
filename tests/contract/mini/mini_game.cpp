// Hand-written game units of guest/contract/contract.S in the translator's forms: a function with
// interior resume points, a leaf, a fall-through call, a secondary entry with its alias body, an
// unknown stub, a loop whose head is entered mid-block and two small frame helpers.
#include "core/psx_generated.h"

void func_80010040(CPUState* ctx);
void psx_alias_body_8001004C(CPUState* ctx, u32 entry);

#define SLICE(pc, n)                                                     \
    if (g_psx_precise_slice && psx_slice_block_impl(ctx, pc, n, 0u)) { \
        psx_cyc_bb_defer_end();                                          \
        return;                                                          \
    }

// Block end that leaves the unit: check, then continue at next through the dispatcher.
#define LEAVE_TO(next)                    \
    do {                                  \
        psx_check_interrupts_at(ctx, next); \
        ctx->pc = next;                   \
        psx_cyc_bb_defer_end();           \
        return;                           \
    } while (0)

// caller: frame, call leaf, then branch on its result.
void func_80010000(CPUState* ctx) {
    u32 bc0 = 0, bc1 = 0;
    u32 resume = ctx->pc;
    ++g_psx_cyc_bb_defer;
    if (resume) {
        ctx->pc = 0;
        switch (resume & 0x1FFFFFFFu) {
            case 0x00010010u: goto L_80010010;
            case 0x0001001Cu: goto L_8001001C;
            case 0x00010020u: goto L_80010020;
            default: break;
        }
    }
    g_psx_last_fn_entry = 0x80010000u;
    SLICE(0x80010000u, 4u);
    psx_icache_fetch(ctx, 0x80010000u);
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, -8
    ctx->gpr[29] += 0xFFFFFFF8u;
    psx_cyc_step(ctx, 0xA0000000u);  // sw ra, 4(sp)
    g_debug_last_store_pc = 0x80010004u;
    ctx->write_word(ctx->gpr[29] + 4u, ctx->gpr[31]);
    psx_cyc_step(ctx, 0x00000000u);  // jal leaf
    ctx->gpr[31] = 0x80010010u;
    psx_cyc_step(ctx, 0x00000011u);  // addiu a0, zero, 5
    ctx->gpr[4] = 5u;
    psx_cyc_batch_flush();
    LEAVE_TO(0x80010030u);
L_80010010:
    SLICE(0x80010010u, 3u);
    psx_icache_fetch(ctx, 0x80010010u);
    psx_cyc_step(ctx, 0x00010005u);  // addu s0, v0, zero
    ctx->gpr[16] = ctx->gpr[2];
    psx_cyc_step(ctx, 0x00010001u);  // bne s0, zero, 0x80010020
    bc0 = ctx->gpr[16];
    bc1 = ctx->gpr[0];
    psx_cyc_step(ctx, 0x00010000u);  // addiu s0, s0, 1
    ctx->gpr[16] += 1u;
    psx_cyc_batch_flush();
    if (bc0 != bc1) {
        psx_check_interrupts_at(ctx, 0x80010020u);
        goto L_80010020;
    }
    psx_check_interrupts_at(ctx, 0x8001001Cu);
L_8001001C:
    SLICE(0x8001001Cu, 5u);
    psx_icache_fetch(ctx, 0x8001001Cu);
    psx_cyc_step(ctx, 0x00010001u);  // addiu s0, zero, 99
    ctx->gpr[16] = 99u;
L_80010020:
    psx_icache_fetch(ctx, 0x80010020u);  // a new line
    ctx->gpr[31] = psx_cyc_load_word(ctx, ctx->gpr[29] + 4u, 31, 0x20000000u);
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, 8
    ctx->gpr[29] += 8u;
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x00010005u);  // addu v0, s0, zero
    ctx->gpr[2] = ctx->gpr[16];
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// leaf: v0 = a0 + 10.
void func_80010030(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x80010030u;
    SLICE(0x80010030u, 2u);
    psx_icache_fetch(ctx, 0x80010030u);
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    u32 bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x00000014u);  // addiu v0, a0, 10
    ctx->gpr[2] = ctx->gpr[4] + 10u;
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// fall_a: runs straight into fall_b, which it calls directly.
void func_80010038(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x80010038u;
    SLICE(0x80010038u, 2u);
    psx_icache_fetch(ctx, 0x80010038u);
    psx_cyc_step(ctx, 0x00000009u);  // addiu v1, zero, 1
    ctx->gpr[3] = 1u;
    psx_cyc_step(ctx, 0x00000008u);  // addiu v1, v1, 2
    ctx->gpr[3] += 2u;
    func_80010040(ctx);
    psx_cyc_bb_defer_end();
}

// fall_b: v1 += 4, return.
void func_80010040(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x80010040u;
    SLICE(0x80010040u, 3u);
    psx_icache_fetch(ctx, 0x80010040u);
    psx_cyc_step(ctx, 0x00000008u);  // addiu v1, v1, 4
    ctx->gpr[3] += 4u;
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    u32 bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// multi: v0 = 1, then (the second entry, 0x80010050) v0 += 16 and return.
void func_8001004C(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x8001004Cu;
    SLICE(0x8001004Cu, 4u);
    psx_icache_fetch(ctx, 0x8001004Cu);
    psx_cyc_step(ctx, 0x00000005u);  // addiu v0, zero, 1
    ctx->gpr[2] = 1u;
    psx_icache_fetch(ctx, 0x80010050u);
    psx_cyc_step(ctx, 0x00000004u);  // addiu v0, v0, 16
    ctx->gpr[2] += 16u;
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    u32 bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// The body of multi entered at its second entry.
void psx_alias_body_8001004C(CPUState* ctx, u32 entry) {
    u32 bc0 = 0;
    u32 resume = ctx->pc;
    if (resume) {
        ctx->pc = 0;
        switch (resume & 0x1FFFFFFFu) {
            case 0x00010050u: goto L_80010050;
            default: break;
        }
    }
    switch (entry) {
        case 0x80010050u: goto L_80010050;
        default: return;
    }
    SLICE(0x8001004Cu, 4u);
    psx_icache_fetch(ctx, 0x8001004Cu);
    psx_cyc_step(ctx, 0x00000005u);
    ctx->gpr[2] = 1u;
L_80010050:
    psx_icache_fetch(ctx, 0x80010050u);
    psx_cyc_step(ctx, 0x00000004u);
    ctx->gpr[2] += 16u;
    psx_cyc_step(ctx, 0x80000001u);
    bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x00000001u);
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// The secondary entry 0x80010050.
void func_80010050(CPUState* ctx) {
    g_psx_last_fn_entry = 0x80010050u;
    psx_alias_body_8001004C(ctx, 0x80010050u);
}

// call_mid: calls the second entry of multi.
void func_8001005C(CPUState* ctx) {
    u32 resume = ctx->pc;
    ++g_psx_cyc_bb_defer;
    if (resume) {
        ctx->pc = 0;
        switch (resume & 0x1FFFFFFFu) {
            case 0x0001006Cu: goto L_8001006C;
            default: break;
        }
    }
    g_psx_last_fn_entry = 0x8001005Cu;
    SLICE(0x8001005Cu, 4u);
    psx_icache_fetch(ctx, 0x8001005Cu);
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, -8
    ctx->gpr[29] += 0xFFFFFFF8u;
    psx_icache_fetch(ctx, 0x80010060u);
    psx_cyc_step(ctx, 0xA0000000u);  // sw ra, 4(sp)
    g_debug_last_store_pc = 0x80010060u;
    ctx->write_word(ctx->gpr[29] + 4u, ctx->gpr[31]);
    psx_cyc_step(ctx, 0x00000000u);  // jal 0x80010050
    ctx->gpr[31] = 0x8001006Cu;
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(0x80010050u);
L_8001006C:
    {
        SLICE(0x8001006Cu, 4u);
        psx_icache_fetch(ctx, 0x8001006Cu);
        ctx->gpr[31] = psx_cyc_load_word(ctx, ctx->gpr[29] + 4u, 31, 0x20000000u);
        psx_icache_fetch(ctx, 0x80010070u);
        psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, 8
        ctx->gpr[29] += 8u;
        psx_cyc_step(ctx, 0x80000001u);  // jr ra
        u32 bc0 = ctx->gpr[31];
        psx_cyc_step(ctx, 0x00000001u);  // nop
        psx_cyc_batch_flush();
        LEAVE_TO(bc0);
    }
}

// jump_away: a jump to an address without code.
void func_8001007C(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x8001007Cu;
    SLICE(0x8001007Cu, 2u);
    psx_icache_fetch(ctx, 0x8001007Cu);
    psx_cyc_step(ctx, 0x00000000u);  // j 0x80001000
    psx_icache_fetch(ctx, 0x80010080u);
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(0x80001000u);
}

// The jump target without code.
void func_80001000(CPUState* ctx) { psx_unknown_dispatch(ctx, 0x80001000u, 0x00001000u); }

// loop_fn: counts t0 from 3 down to 0; the loop head is a label inside the first block.
void func_80010084(CPUState* ctx) {
    u32 bc0 = 0, bc1 = 0;
    u32 resume = ctx->pc;
    ++g_psx_cyc_bb_defer;
    if (resume) {
        ctx->pc = 0;
        switch (resume & 0x1FFFFFFFu) {
            case 0x00010088u: goto E_80010088;
            case 0x00010094u: goto L_80010094;
            default: break;
        }
    }
    g_psx_last_fn_entry = 0x80010084u;
    SLICE(0x80010084u, 4u);
    psx_icache_fetch(ctx, 0x80010084u);
    psx_cyc_step(ctx, 0x00000101u);  // addiu t0, zero, 3
    ctx->gpr[8] = 3u;
    goto L_80010088;
E_80010088:
    psx_icache_fetch(ctx, 0x80010088u);  // entered by a jump in the middle of a block
L_80010088:
    psx_cyc_step(ctx, 0x00000100u);  // addiu t0, t0, -1
    ctx->gpr[8] += 0xFFFFFFFFu;
    psx_cyc_step(ctx, 0x00000101u);  // bne t0, zero, 0x80010088
    bc0 = ctx->gpr[8];
    bc1 = ctx->gpr[0];
    psx_icache_fetch(ctx, 0x80010090u);
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    if (bc0 != bc1) {
        psx_check_interrupts_at(ctx, 0x80010088u);
        goto E_80010088;
    }
    psx_check_interrupts_at(ctx, 0x80010094u);
L_80010094:
    SLICE(0x80010094u, 2u);
    psx_icache_fetch(ctx, 0x80010094u);
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x00000105u);  // addu v0, t0, zero
    ctx->gpr[2] = ctx->gpr[8];
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// pop_return_null: drops the caller's frame and returns through a null link.
void func_8001009C(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x8001009Cu;
    SLICE(0x8001009Cu, 3u);
    psx_icache_fetch(ctx, 0x8001009Cu);
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, 8
    ctx->gpr[29] += 8u;
    psx_icache_fetch(ctx, 0x800100A0u);
    psx_cyc_step(ctx, 0x00000001u);  // jr zero
    u32 bc0 = ctx->gpr[0];
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// push_jump_t1: takes the frame back and jumps through t1.
void func_800100A8(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x800100A8u;
    SLICE(0x800100A8u, 3u);
    psx_icache_fetch(ctx, 0x800100A8u);
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, -8
    ctx->gpr[29] += 0xFFFFFFF8u;
    psx_cyc_step(ctx, 0x00000201u);  // jr t1
    u32 bc0 = ctx->gpr[9];
    psx_icache_fetch(ctx, 0x800100B0u);
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// ---- Tables ------------------------------------------------------------------------------------------
// In the specified layouts only: the runtime counts the game table to its terminator.

extern const GameCodeRange k_psx_game_code_ranges[] = {
    {0x80010000u, 0x30u}, {0x80010030u, 0x08u}, {0x80010038u, 0x08u}, {0x80010040u, 0x0Cu},
    {0x8001004Cu, 0x10u}, {0x8001005Cu, 0x20u}, {0x8001007Cu, 0x08u}, {0x80010084u, 0x18u},
    {0x8001009Cu, 0x0Cu}, {0x800100A8u, 0x0Cu},
};
extern const u32 k_psx_game_code_range_count = 10u;

extern const GameDispatchEntry k_psx_game_dispatch[] = {
    {0x80010000u, 0u, 0u, 1u, func_80010000},
    {0x80010010u, 0x80010010u, 0u, 1u, func_80010000},
    {0x8001001Cu, 0x8001001Cu, 0u, 1u, func_80010000},
    {0x80010020u, 0x80010020u, 0u, 1u, func_80010000},
    {0x80010030u, 0u, 1u, 1u, func_80010030},
    {0x80010038u, 0u, 2u, 1u, func_80010038},
    {0x80010040u, 0u, 3u, 1u, func_80010040},
    {0x8001004Cu, 0u, 4u, 1u, func_8001004C},
    {0x80010050u, 0u, 4u, 1u, func_80010050},
    {0x8001005Cu, 0u, 5u, 1u, func_8001005C},
    {0x8001006Cu, 0x8001006Cu, 5u, 1u, func_8001005C},
    {0x8001007Cu, 0u, 6u, 1u, func_8001007C},
    {0x80010084u, 0u, 7u, 1u, func_80010084},
    {0x80010088u, 0x80010088u, 7u, 1u, func_80010084},
    {0x80010094u, 0x80010094u, 7u, 1u, func_80010084},
    {0x8001009Cu, 0u, 8u, 1u, func_8001009C},
    {0x800100A8u, 0u, 9u, 1u, func_800100A8},
    {0u, 0u, 0u, 0u, nullptr},
};

__attribute__((constructor)) static void psx_cps_mark_game_ctor() { g_psx_cps_mode = 1; }

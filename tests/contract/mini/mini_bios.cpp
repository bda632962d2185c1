// Hand-written BIOS units of guest/contract/bios_contract.S in the translator's forms: kernel code
// (named and keyed by its RAM address, resumed and stored under its ROM address), a kernel function
// with forwarder and code-copy continuations, the shell (named by its ROM copy) with a forwarder, and
// the back end record with its tables.
#include "core/psx_generated.h"

void OpenBIOS_func_00000508(CPUState* ctx);
void OpenBIOS_func_1FC0A500(CPUState* ctx);

#define LEAVE_TO(next)                      \
    do {                                    \
        psx_check_interrupts_at(ctx, next); \
        ctx->pc = next;                     \
        psx_cyc_bb_defer_end();             \
        return;                             \
    } while (0)

// BIOS loads and stores trap on a misaligned address.
#define ALIGNED(ea, mask, pc)                  \
    if ((ea) & (mask)) {                       \
        psx_unaligned_access(ctx, ea, pc);     \
        psx_cyc_bb_defer_end();                \
        return;                                \
    }

// kernel_seven (RAM 0x80000500, ROM 0xBFC1E4D4): v0 = 7.
void OpenBIOS_func_00000500(CPUState* ctx) {
    g_psx_last_fn_entry = 0x00000500u;
    ++g_psx_cyc_bb_defer;
    psx_icache_fetch(ctx, 0x80000500u);
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    u32 bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x00000005u);  // addiu v0, zero, 7
    ctx->gpr[2] = 7u;
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// kernel_sum (RAM 0x80000508): t2 = a0 + ... + 1, then v0 = kernel_seven() + t2.
void OpenBIOS_func_00000508(CPUState* ctx) {
    u32 bc0 = 0;
    g_psx_last_fn_entry = 0x00000508u;
    u32 resume = ctx->pc;
    ++g_psx_cyc_bb_defer;
    if (resume) {
        ctx->pc = 0;
        switch (resume & 0x1FFFFFFFu) {
            case 0x1FC1E4E8u: goto E_80000514;
            case 0x1FC1E4F8u: goto L_80000524;
            case 0x1FC1E500u: goto L_8000052C;
            default: break;
        }
    }
    psx_icache_fetch(ctx, 0x80000508u);
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, -8
    ctx->gpr[29] += 0xFFFFFFF8u;
    psx_cyc_step(ctx, 0xA0000000u);  // sw ra, 4(sp)
    {
        u32 ea = ctx->gpr[29] + 4u;
        ALIGNED(ea, 3u, 0x8000050Cu);
        g_debug_last_store_pc = 0xBFC1E4E0u;
        ctx->write_word(ea, ctx->gpr[31]);
    }
    psx_icache_fetch(ctx, 0x80000510u);
    psx_cyc_step(ctx, 0x00000401u);  // addu t2, zero, zero
    ctx->gpr[10] = 0u;
    goto L_80000514;
E_80000514:
    psx_icache_fetch(ctx, 0x80000514u);
L_80000514:
    psx_cyc_step(ctx, 0x00000410u);  // add t2, t2, a0
    {
        u32 oa = ctx->gpr[10], ob = ctx->gpr[4], r = oa + ob;
        if (~(oa ^ ob) & (oa ^ r) & 0x80000000u) {
            psx_arith_overflow(ctx);
            psx_cyc_bb_defer_end();
            return;
        }
        ctx->gpr[10] = r;
    }
    psx_cyc_step(ctx, 0x00000010u);  // addiu a0, a0, -1
    ctx->gpr[4] += 0xFFFFFFFFu;
    psx_cyc_step(ctx, 0x00000011u);  // bgtz a0, 0x80000514
    bc0 = ctx->gpr[4];
    psx_icache_fetch(ctx, 0x80000520u);
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    if (static_cast<s32>(bc0) > 0) {
        psx_check_interrupts_at(ctx, 0x80000514u);
        goto E_80000514;
    }
    psx_check_interrupts_at(ctx, 0x80000524u);
L_80000524:
    psx_icache_fetch(ctx, 0x80000524u);
    psx_cyc_step(ctx, 0x00000000u);  // jal kernel_seven
    ctx->gpr[31] = 0x8000052Cu;
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(0x80000500u);
L_8000052C:
    psx_icache_fetch(ctx, 0x8000052Cu);
    psx_cyc_step(ctx, 0x00000404u);  // addu v0, v0, t2
    ctx->gpr[2] += ctx->gpr[10];
    psx_icache_fetch(ctx, 0x80000530u);
    {
        u32 ea = ctx->gpr[29] + 4u;
        ALIGNED(ea, 3u, 0x80000530u);
        ctx->gpr[31] = psx_cyc_load_word(ctx, ea, 31, 0x20000000u);  // lw ra, 4(sp)
    }
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, 8
    ctx->gpr[29] += 8u;
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// The loop head and the call block resume through the owner.
void OpenBIOS_func_00000508_cont_BFC1E4E8(CPUState* ctx) {
    ctx->pc = 0xBFC1E4E8u;
    OpenBIOS_func_00000508(ctx);
}
void OpenBIOS_func_00000508_cont_BFC1E4F8(CPUState* ctx) {
    ctx->pc = 0xBFC1E4F8u;
    OpenBIOS_func_00000508(ctx);
}

// The return point after the call: a copy of its block.
void OpenBIOS_func_00000508_cont_BFC1E500(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x00000508u;
    ctx->pc = 0;
    psx_icache_fetch(ctx, 0x8000052Cu);
    psx_cyc_step(ctx, 0x00000404u);
    ctx->gpr[2] += ctx->gpr[10];
    psx_icache_fetch(ctx, 0x80000530u);
    {
        u32 ea = ctx->gpr[29] + 4u;
        ALIGNED(ea, 3u, 0x80000530u);
        ctx->gpr[31] = psx_cyc_load_word(ctx, ea, 31, 0x20000000u);
    }
    psx_cyc_step(ctx, 0x80000001u);
    u32 bc0 = ctx->gpr[31];
    psx_cyc_step(ctx, 0x20000000u);
    ctx->gpr[29] += 8u;
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

// shell_main (RAM 0x80030000, ROM 0xBFC0A500): (kernel_sum(a0)) * 4 + 1.
void OpenBIOS_func_1FC0A500(CPUState* ctx) {
    u32 bc0 = 0;
    g_psx_last_fn_entry = 0x1FC0A500u;
    u32 resume = ctx->pc;
    ++g_psx_cyc_bb_defer;
    if (resume) {
        ctx->pc = 0;
        switch (resume & 0x1FFFFFFFu) {
            case 0x1FC0A518u: goto L_80030018;
            default: break;
        }
    }
    psx_icache_fetch(ctx, 0x80030000u);
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, -8
    ctx->gpr[29] += 0xFFFFFFF8u;
    psx_cyc_step(ctx, 0xA0000000u);  // sw ra, 4(sp)
    {
        u32 ea = ctx->gpr[29] + 4u;
        ALIGNED(ea, 3u, 0x80030004u);
        g_debug_last_store_pc = 0xBFC0A504u;
        ctx->write_word(ea, ctx->gpr[31]);
    }
    psx_cyc_step(ctx, 0x00000101u);  // lui t0, 0x8000
    ctx->gpr[8] = 0x80000000u;
    psx_cyc_step(ctx, 0x00000100u);  // addiu t0, t0, 0x508
    ctx->gpr[8] += 0x508u;
    psx_icache_fetch(ctx, 0x80030010u);
    psx_cyc_step(ctx, 0x80000101u);  // jalr t0
    bc0 = ctx->gpr[8];
    ctx->gpr[31] = 0x80030018u;
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
L_80030018:
    psx_icache_fetch(ctx, 0x80030018u);
    psx_cyc_step(ctx, 0x00000005u);  // sll v0, v0, 1
    ctx->gpr[2] <<= 1;
    psx_cyc_step(ctx, 0x00000004u);  // addu v0, v0, v0
    ctx->gpr[2] += ctx->gpr[2];
    psx_icache_fetch(ctx, 0x80030020u);
    psx_cyc_step(ctx, 0x00000004u);  // addiu v0, v0, 1
    ctx->gpr[2] += 1u;
    {
        u32 ea = ctx->gpr[29] + 4u;
        ALIGNED(ea, 3u, 0x80030024u);
        ctx->gpr[31] = psx_cyc_load_word(ctx, ea, 31, 0x20000000u);  // lw ra, 4(sp)
    }
    psx_cyc_step(ctx, 0x20000000u);  // addiu sp, sp, 8
    ctx->gpr[29] += 8u;
    psx_cyc_step(ctx, 0x80000001u);  // jr ra
    bc0 = ctx->gpr[31];
    psx_icache_fetch(ctx, 0x80030030u);
    psx_cyc_step(ctx, 0x00000001u);  // nop
    psx_cyc_batch_flush();
    LEAVE_TO(bc0);
}

void OpenBIOS_func_1FC0A500_cont_BFC0A518(CPUState* ctx) {
    ctx->pc = 0xBFC0A518u;
    OpenBIOS_func_1FC0A500(ctx);
}

// ---- Back end ----------------------------------------------------------------------------------------

// The table under its global name: the back end record below carries only the specified fields.
extern const BiosDispatchEntry dispatch_table[] = {
    {0x00000500u, OpenBIOS_func_00000500},
    {0x00000508u, OpenBIOS_func_00000508},
    {0x00000514u, OpenBIOS_func_00000508_cont_BFC1E4E8},
    {0x00000524u, OpenBIOS_func_00000508_cont_BFC1E4F8},
    {0x0000052Cu, OpenBIOS_func_00000508_cont_BFC1E500},
    {0x1FC0A500u, OpenBIOS_func_1FC0A500},
    {0x1FC0A518u, OpenBIOS_func_1FC0A500_cont_BFC0A518},
    {0u, nullptr},
};

static const KernelBody kernel_bodies[] = {
    {0x00000500u, 0x00000500u, 0x00000508u},
    {0x00000508u, 0x00000508u, 0x0000053Cu},
    {0x00000514u, 0x00000508u, 0x0000053Cu},
    {0x00000524u, 0x00000508u, 0x0000053Cu},
    {0x0000052Cu, 0x00000508u, 0x0000053Cu},
    {0u, 0u, 0u},
};

void OpenBIOS_psx_dispatch(CPUState* ctx, u32 pc) { psx_dispatch_impl(ctx, pc, 0); }
void OpenBIOS_psx_dispatch_call(CPUState* ctx, u32 pc, u32 stop) { psx_dispatch_impl(ctx, pc, stop); }

extern const BiosBackend OpenBIOS_psx_bios_backend;

// The mini image is all zero bytes; its record carries no checksums.
static const BiosImageInfo image_info = {
    0x00000500u, 0x00004BA0u, 0x0001E4D4u, 0x00030000u, 0u, 0x00080000u, 0u, 0u,
    OpenBIOS_psx_bios_backend.sha256, OpenBIOS_psx_bios_backend.id, 1u,
};

// The record as a translation that knows only the specified fields writes it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
extern const BiosBackend OpenBIOS_psx_bios_backend = {
    &image_info, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, kernel_bodies, 5u,
    "0000000000000000000000000000000000000000000000000000000000000000", "OPENBIOS",
};
#pragma GCC diagnostic pop

__attribute__((constructor)) static void psx_cps_mark_bios_ctor() { g_psx_cps_mode = 1; }

/*
 * Compares psx_cycle_count with a busy-until cycle for each unit and charges the difference when
 * an instruction arrives early. The charge goes through charge_wait, which also takes in the
 * pending batch and may run device service. The clock can therefore move further than the wait
 * itself.
 */
#include "core/muldiv_timing.h"

#include "core/psx_generated.h"

// Operands below 0x800 give index 21 and cost 7; 0x800 gives index 20 and costs 10; 0x100000 gives
// index 11 and costs 14.
const u8 PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                               10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

const u8 PSX_GTE_LAT_M1[64] = {
    // 0x00
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    // 0x10
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    // 0x20
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    // 0x30
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

namespace {

// Charges a unit's remaining wait together with the pending batch, in one piece.
void charge_wait(u32 wait) {
    u32 batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    u64 total = static_cast<u64>(batch) + wait;
    while (total) {
        u32 piece = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(total);
        total -= piece;
        if (g_ls_replay_active || g_event_step_conservative) {
            psx_advance_cycles_slow(piece);
        } else if (psx_in_device_service) {
            // A service pass is already running, so none is started inside it.
            psx_cycle_count += piece;
        } else {
            psx_cycle_count += piece;
            if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
        }
    }
}

}  // namespace

void psx_muldiv_stall_wait(CPUState* ctx) {
    u64 now = psx_cycle_count;
    if (ctx->muldiv_busy_until == now + 1) {
        // A one-cycle remainder is hidden by the instruction itself.
        ctx->muldiv_busy_until = now;
        return;
    }
    // Relies on psx_muldiv_stall having found the unit busy; otherwise the subtraction would wrap.
    u32 wait = static_cast<u32>(ctx->muldiv_busy_until - now);
    LoadDelayByte& run = ctx->load_countdown[ctx->load_check_slot];
    // The wait uses up the countdown too, stopping at 0: 5 less a wait of 3 leaves 2.
    run = (wait < run) ? static_cast<u8>(run - wait) : 0;
    charge_wait(wait);
}

u32 psx_gte_cmd_latency(u32 instruction) { return PSX_GTE_LAT_M1[instruction & 0x3Fu]; }

void psx_gte_set(CPUState* ctx, u32 cycles) {
    u64 now = psx_cycle_count;
    if (now < ctx->gte_busy_until) {
        charge_wait(static_cast<u32>(ctx->gte_busy_until - now));
        // From clock 100 with batch 5 and busy-until 120, the charge reaches at least 125, so the
        // clock is read again.
        now = psx_cycle_count;
    }
    ctx->gte_busy_until = now + cycles;
}

void psx_gte_stall(CPUState* ctx) {
    u64 now = psx_cycle_count;
    if (now >= ctx->gte_busy_until) return;
    charge_wait(static_cast<u32>(ctx->gte_busy_until - now));
}

void psx_gte_read(CPUState* ctx, u8 dest) {
    u64 now = psx_cycle_count;
    if (now >= ctx->gte_busy_until) {
        ctx->pending_load_latency = 0;
    } else {
        u32 wait = static_cast<u32>(ctx->gte_busy_until - now);
        ctx->pending_load_latency = wait;
        charge_wait(wait);
    }
    ctx->pending_load_dest = dest;
}

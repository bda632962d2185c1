/*
 * Prices guest loads by address region and access width, books the cost, then fetches the value.
 * Word, half and byte loads go through one shared timing helper, while the LWC2 load keeps its own
 * bookkeeping in the CPU state; both take their latency from the same region lookup. Timing comes
 * before the read, so the read happens on the clock the load has already moved. Two environment
 * settings, cached in one shared state object, alter the cost.
 */
#include "core/load_timing.h"

#include <cstdlib>

#include "core/device_ports.h"
#include "core/env_switch.h"
#include "core/memory.h"
#include "core/psx_generated.h"

namespace {

struct LoadTimingState {
    // -1 until first queried, as below; putting -1 back forces a new read of the environment.
    int mmio_wait = -1;  // cached PSX_MMIO_WAIT
    long poll_proof = -1;  // cached PSX_POLL_PROOF; -1 not read yet
};
LoadTimingState s_load_timing;

// Region latencies (word, half, byte, LWC2).
struct RegionLatency {
    u8 word, half, byte, lwc2;
};
constexpr RegionLatency kLatRam{5, 5, 5, 4};
constexpr RegionLatency kLatSpu{38, 18, 18, 37};
constexpr RegionLatency kLatCdrom{26, 14, 8, 25};
constexpr RegionLatency kLatFastIo{3, 3, 3, 2};  // GPU, MDEC, memory control, SIO, IRQ, DMA, timers
constexpr RegionLatency kLatOther{2, 2, 2, 1};   // other I/O, ROM, expansion, everything else

u32 pick(const RegionLatency& r, PsxLoadWidth w) {
    switch (w) {
        case PsxLoadWidth::Word: return r.word;
        case PsxLoadWidth::Half: return r.half;
        case PsxLoadWidth::Byte: return r.byte;
        case PsxLoadWidth::Lwc2: return r.lwc2;
    }
    // Reached only for a width outside the four enumerators, which is then priced as a word.
    return r.word;
}

// Expects a physical address. The ranges do not overlap, so their order is free, and gaps fall
// through to kLatOther: 0x1F801814 costs 3 for a word, 0x1F801060 costs 2.
const RegionLatency& io_region(u32 phys) {
    if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) return kLatSpu;
    if (phys >= 0x1F801800u && phys <= 0x1F80180Fu) return kLatCdrom;
    if (phys >= 0x1F801810u && phys <= 0x1F801817u) return kLatFastIo;
    if (phys >= 0x1F801820u && phys <= 0x1F801827u) return kLatFastIo;
    if (phys >= 0x1F801000u && phys <= 0x1F801023u) return kLatFastIo;
    if (phys >= 0x1F801040u && phys <= 0x1F80105Fu) return kLatFastIo;
    if (phys >= 0x1F801070u && phys <= 0x1F801077u) return kLatFastIo;
    if (phys >= 0x1F801080u && phys <= 0x1F80113Fu) return kLatFastIo;
    return kLatOther;
}

// Tests bits 23 to 28 only, so the segment bits are ignored: 0x80012345 passes, 0x1F801810 does
// not. An address such as 0xC0000000 passes too, which is why byte_fast_path_ok adds its own upper
// bound.
bool is_ram(u32 addr) { return (addr & 0x1F800000u) == 0; }

// The runtime paths' timing part: the shared scoreboard rules plus the poll-proof surcharge.
void load_timing(CPUState* ctx, u32 addr, u8 dest, u32 mask, PsxLoadWidth width) {
    u32 phys = addr & kPhysMask;
    bool scratch = phys >= kScratchpadStart && phys < kScratchpadEnd;
    psx_cyc_load_timing(ctx, dest, mask, scratch ? 0 : psx_load_region_latency(addr, width), scratch, false);
    if (!scratch && is_ram(addr)) {
        u32 extra = psx_poll_proof_cycles();
        // The surcharge moves the clock directly, and a lockstep replay must not add it.
        if (extra && !g_ls_replay_active) psx_advance_cycles(extra);
    }
}

// The RAM array may be read directly: no lockstep mode or replay, no DMA transfer moving words, no
// data-shard recording, a RAM address below KSEG2.
bool byte_fast_path_ok(u32 addr) {
    return g_ls_mode == 0 && !g_ls_replay_active && g_dma_exec_depth == 0 && !g_ds_recording &&
           addr <= 0xBFFFFFFFu && is_ram(addr);
}

}  // namespace

int psx_mmio_wait_enabled() { return psx_env_on_unless_0("PSX_MMIO_WAIT", s_load_timing.mmio_wait) ? 1 : 0; }

u32 psx_poll_proof_cycles() {
    if (s_load_timing.poll_proof < 0) {
        long n = psx_env_long("PSX_POLL_PROOF", 0);
        // Zero and negative settings are stored as 0, which also marks the value as read.
        s_load_timing.poll_proof = n > 0 ? n : 0;
    }
    return static_cast<u32>(s_load_timing.poll_proof);
}

void psx_load_timing_reset_switches() { s_load_timing = LoadTimingState{}; }

u32 psx_load_region_latency(u32 addr, PsxLoadWidth width) {
    // RAM and scratchpad are settled before the I/O window. With MMIO waits off, a device costs
    // the flat rate: a CD-ROM byte at 0x1F801800 drops from 8 cycles to 2.
    if (is_ram(addr)) return pick(kLatRam, width);
    u32 phys = addr & kPhysMask;
    if (phys >= kScratchpadStart && phys < kScratchpadEnd) return 0;
    if (phys >= 0x1F801000u && phys <= 0x1F802FFFu) {
        if (!psx_mmio_wait_enabled()) return pick(kLatOther, width);
        return pick(io_region(phys), width);
    }
    return pick(kLatOther, width);
}

u32 psx_cyc_load_word_slow(CPUState* ctx, u32 addr, u8 dest, u32 mask) {
    if (psx_load_timing_on()) load_timing(ctx, addr, dest, mask, PsxLoadWidth::Word);
    return psx_read_word(addr);
}

u32 psx_cyc_load_half_slow(CPUState* ctx, u32 addr, u8 dest, u32 mask) {
    if (psx_load_timing_on()) load_timing(ctx, addr, dest, mask, PsxLoadWidth::Half);
    return psx_read_half(addr) & 0xFFFFu;
}

u32 psx_cyc_load_byte(CPUState* ctx, u32 addr, u8 dest, u32 mask) {
    if (psx_load_timing_on()) load_timing(ctx, addr, dest, mask, PsxLoadWidth::Byte);
    if (byte_fast_path_ok(addr)) return g_psx_ram[addr & kRamOffsetMask];
    return psx_read_byte(addr) & 0xFFu;
}

u32 psx_cyc_load_word_timing_only(CPUState* ctx, u32 addr, u8 dest, u32 mask) {
    if (psx_load_timing_on()) load_timing(ctx, addr, dest, mask, PsxLoadWidth::Word);
    // Memory is not touched, so this 0 is a placeholder and not the loaded value.
    return 0;
}

u32 psx_cyc_lwc2_read(CPUState* ctx, u32 addr) {
    ctx->load_countdown[ctx->load_check_slot] = 0;
    ctx->load_check_slot = 0;
    u32 phys = addr & kPhysMask;
    bool scratch = addr <= 0xBFFFFFFFu && phys >= kScratchpadStart && phys < kScratchpadEnd;
    if (scratch) {
        // LWC2 targets no general register, so nothing is left pending; the whole latency is
        // charged here instead.
        ctx->pending_load_dest = kNoLoadReg;
        ctx->pending_load_latency = 0;
    } else {
        u32 lat = psx_load_region_latency(addr, PsxLoadWidth::Lwc2);
        ctx->pending_load_latency = lat;
        psx_cyc_charge(lat + (ctx->last_load_dest == kNoLoadReg ? kLoadNothingPendingExtraCycles : 0));
        ctx->pending_load_dest = kNoLoadReg;
        if (is_ram(addr)) {
            u32 extra = psx_poll_proof_cycles();
            if (extra && !g_ls_replay_active) psx_advance_cycles(extra);
        }
    }
    // The offset limit keeps all four bytes inside the array: 0x1FFFFC + 3 is 0x1FFFFF. Assembling
    // them singly gives little-endian order on any host, so 78 56 34 12 becomes 0x12345678.
    if (byte_fast_path_ok(addr) && (addr & kRamOffsetMask) <= 0x1FFFFCu) {
        const u8* p = g_psx_ram + (addr & kRamOffsetMask);
        return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
               (static_cast<u32>(p[3]) << 24);
    }
    return psx_read_word(addr);
}

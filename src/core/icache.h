// Instruction cache timing model: 256 lines of 16 bytes. Translated code reports each stretch of
// instructions it is about to run (a block start or a line boundary); a stretch that is not cached
// charges a refill. The model only costs time, and its tag table is part of the machine state.
#pragma once

#include "core/cpu_state.h"

inline constexpr u32 kIcacheTagWords = 1024;
inline constexpr u32 kIcacheSnapshotBytes = kIcacheTagWords * 4;
inline constexpr u32 kIcacheResetTag = 1;
inline constexpr u32 kIcacheUncachedMissCycles = 4;

// Four tag words per line, one per instruction word; a valid word holds the instruction's address.
extern u32 g_psx_icache_tv[kIcacheTagWords];
// -1 until first use, then 1 on and 0 off.
extern s32 g_psx_icache_active;

// The model's answer for a fetch of the line holding pc: a hit changes nothing, a miss charges the refill.
void psx_icache_fetch_line(CPUState* ctx, u32 pc);
// The fetch translated code reports at a block start or line boundary. A hit costs nothing and changes
// nothing whatever the mode (the reset tag is odd and no fetch address is), so it is answered here,
// inline in every caller; the rest is the model's. A program that watches every fetch translated code
// makes (TESSALY_PROBE_EVERY_FETCH, the generated-code contract tests) sends the hits to the model too.
static inline void psx_icache_fetch(CPUState* ctx, u32 pc) {
#ifndef TESSALY_PROBE_EVERY_FETCH
    if (g_psx_icache_tv[(pc >> 2) & (kIcacheTagWords - 1)] == pc) return;
#endif
    psx_icache_fetch_line(ctx, pc);
}
void psx_icache_fetch_fn(CPUState* ctx, u32 pc);
void psx_icache_fetch_miss(CPUState* ctx, u32 pc);
void psx_icache_reset();
int psx_icache_enabled();
// Refills charged since the process started.
u64 psx_icache_miss_count();

int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();

// Snapshot section: 1024 little-endian words. The reader refuses any other length by returning 0.
void psx_icache_write_snapshot(u8 out[kIcacheSnapshotBytes]);
int psx_icache_read_snapshot(const u8* data, std::size_t len);

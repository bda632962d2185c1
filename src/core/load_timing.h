// Load timing: every CPU load charges its whole latency at once, by memory region, and the
// instructions that follow run free for as long as the load would still be in flight unless they name
// the loaded register. The inline step and the RAM fast paths live in the generated-code header; this
// module holds the runtime paths, the region latency table and the switches.
#pragma once

#include "core/cpu_state.h"

enum class PsxLoadWidth : u8 { Word, Half, Byte, Lwc2 };

// Latency in cycles of a load of the given width from addr (without the extra for an idle pipeline).
u32 psx_load_region_latency(u32 addr, PsxLoadWidth width);

u32 psx_cyc_load_word_slow(CPUState* ctx, u32 addr, u8 dest, u32 mask);
u32 psx_cyc_load_half_slow(CPUState* ctx, u32 addr, u8 dest, u32 mask);
u32 psx_cyc_load_byte(CPUState* ctx, u32 addr, u8 dest, u32 mask);
// The timing of a word load without the read; returns 0.
u32 psx_cyc_load_word_timing_only(CPUState* ctx, u32 addr, u8 dest, u32 mask);
// LWC2's read with its timing (the instruction's own step precedes it).
u32 psx_cyc_lwc2_read(CPUState* ctx, u32 addr);

// Cached switches: PSX_MMIO_WAIT (on unless "0") and PSX_POLL_PROOF (extra cycles per RAM load).
int psx_mmio_wait_enabled();
u32 psx_poll_proof_cycles();
// Forgets the cached switches so that the next use reads the environment again.
void psx_load_timing_reset_switches();

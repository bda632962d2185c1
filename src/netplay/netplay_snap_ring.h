// The snapshot ring filled with the machine: raw machine-state blobs (every section uncompressed) stamped
// with the BIOS checksum and entry PC of the match. Emulation thread only, between frames or at a
// block-boundary safe point.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "netplay/rbe_snap_ring.h"

// Saves the machine with the given CPU context under the tick: 1 when stored, 0 when an argument is
// missing, the blob could not be made or the ring refused it. Every 64th save prints the running timing
// and size figures to standard error.
int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, u32 bios_checksum, u32 entry_pc);
// A blob of the machine written into the ring's spare block, for the caller to store (tagged with
// *out_tag) or release: when this module wrote the spare's own blob, only the RAM and SPU RAM pages and
// VRAM rows written since are copied. 1 with the blob, 0 when it could not be made.
int netplay_snap_ring_take(RbeSnapRing* ring, CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t** out,
                           size_t* out_size, uint64_t* out_tag);
// Applies the tick's blob to the machine and the CPU context: the loader's result, or 0 when the tick is
// absent or no context is given. The blob stays in the ring.
int netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, u32 bios_checksum, u32 entry_pc);

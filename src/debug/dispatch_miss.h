// The dispatch-miss ring: every jump to a guest address that has no translated code and no emulated
// trampoline, with the distinct targets counted; the dispatch ring the crash report's tail reads (nothing
// fills it); and the BIOS-call record (nothing calls it). The crash report may read the miss ring from a
// faulting thread: readers copy plain records and take no lock.
#pragma once

#include "core/cpu_state.h"

inline constexpr u32 kDispatchMissRingSize = 65536;
inline constexpr u32 kDispatchMissUniqueSlots = 1024;
inline constexpr u32 kBiosCallRingSize = 65536;
inline constexpr u32 kBiosCallUniqueSlots = 2048;

struct DispatchMissRecord {
    u64 seq;    // the record's number, from 0
    u32 addr;   // the guest address jumped to
    u32 phys;   // its physical form
    u32 ra;
    u32 a0;
    u32 a1;
    u32 frame;  // low 32 bits of the presented-frame count
};

struct BiosCallRecord {
    u64 seq;
    u32 table;  // 0xA0, 0xB0, 0xC0
    u32 index;
    u32 func;
    u32 a0, a1, a2, a3;
    u32 ra;
    u32 current_func;
    u32 frame;
    u8 in_exc;
    u8 zero[7];
};
static_assert(sizeof(BiosCallRecord) == 56);

// Called by the core for every jump to a guest address without code; phys is the address's physical form.
void psx_unknown_dispatch_record(u32 vaddr, u32 phys, u32 ra, u32 a0, u32 a1);
// The record in slot n mod the ring size (the caller checks its seq against the total).
DispatchMissRecord* crash_trace_unknown_get(DispatchMissRecord* out, u64 n);
u64 crash_trace_unknown_seq_get();
// Distinct targets entered in the table (at most its 1,024 slots).
u32 crash_trace_unknown_unique_count();
// Hits of a target in the distinct table; 0 when it is not there.
u64 crash_trace_unknown_hits(u32 phys);

// Slot i of the distinct table: its target (0 = empty slot) and hits.
u32 dispatch_miss_unique_slot(u32 i, u64* hits);
void dispatch_miss_unique_zero_hits(u32 i);
// Empties the distinct table and counts again the records the ring still holds, oldest first.
void dispatch_miss_unique_rebuild();
// The dispatch ring: nothing writes it, so its total is always 0.
u64 crash_trace_dispatch_seq_get();
u32 crash_trace_dispatch_ring_get(u64 index);

// Appends a BIOS-call record and counts (table, index); returns the distinct-table slot used (-1: full).
int psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
u64 psx_bioscall_seq_get();
BiosCallRecord* psx_bioscall_get(BiosCallRecord* out, u64 n);
u32 psx_bioscall_unique_count();
// Slot i of the distinct (table, index) counts; a count of 0 is an empty slot.
u64 psx_bioscall_unique_slot(u32 i, u32* table, u32* index);

/*
 * Keeps two logs of the same shape: a ring whose slot is the running number modulo its size, and
 * beside it an open-addressed table that counts distinct keys. A recorder takes the next number,
 * overwrites the slot that number falls on, then counts the key. Readers get a copy, and compare
 * its seq with the running total to tell whether the slot still holds the number they asked for.
 * The miss table's counts reach further back than its ring until a rebuild.
 */
#include "debug/dispatch_miss.h"

#include "core/host_hooks.h"
#include "core/interrupts.h"

namespace {

struct UniqueTarget {
    u32 phys;  // 0: empty
    u64 hits;
};

struct BiosCallKey {
    u32 table;
    u32 index;
    u64 count;  // 0: empty
};

struct DispatchMissState {
    DispatchMissRecord ring[kDispatchMissRingSize];
    u64 seq;
    UniqueTarget unique[kDispatchMissUniqueSlots];
    u32 unique_count;
    BiosCallRecord bios_ring[kBiosCallRingSize];
    u64 bios_seq;
    BiosCallKey bios_unique[kBiosCallUniqueSlots];
    u32 bios_unique_count;
};
DispatchMissState s_miss;

constexpr u32 kGoldenRatio32 = 0x9E3779B1u;

// Open addressing from the target's word index; a phys of 0 lands in the first empty slot as if it were
// already there, which keeps the table's empty marker unambiguous. A full table drops the target.
void count_target(u32 phys) {
    for (u32 i = 0; i < kDispatchMissUniqueSlots; ++i) {
        // Targets 4,096 bytes apart share a start slot: 0x80 and 0x1080 both begin at 32, so the
        // second to arrive moves on to 33 if that is free.
        UniqueTarget& u = s_miss.unique[((phys >> 2) + i) % kDispatchMissUniqueSlots];
        if (u.phys == phys) {
            ++u.hits;
            return;
        }
        if (u.phys == 0) {
            u = {phys, 1};
            ++s_miss.unique_count;
            return;
        }
    }
}

}  // namespace

void psx_unknown_dispatch_record(u32 vaddr, u32 phys, u32 ra, u32 a0, u32 a1) {
    const u64 n = s_miss.seq++;
    DispatchMissRecord& r = s_miss.ring[n % kDispatchMissRingSize];
    r = {n, vaddr, phys, ra, a0, a1, psx_frame_number()};
    count_target(phys);
}

u32 dispatch_miss_unique_slot(u32 i, u64* hits) {
    const UniqueTarget& u = s_miss.unique[i % kDispatchMissUniqueSlots];
    if (hits) *hits = u.hits;
    return u.phys;
}

// Leaves phys and unique_count alone: emptying the slot would end the probe too early for targets
// stored past it.
void dispatch_miss_unique_zero_hits(u32 i) { s_miss.unique[i % kDispatchMissUniqueSlots].hits = 0; }

void dispatch_miss_unique_rebuild() {
    for (UniqueTarget& u : s_miss.unique) u = {};
    s_miss.unique_count = 0;
    // After 70,000 misses the ring holds numbers 4,464 to 69,999, so hits from before that drop
    // out of the new counts.
    const u64 held = s_miss.seq < kDispatchMissRingSize ? s_miss.seq : kDispatchMissRingSize;
    for (u64 n = s_miss.seq - held; n < s_miss.seq; ++n) count_target(s_miss.ring[n % kDispatchMissRingSize].phys);
}

DispatchMissRecord* crash_trace_unknown_get(DispatchMissRecord* out, u64 n) {
    *out = s_miss.ring[n % kDispatchMissRingSize];
    return out;
}

u64 crash_trace_unknown_seq_get() { return s_miss.seq; }

u32 crash_trace_unknown_unique_count() { return s_miss.unique_count; }

u64 crash_trace_unknown_hits(u32 phys) {
    for (u32 i = 0; i < kDispatchMissUniqueSlots; ++i) {
        const UniqueTarget& u = s_miss.unique[((phys >> 2) + i) % kDispatchMissUniqueSlots];
        if (u.phys == phys) return u.hits;
        // The walk is the one count_target takes, so an empty slot proves the target was not
        // entered further on.
        if (u.phys == 0) return 0;
    }
    return 0;
}

u64 crash_trace_dispatch_seq_get() { return 0; }

u32 crash_trace_dispatch_ring_get(u64) { return 0; }

int psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra) {
    const u64 n = s_miss.bios_seq++;
    BiosCallRecord& r = s_miss.bios_ring[n % kBiosCallRingSize];
    r = {};
    r.seq = n;
    r.table = table;
    r.index = index;
    r.func = func;
    r.a0 = a0;
    r.a1 = a1;
    r.a2 = a2;
    r.a3 = a3;
    r.ra = ra;
    r.current_func = g_debug_current_func_addr;
    r.frame = psx_frame_number();
    r.in_exc = psx_get_in_exception() ? 1 : 0;
    // Mixing in the table keeps equal indexes apart: index 1 starts at slot 409 for table 0xA0 and
    // at 413 for 0xB0.
    const u32 start = (index * kGoldenRatio32) ^ (table >> 2);
    for (u32 i = 0; i < kBiosCallUniqueSlots; ++i) {
        const u32 slot = (start + i) % kBiosCallUniqueSlots;
        BiosCallKey& k = s_miss.bios_unique[slot];
        if (k.count != 0 && k.table == table && k.index == index) {
            ++k.count;
            return static_cast<int>(slot);
        }
        // The count marks an empty slot, not the key, so a call with table 0 and index 0 can be
        // counted too.
        if (k.count == 0) {
            k = {table, index, 1};
            ++s_miss.bios_unique_count;
            return static_cast<int>(slot);
        }
    }
    // The table is full: the call is in the ring all the same, but has no count.
    return -1;
}

u64 psx_bioscall_seq_get() { return s_miss.bios_seq; }

BiosCallRecord* psx_bioscall_get(BiosCallRecord* out, u64 n) {
    *out = s_miss.bios_ring[n % kBiosCallRingSize];
    return out;
}

u32 psx_bioscall_unique_count() { return s_miss.bios_unique_count; }

u64 psx_bioscall_unique_slot(u32 i, u32* table, u32* index) {
    const BiosCallKey& k = s_miss.bios_unique[i % kBiosCallUniqueSlots];
    if (table) *table = k.table;
    if (index) *index = k.index;
    return k.count;
}

#include "debug/dispatch_miss.h"

#include <gtest/gtest.h>

TEST(DispatchMiss, RingKeepsTheNewestRecordsAndCountsHitsPerTarget) {
    for (u32 i = 0; i < 70000; ++i) psx_unknown_dispatch_record(0x80123450, 0x00123450, 0x80010000 + i, i, ~i);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 70000u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), 1u);
    EXPECT_EQ(crash_trace_unknown_hits(0x00123450), 70000u);
    DispatchMissRecord r;
    crash_trace_unknown_get(&r, 69999);
    EXPECT_EQ(r.seq, 69999u);
    EXPECT_EQ(r.addr, 0x80123450u);
    EXPECT_EQ(r.phys, 0x00123450u);
    EXPECT_EQ(r.ra, 0x80010000u + 69999);
    EXPECT_EQ(r.a0, 69999u);
    EXPECT_EQ(r.a1, ~69999u);
    // The oldest retained record is 70,000 - 65,536; the slot of an older one holds a newer record.
    crash_trace_unknown_get(&r, 70000 - kDispatchMissRingSize);
    EXPECT_EQ(r.seq, 70000u - kDispatchMissRingSize);
    crash_trace_unknown_get(&r, 0);
    EXPECT_EQ(r.seq, kDispatchMissRingSize);
}

TEST(DispatchMiss, DistinctTableStopsCountingWhenFull) {
    // Targets that share a start slot probe on: all 1,024 fit, the 1,025th is recorded but not counted.
    for (u32 i = 0; i < kDispatchMissUniqueSlots + 1; ++i) psx_unknown_dispatch_record(0, 0x1000 + i * 4096, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_seq_get(), kDispatchMissUniqueSlots + 1);
    EXPECT_EQ(crash_trace_unknown_unique_count(), kDispatchMissUniqueSlots);
    EXPECT_EQ(crash_trace_unknown_hits(0x1000 + kDispatchMissUniqueSlots * 4096), 0u);
    EXPECT_EQ(crash_trace_unknown_hits(0x1000 + 3 * 4096), 1u);
    psx_unknown_dispatch_record(0, 0x1000 + 3 * 4096, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_hits(0x1000 + 3 * 4096), 2u);
    EXPECT_EQ(crash_trace_unknown_unique_count(), kDispatchMissUniqueSlots);
}

TEST(DispatchMiss, DispatchRingStaysEmptyAndBiosCallsCountPerFunction) {
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
    EXPECT_EQ(crash_trace_dispatch_ring_get(5), 0u);
    const int slot = psx_bioscall_record(0xA0, 0x3F, 0xBFC01234, 1, 2, 3, 4, 0x80010008);
    EXPECT_EQ(psx_bioscall_record(0xA0, 0x3F, 0, 0, 0, 0, 0, 0), slot);
    EXPECT_NE(psx_bioscall_record(0xB0, 0x3F, 0, 0, 0, 0, 0, 0), slot);
    EXPECT_EQ(psx_bioscall_seq_get(), 3u);
    EXPECT_EQ(psx_bioscall_unique_count(), 2u);
    BiosCallRecord r;
    psx_bioscall_get(&r, 0);
    EXPECT_EQ(r.table, 0xA0u);
    EXPECT_EQ(r.index, 0x3Fu);
    EXPECT_EQ(r.a3, 4u);
    EXPECT_EQ(r.ra, 0x80010008u);
}

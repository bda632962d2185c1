// Instruction cache model: refill costs by position in the line, uncached fetches, segment aliasing,
// replay and the shadow record/replay.
#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "core/icache.h"
#include "core/lockstep.h"
#include "core/memory.h"

namespace {

// Each test measures single fetches by the clock cycles they add, and compares the global tag
// table where a fetch must leave it alone. SetUp empties the cache and moves the next service out
// of reach, so the measured cycles belong to the fetch. TearDown ends a replay that a test left
// active, as the flag is global; the batch-barred state is updated after each change of it.
class IcacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        psx_cycles_reset_for_boot();
        cpu_state_init(&cpu);
        psx_next_service_cycle = ~0ull;
        psx_icache_reset();
    }
    void TearDown() override {
        g_ls_replay_active = 0;
        psx_cyc_batch_barred_update();
    }
    u64 cost(u32 pc) {
        u64 t0 = psx_get_cycle_count();
        psx_icache_fetch(&cpu, pc);
        return psx_get_cycle_count() - t0;
    }
    CPUState cpu;
};

// The costs fit 3 cycles plus one for each word from the missed one to the end of the four-word
// line: 6 at word 1, 7 at word 0 and 4 at word 3.
TEST_F(IcacheTest, RefillFromTheMissedWordOn) {
    EXPECT_EQ(cost(0x80010004), 6u);
    EXPECT_EQ(cost(0x80010004), 0u);
    EXPECT_EQ(cost(0x80010008), 0u);
    EXPECT_EQ(cost(0x8001000C), 0u);
    EXPECT_EQ(cost(0x80010000), 7u) << "the word before the missed one was not filled";
    EXPECT_EQ(cost(0x8001000C + 0x10), 4u);
}

TEST_F(IcacheTest, UncachedFetchesAlwaysCostAndLeaveTheTable) {
    u32 before[kIcacheTagWords];
    std::memcpy(before, g_psx_icache_tv, sizeof before);
    EXPECT_EQ(cost(0xBFC00000), 4u);
    EXPECT_EQ(cost(0xBFC00000), 4u);
    EXPECT_EQ(std::memcmp(before, g_psx_icache_tv, sizeof before), 0);
}

// Both addresses use the same table entry but their tags differ by segment, so each fetch evicts
// the other and the third misses again.
TEST_F(IcacheTest, SegmentsShareLinesButDoNotHit) {
    EXPECT_EQ(cost(0x80010000), 7u);
    EXPECT_EQ(cost(0x00010000), 7u);
    EXPECT_EQ(cost(0x80010000), 7u);
}

TEST_F(IcacheTest, MissEndsTheLoadFreeRun) {
    // Register 8 has 4 load-free cycles left; the miss must drop them and clear the slot that
    // names the register.
    cpu.load_check_slot = 8;
    cpu.load_countdown[8] = 4;
    psx_icache_fetch(&cpu, 0x80010000);
    EXPECT_EQ(cpu.load_countdown[8], 0);
    EXPECT_EQ(cpu.load_check_slot, 0);
}

TEST_F(IcacheTest, ReplayWithoutShadowNeitherChargesNorChanges) {
    g_ls_replay_active = 1;
    psx_cyc_batch_barred_update();
    u64 t0 = psx_cycle_count;
    psx_icache_fetch(&cpu, 0x80010000);
    EXPECT_EQ(psx_cycle_count, t0);
    // The index works out as 0x4000 & 0x3FF = 0, the entry a live fetch of this address would have
    // filled.
    EXPECT_EQ(g_psx_icache_tv[0x10000 >> 2 & 0x3FF], kIcacheResetTag);
}

TEST_F(IcacheTest, ShadowReplayStartsFromTheRecordedTagsAndRestoresLive) {
    psx_icache_fetch(&cpu, 0x80010000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    // Maps to the same entries as 0x80010000 and evicts it from the live table, so the free fetch
    // in the replay can only come from the recorded tags.
    psx_icache_fetch(&cpu, 0x80020000);  // live side after recording began
    u32 live[kIcacheTagWords];
    std::memcpy(live, g_psx_icache_tv, sizeof live);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(cost(0x80010000), 0u) << "replay sees the cache as it was when recording began";
    EXPECT_EQ(cost(0x80020000), 7u);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);
    // A recording serves one replay; another needs a new record begin.
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
}

TEST_F(IcacheTest, SnapshotRoundTripAndLengthCheck) {
    psx_icache_fetch(&cpu, 0x80010004);
    u8 buf[kIcacheSnapshotBytes];
    psx_icache_write_snapshot(buf);
    psx_icache_reset();
    // A length four bytes short is refused, and the full buffer can still be loaded afterwards.
    EXPECT_EQ(psx_icache_read_snapshot(buf, sizeof buf - 4), 0);
    ASSERT_EQ(psx_icache_read_snapshot(buf, sizeof buf), 1);
    // Word 2 hits because the miss at word 1 had filled the rest of the line before the snapshot
    // was written.
    EXPECT_EQ(cost(0x80010008), 0u);
}

TEST_F(IcacheTest, SwitchedOffChargesNothing) {
    g_psx_icache_active = 0;
    EXPECT_EQ(cost(0x80010000), 0u);
    EXPECT_EQ(cost(0xBFC00000), 0u);
}

}  // namespace

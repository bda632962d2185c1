// Load timing: region latencies, the scoreboard's free steps and the switches.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/clock.h"
#include "core/load_timing.h"
#include "core/memory.h"
#include "core/psx_generated.h"

namespace {

// Checks how many cycles guest loads cost and how many later instruction steps a load makes free.
// A load charges its own step plus the latency of its region, sometimes with two extra cycles; the
// following step turns the pending load into a countdown, which then pays for later steps. The
// tests drive psx_cyc_ calls directly and compare differences of the cycle count. Switches and
// timing globals live outside the fixture, so SetUp sets them again before each test, and a test
// that changes the environment must call psx_load_timing_reset_switches before it loads.
class LoadTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        psx_cycles_reset_for_boot();
        cpu_state_init(&cpu);
        psx_load_timing_reset_switches();
        // RegionLatency aside, the tests rely on this being on; LoadDelayOffChargesNothingForLoads
        // leaves it at 0, so it has to be set again here.
        g_psx_load_delay = 1;
        // Keep the device deadline far away so that charges only count.
        psx_next_service_cycle = ~0ull;
        g_psx_cyc_bb_defer = 1;  // as inside a translated unit: charges collect in the batch
    }
    void TearDown() override {
        g_psx_cyc_bb_defer = 0;
        // Removing the variables is enough here, because the next SetUp resets the switches after
        // they are gone.
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
    }
    // Includes charges still held in the batch; otherwise the differences would stay at zero while
    // deferral is on.
    u64 now() const { return psx_get_cycle_count(); }
    CPUState cpu;
};

constexpr u8 kT0 = 8;
// Register masks use bit n for register n: this one names sp, the base register of the load, and
// 1u << kT0 is 0x100.
constexpr u32 kSpMask = 1u << 29;

// Walks one RAM load through its whole life. The load costs 1 + 5 + 2 = 8 and the delay slot
// brings the total to 9. The countdown of 5 then absorbs five steps, and the sixth is charged
// again, giving 10.
TEST_F(LoadTimingTest, RamWordLoadChargesLatencyThenFreeSteps) {
    u64 t0 = now();
    psx_cyc_load_word(&cpu, 0x80000100, kT0, kSpMask);
    EXPECT_EQ(now() - t0, 8u) << "1 step + 5 latency + 2 for an idle pipeline";
    psx_cyc_step(&cpu, 0x1);  // delay slot: charged, commits the countdown
    EXPECT_EQ(now() - t0, 9u);
    EXPECT_EQ(cpu.load_countdown[kT0], 5);
    for (int i = 0; i < 5; ++i) psx_cyc_step(&cpu, 0x1);
    EXPECT_EQ(now() - t0, 9u) << "five free steps";
    psx_cyc_step(&cpu, 0x1);
    EXPECT_EQ(now() - t0, 10u);
}

// Of the five free steps only three are used. The third names t0, which drops the remaining two,
// so the two steps after it cost one cycle each.
TEST_F(LoadTimingTest, NamingTheDestinationEndsTheFreeRunAfterItsOwnStep) {
    psx_cyc_load_word(&cpu, 0x80000100, kT0, kSpMask);
    psx_cyc_step(&cpu, 0x1);
    u64 t0 = now();
    psx_cyc_step(&cpu, 0x1);
    psx_cyc_step(&cpu, 0x1);
    psx_cyc_step(&cpu, 1u << kT0);  // names t0: still free, then the run is over
    EXPECT_EQ(now() - t0, 0u);
    psx_cyc_step(&cpu, 0x1);
    psx_cyc_step(&cpu, 0x1);
    EXPECT_EQ(now() - t0, 2u);
}

// The second load finds the first still pending, so it costs 1 + 5 = 6 without the two idle
// cycles. The first load's countdown is dropped, not added, and only register 9 remains pending.
TEST_F(LoadTimingTest, BackToBackLoadsPayNoExtraAndDiscardTheFirstCountdown) {
    psx_cyc_load_word(&cpu, 0x80000100, kT0, kSpMask);
    u64 t0 = now();
    psx_cyc_load_word(&cpu, 0x80000104, 9, kSpMask);
    EXPECT_EQ(now() - t0, 6u);
    EXPECT_EQ(cpu.load_countdown[kT0], 0);
    EXPECT_EQ(cpu.pending_load_dest, 9);
}

// With zero latency there is no idle-pipeline extra either, so the total is 1 and not 3.
TEST_F(LoadTimingTest, ScratchpadLoadChargesOnlyItsStep) {
    u64 t0 = now();
    psx_cyc_load_word(&cpu, 0x1F800010, kT0, kSpMask);
    EXPECT_EQ(now() - t0, 1u);
    EXPECT_EQ(cpu.pending_load_latency, 0u);
}

// The same halfword load is measured twice: with a latency of 14 it costs 17, and with
// PSX_MMIO_WAIT set to 0 the latency falls to 2 and the cost to 5.
TEST_F(LoadTimingTest, CdromHalfwordHonoursTheMmioWaitSwitch) {
    u64 t0 = now();
    psx_cyc_load_half(&cpu, 0x1F801800, kT0, kSpMask);
    EXPECT_EQ(now() - t0, 1u + 14u + 2u);
    setenv("PSX_MMIO_WAIT", "0", 1);
    psx_load_timing_reset_switches();
    psx_cyc_step(&cpu, 0x1);
    psx_cyc_step(&cpu, 0x1);  // clear the pending run
    // Together with the two steps above this makes 22, more than the latency of 14, so no free
    // steps survive into the second measurement.
    for (int i = 0; i < 20; ++i) psx_cyc_step(&cpu, 0x1);
    // With no load pending, the second load pays the two extra cycles just as the first did.
    cpu.pending_load_dest = kNoLoadReg;
    u64 t1 = now();
    psx_cyc_load_half(&cpu, 0x1F801800, kT0, kSpMask);
    EXPECT_EQ(now() - t1, 1u + 2u + 2u);
}

// These are bare latencies, without the load's own step or the two extra cycles. Where the table
// has both widths for a region, Lwc2 is one cycle below Word: 4 against 5 for RAM, 37 against 38
// at 0x1F801C00.
TEST_F(LoadTimingTest, RegionLatencyTable) {
    struct Case {
        u32 addr;
        PsxLoadWidth width;
        u32 cycles;
    };
    const Case cases[] = {
        {0x80000000, PsxLoadWidth::Word, 5}, {0x00600000, PsxLoadWidth::Byte, 5},  // RAM mirror
        {0xA0001000, PsxLoadWidth::Lwc2, 4}, {0x1F800000, PsxLoadWidth::Word, 0},
        {0x1F801C00, PsxLoadWidth::Word, 38}, {0x1F801DFE, PsxLoadWidth::Half, 18},
        {0x1F801C00, PsxLoadWidth::Lwc2, 37}, {0x1F801803, PsxLoadWidth::Byte, 8},
        {0x1F801800, PsxLoadWidth::Word, 26}, {0x1F801810, PsxLoadWidth::Word, 3},
        {0x1F801824, PsxLoadWidth::Half, 3}, {0x1F801070, PsxLoadWidth::Lwc2, 2},
        {0x1F801100, PsxLoadWidth::Word, 3}, {0x1F801050, PsxLoadWidth::Byte, 3},
        {0x1F801060, PsxLoadWidth::Word, 2}, {0x1F802000, PsxLoadWidth::Word, 2},
        {0xBFC00000, PsxLoadWidth::Word, 2}, {0x1F000000, PsxLoadWidth::Lwc2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_load_region_latency(c.addr, c.width), c.cycles) << std::hex << c.addr;
}

// Each round has two loads and one step, yet ten rounds cost 10: with the switch off, even a
// load's own step is free.
TEST_F(LoadTimingTest, LoadDelayOffChargesNothingForLoads) {
    g_psx_load_delay = 0;
    u64 t0 = now();
    for (int i = 0; i < 10; ++i) {
        psx_cyc_load_word(&cpu, 0x80000100, kT0, kSpMask);
        psx_cyc_load_byte(&cpu, 0x80000101, kT0, kSpMask);
        psx_cyc_step(&cpu, 0x1);
    }
    EXPECT_EQ(now() - t0, 10u);
}

// The address is two bytes below the end of the 2 MB array, so a full word would need two bytes
// beyond it. The word's value is not compared; the halfword fits exactly and must read
// little-endian as 0x1234.
TEST_F(LoadTimingTest, WordLoadAtTheEndOfRamStaysInside) {
    u8* ram = memory_get_ram_ptr();
    ram[0x1FFFFE] = 0x34;
    ram[0x1FFFFF] = 0x12;
    psx_cyc_load_word(&cpu, 0x801FFFFE, kT0, kSpMask);  // must not read past the array
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0x801FFFFE, kT0, kSpMask), 0x1234u);
}

TEST_F(LoadTimingTest, Lwc2EndsTheFreeRunAndLeavesNoCpuDestination) {
    psx_cyc_load_word(&cpu, 0x80000100, kT0, kSpMask);
    psx_cyc_step(&cpu, 0x1);
    ASSERT_EQ(cpu.load_countdown[kT0], 5);
    u64 t0 = now();
    // Charges just the Lwc2 latency of RAM, 4, with no step of its own in the total.
    psx_cyc_lwc2_read(&cpu, 0x80000200);
    EXPECT_EQ(cpu.load_countdown[kT0], 0);
    EXPECT_EQ(now() - t0, 4u) << "the last step committed a load, so no extra";
    EXPECT_EQ(cpu.pending_load_dest, kNoLoadReg);
}

// The extra 3 cycles apply to the RAM load, 8 + 3 = 11, while the scratchpad load still costs 1.
TEST_F(LoadTimingTest, PollProofAddsCyclesToRamLoadsOnTheRuntimePath) {
    setenv("PSX_POLL_PROOF", "3", 1);
    psx_load_timing_reset_switches();
    u64 t0 = now();
    psx_cyc_load_byte(&cpu, 0x80000100, kT0, kSpMask);
    EXPECT_EQ(now() - t0, 8u + 3u);
    u64 t1 = now();
    psx_cyc_load_byte(&cpu, 0x1F800000, kT0, kSpMask);
    EXPECT_EQ(now() - t1, 1u);
}

// The index k is the low two bits of the address. For k = 1, lwl puts bytes 0x10 and 0x21 in the
// upper half and keeps the register's lower half, giving 0x2110AAAA; lwr puts three bytes in the
// lower lanes, giving 0xAA433221. Bytes 4 to 7 must not appear, since both helpers stay within the
// aligned word.
TEST_F(LoadTimingTest, UnalignedWordHelpersMergeLanes) {
    u8* ram = memory_get_ram_ptr();
    const u8 bytes[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    for (int i = 0; i < 8; ++i) ram[0x100 + i] = bytes[i];
    const u32 lwl[4] = {0x10AAAAAAu, 0x2110AAAAu, 0x322110AAu, 0x43322110u};
    const u32 lwr[4] = {0x43322110u, 0xAA433221u, 0xAAAA4332u, 0xAAAAAA43u};
    for (u32 k = 0; k < 4; ++k) {
        EXPECT_EQ(psx_lwl(&cpu, 0x80000100 + k, 0xAAAAAAAAu, kT0, kSpMask), lwl[k]) << k;
        EXPECT_EQ(psx_lwr(&cpu, 0x80000100 + k, 0xAAAAAAAAu, kT0, kSpMask), lwr[k]) << k;
    }
    const u32 swl[4] = {0x111111A1u, 0x1111A1B2u, 0x11A1B2C3u, 0xA1B2C3D4u};
    const u32 swr[4] = {0xA1B2C3D4u, 0xB2C3D411u, 0xC3D41111u, 0xD4111111u};
    for (u32 k = 0; k < 4; ++k) {
        // Refilled before each store, so that lanes the store leaves alone show as 0x11. For k =
        // 1, swl writes A1B2 into the lower half, while swr writes B2C3D4 into the upper three
        // bytes.
        psx_write_word(0x80000200, 0x11111111u);
        psx_swl(&cpu, 0x80000200 + k, 0xA1B2C3D4u);
        EXPECT_EQ(psx_read_word(0x80000200), swl[k]) << k;
        psx_write_word(0x80000200, 0x11111111u);
        psx_swr(&cpu, 0x80000200 + k, 0xA1B2C3D4u);
        EXPECT_EQ(psx_read_word(0x80000200), swr[k]) << k;
    }
}

}  // namespace

// Multiply/divide and GTE timing: latencies by operand size, stalls against the busy-until cycles.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/clock.h"
#include "core/memory.h"
#include "core/muldiv_timing.h"
#include "core/psx_generated.h"

namespace {

class MulDivTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        psx_cycles_reset_for_boot();
        cpu_state_init(&cpu);
        // With the next device service put at the end of time, the tests can move the clock by
        // hand and no service is due in between.
        psx_next_service_cycle = ~0ull;
    }
    CPUState cpu;
};

TEST_F(MulDivTimingTest, MultiplyLatencyByOperandSize) {
    struct Case {
        s32 operand;
        u32 signed_cycles;
    };
    // The pairs sit on both sides of each limit. Negative operands count by magnitude with the
    // two's-complement offset: -0x800 is as cheap as 0x7FF, and -0x801 costs as much as 0x800.
    const Case cases[] = {{0, 7}, {0x7FF, 7}, {-0x800, 7}, {0x800, 10}, {-0x801, 10},
                          {0xFFFFF, 10}, {0x100000, 14}, {INT32_MIN, 14}};
    for (const Case& c : cases) EXPECT_EQ(psx_mult_latency_s(c.operand), c.signed_cycles) << c.operand;
    EXPECT_EQ(psx_mult_latency_u(0xFFFFFFFFu), 14u);
    EXPECT_EQ(psx_mult_latency_u(0x7FFu), 7u);
    EXPECT_EQ(psx_mult_latency_u(0x800u), 10u);
}

TEST_F(MulDivTimingTest, MfloAfterDivWaitsTheRemainder) {
    psx_cycle_count = 1000;
    psx_muldiv_set(&cpu, kDivLatencyCycles);
    // The divide is busy until 1037, so at 1036 one cycle is left. The stall drops it and pulls
    // the busy mark back to the present, leaving the clock alone.
    psx_cycle_count += 36;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_get_cycle_count(), 1036u) << "a one-cycle remainder is dropped";
    EXPECT_EQ(cpu.muldiv_busy_until, 1036u);

    psx_cycle_count = 2000;
    psx_muldiv_set(&cpu, kDivLatencyCycles);
    psx_cycle_count += 10;
    g_psx_cyc_batch = 5;  // already charged: not counted against the wait
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // From 2010 to the busy mark at 2037 are 27 cycles, and the 5 batched ones are flushed into
    // the clock on top of them.
    EXPECT_EQ(psx_cycle_count, 2010u + 27u + 5u);
}

TEST_F(MulDivTimingTest, StallShrinksTheLoadFreeRun) {
    psx_muldiv_set(&cpu, 10);
    // The wait is taken off the countdown of the slot named here: 10 cycles bring 5 down to 0 and
    // no further, 3 cycles leave 2.
    cpu.load_check_slot = 8;
    cpu.load_countdown[8] = 5;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(cpu.load_countdown[8], 0);
    psx_muldiv_set(&cpu, 3);
    cpu.load_countdown[8] = 5;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(cpu.load_countdown[8], 2);
}

TEST_F(MulDivTimingTest, GteReadAfterRtpsIsALoadOfTheWait) {
    psx_gte_set(&cpu, psx_gte_cmd_latency(0x4A180001));  // RTPS
    u64 t0 = psx_get_cycle_count();
    psx_gte_read(&cpu, 9);
    EXPECT_EQ(psx_get_cycle_count() - t0, 14u);
    EXPECT_EQ(cpu.pending_load_dest, 9);
    EXPECT_EQ(cpu.pending_load_latency, 14u);
    // The first read has already waited the command out, so the second one finds the GTE free and
    // its load has latency 0.
    psx_gte_read(&cpu, 10);
    EXPECT_EQ(cpu.pending_load_latency, 0u);
}

TEST_F(MulDivTimingTest, BackToBackGteCommandsWaitForEachOther) {
    psx_gte_set(&cpu, 22);  // RTPT
    psx_cycle_count += 5;
    // At cycle 5 the unit is still busy until 22. The new command waits until then and starts its
    // own 7 cycles there, ending at 29.
    psx_gte_set(&cpu, 7);
    EXPECT_EQ(psx_cycle_count, 22u);
    EXPECT_EQ(cpu.gte_busy_until, 29u);
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 29u);
}

TEST_F(MulDivTimingTest, GteCommandLatencyTable) {
    const u32 expect[][2] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},
                             {0x12, 7},  {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16},
                             {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16},
                             {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38}};
    u32 nonzero = 0;
    // Counting the nonzero latencies over all 64 command numbers shows that those absent from the
    // table give 0. This loop passes the bare number and the next one adds the opcode bits, which
    // must not change the result.
    for (u32 cmd = 0; cmd < 64; ++cmd) nonzero += psx_gte_cmd_latency(cmd) != 0;
    EXPECT_EQ(nonzero, sizeof expect / sizeof expect[0]);
    for (const auto& e : expect) EXPECT_EQ(psx_gte_cmd_latency(0x4A000000u | e[0]), e[1]) << e[0];
    psx_gte_set(&cpu, psx_gte_cmd_latency(0x02));
    u64 t0 = psx_cycle_count;
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, t0) << "a zero-latency command leaves the GTE free";
}

}  // namespace

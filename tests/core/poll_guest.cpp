// A guest program built with the cross compiler and translated by the stand-in translator waits in polling
// loops for its own interrupt handler: pure ones, one that counts its turns in RAM and one that stores the
// same value each turn; and it counts in RAM up to a limit it reads through another address of the word,
// which no credit may skip. With the poll fast-forward on, the waits must end on the very cycle they end on
// without it, with the same interrupt checks and stores counted and the same RAM, while most of their
// iterations are credited instead of run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "common/trace_ref.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "core/timers.h"
#include "mini_guest.h"

namespace {

using mini_guest::cpu;

constexpr u32 kStop = 0x80000F00u;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kResult = 0x80180000u;
constexpr u32 kValues = 13;

struct PollRun {
    std::vector<u32> values;
    u64 cycles = 0;
    u64 checks = 0, quiet_checks = 0, evaluations = 0, deliveries = 0;
    u32 maintenance = 0;
    u8 scoreboard[40] = {};
    u64 icache_digest = 0;
    u64 ram_digest = 0;
    u64 stores = 0;
    u32 page_writes = 0;
    u64 forwarded_iterations = 0;
};

PollRun run_program(bool forward) {
    PollRun run;
    poll_forward_set_enabled(forward);
    const u32 entry = mini_guest::boot_translated_exe(GUEST_POLL_EXE_PATH, kStop, kStack);
    if (!entry) return run;

    const u64 credited_before = poll_forward_stats().iterations;
    const u64 stores_before = g_guest_store_count;
    u32 page_writes_before = 0;
    for (u32 w : g_ram_page_write_count) page_writes_before += w;
    psx_dispatch_call(&cpu, entry, kStop);
    run.stores = g_guest_store_count - stores_before;
    for (u32 w : g_ram_page_write_count) run.page_writes += w;
    run.page_writes -= page_writes_before;
    run.ram_digest = tessaly_test::digest64(memory_get_ram_ptr(), kRamBytes);

    EXPECT_EQ(psx_read_word(kResult), 0x544C5352u);
    EXPECT_EQ(psx_read_word(kResult + 4), kValues);
    EXPECT_EQ(psx_read_word(kResult + 8 + 4 * kValues), 0x454E4F44u);
    for (u32 i = 0; i < kValues; ++i) run.values.push_back(psx_read_word(kResult + 8 + 4 * i));
    run.cycles = psx_get_cycle_count();
    u64 fast_sr = 0, mid = 0;
    psx_interrupt_check_path_diag(&run.checks, &fast_sr, &run.quiet_checks, &mid, &run.evaluations, &run.deliveries);
    run.maintenance = psx_interrupt_fast_maintenance();
    std::memcpy(run.scoreboard, cpu.load_countdown, sizeof run.scoreboard);
    run.icache_digest = tessaly_test::digest64(reinterpret_cast<const u8*>(g_psx_icache_tv), sizeof g_psx_icache_tv);
    run.forwarded_iterations = poll_forward_stats().iterations - credited_before;
    return run;
}

TEST(PollForward, WaitsEndOnTheSameCycleWithTheSameChecksAsWhenRun) {
    const PollRun run = run_program(false);
    const PollRun forwarded = run_program(true);
    poll_forward_set_enabled(true);
    ASSERT_EQ(run.values.size(), kValues);
    EXPECT_GT(run.values[6], 4u);  // the counter keeps interrupting during the vblank waits
    EXPECT_EQ(run.values[7], 4u);
    EXPECT_GT(run.values[9], 10000u);  // the counting wait's turns
    EXPECT_EQ(run.values[12], 3000u);
    EXPECT_EQ(run.forwarded_iterations, 0u);
    // Four vblanks of waiting are some 200,000 iterations; nearly all of them are credited.
    EXPECT_GT(forwarded.forwarded_iterations, 150000u);

    EXPECT_EQ(forwarded.values, run.values);  // the counter read after each wait: the cycle it ended on
    EXPECT_EQ(forwarded.cycles, run.cycles);
    EXPECT_EQ(forwarded.checks, run.checks);
    EXPECT_EQ(forwarded.quiet_checks, run.quiet_checks);
    EXPECT_EQ(forwarded.evaluations, run.evaluations);
    EXPECT_EQ(forwarded.deliveries, run.deliveries);
    EXPECT_EQ(forwarded.maintenance, run.maintenance);
    EXPECT_EQ(std::memcmp(forwarded.scoreboard, run.scoreboard, sizeof run.scoreboard), 0);
    EXPECT_EQ(forwarded.icache_digest, run.icache_digest);
    EXPECT_EQ(forwarded.ram_digest, run.ram_digest);
    EXPECT_EQ(forwarded.stores, run.stores);
    EXPECT_EQ(forwarded.page_writes, run.page_writes);
}

}  // namespace

// Lockstep record and replay: a recorded run replayed in the interpreter sees the recorded device
// reads without touching the devices and changes no memory; mismatches, short replays and overflow.
#include "core/lockstep.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/memory.h"
#include "core/timers.h"
#include "fake_devices.h"

namespace {

// Records the memory accesses of a short guest run, or of direct psx_ calls, then replays the run
// and checks the verdict, the position reached and the first mismatch. Guest code is encoded by I,
// stored by put and stepped through the interpreter by run. Recording and replay share global
// state: a recording has to be ended before its replay begins, and SetUp clears that state between
// tests. A replay starts from a copy of the registers taken before the recording.
constexpr u32 kCode = 0x80020000u;
constexpr u32 kT0 = 8, kT1 = 9, kA0 = 4;

// Packs an immediate-format instruction: I(0x23, 4, 8, 0x1100) gives 0x8C881100, lw t0,
// 0x1100(a0). The mask keeps a negative offset from spilling into the register fields.
u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }

class Lockstep : public ::testing::Test {
protected:
    void SetUp() override {
        fake_sio::reset();
        memory_reset();
        psx_cycles_reset_for_boot();
        psx_dispatch_reset();
        timers_init();
        cpu_state_init(&cpu);
        psx_icache_reset();
        ls_reset();
    }
    // Goes through psx_write_word, which is itself recorded, so code has to be in place before a
    // recording begins.
    void put(u32 addr, std::initializer_list<u32> words) {
        for (u32 w : words) {
            psx_write_word(addr, w);
            addr += 4;
        }
    }
    // Runs the straight-line code at kCode for n instructions on the given context.
    void run(CPUState& c, int n) {
        // The context is a reference: the caller's registers advance, which is why tests keep a
        // separate copy for the replay.
        u32 pc = kCode;
        for (int i = 0; i < n; ++i) {
            u32 next = 0;
            c.pc = 0;
            // The fetch takes a physical address, 0x80020000 becoming 0x00020000. Fetches do not
            // enter the trace: four instructions that each access memory once give a count of 4.
            int r = exec_one_fetched(&c, pc, fetch_word(pc & 0x1FFFFFFFu), &next);
            // A nonzero result means the next address is in c.pc; otherwise it is in next.
            pc = r ? c.pc : next;
        }
        dirty_ram_ld_delay_commit(&c);
    }
    CPUState cpu{};
};

TEST_F(Lockstep, ReplayGetsTheRecordedDeviceReadsAndWritesNothing) {
    // lw t0, 0x1100(a0): root counter 0's value; sw t0, 0(a1); lw t1, 0(a1); sw t1, 4(a1)
    cpu.gpr[kA0] = 0x1F800000;
    cpu.gpr[5] = 0x80030000;
    put(kCode, {I(0x23, kA0, kT0, 0x1100), I(0x2B, 5, kT0, 0), I(0x23, 5, kT1, 0), I(0x2B, 5, kT1, 4)});
    psx_clock_advance(1234);
    psx_devices_mmio_sync();
    // Taken before the recording, so the replay computes the same addresses from a0 and a1.
    CPUState start = cpu;
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);  // one shadow at a time
    run(cpu, 4);
    u32 recorded_counter = cpu.gpr[kT0];
    u32 count = 0;
    int saw = -1;
    ASSERT_EQ(ls_shadow_record_end(&count, &saw), 1);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(saw, 0);

    // The counter moves on and RAM changes before the replay.
    psx_clock_advance(5000);
    // Brings the counter up to the advanced clock; the check below needs it to differ from the
    // recorded value, or a replay that read the device could go unnoticed.
    psx_devices_mmio_sync();
    psx_write_word(0x80030000, 0x5555);
    ASSERT_NE(psx_read_word(0x1F801100) & 0xFFFF, recorded_counter);
    // Sampled after the direct counter read above, so that only accesses made by the replay could
    // change it.
    const u64 mmio = g_mmio_access_count;
    CPUState replay = start;
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    run(replay, 4);
    // Kind starts at 9 so that the 0 expected below, meaning no mismatch, must have been written
    // by the call.
    u32 idx = 0, kind = 9;
    EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(idx, 4u);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(replay.gpr[kT0], recorded_counter);
    EXPECT_EQ(replay.gpr[kT1], recorded_counter);
    EXPECT_EQ(g_mmio_access_count, mmio);              // the counter was not read again
    EXPECT_EQ(psx_read_word(0x80030000), 0x5555u);  // and RAM was not written
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
}

// The recording stores 1 and the replay stores 2, so both writes differ. The report keeps the
// first one, at 0x80030000, while the replay carries on to index 2. The expected value is the
// replay's 2 and the actual value the recorded 1.
TEST_F(Lockstep, ReplayThatWritesAnotherValueReportsOnceAndGoesOn) {
    cpu.gpr[5] = 0x80030000;
    cpu.gpr[kT0] = 1;
    put(kCode, {I(0x2B, 5, kT0, 0), I(0x2B, 5, kT0, 4)});
    CPUState start = cpu;
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    run(cpu, 2);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    start.gpr[kT0] = 2;
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    run(start, 2);
    u32 idx = 0, kind = 0, pc = 0, addr = 0, exp = 0, act = 0;
    EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, &pc, &addr, &exp, &act), 0);
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(pc, kCode);
    EXPECT_EQ(addr, 0x80030000u);
    EXPECT_EQ(exp, 2u);
    EXPECT_EQ(act, 1u);
    EXPECT_EQ(idx, 2u);  // both writes were consumed
}

// The one write replayed matches, but the trace holds two, so the end call returns 0 with the
// index at 1. Outputs the caller does not want may be null.
TEST_F(Lockstep, ShortReplayIsNotASuccess) {
    cpu.gpr[5] = 0x80030000;
    put(kCode, {I(0x2B, 5, kT0, 0), I(0x2B, 5, kT0, 4)});
    CPUState start = cpu;
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    run(cpu, 2);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    run(start, 1);
    u32 idx = 9;
    EXPECT_EQ(ls_shadow_replay_end(&idx, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(idx, 1u);
}

// An empty recording is valid and can be replayed; the first read already lies past its end, which
// makes the replay fail.
TEST_F(Lockstep, ReadBeyondTheTraceAnswersZero) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(psx_read_word(0x80030000), 0u);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Lockstep, OverflowRefusesTheReplay) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // One write more than the trace holds: the count stops at 65536, the recording ends with 0 and
    // no replay can start from it.
    for (u32 i = 0; i < 65537; ++i) psx_write_word(0x80030000, i);
    u32 count = 0;
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 0);
    EXPECT_EQ(count, 65536u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

// Only the second write is counted. Suppression is a counter, and the surplus end call must leave
// it at zero so that recording resumes normally.
TEST_F(Lockstep, SuppressedAccessesAreNotRecorded) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_suppress_begin();
    psx_write_word(0x80030000, 1);
    ls_suppress_end();
    ls_suppress_end();  // never below zero
    EXPECT_EQ(g_ls_suppress_record, 0);
    psx_write_word(0x80030000, 2);
    u32 count = 0;
    ASSERT_EQ(ls_shadow_record_end(&count, nullptr), 1);
    EXPECT_EQ(count, 1u);
}

TEST_F(Lockstep, ReportsStartEmpty) {
    char buf[1024];
    int n = ls_get_diverge_json(buf, sizeof buf);
    // The string is built from the returned length. This report is compared in full, so a new or
    // reordered field changes the expected text.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
              "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\",\"pc\":\"0x00000000\","
              "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\","
              "\"reg\":0,\"blocks_checked\":0,\"window\":[0,0],\"div_idx\":0,\"trace\":[]}");
    n = ls_get_func_json(buf, sizeof buf);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the report open.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("{\"found\":0,\"kind\":\"none\",\"frame\":0,\"entry\"", 0), 0u);
}

}  // namespace

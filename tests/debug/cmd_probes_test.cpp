#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/interrupts.h"
#include "core/poll_forward.h"
#include "core/scheduler.h"
#include "debug_client.h"
#include "debug/probes.h"
#include "guest_machine.h"

using debug_test::ask_json;
using debug_test::ask_value;
using nlohmann::json;

TEST(Probes, ReadTraceRangesAndEmptyIoTraces) {
    const int port = debug_test::start_server();
    const json ranges = ask_value(port, R"({"cmd":"rtrace_ranges"})");
    ASSERT_EQ(ranges["count"], 2);
    EXPECT_EQ(ranges["ranges"][0]["lo"], "0x1F801800");
    EXPECT_EQ(ranges["ranges"][1]["hi"], "0x1F801078");
    for (int i = 0; i < 6; ++i) ask_json(port, R"({"cmd":"rtrace_arm","lo":"0x1F801100","hi":"0x1F801104"})");
    EXPECT_EQ(ask_json(port, R"({"cmd":"rtrace_arm","lo":"0x1F801100","hi":"0x1F801104"})")["error"],
              "max ranges reached");
    const json stats = ask_json(port, R"({"cmd":"rtrace_stats"})");
    EXPECT_EQ(stats["oldest_seq"], 0);
    EXPECT_EQ(stats["newest_seq"], 0);
    EXPECT_EQ(stats["ranges"], 8);
    for (const char* name : {"mmio_dump", "rtrace_dump"}) {
        const json j = ask_json(port, std::string(R"({"cmd":")") + name + "\"}");
        EXPECT_EQ(j["available"], 0) << name;
        EXPECT_EQ(j["entries"], json::array()) << name;
    }
}

// The guest polls I_STAT until the vblank arrives: the I/O trace and the read trace (I_STAT is in its second
// default range) hold every read the machine counts, also the iterations the poll fast-forward credits
// instead of running them.
TEST(Probes, EveryIoReadOfAPollIsTracedAlsoWhenTheFastForwardCreditsIt) {
    const int port = debug_test::start_server();
    debug_test::GuestMachine m;
    poll_forward_set_enabled(true);
    // do t1 = *(u32*)0x1F801070 & 1; while (!t1);
    constexpr u32 kCode = 0x800A0000u;
    m.put(kCode, {debug_test::mips_i(0x0F, 0, 8, 0x1F80),   // lui t0, 0x1F80
                  debug_test::mips_i(0x23, 8, 9, 0x1070),   // lw t1, 0x1070(t0)
                  debug_test::mips_i(0x0C, 9, 9, 1),        // andi t1, t1, 1
                  debug_test::mips_i(0x04, 9, 0, 0xFFFD),   // beq t1, zero, -3
                  debug_test::kNop, debug_test::mips_jr_ra(), debug_test::kNop});
    const PollForwardStats before = poll_forward_stats();
    const u64 accesses = g_mmio_access_count;
    m.call(kCode);
    const u64 reads = g_mmio_access_count - accesses;
    ASSERT_GT(poll_forward_stats().iterations - before.iterations, 1000u) << "the fast-forward credited the wait";
    EXPECT_EQ(ask_json(port, R"({"cmd":"rtrace_stats"})")["total"], reads);
    EXPECT_EQ(ask_json(port, R"({"cmd":"mmio_dump","count":1})")["total"], reads);
    const json last = ask_json(port, R"({"cmd":"rtrace_dump","newest":1,"count":2})");
    ASSERT_EQ(last["emitted"], 2);
    EXPECT_EQ(last["entries"][0]["addr"], "0x1F801070");
    EXPECT_EQ(last["entries"][0]["val"], "0x00000001") << "the read that saw the vblank";
    EXPECT_EQ(last["entries"][1]["val"], "0x00000000");
    EXPECT_EQ(last["entries"][1]["w"], 4);
    EXPECT_EQ(last["entries"][0]["seq"], reads - 1);
}

TEST(Probes, CoreRingsOfContextsInterruptsAndStacks) {
    const int port = debug_test::start_server();
    debug_test::GuestMachine m;
    // Two thread control blocks in RAM: a save into one, a restore from the other.
    m.cpu.gpr[kRegSp] = 0x801FF000u;
    psx_save_context_to_tcb(&m.cpu, 0x80010000u, 0x80020000u);
    psx_restore_context_from_tcb(&m.cpu, 0x80010000u);
    const json ctx = ask_value(port, R"({"cmd":"thread_ctx_ring"})");
    ASSERT_EQ(ctx["total"], 2);
    EXPECT_EQ(ctx["entries"][0]["op"], "save");
    EXPECT_EQ(ctx["entries"][1]["op"], "restore");
    EXPECT_EQ(ctx["entries"][0]["tcb"], "0x80010000");
    EXPECT_EQ(ctx["entries"][1]["resume_pc"], "0x80020000");
    EXPECT_EQ(ask_value(port, R"({"cmd":"thread_ctx_ring","count":0})")["entries"], json::array());

    EXPECT_EQ(ask_json(port, R"({"cmd":"irqctx_ring"})")["total"], 0);
    // Deliveries in frames 8 to 12: the last four of them are looked at, two lie inside the frames asked for.
    m.install_interrupt_handler();
    for (int f = 0; f < 13; ++f) {
        if (f >= 8) m.deliver_vblank();
        psx_frame_count_advance();
    }
    const json irq = ask_json(port, R"({"cmd":"irqctx_ring","frame_lo":10,"frame_hi":11,"count":4})");
    EXPECT_EQ(irq["total"], 5);
    ASSERT_EQ(irq["emitted"], 2);
    EXPECT_EQ(irq["entries"][0]["frame"], 10);
    EXPECT_EQ(irq["entries"][1]["frame"], 11);
    EXPECT_EQ(irq["entries"][1]["take_pc"], "0x80010000");
    EXPECT_EQ(ask_json(port, R"({"cmd":"sp_ring","count":5000})")["entries"], json::array());
}

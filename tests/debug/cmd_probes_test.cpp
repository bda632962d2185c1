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
    EXPECT_EQ(ask_json(port, R"({"cmd":"sreg_trace_find"})")["found"], false);
    EXPECT_EQ(ask_json(port, R"({"cmd":"starv_ring"})")["returned"], 0);
    EXPECT_EQ(ask_json(port, R"({"cmd":"restore_trace_window"})")["error"], "missing byte_seq");
    EXPECT_EQ(ask_json(port, R"({"cmd":"restore_trace_window","byte_seq":5})")["entries"], json::array());
    EXPECT_EQ(ask_json(port, R"({"cmd":"thread_trace","count":0})")["entries"], json::array());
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

TEST(Probes, PcProbeArmingMergesPresetAndListWithinItsLimits) {
    const int port = debug_test::start_server();
    struct Case {
        std::string request;
        int n_pcs, sample_max;
    };
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += (i > 1 ? "," : "") + std::to_string(0x80030000 + 4 * i);
    const Case cases[] = {
        {R"({"cmd":"pc_probe_arm","kq_intro":1,"pcs":"0x80044580, 0x80099990"})", 10, 32},  // preset PC skipped once
        {R"({"cmd":"pc_probe_arm","kq_intro":1,"pcs":"0x80044580"})", 9, 32},
        {R"({"cmd":"pc_probe_arm","kq_intro":9,"pcs":"0,0x80099990","n":0})", 10, 1},
        {R"({"cmd":"pc_probe_arm","n":100,"pcs":")" + twenty + "\"}", 16, 64},
    };
    for (const Case& c : cases) {
        const json j = ask_json(port, c.request);
        EXPECT_EQ(j["n_pcs"], c.n_pcs) << c.request;
        EXPECT_EQ(j["sample_max"], c.sample_max) << c.request;
    }
    const json dump = ask_value(port, R"({"cmd":"pc_probe_dump"})");
    EXPECT_EQ(dump["armed"], 1);
    ASSERT_EQ(dump["slots"].size(), 16u);
    EXPECT_EQ(dump["slots"][0]["pc"], "0x00030004");
    EXPECT_EQ(dump["slots"][0]["count"], 0);
    EXPECT_EQ(dump["samples_n"], 0);
    EXPECT_EQ(ask_json(port, R"({"cmd":"pc_probe_arm","pcs":"0"})")["error"],
              "pc_probe_arm needs pcs=... and/or kq_intro=1..5");
    EXPECT_EQ(ask_value(port, R"({"cmd":"pc_probe_dump"})")["armed"], 0);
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

TEST(Probes, ThreadTraceFiltersMatchATcbOnEitherSide) {
    const int port = debug_test::start_server();
    struct Event {
        u32 kind, current, target, frame;
    };
    for (const Event& e : {Event{8, 0x100, 0x200, 1}, Event{9, 0x200, 0x100, 2}, Event{8, 0x300, 0x400, 3},
                           Event{1, 0x100, 0x100, 4}})
        thread_trace_append_for_testing(e.kind, e.current, e.target, e.frame);
    const json by_tcb = ask_json(port, R"({"cmd":"thread_trace","tcb":"0x200"})");
    ASSERT_EQ(by_tcb["emitted"], 2);
    EXPECT_EQ(by_tcb["entries"][0]["name"], "switch_to");
    EXPECT_EQ(by_tcb["entries"][1]["current_tcb"], "0x00000200");
    const json kinds = ask_json(port, R"({"cmd":"thread_trace","kind":8,"frame_lo":2})");
    ASSERT_EQ(kinds["emitted"], 1);
    EXPECT_EQ(kinds["entries"][0]["frame"], 3);
    const json tail = ask_json(port, R"({"cmd":"thread_trace","count":2,"newest":1})");
    ASSERT_EQ(tail["emitted"], 2);
    EXPECT_EQ(tail["entries"][0]["name"], "save");
    ask_json(port, R"({"cmd":"thread_trace_clear"})");
    EXPECT_EQ(ask_json(port, R"({"cmd":"thread_trace"})")["total"], 0);
}

#include "debug/crash_trace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "common/test_util.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug_client.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json read_json(const fs::path& p) {
    std::ifstream in(p);
    json j = json::parse(in, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << p;
    return j;
}

json report(const tessaly_test::TempWorkDir& dir) { return read_json(dir / kLastRunReportFile); }

std::vector<fs::path> freeze_dumps(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    return out;
}

u32 read_nothing(u32) { return 0; }

// Starts the debug server and, on a thread of its own, does `then` once a fatal halt keeps the server live
// (the halt waits once its files and its line are out, polling the server: its poll answers a bare ping).
void once_the_halt_serves(void (*then)()) {
    psx_crash_trace_install_handlers();
    const int port = debug_test::free_tcp_port();
    debug_server_init(port);
    std::thread([port, then] {
        while (debug_test::send_raw(port, "ping\n").find("\"frame\"") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        then();
    }).detach();
}

}  // namespace

// Kept out of line and exported, so that the fault's address lies inside it and names it. The store goes to
// address 8, where nothing is mapped: a store through a null pointer would be stopped by the undefined
// behaviour sanitizer before it faulted.
extern "C" __attribute__((noinline)) void crash_report_test_bad_store() {
    volatile int* volatile target = reinterpret_cast<volatile int*>(uintptr_t{8});  // unknown to the compiler
    *target = 1;
}

TEST(CrashReport, FatalHaltWritesOneReportAndOneFatalDump) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            psx_fatal_halt("GPU said \"no\" \\ twice\nand stopped");
        },
        testing::ExitedWithCode(1), "tessaly runtime: FATAL: GPU said");
    const json r = report(dir);
    EXPECT_EQ(r["reason"], "GPU said \"no\" \\ twiceand stopped");
    EXPECT_EQ(r["exit_origin"], "unknown");
    EXPECT_TRUE(r["native_stack"].is_object());
    EXPECT_FALSE(r.contains("seh"));
    const std::vector<fs::path> dumps = freeze_dumps(dir.path());
    ASSERT_EQ(dumps.size(), 1u);
    const json d = read_json(dumps[0]);
    EXPECT_EQ(d["wedge_kind"], 4);
    EXPECT_EQ(d["wedge_kind_name"], "fatal");
    EXPECT_EQ(d["main_stack"], json::array());
    EXPECT_EQ(d["wtrace_all"], json::array());
    EXPECT_TRUE(d["cpu"].is_object());
}

TEST(CrashReport, WithTheServerListeningTheHaltWaitsAndALaterHaltWritesNothing) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            // A second fatal condition while the first halt waits: it only ends the process.
            once_the_halt_serves([] { psx_fatal_halt("second"); });
            psx_fatal_halt("first");
        },
        testing::ExitedWithCode(1), "FATAL: first .* TCP debug server stays live on port");
    EXPECT_EQ(report(dir)["reason"], "first");
    EXPECT_EQ(freeze_dumps(dir.path()).size(), 1u);
}

TEST(CrashReport, WithoutACpuTheReportHasNoneAndPeeksAtZero) {
    tessaly_test::TempWorkDir dir;
    psx_crash_trace_set_exit_origin("sdl_window_close");
    ASSERT_EQ(psx_crash_trace_dump("checked", nullptr), (dir / kLastRunReportFile).string());
    const json r = report(dir);
    EXPECT_EQ(r["reason"], "checked");
    EXPECT_EQ(r["exit_origin"], "sdl_window_close");
    EXPECT_TRUE(r["cpu"].is_null());
    EXPECT_EQ(r["ram_peeks"]["ra"]["addr"], "0x00000000");
    EXPECT_EQ(r["ram_peeks"]["s0"]["addr"], "0x00000000");
    EXPECT_EQ(r["interp_unsupported"]["reason"], "(none)");
    EXPECT_EQ(r["recent_fn"]["count"], 0);
    EXPECT_EQ(r["dispatch_tail"]["total"], 0);
    EXPECT_EQ(r["dirty_block_tail"]["entries"], json::array());
    EXPECT_TRUE(r["build"].get<std::string>().rfind("v", 0) == 0);
    EXPECT_EQ(r["timestamp"].get<std::string>().size(), 20u);
    EXPECT_TRUE(r.contains("ce_profile"));
    EXPECT_TRUE(r["native_stack"]["total_frames"].is_number());
}

TEST(CrashReport, CallTargetPeekNeedsAJumpBeforeTheReturnAddress) {
    tessaly_test::TempWorkDir dir;
    std::vector<u8> ram(2u << 20);
    u8* const saved_ram = g_psx_ram;
    g_psx_ram = ram.data();
    auto put_word = [&](u32 addr, u32 w) {
        for (int b = 0; b < 4; ++b) ram[(addr & 0x1FFFFF) + b] = static_cast<u8>(w >> (8 * b));
    };
    put_word(0x80010008, 0x0C008000);  // jal 0x80020000
    put_word(0x80010108, 0x00000000);  // nop: no jump
    ram[0x20000] = 0xAB;
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    struct Case {
        u32 ra;
        const char* addr;
        int len;
    };
    const Case cases[] = {{4, "0x00000000", 0}, {0x80010110, "0x00000000", 0}, {0x80010010, "0x80020000", 64}};
    for (const Case& c : cases) {
        cpu.gpr[kRegRa] = c.ra;
        ASSERT_NE(psx_crash_trace_dump("peek", nullptr), nullptr);
        const json j = report(dir)["ram_peeks"]["jal_target"];
        EXPECT_EQ(j["addr"], c.addr) << c.ra;
        EXPECT_EQ(j["len"], c.len) << c.ra;
        if (c.len) {
            EXPECT_EQ(j["hex"].get<std::string>().substr(0, 4), "ab00");
        }
    }
    EXPECT_EQ(report(dir)["cpu"]["gpr"].size(), 32u);
    // Translated code keeps no PC in the record: the report shows where the guest resumes from its last
    // interrupt check's block, and the record's own PC once it has one.
    psx_irq_arm_compiled_resume_pc(0x80010400);
    ASSERT_NE(psx_crash_trace_dump("pc", nullptr), nullptr);
    EXPECT_EQ(report(dir)["cpu"]["pc"], "0x80010400");
    cpu.pc = 0x80010500;
    ASSERT_NE(psx_crash_trace_dump("pc", nullptr), nullptr);
    EXPECT_EQ(report(dir)["cpu"]["pc"], "0x80010500");
    debug_server_set_cpu(nullptr);
    g_psx_ram = saved_ram;
}

TEST(CrashReport, DispatchMissTailListsTheLastFiftyOldestFirst) {
    tessaly_test::TempWorkDir dir;
    for (u32 i = 0; i < 60; ++i) psx_unknown_dispatch_record(0x80100000 + 4 * i, 0x00100000 + 4 * i, 0, i, 0);
    ASSERT_NE(psx_crash_trace_dump("tail", nullptr), nullptr);
    const json t = report(dir)["unknown_dispatch_tail"];
    EXPECT_EQ(t["total"], 60);
    EXPECT_EQ(t["count"], 50);
    ASSERT_EQ(t["entries"].size(), 50u);
    EXPECT_EQ(t["entries"][0]["seq"], 10);
    EXPECT_EQ(t["entries"][0]["addr"], "0x80100028");
    EXPECT_EQ(t["entries"][49]["seq"], 59);
}

TEST(CrashReport, TheFirstWriteIsCompleteWithoutTheStackScan) {
    tessaly_test::TempWorkDir dir;
    psx_crash_trace_stop_after_first_write_for_testing(true);
    ASSERT_NE(psx_crash_trace_dump("first", nullptr), nullptr);
    const json r = report(dir);
    EXPECT_TRUE(r.contains("native_stack"));
    EXPECT_TRUE(r["native_stack"].is_null());
    EXPECT_FALSE(r.contains("unknown_dispatch_tail"));
}

TEST(CrashReport, FailFastDispatchMissWritesTwiceAndTheFatalReasonStays) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            CPUState cpu{};
            cpu.read_word = read_nothing;
            psx_unknown_dispatch(&cpu, 0x80123450, 0x00123450);
        },
        testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch");
    const std::string reason = report(dir)["reason"];
    EXPECT_EQ(reason.rfind("FAIL-FAST unknown dispatch: addr=0x80123450", 0), 0u) << reason;
    // The message names the report only when the first write, with its own reason, happened.
    EXPECT_NE(reason.find("see " + (dir / kLastRunReportFile).string()), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
}

TEST(CrashReport, HostFaultReportsWhereItHappenedThenTakesTheSignal) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            crash_report_test_bad_store();
        },
        testing::KilledBySignal(SIGSEGV), "");
    const json r = report(dir);
    EXPECT_EQ(r["reason"], "seh");
    const json seh = r["seh"];
    EXPECT_EQ(seh["code"], "0xC0000005");
    EXPECT_EQ(seh["access"], "write");
    EXPECT_EQ(seh["fault_addr"], "0x0000000000000008");
    // The faulting store lies inside the function, however long the build's instrumentation makes it.
    Dl_info info{};
    void* entry = nullptr;  // the symbol's ELF entry
    ASSERT_NE(dladdr1(reinterpret_cast<void*>(&crash_report_test_bad_store), &info, &entry, RTLD_DL_SYMENT), 0);
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    ASSERT_NE(symbol, nullptr);
    const uintptr_t fn = reinterpret_cast<uintptr_t>(&crash_report_test_bad_store);
    const uintptr_t rip = std::stoull(seh["rip"].get<std::string>(), nullptr, 16);
    EXPECT_GE(rip, fn);
    EXPECT_LT(rip, fn + symbol->st_size);
    const uintptr_t base = std::stoull(seh["module_base"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(info.dli_fbase));
    EXPECT_EQ(std::stoull(seh["module_offset"].get<std::string>(), nullptr, 16), rip - base);
    EXPECT_EQ(fs::path(seh["module"].get<std::string>()), fs::canonical("/proc/self/exe"));
    EXPECT_TRUE(seh["stack_scan"].is_array());
    EXPECT_EQ(freeze_dumps(dir.path()).size(), 1u);
}

// SIGSEGV from kill() is no memory access: the report says who sent it and has no exception block.
TEST(CrashReport, AFaultSignalSentByAProcessIsReportedAsSent) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            ::kill(::getpid(), SIGSEGV);
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        testing::KilledBySignal(SIGSEGV), "");
    const json r = report(dir);
    const std::string reason = r["reason"];
    EXPECT_TRUE(std::regex_match(reason, std::regex("signal 11 sent by process [1-9][0-9]*"))) << reason;
    EXPECT_FALSE(r.contains("seh"));
    EXPECT_TRUE(r["native_stack"].is_object());
}

// The fatal halt's report is the one a maintainer needs: a fault inside its writer, before or after the
// report's first write, finishes that report with the fault's line.
TEST(CrashReport, AFaultInsideTheFatalWriterLeavesTheFatalReportWithALine) {
    for (int stage : {1, 2}) {
        tessaly_test::TempWorkDir dir;
        EXPECT_EXIT(
            {
                psx_crash_trace_install_handlers();
                psx_crash_trace_fault_in_writer_for_testing(stage);
                psx_fatal_halt("the first");
            },
            testing::KilledBySignal(SIGSEGV), "");
        const json r = report(dir);
        EXPECT_EQ(r["reason"], "the first") << stage;
        EXPECT_FALSE(r.contains("seh")) << stage;
        const std::string line = r.value("fault_while_reporting", "");
        EXPECT_TRUE(std::regex_match(line, std::regex("signal 11 at 0x[0-9A-F]{16} \\(write of 0x0000000000000008\\)")))
            << stage << ": " << line;
        EXPECT_TRUE(r["native_stack"].is_null()) << stage;
        EXPECT_EQ(r.contains("cpu"), stage == 2) << "the first write had the CPU entry";
    }
}

// After the fatal report, while the halt keeps the debug server live: a fault on another thread adds its
// line to the fatal report.
TEST(CrashReport, AFaultAfterTheFatalReportAddsALineToIt) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            once_the_halt_serves(crash_report_test_bad_store);
            psx_fatal_halt("the first");
        },
        testing::KilledBySignal(SIGSEGV), "");
    const json r = report(dir);
    EXPECT_EQ(r["reason"], "the first");
    EXPECT_TRUE(r["native_stack"].is_object());
    const std::string line = r.value("fault_after_report", "");
    EXPECT_EQ(line.rfind("signal 11 at 0x", 0), 0u) << line;
    EXPECT_NE(line.find("(write of 0x0000000000000008)"), std::string::npos) << line;
}

TEST(CrashReport, AbortIsReportedAsItsSignal) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(report(dir)["reason"], "signal_6");
    ASSERT_EQ(freeze_dumps(dir.path()).size(), 1u);
    EXPECT_EQ(read_json(freeze_dumps(dir.path())[0])["wedge_kind"], 4);
}

TEST(CrashReport, ATerminationSignalEndsTheRunThroughItsNormalExit) {
    tessaly_test::TempWorkDir dir;
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            ::raise(SIGTERM);
            // As the present path does at its next vblank: takes the request once.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool taken = false;
            while (!taken && std::chrono::steady_clock::now() < until) taken = psx_crash_trace_take_soft_exit();
            if (!taken || psx_crash_trace_take_soft_exit()) std::_Exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the watcher's grace
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
    const json r = report(dir);
    // (The watcher's grace passed with the request taken: it did not end the process itself.)
    EXPECT_EQ(r["reason"], "atexit");
    EXPECT_EQ(r["exit_origin"], "unknown");
}

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/test_util.h"
#include "core/memory.h"
#include "debug/cmd_control.h"
#include "debug/crash_trace.h"
#include "debug_client.h"
#include "guest_machine.h"

using debug_test::ask;
using debug_test::ask_json;
using nlohmann::json;

TEST(DebugInput, PressHoldsForItsReadsAndSetInputUntilCleared) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"id":1,"cmd":"press","buttons":"0x10","frames":2})")["ok"], true);
    EXPECT_EQ(debug_server_get_input_override(), 16);
    EXPECT_EQ(debug_server_get_input_override(), 16);
    EXPECT_EQ(debug_server_get_input_override(), -1);
    u32 axes = 0;
    EXPECT_EQ(debug_server_get_axis_override(&axes), 0);

    // set_input's buttons are hex text: a bare 16 arrives as 0x10 and stays 16. One axis turns the stick
    // override on; the others come back centred, and out-of-range values are clamped.
    ask_json(port, R"({"cmd":"set_input","buttons":"fffe","lx":300,"ry":0})");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(debug_server_get_input_override(), 0xFFFE);
    ASSERT_EQ(debug_server_get_axis_override(&axes), 1);
    EXPECT_EQ(axes, 0x00808000u | 255u);
    ask_json(port, R"({"cmd":"set_input","buttons":16})");
    EXPECT_EQ(debug_server_get_input_override(), 16);
    EXPECT_EQ(debug_server_get_axis_override(&axes), 0);
    ask_json(port, R"({"cmd":"clear_input"})");
    EXPECT_EQ(debug_server_get_input_override(), -1);

    for (const char* cmd : {"set_input", "press"})
        EXPECT_EQ(ask_json(port, std::string(R"({"id":4,"cmd":")") + cmd + "\"}")["error"], "missing buttons");
}

TEST(DebugInput, RouteStepsRunInOrderAndRefuseChangesWhileActive) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"input_route_start"})")["error"], "input route is empty");
    struct Refused {
        const char* request;
        const char* error;
    };
    for (const Refused& r : {Refused{R"({"cmd":"input_route_append","frames":0,"buttons":1})", "frames must be positive"},
                             Refused{R"({"cmd":"input_route_append","frames":1})", "buttons must be a 16-bit pad word"},
                             Refused{R"({"cmd":"input_route_append","frames":1,"buttons":65536})",
                                     "buttons must be a 16-bit pad word"}})
        EXPECT_EQ(ask_json(port, r.request)["error"], r.error) << r.request;
    EXPECT_EQ(ask_json(port, R"({"cmd":"input_route_append","frames":2,"buttons":"0x20"})")["steps"], 1);
    EXPECT_EQ(ask_json(port, R"({"cmd":"input_route_append","frames":1,"buttons":64})")["steps"], 2);
    ask_json(port, R"({"cmd":"press","buttons":1,"frames":5})");
    const json start = ask_json(port, R"({"cmd":"input_route_start"})");
    EXPECT_EQ(start["steps"], 2);
    // Refused while active, even when the step itself is bad too.
    EXPECT_EQ(ask_json(port, R"({"cmd":"input_route_append","frames":-3})")["error"], "input route is active");

    EXPECT_EQ(debug_server_get_input_override(), 0x20);
    const json mid = ask_json(port, R"({"cmd":"input_route_status"})");
    EXPECT_EQ(mid["active"], true);
    EXPECT_EQ(mid["index"], 0);
    EXPECT_EQ(mid["remaining"], 1);
    EXPECT_EQ(debug_server_get_input_override(), 0x20);
    EXPECT_EQ(debug_server_get_input_override(), 64);
    // The route replaced the press: nothing is left once it ends.
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(ask_json(port, R"({"cmd":"input_route_status"})")["active"], false);
}

TEST(DebugMachine, MemoryReadsAndWritesThroughTheBus) {
    const int port = debug_test::start_server();
    debug_test::GuestMachine m;
    m.put(0x80000000u, {0x44332211u, 0x88776655u});
    // The bare number reaches the command as hex text and keeps its decimal value.
    const json r = ask_json(port, R"({"id":9,"cmd":"read_ram","addr":2147483648,"len":6})");
    EXPECT_EQ(r["id"], 9);
    EXPECT_EQ(r["addr"], "0x80000000");
    EXPECT_EQ(r["hex"], "112233445566");
    EXPECT_EQ(ask_json(port, R"({"cmd":"dump_ram","addr":"80000001","len":0})")["hex"], "22");
    EXPECT_EQ(ask_json(port, R"({"cmd":"read_ram"})")["error"], "missing addr");
    // A number wider than its field is refused by name, not cut to its low bits (2 bytes here).
    const json wide = ask_json(port, R"({"id":4,"cmd":"read_ram","addr":"0x80000000","len":4294967298})");
    EXPECT_EQ(wide["id"], 4);
    EXPECT_EQ(wide["ok"], false);
    EXPECT_EQ(wide["error"], "len out of range");
    EXPECT_FALSE(wide.contains("hex"));
    EXPECT_EQ(ask_json(port, R"({"cmd":"read_ram","addr":"0x180000000"})")["error"], "addr out of range");
    EXPECT_EQ(ask_json(port, R"({"id":8589934592,"cmd":"read_ram","addr":"0x80000000"})")["error"], "id out of range");

    ask_json(port, R"({"cmd":"write_ram","addr":"0x80000002","val":"0x1AB"})");
    EXPECT_EQ(psx_read_word(0x80000000u), 0x44AB2211u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"write_ram","addr":"0x80000002"})")["error"], "missing val");

    struct Count {
        int count;
        size_t words;
    };
    for (const Count c : {Count{0, 1}, Count{1, 1}, Count{2, 2}, Count{1000, 256}}) {
        const json w = ask_json(port, R"({"cmd":"mem_words","addr":"0x80000000","count":)" + std::to_string(c.count) + "}");
        ASSERT_EQ(w["words"].size(), c.words) << c.count;
        EXPECT_EQ(w["words"][0], "0x44AB2211");
    }
}

TEST(DebugMachine, RegistersInterruptsAndTimers) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"get_registers"})")["error"], "no cpu");
    debug_test::GuestMachine m;
    m.cpu.gpr[4] = 0xCAFEF00Du;
    m.cpu.cop0[kCop0Sr] = 0x00400401u;
    const json regs = ask_json(port, R"({"cmd":"get_registers"})");
    ASSERT_EQ(regs["gpr"].size(), 32u);
    EXPECT_EQ(regs["gpr"][4], "0xCAFEF00D");
    EXPECT_EQ(regs["cop0_sr"], "0x00400401");
    const json irq = ask_json(port, R"({"cmd":"irq_state"})");
    EXPECT_EQ(irq["IEc"], 1);
    EXPECT_EQ(irq["IM2"], 1);
    EXPECT_EQ(irq["BEV"], 1);
    const json timers = ask_json(port, R"({"cmd":"timers_state"})");
    ASSERT_EQ(timers["timers"].size(), 3u);
    EXPECT_EQ(timers["timers"][2]["ch"], 2);
    EXPECT_TRUE(ask_json(port, R"({"cmd":"cycles_to_next_event"})").contains("sio"));
}

TEST(DebugMachine, SwitchesAndSamplerReports) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"turbo","on":1})")["enabled"], 1);
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    EXPECT_EQ(ask_json(port, R"({"cmd":"turbo","enabled":0,"on":1})")["enabled"], 0);
    EXPECT_EQ(ask_json(port, R"({"cmd":"turbo"})")["error"], "missing enabled");
    EXPECT_EQ(ask_json(port, R"({"cmd":"turbo_state"})")["enabled"], 0);

    const json profile = ask_json(port, R"({"cmd":"phase_profile","window":100})");
    EXPECT_EQ(profile["window_s"], 62);
    EXPECT_EQ(ask_json(port, R"({"cmd":"phase_profile","window":0})")["window_s"], 1);
    EXPECT_EQ(ask_json(port, R"({"cmd":"phase_hot","set":"static"})")["set"], "static");
    EXPECT_EQ(ask_json(port, R"({"cmd":"idle_skip","enable":7})")["enabled"], g_idle_skip_enabled);
    EXPECT_TRUE(ask_json(port, R"({"cmd":"lockstep"})")["lockstep"].is_object());
    EXPECT_TRUE(ask_json(port, R"({"cmd":"vsync_query_hle"})").contains("horizon_enabled"));
    EXPECT_TRUE(ask_json(port, R"({"cmd":"savestate_status"})").contains("last_op"));
}

TEST(DebugControl, RemovedCommandsAnswerWhatToUseInstead) {
    const int port = debug_test::start_server();
    struct Removed {
        const char* name;
        const char* error;
    };
    for (const Removed& r : {
             Removed{"pause", "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                              "instead of synthesizing a snapshot"},
             Removed{"continue", "continue is removed (pause is removed; nothing to resume)"},
             Removed{"step", "step is removed; query a ring buffer over the window of interest instead of advancing N "
                             "frames synchronously"},
             Removed{"run_to_frame", "run_to_frame is removed; use frame_range / read_frame_ram against the live frame "
                                     "ring buffer instead"},
         }) {
        const json j = ask_json(port, r.name);
        EXPECT_EQ(j["ok"], false);
        EXPECT_EQ(j["error"], r.error);
    }
}

namespace {
int s_netplay = 0, s_host = 0, s_accept = 0, s_saved_slot = -1, s_loaded_slot = -1;
const DebugSavestateOps kFakeOps = {
    [] { return s_netplay; },
    [] { return s_host; },
    [](int slot) { return s_accept ? (s_saved_slot = 100 + slot, 1) : 0; },
    [](int slot) { return s_accept ? (s_loaded_slot = 100 + slot, 1) : 0; },
    [](int slot) { return s_accept ? (s_saved_slot = slot, 1) : 0; },
    [](int slot) { return s_accept ? (s_loaded_slot = slot, 1) : 0; },
};
}  // namespace

TEST(DebugControl, SavestateGoesThroughNetplayOnlyForTheHost) {
    const int port = debug_test::start_server();
    debug_savestate_set_ops_for_testing(&kFakeOps);
    struct Case {
        int netplay, host, accept;
        const char* request;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {0, 0, 1, R"({"cmd":"savestate","op":"save"})", "missing slot"},
        {0, 0, 1, R"({"cmd":"savestate","slot":-1,"op":"save"})", "missing slot"},
        {0, 0, 1, R"({"cmd":"savestate","slot":1})", "missing op"},
        {0, 0, 1, R"({"cmd":"savestate","slot":1,"op":"swap"})", "op must be save|load"},
        {1, 0, 1, R"({"cmd":"savestate","slot":1,"op":"save"})", "savestate refused (netplay guest; host-only)"},
        {0, 0, 0, R"({"cmd":"savestate","slot":1,"op":"load"})",
         "load refused: no machine is set up for save states, or its thread scheduler cannot resume one"},
        {0, 0, 0, R"({"cmd":"savestate","slot":1,"op":"save"})", "save refused: no machine is set up for save states"},
        // A slot past the last is told as such, for a save as for a load, and is never asked for.
        {0, 0, 1, R"({"cmd":"savestate","slot":99,"op":"save"})", "slot must be 0 to 11"},
        {1, 1, 1, R"({"cmd":"savestate","slot":12,"op":"load"})", "slot must be 0 to 11"},
        {0, 0, 1, R"({"cmd":"savestate","slot":4294967296,"op":"save"})", "slot out of range"},
        {0, 0, 1, R"({"cmd":"savestate","slot":3,"op":"save"})", nullptr},
        {1, 1, 1, R"({"cmd":"savestate","slot":4,"op":"load"})", nullptr},
    };
    for (const Case& c : cases) {
        s_netplay = c.netplay;
        s_host = c.host;
        s_accept = c.accept;
        const json j = ask_json(port, c.request);
        if (c.error) EXPECT_EQ(j["error"], c.error) << c.request;
        else EXPECT_EQ(j["ok"], true) << c.request;
    }
    EXPECT_EQ(s_saved_slot, 3);
    EXPECT_EQ(s_loaded_slot, 104);
    debug_savestate_set_ops_for_testing(nullptr);
}

TEST(DebugControl, QuitAnswersThenEndsTheProcessAsATcpQuit) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::free_tcp_port();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        psx_crash_trace_install_handlers();
        debug_server_init(port);
        for (;;) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string reply;
    for (int attempt = 0; attempt < 2000 && (reply.empty() || reply == "<connect failed>"); ++attempt) {
        reply = debug_test::send_raw(port, "{\"id\":3,\"cmd\":\"quit\"}\n");
        if (reply == "<connect failed>") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(reply, "{\"id\":3,\"ok\":true}\n");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(dir / kLastRunReportFile);
    const json report = json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "tcp_quit");
    EXPECT_EQ(report["reason"], "atexit");
}

// How the installed program's runs end, as the last-run report records them: the window closed by the
// player; an interrupt signal, which ends the run on the emulation thread like a quit (status 0, the card
// written, the exit origin left as it was); and a guest fault, which halts the run with its reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tcp_client.h"
#include "common/x11_window.h"
#include "core/traps.h"
#include "debug/crash_trace.h"
#include "debug/freeze_heartbeat.h"
#include "install.h"
#include "scene_report.h"

namespace {

using namespace e2e_window;
using nlohmann::json;

constexpr int kRunSeconds = 120;  // a run takes a few seconds; this only stops a hung one
// Each test its own title: runs side by side share the display.
constexpr char kCloseTitle[] = "exit report: window closed";
constexpr char kInterruptTitle[] = "exit report: interrupted";
constexpr char kBreakTitle[] = "exit report: guest break";
constexpr char kHaltTitle[] = "exit report: halt with the debug server";

Environment quiet_run() { return {{"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}}; }

TEST(ExitReport, ClosingTheWindowIsANormalExitFromTheWindow) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install in;
    Launch run(in, {"--renderer", "software", "--window-title", kCloseTitle}, quiet_run(), "close.log");
    ASSERT_TRUE(presented(in, 30, kRunSeconds)) << "the run never got going";
    ASSERT_TRUE(tessaly_test::close_window_when_shown(kCloseTitle, 30));
    ASSERT_EQ(run.wait(kRunSeconds), 0) << run.output();
    const json r = read_json(in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(r.is_discarded()) << run.output();
    EXPECT_EQ(r["reason"], "atexit");
    EXPECT_EQ(r["exit_origin"], "sdl_window_close");
    EXPECT_GE(r["frame"].get<uint64_t>(), 30u);
    EXPECT_TRUE(r["cpu"].is_object());
}

TEST(ExitReport, AnInterruptEndsTheRunThroughItsNormalEnd) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install in;
    Launch run(in, {"--renderer", "software", "--window-title", kInterruptTitle}, quiet_run(), "interrupt.log");
    ASSERT_TRUE(presented(in, 30, kRunSeconds)) << "the run never got going";
    ASSERT_TRUE(run.send_signal(SIGINT));
    ASSERT_EQ(run.wait(kRunSeconds), 0) << run.output();
    const json r = read_json(in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(r.is_discarded()) << run.output();
    EXPECT_EQ(r["reason"], "atexit");
    EXPECT_EQ(r["exit_origin"], "unknown");
    // A vblank took the request and ended the run on the emulation thread; the watcher never had to exit.
    EXPECT_NE(run.output().find("tessaly: signal 2: ending the run"), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("no frame took the request"), std::string::npos) << run.output();
    // The scene's card sector is in the file: the cards were flushed on the way out.
    const std::vector<uint8_t> card = tessaly_test::read_file(in / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(card[SCENE_CARD_SECTOR * 128 + i], uint8_t(i * 7 + 3)) << i;
}

#ifdef E2E_BREAK_PROGRAM
// The crash build's BREAK frame (guest/e2e/CMakeLists.txt) and where its timer callback lies, from the build's
// symbol list: the callback runs from `on_timer` to the next symbol.
constexpr uint64_t kBreakFrame = 120;

bool callback_range(uint32_t* lo, uint32_t* hi) {
    std::ifstream syms(tessaly_test::binary_dir() / "guest" / "e2e" / "e2e_scene_break.syms");
    std::string address, type, name;
    bool found = false;
    while (syms >> address >> type >> name) {
        const uint32_t at = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        if (found && at > *lo) {
            *hi = at;
            return true;
        }
        if (name == "on_timer") found = true, *lo = at;
    }
    return false;
}

TEST(ExitReport, AGuestBreakHaltsTheRunWithItsReports) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    uint32_t lo = 0, hi = 0;
    ASSERT_TRUE(callback_range(&lo, &hi)) << "on_timer is not in the crash build's symbols";
    Install in(E2E_BREAK_PROGRAM, "SCENEBRK");
    Launch run(in, {"--renderer", "software", "--window-title", kBreakTitle}, quiet_run(), "break.log");
    ASSERT_EQ(run.wait(kRunSeconds), 1) << run.output();

    const size_t line = run.output().find("tessaly runtime: FATAL: BREAK @ PC=0x");
    ASSERT_NE(line, std::string::npos) << run.output();
    const std::string reason = run.output().substr(line + 24, run.output().find('\n', line) - line - 24);
    const uint32_t pc = static_cast<uint32_t>(std::stoul(reason.substr(reason.find("0x")), nullptr, 16));
    EXPECT_GE(pc, lo);
    EXPECT_LT(pc, hi);
    // "break 7" puts 7 in the upper ten bits of the instruction's 20-bit code.
    EXPECT_NE(reason.find("code=0x01C00"), std::string::npos) << reason;

    const json r = read_json(in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(r.is_discarded()) << run.output();
    EXPECT_EQ(r["reason"], reason);
    EXPECT_GE(r["frame"].get<uint64_t>(), kBreakFrame);
    ASSERT_TRUE(r["cpu"].is_object());
    char pc_text[16];
    std::snprintf(pc_text, sizeof pc_text, "%08X", pc);
    EXPECT_NE(r["cpu"]["pc"].get<std::string>().find(pc_text), std::string::npos) << r["cpu"]["pc"];

    // One fatal dump; a loaded machine may have shown a slow stretch before it, with a dump of its own.
    std::vector<json> fatal;
    for (const fs::path& p : in.freeze_dumps())
        if (const json d = read_json(p); d.value("wedge_kind", 0) == 4) fatal.push_back(d);
    ASSERT_EQ(fatal.size(), 1u) << run.output();
    EXPECT_TRUE(fatal[0]["cpu"].is_object());
    EXPECT_EQ(read_json(in.diagnostic(kHeartbeatFile))["fatal"], reason);
    EXPECT_EQ(tessaly_test::read_text(in.diagnostic(kCrashFileName)), reason + "\n");
}

// With the debug server listening, the halted run waits for post-mortem queries, and its window still
// closes when the player closes it.
TEST(ExitReport, AHaltWithTheDebugServerLiveEndsWhenTheWindowIsClosed) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install in(E2E_BREAK_PROGRAM, "SCENEBRK");
    const int port = tessaly_test::free_tcp_port();
    Launch run(in, {"--renderer", "software", "--window-title", kHaltTitle, "--debug-port", std::to_string(port)},
               quiet_run(), "halt.log");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    bool halted = false;
    while (!halted && !run.done() && std::chrono::steady_clock::now() < until) {
        halted = tessaly_test::read_text(in / "halt.log").find("TCP debug server stays live") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(halted) << tessaly_test::read_text(in / "halt.log");
    EXPECT_NE(tessaly_test::send_raw(port, "{\"cmd\":\"ping\"}\n").find("\"pong\":true"), std::string::npos);
    ASSERT_TRUE(tessaly_test::close_window_when_shown(kHaltTitle, 30));
    EXPECT_EQ(run.wait(kRunSeconds), 1) << run.output();
}
#endif

}  // namespace

// How the installed program's runs end, as the last-run report records them: the window closed by the
// player, and an interrupt signal, which ends the run on the emulation thread like a quit (status 0, the
// card written, the exit origin left as it was).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/x11_window.h"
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

bool skip_without_display() { return !std::getenv("DISPLAY") || !*std::getenv("DISPLAY"); }

json read_json(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str(), nullptr, false);
}

// Waits (bounded) until the run's heartbeat shows it has presented this many frames.
bool presented(const Install& in, uint64_t frames) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    while (std::chrono::steady_clock::now() < until) {
        const json hb = read_json(in / kHeartbeatFile);
        if (!hb.is_discarded() && hb.value("frame_count", uint64_t{0}) >= frames) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Environment quiet_run() { return {{"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}}; }

TEST(ExitReport, ClosingTheWindowIsANormalExitFromTheWindow) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install in;
    Launch run(in, {"--renderer", "software", "--window-title", kCloseTitle}, quiet_run(), "close.log");
    ASSERT_TRUE(presented(in, 30)) << "the run never got going";
    ASSERT_TRUE(tessaly_test::close_window_when_shown(kCloseTitle, 30));
    ASSERT_EQ(run.wait(kRunSeconds), 0) << run.output();
    const json r = read_json(in / kLastRunReportFile);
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
    ASSERT_TRUE(presented(in, 30)) << "the run never got going";
    ASSERT_TRUE(run.send_signal(SIGINT));
    ASSERT_EQ(run.wait(kRunSeconds), 0) << run.output();
    const json r = read_json(in / kLastRunReportFile);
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

}  // namespace

// A script drives the installed program's debug server on 127.0.0.1 as a developer's would: it reads the
// scene's result block from guest RAM, finds that stepping is gone and watches the frame counter instead,
// takes a picture of the display into a file, is refused a path outside the working directory, and ends the
// run with quit. Every reply is parsed as JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tcp_client.h"
#include "debug/crash_trace.h"
#include "install.h"
#include "scene_report.h"

namespace {

using namespace e2e_window;
using nlohmann::json;

constexpr int kRunSeconds = 120;  // a run takes a few seconds; this only stops a hung one
constexpr char kTitle[] = "debug script";
constexpr int kRoundTrips = 200;

// One request, one reply line: the reply as JSON (discarded when it is not one).
json ask(int port, const std::string& request) {
    const std::string reply = tessaly_test::send_raw(port, request + "\n");
    return json::parse(reply, nullptr, false);
}

// Asks until the server answers (it starts with the machine), bounded.
bool wait_for_server(int port) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    while (std::chrono::steady_clock::now() < until) {
        const json pong = ask(port, R"({"cmd":"ping"})");
        if (!pong.is_discarded() && pong.value("ok", false)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The result block as read_ram gives it (empty until the scene has written a finished one).
std::vector<uint32_t> read_block(int port) {
    char request[96];
    std::snprintf(request, sizeof request, R"({"cmd":"read_ram","addr":"0x%08X","len":%d})", kResultAddress,
                  (R_COUNT + 3) * 4);
    const json r = ask(port, request);
    if (r.is_discarded() || !r.value("ok", false)) return {};
    const std::string hex = r["hex"];
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return result_block_at(bytes.data(), bytes.size());
}

uint64_t frame_of(int port) {
    const json r = ask(port, R"({"cmd":"frame"})");
    return r.is_discarded() ? 0 : r.value("frame", uint64_t{0});
}

// Waits (bounded) until the presented frame count reaches `frame`.
bool reaches(int port, uint64_t frame) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    while (std::chrono::steady_clock::now() < until) {
        if (frame_of(port) >= frame) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(DebugScript, AScriptReadsTheSceneTakesItsPictureAndQuits) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install in;
    const int port = tessaly_test::free_tcp_port();
    Launch run(in, {"--renderer", "software", "--window-title", kTitle, "--debug-port", std::to_string(port)},
               {{"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}}, "debug.log");
    ASSERT_TRUE(wait_for_server(port)) << "the server never answered";

    std::vector<uint32_t> before;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    while ((before = read_block(port)).size() != R_COUNT || before[R_FRAMES] == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the scene never reported a frame";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(before[R_MAGIC], SCENE_MAGIC);
    EXPECT_EQ(before[R_CARD_EQUAL], 1u);
    EXPECT_EQ(before[R_DATA_SUM], data_file_checksum());

    // Stepping is gone; the frame counter tells how the run goes on.
    const json step = ask(port, R"({"id":7,"cmd":"step"})");
    EXPECT_EQ(step["id"], 7);
    EXPECT_EQ(step["ok"], false);
    EXPECT_NE(step.value("error", std::string()).find("step is removed"), std::string::npos) << step;
    const uint64_t watched = frame_of(port);
    ASSERT_TRUE(reaches(port, watched + 60));
    const std::vector<uint32_t> after = read_block(port);
    ASSERT_EQ(after.size(), size_t{R_COUNT});
    EXPECT_GE(after[R_FRAMES], before[R_FRAMES] + 60);

    // The display as a PNG file of its size, the flat quad in its colour over the background.
    const json shot = ask(port, R"({"cmd":"screenshot_file","path":"scene.png"})");
    ASSERT_EQ(shot["ok"], true) << shot;
    EXPECT_EQ(shot["width"], 320);
    EXPECT_EQ(shot["height"], 240);
    const Picture picture = load_png(in / "scene.png");
    ASSERT_EQ(picture.w, 320);
    ASSERT_EQ(picture.h, 240);
    // A pixel within 8 of the colour in each channel (15-bit colour widened to 24 bits).
    auto near = [&](int x, int y, int r, int g, int b) {
        const uint8_t* p = picture.at(x, y);
        return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
    };
    EXPECT_TRUE(near(264, 192, 0xC0, 0xC0, 0x00)) << "the flat quad";
    EXPECT_TRUE(near(4, 236, 0x08, 0x10, 0x20)) << "the fill";

    const json refused = ask(port, R"({"cmd":"screenshot_file","path":"/tmp/tessaly_debug_script.png"})");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "path must be relative and stay inside the working directory");
    EXPECT_FALSE(fs::exists("/tmp/tessaly_debug_script.png"));

    // The round trip of a small request while the game runs (a figure, not a limit).
    std::vector<double> micros;
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const json r = ask(port, R"({"cmd":"frame"})");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        ASSERT_EQ(r["ok"], true);
    }
    std::sort(micros.begin(), micros.end());
    const double p50 = micros[micros.size() / 2], p95 = micros[micros.size() * 95 / 100];
    std::printf("debug request round trip over %d requests: p50 %.0f us, p95 %.0f us\n", kRoundTrips, p50, p95);
    RecordProperty("round_trip_p50_us", std::to_string(static_cast<long>(p50)));
    RecordProperty("round_trip_p95_us", std::to_string(static_cast<long>(p95)));

    const json bye = ask(port, R"({"id":9,"cmd":"quit"})");
    EXPECT_EQ(bye["id"], 9);
    EXPECT_EQ(bye["ok"], true);
    ASSERT_EQ(run.wait(kRunSeconds), 0) << run.output();
    const json report = read_json(in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded()) << run.output();
    EXPECT_EQ(report["reason"], "atexit");
    EXPECT_EQ(report["exit_origin"], "tcp_quit");
}

}  // namespace

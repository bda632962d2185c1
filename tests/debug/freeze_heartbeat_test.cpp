#include "debug/freeze_heartbeat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/frame_counter.h"
#include "common/test_util.h"
#include "debug/crash_trace.h"
#include "platform/stack_sampler.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

json read_json(const fs::path& p) { return json::parse(read_text(p), nullptr, false); }

// The wedge kinds of the dumps in the folder, by their sample's wall-clock second.
std::map<long long, int> dumps(const fs::path& dir) {
    std::map<long long, int> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) != 0 || e.path().extension() != ".json") continue;
        const json d = read_json(e.path());
        out[d["wall_clock_epoch"].get<long long>()] = d["wedge_kind"].get<int>();
    }
    return out;
}

// The code positions of a game loop: its main line calls functions all over between two samples.
constexpr u64 kGameLoopPositions = 0x0123456789ABCDEFull;

// Samples fed one per simulated 100 ms: each call adds n samples with the frame, re-entry and code
// position advancing as asked.
struct Feeder {
    HeartbeatSample s;
    void feed(int n, u64 frames_per_sample, u64 reentries_per_sample = 0, bool code_moves = true) {
        for (int i = 0; i < n; ++i) {
            ++s.wall;
            s.frame += frames_per_sample;
            s.exc_re += reentries_per_sample;
            s.positions = code_moves ? kGameLoopPositions : 0;
            freeze_heartbeat_step(s);
        }
    }
    // n samples at 6 frames each whose main-line positions come from the table, one entry per sample in turn.
    void feed_positions(int n, const std::vector<u64>& positions) {
        for (int i = 0; i < n; ++i) {
            ++s.wall;
            s.frame += 6;
            s.positions = positions[static_cast<size_t>(i) % positions.size()];
            freeze_heartbeat_step(s);
        }
    }
};

size_t dump_count(const fs::path& dir) { return dumps(dir).size(); }

// A thread stuck with every signal held off, made the one the dumps sample: it never answers a sample, so
// each stack sample waits its whole 100 ms.
struct DeafThread {
    std::atomic<uintptr_t> handle{0};
    std::atomic<bool> release{false};
    std::thread thread{[this] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        handle = platform_current_thread();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }};
    DeafThread() {
        while (!handle) std::this_thread::yield();
        freeze_heartbeat_set_main_thread_for_testing(handle);
    }
    ~DeafThread() {
        release = true;
        thread.join();
    }
};

}  // namespace

TEST(FreezeHeartbeat, EachWedgeIsDumpedOnceUntilAHealthySampleAndNeverAfterTheFatalDump) {
    tessaly_test::TempWorkDir dir;
    Feeder f;
    f.s.wall = 1000;
    f.feed(19, 0);  // warm-up: no frames at all, yet no dump
    EXPECT_TRUE(dumps(dir.path()).empty());
    f.feed(5, 0);  // the 20th sample sees 1.9 s without a frame: one dump, not one per sample
    EXPECT_EQ(dumps(dir.path()), (std::map<long long, int>{{1020, kWedgeHardFreeze}}));

    struct Phase {
        u64 frames, reentries;
        bool code_moves;
        int kind;
    };
    const Phase phases[] = {
        {1, 20001 * 2, true, kWedgeReentryStorm},
        {0, 0, true, kWedgeSlowFrames},  // frames come 1 in 4 below
        {6, 0, false, kWedgeSpinFreeze},
    };
    long long expected_wall = 0;
    std::map<long long, int> seen = dumps(dir.path());
    for (const Phase& p : phases) {
        f.feed(20, 6);  // healthy: 114 frames in 1.9 s with the code moving, which re-arms the dump
        const size_t before = seen.size();
        if (p.kind == kWedgeSlowFrames) {
            for (int i = 0; i < 40; ++i) f.feed(1, i % 4 == 0 ? 1 : 0);
        } else {
            f.feed(40, p.frames, p.reentries, p.code_moves);
        }
        seen = dumps(dir.path());
        ASSERT_EQ(seen.size(), before + 1) << wedge_kind_name(p.kind);
        expected_wall = std::max_element(seen.begin(), seen.end())->first;
        EXPECT_EQ(seen[expected_wall], p.kind) << wedge_kind_name(p.kind);
    }
    EXPECT_EQ(freeze_heartbeat_last_wedge_kind(), kWedgeSpinFreeze);

    // The fatal dump disarms for good: the halted run writes nothing more while its window slides from
    // the last frames to none.
    f.feed(20, 6);
    g_psx_fatal_reason = "halted";  // as the fatal halt sets it before its report
    freeze_heartbeat_fatal_dump("halted");
    EXPECT_EQ(freeze_heartbeat_last_wedge_kind(), kWedgeFatal);
    // The halt ends the process right after: the heartbeat file names the reason without a further sample.
    EXPECT_EQ(read_json(dir.path() / kHeartbeatFile)["fatal"], "halted");
    const size_t with_fatal = dumps(dir.path()).size();
    f.feed(40, 0, 0, false);
    EXPECT_EQ(dumps(dir.path()).size(), with_fatal);
}

// Several machine passes in one process: the counter starting over for a new machine or going back for a
// state reloaded from earlier frames is no freeze, and nothing is watched between passes; a wedge of a pass
// is still found once the watch has warmed up again.
TEST(FreezeHeartbeat, PassesStartingOverAndTheGapsBetweenThemAreNoFreeze) {
    tessaly_test::TempWorkDir dir;
    Feeder f;
    f.s.wall = 5000;
    f.feed(30, 6);
    f.s.frame = 0;  // the next machine
    f.feed(30, 6);
    f.s.frame -= 150;  // a reload of a state 25 samples back
    f.feed(30, 6);
    EXPECT_TRUE(dumps(dir.path()).empty());

    freeze_heartbeat_watch(false);
    const std::string last_file = read_text(dir / kHeartbeatFile);
    f.feed(40, 0, 0, false);  // the launcher between two passes
    EXPECT_TRUE(dumps(dir.path()).empty());
    EXPECT_EQ(read_text(dir / kHeartbeatFile), last_file) << "nothing is written between passes";

    freeze_heartbeat_watch(true);
    f.feed(19, 0);  // the next pass starts slowly: its own warm-up
    EXPECT_TRUE(dumps(dir.path()).empty());
    f.feed(1, 0);
    EXPECT_EQ(dumps(dir.path()), (std::map<long long, int>{{f.s.wall, kWedgeHardFreeze}}));
}

TEST(FreezeHeartbeat, FileShowsTheFatalReasonOnOneLineAndKeepsItsEndWhenFull) {
    tessaly_test::TempWorkDir dir;
    g_psx_fatal_reason = "bad \"thing\"\nhappened";
    Feeder f;
    f.feed(64, 1);
    json hb = read_json(dir / kHeartbeatFile);
    ASSERT_FALSE(hb.is_discarded());
    EXPECT_EQ(hb["fatal"], "bad \"thing\" happened");
    EXPECT_EQ(hb["ring"].size(), 64u);
    EXPECT_EQ(hb["ring"][0]["frame"], 1);
    EXPECT_EQ(hb["ring"][63]["frame"], 64);
    EXPECT_EQ(hb["cpu"]["gpr"].size(), 32u);

    // A buffer too small for every sample gives up samples, not the CPU section or the closing brace.
    freeze_heartbeat_set_text_capacity_for_testing(6000);
    f.feed(1, 1);
    const std::string text = read_text(dir / kHeartbeatFile);
    hb = json::parse(text, nullptr, false);
    ASSERT_FALSE(hb.is_discarded()) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_GT(hb["ring"].size(), 0u);
    EXPECT_LT(hb["ring"].size(), 64u);
    EXPECT_TRUE(hb.contains("ram_peeks"));
    EXPECT_EQ(hb["ring"][0]["frame"], 2) << "the oldest samples come first";
}

TEST(FreezeHeartbeat, TheRunningThreadReplacesItsFile) {
    tessaly_test::TempWorkDir dir;
    freeze_heartbeat_start("test-runtime");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string first, second;
    while (std::chrono::steady_clock::now() < until) {
        const std::string now = fs::exists(dir / kHeartbeatFile) ? read_text(dir / kHeartbeatFile) : "";
        if (!now.empty()) {
            ASSERT_FALSE(json::parse(now, nullptr, false).is_discarded()) << "a reader sees a whole file";
            if (first.empty()) first = now;
            else if (now != first) {
                second = now;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(second.empty()) << "the file did not change";
    const json hb = json::parse(second);
    EXPECT_EQ(hb["backend"], "test-runtime");
    EXPECT_GE(hb["ring"].size(), 2u);
    EXPECT_LE(hb["ring"].size(), 64u);
    EXPECT_LE(hb["ring"][0]["wall"], hb["ring"][hb["ring"].size() - 1]["wall"]);
    EXPECT_TRUE(hb.contains("cpu"));
}

namespace {
std::atomic<bool> s_spin_release{false};
}  // namespace

// Exported and kept out of line, so the stack sample names it.
extern "C" __attribute__((noinline)) void freeze_heartbeat_test_spin() {
    while (!s_spin_release.load(std::memory_order_relaxed)) {
    }
}

TEST(FreezeHeartbeat, AHardFreezeDumpSamplesTheWedgedThreadsStack) {
    tessaly_test::TempWorkDir dir;
    ASSERT_TRUE(platform_stack_sampler_install());
    std::atomic<uintptr_t> spinner{0};
    std::thread wedged([&] {
        spinner = platform_current_thread();
        freeze_heartbeat_test_spin();
    });
    while (!spinner) std::this_thread::yield();
    freeze_heartbeat_set_main_thread_for_testing(spinner);
    Feeder f;
    f.feed(20, 0);
    s_spin_release = true;
    wedged.join();
    const std::map<long long, int> d = dumps(dir.path());
    ASSERT_EQ(d.size(), 1u);
    const json dump = read_json(dir / ("psx_freeze_dump_psx-runtime_" + std::to_string(d.begin()->first) + ".json"));
    ASSERT_TRUE(dump["main_stack"].is_array());
    ASSERT_FALSE(dump["main_stack"].empty());
    bool named = false;
    for (const json& frame : dump["main_stack"])
        named = named || frame.value("symbol", "").find("freeze_heartbeat_test_spin") != std::string::npos;
    EXPECT_TRUE(named) << dump["main_stack"].dump(1);
    EXPECT_EQ(dump["main_stack_samples"], json::array());
    EXPECT_EQ(dump["caps"]["wtrace_all"], 262144);
}

TEST(FreezeHeartbeat, AThreadThatCannotAnswerTheSampleGivesNoFrames) {
    tessaly_test::TempWorkDir dir;
    ASSERT_TRUE(platform_stack_sampler_install());
    {
        DeafThread deaf;
        Feeder f;
        f.feed(20, 0);
    }
    const std::map<long long, int> d = dumps(dir.path());
    ASSERT_EQ(d.size(), 1u);
    const json dump = read_json(dir / ("psx_freeze_dump_psx-runtime_" + std::to_string(d.begin()->first) + ".json"));
    EXPECT_EQ(dump["main_stack"], json::array());
}

// The halt ends the process right after the fatal dump, and with it any wedge dump still being written: a
// fatal dump that came while the watchdog was writing one is written once that one is done.
TEST(FreezeHeartbeat, TheFatalDumpWaitsForAWedgeDumpUnderWay) {
    tessaly_test::TempWorkDir dir;
    ASSERT_TRUE(platform_stack_sampler_install());
    DeafThread deaf;  // keeps the wedge dump's eight stack samples waiting
    Feeder f;
    f.s.wall = 1000;
    std::thread watchdog([&] { f.feed(20, 6, 0, false); });  // frames, but the code stands still
    auto dump_under_way = [&] {
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0 && e.path().extension() == ".tmp")
                return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dump_under_way() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool under_way = dump_under_way();
    EXPECT_TRUE(under_way) << "the wedge dump never started";
    if (under_way) {
        g_psx_fatal_reason = "halted";
        freeze_heartbeat_fatal_dump("halted");
        std::map<long long, int> d = dumps(dir.path());
        EXPECT_EQ(d[1020], kWedgeSpinFreeze);
        EXPECT_EQ(std::count_if(d.begin(), d.end(), [](const auto& e) { return e.second == kWedgeFatal; }), 1);
        EXPECT_EQ(read_json(dir.path() / kHeartbeatFile)["fatal"], "halted");
    }
    watchdog.join();
}

// What counts as a guest standing still while frames come: its main line dispatching nowhere, or only back
// into the one loop it is in, in every sample of the window; a game loop that waits for the vblank moves.
TEST(FreezeHeartbeat, TheMainLineStayingInOnePlaceIsASpinAndAGameLoopIsNot) {
    struct Case {
        const char* what;
        std::vector<u64> positions;  // per sample, in turn
        bool spin;
    };
    const Case cases[] = {
        {"a translated loop: no dispatch at all", {0}, true},
        {"an interpreted loop re-entering its head", {u64{1} << 9}, true},
        {"the same head, in some samples only", {0, u64{1} << 9, 0, 0}, true},
        {"a game loop", {kGameLoopPositions}, false},
        {"a loop calling one function", {(u64{1} << 9) | (u64{1} << 40)}, false},
        // Only the two ends of the window agree: the guest left the loop in between.
        {"two places by turns", {u64{1} << 9, u64{1} << 10}, false},
        {"a game loop seen once in the window", {0, 0, 0, 0, 0, 0, 0, 0, 0, kGameLoopPositions, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        tessaly_test::TempWorkDir dir;
        Feeder f;
        f.s.wall = 2000;
        f.feed(19, 6);  // warm-up
        f.feed_positions(19, c.positions);
        EXPECT_EQ(dump_count(dir.path()), c.spin ? 1u : 0u) << c.what;
        if (c.spin) {
            EXPECT_EQ(freeze_heartbeat_last_wedge_kind(), kWedgeSpinFreeze) << c.what;
            f.feed(20, 6);  // the game moves again, which re-arms, and the next spin is dumped too
        }
    }
}

// A wedge that keeps coming back is dumped up to the cap; the heartbeat file says how many came after it.
TEST(FreezeHeartbeat, WedgeDumpsStopAtTheCapAndTheHeartbeatCountsTheRest) {
    tessaly_test::TempWorkDir dir;
    Feeder f;
    f.s.wall = 3000;
    f.feed(20, 6);
    // Each wedge lasts 2.5 s (hard freezes a second apart would share a file name).
    for (int k = 0; k < kWedgeDumpCap + 3; ++k) {
        f.feed(25, 0);
        f.feed(20, 6);
    }
    EXPECT_EQ(dump_count(dir.path()), static_cast<size_t>(kWedgeDumpCap));
    const json hb = read_json(dir / kHeartbeatFile);
    EXPECT_EQ(hb["freeze_dumps_written"], kWedgeDumpCap);
    EXPECT_EQ(hb["freeze_dumps_dropped"], 3);
}

// A menu or a wait for the netplay peer holds the guest: no frames, but no freeze either, and the watch
// warms up again when the hold ends.
TEST(FreezeHeartbeat, AGuestTheHostHoldsIsNoFreeze) {
    tessaly_test::TempWorkDir dir;
    Feeder f;
    f.s.wall = 4000;
    f.feed(30, 6);
    {
        const GuestHold menu;
        f.feed(40, 0);
    }
    EXPECT_EQ(dump_count(dir.path()), 0u);
    f.feed(19, 0);  // still no frames after the menu closed: the window fills again first
    EXPECT_EQ(dump_count(dir.path()), 0u);
    f.feed(1, 0);
    EXPECT_EQ(dumps(dir.path()), (std::map<long long, int>{{f.s.wall, kWedgeHardFreeze}}));
}

// Frames at the game's rate that stop: while the window still holds the last few of them the run is not
// slow, it is stalling; the one dump comes when the window holds none, and the frames that come back after
// the stall are no second wedge.
TEST(FreezeHeartbeat, AStallIsOneHardFreezeAndNotSlowFramesOnTheWayInOrOut) {
    tessaly_test::TempWorkDir dir;
    Feeder f;
    f.s.wall = 6000;
    f.feed(25, 6);
    const long long stalled_from = f.s.wall;
    f.feed(30, 0);
    f.feed(1, 3);
    f.feed(25, 6);
    EXPECT_EQ(dumps(dir.path()), (std::map<long long, int>{{stalled_from + kHeartbeatWindow, kWedgeHardFreeze}}));
}

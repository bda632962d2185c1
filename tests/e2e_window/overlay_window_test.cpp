// Overlays end to end through the installed program: the loader calling its disc-loaded payload at every
// vblank, with the overlay cache on and the project's tool chain as the autocompile command of the game.toml
// beside the program. The first run captures the payload, compiles it in the background and registers the
// shard while the game runs; the next run takes the shard from the cache at the payload's first call; a
// shard whose manifest no longer matches the bytes in RAM stays stale and the interpreter runs the payload.
// What the payload computed is read from save states and compared with a run without the overlay cache.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "debug/crash_trace.h"
#include "debug/freeze_heartbeat.h"
#include "devices/machine.h"
#include "install.h"

namespace {

using namespace e2e_window;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The loader's result block: what the payload returned and how often it was called.
enum { R_MAGIC, R_FIND, R_READ, R_SIZE, R_RESULT_COUNT, R_FIRST_RESULT, R_CALLS = R_FIRST_RESULT + 8 };

constexpr int kRunSeconds = 240;   // a compile on a loaded machine takes seconds; this only stops a hung run
constexpr uint32_t kSaveAt = 240;  // the vblank whose save state holds the results compared
constexpr uint64_t kFramesAfterShard = 120;  // frames run after the shard was published, before the end

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool skip_without_display() { return !std::getenv("DISPLAY") || !*std::getenv("DISPLAY"); }

json read_json(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str(), nullptr, false);
}

// The game's configuration: the loader's addresses as its PS-X EXE header gives them and, with the cache on,
// the project's tool chain as the command (its folder has a space, so every path needs its quotes).
std::string game_toml(const fs::path& tools, bool overlay_cache) {
    const std::vector<uint8_t> exe = tessaly_test::read_file(E2E_OVERLAY_EXE);
    if (exe.size() < 0x800) return "";
    char game[512];
    std::snprintf(game, sizeof game,
                  "[game]\nname = \"Loader\"\nid = \"LOADER\"\nexe = \"LOADER.EXE\"\ndisc = \"OVERLAY.cue\"\n"
                  "load_address = \"0x%08X\"\nentry_pc = \"0x%08X\"\ntext_size = \"0x%X\"\n"
                  "stack_base = \"0x801FFF00\"\n\n[recompiler]\nseeds = \"seeds.toml\"\n",
                  le32(exe, 0x18), le32(exe, 0x10), le32(exe, 0x1C));
    if (!overlay_cache) return game;
    const std::string command = "python3 \\\"" + (tools / "compile_overlays.py").string() + "\\\" --recompiler \\\"" +
                                (tools / "psx_translate").string() + "\\\" --runtime-include \\\"" +
                                E2E_RUNTIME_INCLUDE + "\\\"";
    return std::string(game) + "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n";
}

uint32_t loader_entry() {
    const std::vector<uint8_t> exe = tessaly_test::read_file(E2E_OVERLAY_EXE);
    return exe.size() >= 0x800 ? le32(exe, 0x10) : 0;
}

// The every-frame loader's program on its disc, with or without the overlay cache.
std::unique_ptr<Install> install_loader(const fs::path& tools, bool overlay_cache) {
    return std::make_unique<Install>(E2E_OVERLAY_PROGRAM, "OVERLAY", game_toml(tools, overlay_cache), loader_entry());
}

// The tool chain in a folder whose name has a space.
fs::path tool_chain(const fs::path& root) {
    const fs::path dir = root / "tool chain";
    fs::create_directories(dir);
    fs::create_symlink(E2E_PSX_TRANSLATE, dir / "psx_translate");
    fs::create_symlink(E2E_COMPILE_OVERLAYS, dir / "compile_overlays.py");
    return dir;
}

// The runs' environment: the system's programs for the tool chain, behind a dialog program that
// acknowledges every message at once.
Environment quiet(const fs::path& root) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    tessaly_test::write_text(bin / "zenity", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    return {{"SDL_AUDIODRIVER", "dummy"}, {"PATH", bin.string() + ":/usr/bin:/bin"}};
}

// A run that saves a state into slot 0 at kSaveAt and quits.
Environment saving_run(const fs::path& root) {
    Environment env = quiet(root);
    env.push_back({"TESSALY_SCRIPT", std::to_string(kSaveAt) + " key F7; " + std::to_string(kSaveAt) + ".1 key s; " +
                                         std::to_string(kSaveAt + 3) + " quit"});
    return env;
}

// The library of the payload's window (at 0x100000) in the installation's cache, or empty.
fs::path payload_shard(const Install& in) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(in / "cache", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename().string().rfind("00100000_", 0) == 0 && p.extension() == ".dll" &&
            fs::exists(fs::path(p).replace_extension(".ranges")))
            return p;
    }
    return {};
}

uint64_t presented_frames(const Install& in) {
    const json hb = read_json(in.diagnostic(kHeartbeatFile));
    return hb.is_discarded() ? 0 : hb.value("frame_count", uint64_t{0});
}

// The payload's results and its call count in the slot-0 state of a run.
struct Results {
    std::vector<uint32_t> values;  // the four results
    uint32_t calls = 0;
    std::string text() const {
        std::string s;
        for (uint32_t v : values) s += std::to_string(v) + ",";
        return s + " calls " + std::to_string(calls);
    }
};
Results saved_results(const Install& in) {
    Results r;
    const std::vector<uint32_t> block = result_block(slot_section(in.slot_file(0), kSectionRam));
    if (block.size() <= size_t(R_CALLS)) return r;
    r.values.assign(block.begin() + R_FIRST_RESULT, block.begin() + R_FIRST_RESULT + 4);
    r.calls = block[R_CALLS];
    return r;
}

// The overlay loader's counters in the last-run report.
json loader_counters(const Install& in) {
    const json r = read_json(in.diagnostic(kLastRunReportFile));
    return r.is_discarded() || !r.contains("overlay_loader") ? json::object() : r["overlay_loader"];
}

// Rewrites the CRC of each function line of a shard's manifest, so that the bytes it was compiled from no
// longer match what the game has in RAM.
void break_manifest(const fs::path& ranges) {
    std::istringstream in(tessaly_test::read_text(ranges));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag, entry, crc;
        if (words >> tag >> entry >> crc && tag == "F") {
            const size_t at = line.find(crc, line.find(entry) + entry.size());
            line[at] = line[at] == '0' ? '1' : '0';
        }
        out += line + "\n";
    }
    tessaly_test::write_text(ranges, out);
}

TEST(OverlayEndToEnd, ThePayloadIsCompiledWhileItRunsThenComesNativeFromTheCacheUnlessItsBytesDiffer) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    tessaly_test::TempDir tools_dir;
    const fs::path tools = tool_chain(tools_dir.path());
    ASSERT_NE(loader_entry(), 0u);
    const std::unique_ptr<Install> with_cache = install_loader(tools, true), without = install_loader(tools, false);
    const Install &in = *with_cache, &interpreted = *without;

    // The run without the overlay cache beside the first run with it.
    auto reference_run = std::async(std::launch::async, [&] {
        Launch run(interpreted, {"--renderer", "software"}, saving_run(tools_dir.path()), "interpreted.log");
        const int status = run.wait(kRunSeconds);
        return std::make_pair(status, run.output());
    });

    // Run 1: captured, compiled in the background and registered while the game runs; it ends a while after
    // the library was published, as a player would stop.
    const Clock::time_point started = Clock::now();
    Launch first(in, {"--renderer", "software"}, quiet(tools_dir.path()), "first.log");
    fs::path shard;
    double capture_s = -1, shard_s = -1;
    uint64_t frames_at_shard = 0;
    while (Clock::now() - started < std::chrono::seconds(kRunSeconds) && shard.empty()) {
        const double t = std::chrono::duration<double>(Clock::now() - started).count();
        if (capture_s < 0 && fs::exists(in / "overlay_captures.json")) capture_s = t;
        shard = payload_shard(in);
        if (!shard.empty()) {
            shard_s = t;
            frames_at_shard = presented_frames(in);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (shard.empty()) {
        first.send_signal(SIGINT);
        first.wait(30);
    }
    ASSERT_FALSE(shard.empty()) << "no library was published\n" << first.output();
    while (Clock::now() - started < std::chrono::seconds(kRunSeconds) &&
           presented_frames(in) < frames_at_shard + kFramesAfterShard)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(first.send_signal(SIGINT));
    ASSERT_EQ(first.wait(kRunSeconds), 0) << first.output();
    std::printf("capture file at %.2f s, library published at %.2f s (%.2f s later)\n", capture_s, shard_s,
                shard_s - capture_s);
    const json first_counters = loader_counters(in);
    SCOPED_TRACE("first run: " + first_counters.dump());
    EXPECT_GE(first_counters.value("registered", 0), 1);
    EXPECT_GT(first_counters.value("disp_native", uint64_t{0}), 0u) << first.output();
    EXPECT_GT(first_counters.value("disp_interp", uint64_t{0}), 0u) << "interpreted until the shard came";
    EXPECT_TRUE(fs::exists(in / "overlay_captures.json"));

    const auto [reference_status, reference_output] = reference_run.get();
    ASSERT_EQ(reference_status, 0) << reference_output;
    const Results reference = saved_results(interpreted);
    ASSERT_EQ(reference.values.size(), 4u) << reference_output;
    EXPECT_EQ(loader_counters(interpreted).value("disp_native", uint64_t{1}), 0u);

    // The same cache in another installation, its manifest's CRCs changed.
    const std::unique_ptr<Install> stale_install = install_loader(tools, true);
    const Install& stale = *stale_install;
    fs::copy(in / "cache", stale / "cache", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path stale_shard = stale / fs::relative(shard, in.dir.path()).string();
    ASSERT_TRUE(fs::exists(stale_shard));
    break_manifest(fs::path(stale_shard).replace_extension(".ranges"));

    // Run 2 from the cache, and the stale one beside it, without a compile command (the switch-off).
    Environment no_compile = saving_run(tools_dir.path());
    no_compile.push_back({"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"});
    Launch second(in, {"--renderer", "software"}, no_compile, "second.log");
    Launch stale_run(stale, {"--renderer", "software"}, no_compile, "stale.log");
    ASSERT_EQ(second.wait(kRunSeconds), 0) << second.output();
    ASSERT_EQ(stale_run.wait(kRunSeconds), 0) << stale_run.output();

    const Results from_cache = saved_results(in), from_stale = saved_results(stale);
    // The same results; the calls made by the vblank of the save may differ by the time native code takes.
    EXPECT_EQ(from_cache.values, reference.values) << from_cache.text() << " against " << reference.text();
    EXPECT_EQ(from_stale.values, reference.values) << from_stale.text() << " against " << reference.text();
    EXPECT_GT(from_cache.calls, 1u);
    const json second_counters = loader_counters(in), stale_counters = loader_counters(stale);
    SCOPED_TRACE("second run: " + second_counters.dump() + "; stale run: " + stale_counters.dump());
    // Every call of the payload ran natively from its first one on.
    EXPECT_GE(second_counters.value("disp_native", uint64_t{0}), from_cache.calls);
    EXPECT_EQ(second_counters.value("loads", 0), 1);
    // The stale shard is never loaded: the interpreter runs every call.
    EXPECT_EQ(stale_counters.value("loads", 1), 0);
    EXPECT_EQ(stale_counters.value("registered", 1), 0);
    EXPECT_EQ(stale_counters.value("disp_native", uint64_t{1}), 0u);
    EXPECT_GT(stale_counters.value("disp_interp", uint64_t{0}), 0u);
}

}  // namespace

// The loader calling its disc-loaded payload at every vblank, with the overlay cache on and the project's own
// tool chain as the autocompile command: the payload is captured while the interpreter runs it, compiled in
// the background, registered during the run and from then on runs natively with the same results; a later
// run finds the shard in the cache and runs it natively from its first call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/frame_counter.h"
#include "base/runtime_paths.h"
#include "e2e_fixture.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_startup.h"

namespace fs = std::filesystem;

namespace {

enum Report { R_MAGIC, R_FIND, R_READ, R_SIZE, R_RESULT_COUNT, R_FIRST_RESULT, R_CALLS = R_FIRST_RESULT + 8 };

constexpr uint32_t kMaxVblanks = 3000;
constexpr int kCompileWaitSeconds = 120;

struct PlayResult {
    std::vector<uint32_t> results;
    uint32_t frames = 0;
    uint32_t registered_frame = 0;  // the first frame with a registered native function
    uint32_t calls_registered = 0;  // the payload's calls made by then
    uint32_t calls = 0;             // the payload's calls made in the run
    // Native calls once the payload was on its way: from the last frame before its first call, and from
    // the registration on.
    uint64_t native_before_payload = 0, native_at_registration = 0, native_end = 0;
};

uint32_t payload_calls() {
    const e2e::ResultBlock b = e2e::read_result_block();
    return b.valid && b.values.size() > size_t(R_CALLS) ? b.values[R_CALLS] : 0;
}

// The tool chain in a folder whose name has a space, so that every path of the command needs its quotes.
fs::path tool_chain(const fs::path& root) {
    const fs::path dir = root / "tool chain";
    fs::create_directories(dir);
    fs::create_symlink(E2E_PSX_TRANSLATE, dir / "psx_translate");
    fs::create_symlink(E2E_COMPILE_OVERLAYS, dir / "compile_overlays.py");
    return dir;
}

OverlayStartupInputs inputs(const fs::path& project, const std::string& command) {
    OverlayStartupInputs in;
    in.project_root = project.string();
    in.game_id = "E2E_OVERLAY";
    in.config_hash = 0x0E2E0001u;
    in.backend = "gcc";
    in.autocompile_cmd = command;
    in.has_autocompile_cmd = !command.empty();
    return in;
}

// One run of the disc with the front end's per-vblank steps: the frame count, autocapture, the provider's poll.
// While a compile runs the machine waits for it, so that the frames the payload runs in do not depend on the
// machine's speed. The run ends once the payload ran `more_calls` times after a registration (or after its
// first call when a shard was registered before it).
PlayResult play(const std::string& cards, uint32_t more_calls) {
    PlayResult run;
    headless::RunOptions o;
    o.vblanks = kMaxVblanks;
    o.on_vblank = [&](uint32_t frame) {
        psx_frame_count_advance();
        overlay_autocapture_tick();
        const CodeProvider* provider = code_provider_active();
        provider->poll();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCompileWaitSeconds);
        while (autocompile_busy() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            provider->poll();
        }
        run.calls = payload_calls();
        if (run.calls == 0) run.native_before_payload = overlay_loader_native_calls_total();
        if (!run.registered_frame && overlay_loader_registered_count() > 0) {
            run.registered_frame = frame;
            run.calls_registered = run.calls;
            run.native_at_registration = overlay_loader_native_calls_total();
        }
        run.frames = frame;
    };
    o.stop_at = [&](uint32_t) {
        return run.registered_frame && run.calls >= std::max<uint32_t>(run.calls_registered, 1) + more_calls;
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, cards), o);
    EXPECT_TRUE(r.ok) << r.error;
    run.results = e2e::read_result_block().values;
    run.native_end = overlay_loader_native_calls_total();
    return run;
}

// The payload's entry among the recent native calls (exact calls are recorded by their physical entry).
bool payload_ran_natively() {
    static char ring[1 << 20];
    overlay_loader_dump_native_ring(ring, sizeof ring);
    return std::string(ring).find("\"addr\":\"0x00100000\"") != std::string::npos;
}

std::string describe(const PlayResult& r) {
    std::ostringstream s;
    s << "frames=" << r.frames << " registered_at=" << r.registered_frame << " calls_then=" << r.calls_registered
      << " calls=" << r.calls << " native_before_payload=" << r.native_before_payload
      << " native_at_registration=" << r.native_at_registration << " native=" << r.native_end << " results=";
    for (size_t i = R_FIRST_RESULT; i < R_FIRST_RESULT + 4 && i < r.results.size(); ++i) s << r.results[i] << ",";
    return s.str();
}

const char* kExpectedResults = "results=338350,6765,168,2863311530,";

TEST(E2eOverlay, ThePayloadIsCapturedCompiledAndRunNativelyThenLoadsFromTheCache) {
    if (!E2E_HAVE_INTERPRETER) GTEST_SKIP() << "no interpreter in this build";
    tessaly_test::TempDir dir;
    const fs::path tools = tool_chain(dir.path());
    runtime_paths_set_exe_dir_for_testing(dir.path());
    char arg0[] = "tessaly";
    char* argv[] = {arg0, nullptr};

    // The first run, in a process of its own: nothing is in the cache yet.
    const std::string command = "python3 \"" + (tools / "compile_overlays.py").string() + "\" --recompiler \"" +
                                (tools / "psx_translate").string() + "\" --runtime-include \"" + E2E_RUNTIME_INCLUDE +
                                "\"";
    PlayResult first_run;
    auto first_process = [&] {
        overlay_startup_setup(1, argv, inputs(dir.path(), command));
        const PlayResult r = play((dir / "cards1").string(), 3);
        char status[4096];
        autocompile_status_json(status, sizeof status);
        autocompile_shutdown();
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        std::ostringstream facts;
        facts << r.calls_registered << " " << r.calls << " " << r.native_at_registration << " " << r.native_end << " "
              << payload_ran_natively();
        return facts.str() + "\n" + describe(r) + " status=" + status;
    };
    const std::optional<std::string> first = tessaly_test::run_with_deadline(first_process, 300);
    ASSERT_TRUE(first.has_value()) << "the first run did not finish";
    SCOPED_TRACE(*first);
    std::istringstream facts(*first);
    bool first_native = false;
    facts >> first_run.calls_registered >> first_run.calls >> first_run.native_at_registration >> first_run.native_end >>
        first_native;
    EXPECT_TRUE(first_native) << "the payload's entry is not among the native calls";
    EXPECT_NE(first->find(kExpectedResults), std::string::npos);
    EXPECT_NE(first->find("\"state\":\"idle\""), std::string::npos);
    EXPECT_NE(first->find("\"last_exit\":0"), std::string::npos);
    EXPECT_NE(first->find("\"consecutive_fails\":0"), std::string::npos);
    // Interpreted until the shard was registered during the run, native for every call after it.
    EXPECT_GT(first_run.calls_registered, 1u) << "the payload ran interpreted before it was compiled";
    EXPECT_GE(first_run.native_end - first_run.native_at_registration, first_run.calls - first_run.calls_registered);
    // The capture and its history are where the store keeps them, and the shard beside its manifest.
    EXPECT_TRUE(fs::exists(dir / "overlay_captures.json"));
    EXPECT_TRUE(fs::is_directory(dir / "overlay_captures.json.d"));
    size_t shards = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "cache"))
        shards += e.path().filename().string().rfind("00100000_", 0) == 0 && e.path().extension() == ".dll" &&
                  fs::exists(fs::path(e.path()).replace_extension(".ranges"));
    EXPECT_EQ(shards, 1u) << "the payload's window at 0x100000";

    // The next run, without a compile command: the shard comes from the cache at the payload's first call.
    overlay_startup_setup(1, argv, inputs(dir.path(), ""));
    EXPECT_EQ(autocompile_configured(), 0);
    const PlayResult again = play((dir / "cards2").string(), 3);
    SCOPED_TRACE(describe(again));
    EXPECT_NE(describe(again).find(kExpectedResults), std::string::npos);
    EXPECT_GE(again.calls, 4u);
    EXPECT_TRUE(payload_ran_natively());
    EXPECT_GE(again.native_end - again.native_before_payload, again.calls) << "every call of the payload ran natively";
    runtime_paths_set_exe_dir_for_testing({});
}

}  // namespace

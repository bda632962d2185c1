// Capture and autocompile: the emulation thread's share of a capture (the snapshot of RAM and the two word
// bitmaps that the writer thread turns into a capture file), with little and with much executed code; then
// the project's own tool chain on a capture of the LOADER disc's payload copied into several windows: the
// compile time per shard, and the time from the capture's start to the first library registered.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRamBytes = 0x200000;
constexpr uint32_t kPayloadWindow = 0x100000;
constexpr uint32_t kWindowStride = 0x8000;  // a window per copy
constexpr int kCopies = 8;
constexpr int kSnapshots = 200;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void mark_executed(uint32_t from, uint32_t bytes) {
    for (uint32_t at = from; at < from + bytes; at += 4) {
        g_dirty_ram_exec_pc_bitmap[at >> 5] |= static_cast<uint8_t>(1u << ((at >> 2) & 7));
        g_dirty_ram_dispatch_pc_bitmap[at >> 5] |= static_cast<uint8_t>(1u << ((at >> 2) & 7));
    }
}

// Median and best of the snapshot's time in microseconds.
void time_snapshots(const char* what) {
    std::vector<double> us;
    for (int i = 0; i < kSnapshots; ++i) {
        const auto t0 = Clock::now();
        auto snap = capture_snapshot_create(0, kRamBytes);
        us.push_back(ms_since(t0) * 1e3);
        if (!snap) {
            std::fprintf(stderr, "snapshot failed\n");
            return;
        }
    }
    std::sort(us.begin(), us.end());
    std::printf("snapshot on the emulation thread, %s: median %.0f us, best %.0f us (%d runs)\n", what,
                us[us.size() / 2], us.front(), kSnapshots);
}

std::vector<uint32_t> payload_words() {
    std::ifstream f(AUTOCOMPILE_BENCH_PAYLOAD, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(std::min<size_t>(bytes.size(), 0x200) / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("tessaly-autocompile-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "cache");
    const std::vector<uint32_t> payload = payload_words();
    if (payload.empty()) {
        std::fprintf(stderr, "no payload at %s\n", AUTOCOMPILE_BENCH_PAYLOAD);
        return 1;
    }

    memory_reset();
    for (int c = 0; c < kCopies; ++c) {
        const uint32_t base = kPayloadWindow + c * kWindowStride;
        for (size_t i = 0; i < payload.size(); ++i) psx_write_word(0x80000000u | (base + 4 * i), payload[i]);
        mark_executed(base, static_cast<uint32_t>(payload.size() * 4));
    }
    fntrace_mark_game_started(nullptr);
    const std::string capture = (root / "overlay_captures.json").string();
    overlay_capture_set_path(capture.c_str());
    overlay_capture_set_enabled(1);
    const uint8_t word[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x1BFFFC, 4, word);  // the store becomes active
    time_snapshots("8 windows of 0x200 bytes");

    // The figures of the tool chain, from the capture's start.
    overlay_loader_init((root / "cache").c_str(), "BENCH", 0);
    overlay_backend_resolve("gcc", 1);
    autocompile_set_cache_paths((root / "cache").c_str(), capture.c_str());
    autocompile_configure_argv({"python3", AUTOCOMPILE_BENCH_SCRIPT, "--recompiler", AUTOCOMPILE_BENCH_TRANSLATE,
                                "--runtime-include", AUTOCOMPILE_BENCH_INCLUDE},
                               nullptr);
    const auto t0 = Clock::now();
    overlay_capture_write_json();
    overlay_capture_wait_pending();
    const double written = ms_since(t0);
    if (autocompile_request() != 1) {
        std::fprintf(stderr, "the compile did not start\n");
        return 1;
    }
    double first_native = -1;
    while (autocompile_busy() && ms_since(t0) < 600000) {
        autocompile_poll_main();
        if (first_native < 0 && overlay_loader_registered_count() > 0) first_native = ms_since(t0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double total = ms_since(t0);
    char status[8192];
    autocompile_status_json(status, sizeof status);
    const std::string s = status;
    auto field = [&](const char* key) {
        const size_t at = s.find(std::string("\"") + key + "\":");
        return at == std::string::npos ? 0u : static_cast<unsigned>(std::strtoul(s.c_str() + at + std::strlen(key) + 3, nullptr, 10));
    };
    const unsigned shards = field("shard_ok");
    std::printf("capture file written in %.1f ms; compile run %.0f ms for %u shards (%.0f ms per shard, %s)\n",
                written, total - written, shards, shards ? (total - written) / shards : 0.0,
                field("fails") ? "FAILED" : "ok");
    std::printf("capture to native: first library registered %.0f ms after the capture started; library prepare "
                "mean %.0f us\n",
                first_native, shards ? double(field("publish_prepare_total_us")) / shards : 0.0);

    // Much executed code: 1.75 MiB of RAM marked as run.
    mark_executed(0x10000, 0x1C0000 - 0x10000);
    time_snapshots("all of 0x10000..0x1C0000 executed");

    autocompile_shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    return field("fails") ? 1 : 0;
}

// The overlay loader's start-up and library loads: the scan of a cache of 1,000 shards (first with the ABI
// sweep opening every library, then a rescan with the directory marked), and the loader's own timing of
// one library load, cold and after the image warm-up mapped the library.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kShards = 1000;
constexpr int kFunctions = 4;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool compile(const fs::path& src, const fs::path& out) {
    std::vector<std::string> args = {OVERLAY_BENCH_CXX, "-std=c++20", "-shared", "-fPIC", "-O1",
                                      "-I",            OVERLAY_BENCH_INCLUDE, "-o", out.string(), src.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status = 0;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Per-library load time in microseconds, from the loader's own timing, over the shards of one region.
double mean_load_us(const fs::path& dir, u32 region, int count) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "%08X_%08X.dll", region, i);
        const std::string path = (dir / name).string();
        const int ci = overlay_detail::cache_index_of_path(path.c_str());
        overlay_detail::warm_cancel_pending(ci);
        overlay_detail::load_one_dll(path.c_str(), nullptr);
        overlay_detail::warm_release_after_load(ci);
        uint64_t last = 0;
        overlay_loader_get_load_timing(nullptr, nullptr, &last);
        sum += last;
    }
    return static_cast<double>(sum) / count;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("tessaly_overlay_bench_" + std::to_string(getpid()));
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg10_%08x_gc%08x_f0", psx_translation_codegen_hash(), 0u);
    const fs::path dir = root / "cache" / "BENCH" / "gcc" / "win-x64" / tag;
    fs::create_directories(dir);
    for (fs::path p = dir; p != root; p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

    // One library body: four functions at 0x10000.., copied under 1,000 names in two regions (boot text,
    // which the warm-up maps, and another).
    std::string src = "#include \"overlay/overlay_abi.h\"\nextern \"C\" {\nint overlay_abi(void) { return 21; }\n"
                      "void overlay_init(const OverlayCallbacks*) {}\nvoid overlay_flush_cycles(void) {}\n";
    std::string manifest;
    for (int f = 0; f < kFunctions; ++f) {
        char line[160];
        const u32 e = 0x80010000u + 0x40u * static_cast<u32>(f);
        std::snprintf(line, sizeof line, "void func_%08X(CPUState* c) { c->gpr[2] = %d; }\n", e, f);
        src += line;
        std::snprintf(line, sizeof line, "F %08X 0\nR %08X 40\n", e, e);
        manifest += line;
    }
    src += "}\n";
    write(root / "shard.cpp", src);
    if (!compile(root / "shard.cpp", root / "shard.so")) {
        std::fprintf(stderr, "shard build failed\n");
        return 1;
    }
    for (int i = 0; i < kShards; ++i) {
        const u32 region = i < kShards / 2 ? 0x00010000u : 0x00020000u;
        char stem[40];
        std::snprintf(stem, sizeof stem, "%08X_%08X", region, i % (kShards / 2));
        fs::copy_file(root / "shard.so", dir / (std::string(stem) + ".dll"));
        write(dir / (std::string(stem) + ".ranges"), manifest);
    }

    auto t0 = std::chrono::steady_clock::now();
    overlay_loader_init((root / "cache").c_str(), "BENCH", 0);
    const double first = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    overlay_loader_rescan();
    const double rescan = seconds_since(t0);
    std::printf("scan of %d shards: first (ABI sweep opens each) %.1f ms, rescan %.2f ms; %d lazy records\n", kShards,
                first * 1e3, rescan * 1e3, overlay_loader_lazy_manifest_count());

    // The warm-up starts 5 s after start-up and maps the 500 boot-text shards.
    while (overlay_detail::g_overlay_image_warm_pending.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int warmed = overlay_detail::g_overlay_image_warm_loaded.load();
    const double cold = mean_load_us(dir, 0x00020000u, kShards / 2);
    const double warm = mean_load_us(dir, 0x00010000u, kShards / 2);
    std::printf("library load (loader timing, mean of %d): cold %.1f us, warmed %.1f us (%d warmed)\n", kShards / 2,
                cold, warm, warmed);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

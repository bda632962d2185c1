// The overlay loader's start-up and library loads: the scan of a cache of 1,000 shards (first with the ABI
// sweep opening every library, then a rescan with the directory marked), and the loader's own timing of
// one library load, cold and after the image warm-up mapped the library. Then dispatch: the time of a call
// whose miss is remembered and of a validated native call, and the LOADER disc's payload run interpreted
// and natively (its one call into the BIOS left out, since no BIOS runs here).
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/crc32.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "payload_native.h"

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

constexpr u32 kCallEntry = 0x80110000u;  // li v0, 1; jr ra; nop
constexpr u32 kPayloadEntry = 0x80100000u;
constexpr u32 kPayloadTextBytes = 0x104;
constexpr u32 kPayloadBiosCall = 0x801000B4u;  // jal bios_memcpy, left out

// payload_entry without its call into the BIOS, as native code.
const std::string kPayloadNative = std::string(kPayloadNativeCompute) + kPayloadNativeFinish;

std::string shard_text(const std::string& functions) {
    return "#include \"overlay/overlay_abi.h\"\nextern \"C\" {\nint overlay_abi(void) { return 21; }\n"
           "void overlay_init(const OverlayCallbacks*) {}\nvoid overlay_flush_cycles(void) {}\n" +
           functions + "}\n";
}

// A resident shard of one function over the bytes now in RAM.
bool add_resident(const fs::path& root, const fs::path& dir, const char* stem, u32 entry, u32 len,
                  const std::string& body) {
    char line[160];
    std::snprintf(line, sizeof line, "void func_%08X(CPUState* ctx) {\n", entry);
    write(root / (std::string(stem) + ".cpp"), shard_text(line + body + "}\n"));
    if (!compile(root / (std::string(stem) + ".cpp"), dir / (std::string(stem) + ".dll"))) return false;
    const u32 crc = crc32_compute(memory_get_ram_ptr() + (entry & 0x1FFFFFu), len);
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %X\n", entry, crc, entry, len);
    write(dir / (std::string(stem) + ".ranges"), line);
    write(dir / (std::string(stem) + ".resident"), "tessaly bios resident shard v1");
    return true;
}

template <typename Fn>
double ns_per_call(int n, Fn fn) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) fn();
    return seconds_since(t0) * 1e9 / n;
}

void prepare_call(CPUState* cpu) {
    cpu->gpr[kRegRa] = 0x80101000u;
    cpu->gpr[kRegSp] = 0x801FFF00u;
    cpu->gpr[kRegA0] = 0x80180000u;
    cpu->pc = 0;
}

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

    // Guest RAM with the two functions the dispatch figures call.
    memory_reset();
    const u32 call_words[3] = {0x24020001u, 0x03E00008u, 0u};
    for (u32 i = 0; i < 3; ++i) psx_write_word(kCallEntry + 4 * i, call_words[i]);
    bool have_payload = false;
#ifdef OVERLAY_BENCH_PAYLOAD
    {
        std::ifstream f(OVERLAY_BENCH_PAYLOAD, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (size_t i = 0; i + 4 <= bytes.size() && i < 0x200; i += 4) {
            u32 w = 0;
            std::memcpy(&w, bytes.data() + i, 4);
            psx_write_word(kPayloadEntry + static_cast<u32>(i), w);
        }
        psx_write_word(kPayloadBiosCall, 0);
        have_payload = bytes.size() >= kPayloadTextBytes;
    }
#endif
    if (!add_resident(root, dir, "00110000_00000001", kCallEntry, 12, "ctx->gpr[2] = 1; ctx->pc = 0;\n") ||
        (have_payload &&
         !add_resident(root, dir, "00100000_00000001", kPayloadEntry, kPayloadTextBytes, kPayloadNative))) {
        std::fprintf(stderr, "shard build failed\n");
        return 1;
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

    CPUState cpu;
    cpu_state_init(&cpu);
    constexpr int kCalls = 2000000;
    const double fast = ns_per_call(kCalls, [&] {
        prepare_call(&cpu);
        overlay_loader_dispatch(&cpu, kCallEntry);
    });
    overlay_loader_dispatch(&cpu, 0x80120000u);  // no code there: the miss is remembered
    const double missed = ns_per_call(kCalls, [&] { overlay_loader_dispatch(&cpu, 0x80120000u); });
    std::printf("dispatch: validated native call %.1f ns, remembered miss %.1f ns\n", fast, missed);

    if (have_payload) {
        constexpr int kRuns = 200;
        overlay_loader_set_native_exec(0);
        const double interp = ns_per_call(kRuns, [&] {
            prepare_call(&cpu);
            dirty_ram_dispatch(&cpu, kPayloadEntry, 0x80101000u);
        });
        overlay_loader_set_native_exec(1);
        const double native = ns_per_call(kRuns, [&] {
            prepare_call(&cpu);
            overlay_loader_dispatch(&cpu, kPayloadEntry);
        });
        std::printf("payload run: interpreted %.1f us, native %.2f us (%.0fx)\n", interp / 1e3, native / 1e3,
                    interp / native);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

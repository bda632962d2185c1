// Interpreted guest instructions per host second: a CPU guest program run wholly by the dirty-RAM
// interpreter (its text marked as changed code, no translation linked), many times over.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/memory.h"

#ifndef GUEST_EXE_PATH
#define GUEST_EXE_PATH ""
#endif

namespace {
// Reads a little-endian word byte by byte, so host byte order and alignment do not matter: 00 00
// 01 80 gives 0x80010000. The caller must make sure that off + 3 lies inside b.
u32 le32(const std::vector<u8>& b, std::size_t off) {
    return u32(b[off]) | (u32(b[off + 1]) << 8) | (u32(b[off + 2]) << 16) | (u32(b[off + 3]) << 24);
}
}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : GUEST_EXE_PATH;
    std::ifstream f(path, std::ios::binary);
    std::vector<u8> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The size test comes first: it keeps the comparison and the header reads below inside the
    // file.
    if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
        std::fprintf(stderr, "interp bench: %s is not a PS-X EXE (pass a guest program's path)\n", path);
        return 1;
    }
    const u32 entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    // The subtraction cannot wrap, since the file has at least 2048 bytes here. The mask turns a
    // load address into an offset in the 2 MiB of RAM: 0x80010000 becomes 0x10000, which leaves
    // room for up to 0x1F0000 bytes.
    if (size > exe.size() - 2048 || (load & 0x1FFFFF) + size > 0x200000) {
        std::fprintf(stderr, "interp bench: %s has a bad payload\n", path);
        return 1;
    }
    constexpr u32 kStop = 0x80000F00u;
    constexpr int kRuns = 400;
    CPUState cpu{};
    u64 insns = 0;
    double seconds = 0;
    // Each run starts from reset state with a fresh copy of the payload, as the guest may have
    // changed its memory. The copy has to follow memory_reset.
    for (int run = 0; run < kRuns; ++run) {
        memory_reset();
        psx_cycles_reset_for_boot();
        psx_dispatch_reset();
        cpu_state_init(&cpu);
        psx_icache_reset();
        std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFF), exe.data() + 2048, size);
        dirty_ram_mark_executable_range(load & 0x1FFFFF, size);
        cpu.pc = 0;
        cpu.gpr[kRegSp] = 0x801FFF00u;
        // The guest's final return jumps to kStop, the address at which the dispatcher is told to
        // stop.
        cpu.gpr[kRegRa] = kStop;
        // The counter is read as a difference around the dispatch, and the clock covers only that
        // call, so resets and copying count in neither figure.
        const u64 before = g_dirty_ram_insns_run;
        auto t0 = std::chrono::steady_clock::now();
        psx_dispatch_impl(&cpu, entry, kStop);
        auto t1 = std::chrono::steady_clock::now();
        insns += g_dirty_ram_insns_run - before;
        seconds += std::chrono::duration<double>(t1 - t0).count();
    }
    std::printf("interp: %llu guest instructions in %.3f s: %.1f million interpreted instructions per second\n",
                static_cast<unsigned long long>(insns), seconds, seconds > 0 ? insns / seconds / 1e6 : 0.0);
    return 0;
}

/*
 * Runs a guest routine on the emulated machine and describes how two such runs differ. The machine
 * is global state, so a run resets it, copies the program text into RAM, registers a reference
 * text that selects interpretation or translation, and dispatches the call. Registers, RAM and
 * counts are then copied into an Outcome, which stays valid when the next run resets the machine.
 * Runs therefore go one after another, and their outcomes are compared afterwards.
 */
#include "diff_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/lockstep.h"
#include "core/memory.h"

namespace differential {

namespace {
constexpr size_t kExeHeaderBytes = 2048;

// The code guard keeps the registered text by reference: both copies live for the whole process.
std::vector<u8> s_text;
std::vector<u8> s_foreign_text;

const char* kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                             "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                             "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

std::string hex(u64 v) {
    char b[24];
    // Eight digits is a minimum width; a full 64-bit value takes 19 bytes with prefix and
    // terminator, so it fits the buffer.
    std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
    return b;
}
}  // namespace

u32 le32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

bool load_exe(const std::string& path, Exe* out) {
    out->bytes = tessaly_test::read_file(path);
    const std::vector<u8>& b = out->bytes;
    if (b.size() < kExeHeaderBytes || std::memcmp(b.data(), "PS-X EXE", 8) != 0) {
        ADD_FAILURE() << path << " is not a PS-X EXE";
        return false;
    }
    out->entry = le32(&b[0x10]);
    out->load = le32(&b[0x18]);
    out->size = le32(&b[0x1C]);
    // The header-size check above keeps this subtraction from wrapping. The mask turns the load
    // address into an offset in RAM.
    if (out->size > b.size() - kExeHeaderBytes || (out->load & kRamOffsetMax) + out->size > kRamBytes) {
        ADD_FAILURE() << path << ": the payload does not fit";
        return false;
    }
    return true;
}

std::map<std::string, u32> read_symbols(const std::string& path) {
    std::map<std::string, u32> syms;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string addr, type, name;
        // Lines with fewer than three fields are skipped, such as nm's undefined symbols, which
        // have no address.
        if (!(ls >> addr >> type >> name)) continue;
        // The cast keeps the low 32 bits, so a sign-extended ffffffff80010000 becomes 0x80010000.
        // A repeated name keeps its last address.
        syms[name] = static_cast<u32>(std::stoull(addr, nullptr, 16));
    }
    if (syms.empty()) ADD_FAILURE() << "no symbols in " << path;
    return syms;
}

Outcome run(const Exe& exe, u32 entry, Mode mode, bool icache, const std::function<void()>& prepare) {
    Outcome o;
    const u32 load = exe.load & kRamOffsetMax;
    memory_reset();
    psx_cycles_reset_for_boot();
    psx_dispatch_reset();
    cpu_state_init(&o.cpu);
    psx_icache_reset();
    g_psx_icache_active = icache ? 1 : 0;
    fntrace_reset();
    ls_reset();
    dirty_ram_ld_delay_discard();
    // This overwrites the text an earlier run registered, so both branches below register theirs
    // again.
    s_text.assign(exe.bytes.begin() + kExeHeaderBytes, exe.bytes.begin() + kExeHeaderBytes + exe.size);
    std::memcpy(memory_get_ram_ptr() + load, s_text.data(), exe.size);
    if (mode == Mode::Interpreted) {
        s_foreign_text = s_text;
        // Inverting makes every byte differ from the one in RAM: 0x3C becomes 0xC3.
        for (u8& b : s_foreign_text) b = static_cast<u8>(~b);
        dirty_ram_register_text_image(load, s_foreign_text.data(), exe.size);
        dirty_ram_mark_executable_range(load, exe.size);
    } else {
        dirty_ram_register_text_image(load, s_text.data(), exe.size);
    }
    if (prepare) prepare();
    o.cpu.pc = 0;
    o.cpu.gpr[kRegSp] = kStackTop;
    o.cpu.gpr[kRegRa] = kStopAddr;
    // These counters are running totals, so the outcome holds differences. They are sampled after
    // prepare, which keeps its work out of the figures.
    const u64 insns0 = g_dirty_ram_insns_run;
    const u64 calls0 = g_dirty_ram_compiled_calls;
    const u64 t0 = psx_get_cycle_count();
    psx_dispatch_impl(&o.cpu, entry, kStopAddr);
    // Batched cycles must reach the clock before the count is read.
    psx_clock_batch_flush();
    o.cycles = psx_get_cycle_count() - t0;
    o.interpreted = g_dirty_ram_insns_run - insns0;
    o.compiled_calls = g_dirty_ram_compiled_calls - calls0;
    o.finished = o.cpu.pc == 0 && o.cpu.gpr[kRegSp] == kStackTop && g_psx_dispatch_depth == 0;
    const u8* ram = memory_get_ram_ptr();
    o.ram.assign(ram, ram + kRamBytes);
    return o;
}

std::string differences(const Outcome& a, const Outcome& b) {
    std::string d;
    // Register 0 is hardwired to zero on MIPS, so the comparison starts at 1.
    for (int r = 1; r < 32; ++r)
        if (a.cpu.gpr[r] != b.cpu.gpr[r])
            d += std::string("$") + kRegNames[r] + ": " + hex(a.cpu.gpr[r]) + " vs " + hex(b.cpu.gpr[r]) + "\n";
    if (a.cpu.hi != b.cpu.hi) d += "hi: " + hex(a.cpu.hi) + " vs " + hex(b.cpu.hi) + "\n";
    if (a.cpu.lo != b.cpu.lo) d += "lo: " + hex(a.cpu.lo) + " vs " + hex(b.cpu.lo) + "\n";
    size_t diffs = 0, first = 0;
    for (size_t i = 0; i < a.ram.size() && i < b.ram.size(); ++i) {
        if (a.ram[i] != b.ram[i]) {
            if (!diffs) first = i;
            ++diffs;
        }
    }
    // RAM gets one summary line: differences at 0x100 and 0x105 give "2 RAM bytes, the first at
    // 0x00000100".
    if (diffs) d += std::to_string(diffs) + " RAM bytes, the first at " + hex(first) + "\n";
    if (a.cycles != b.cycles) d += "cycles: " + std::to_string(a.cycles) + " vs " + std::to_string(b.cycles) + "\n";
    return d;
}

}  // namespace differential

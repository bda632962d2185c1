/*
 * Checks a PS-X EXE, returns the machine to its boot state and calls the program's entry through
 * the dispatcher. The outcome is then judged twice: by the CPU state at the stop, and by the
 * result block read back from guest RAM. A bad file returns early with both flags still false.
 */
#include "guest_runner.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/memory.h"

namespace guest_test {

namespace {
u32 le32(const std::vector<u8>& b, size_t off) {
    return u32(b[off]) | (u32(b[off + 1]) << 8) | (u32(b[off + 2]) << 16) | (u32(b[off + 3]) << 24);
}
// The loaded text stays alive for the whole test process: the code guard keeps it by reference.
std::vector<u8> s_text;
}  // namespace

RunResult run_guest_program(const std::string& exe_path) {
    RunResult r;
    std::vector<u8> exe = tessaly_test::read_file(exe_path);
    if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
        ADD_FAILURE() << exe_path << " is not a PS-X EXE";
        return r;
    }
    u32 entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    // The file-size test comes first, so a huge header size is refused before the 32-bit sum could
    // wrap past the 2 MiB limit.
    if (size > exe.size() - 2048 || (load & 0x1FFFFF) + size > 0x200000) {
        ADD_FAILURE() << exe_path << ": bad payload";
        return r;
    }
    memory_reset();
    psx_cycles_reset_for_boot();
    psx_dispatch_reset();
    dirty_ram_reset_for_boot();
    cpu_state_init(&r.cpu);
    psx_icache_reset();

    s_text.assign(exe.begin() + 2048, exe.begin() + 2048 + size);
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFF), s_text.data(), size);
    dirty_ram_register_text_image(load & 0x1FFFFF, s_text.data(), size);

    CPUState& cpu = r.cpu;
    cpu.pc = 0;
    cpu.gpr[kRegSp] = kStackTop;
    cpu.gpr[kRegRa] = kStopAddr;
    u64 t0 = psx_get_cycle_count();
    psx_dispatch_impl(&cpu, entry, kStopAddr);
    r.cycles = psx_get_cycle_count() - t0;
    // A pc of 0 is not enough: the stack pointer and dispatch depth must be balanced too.
    r.finished = cpu.pc == 0 && cpu.gpr[kRegSp] == kStackTop && g_psx_dispatch_depth == 0;

    u32 magic = psx_read_word(kResultAddr);
    u32 count = psx_read_word(kResultAddr + 4);
    // The count is bounded before it locates the end marker; with 3 values the marker is at
    // kResultAddr + 20.
    if (magic == kResultMagic && count <= 1024 && psx_read_word(kResultAddr + 8 + 4 * count) == kResultDone) {
        r.block_valid = true;
        for (u32 i = 0; i < count; ++i) r.values.push_back(psx_read_word(kResultAddr + 8 + 4 * i));
    }
    return r;
}

}  // namespace guest_test

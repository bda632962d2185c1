// One guest program run twice from the same start: wholly by the dirty-RAM interpreter (its text marked
// as changed code and no reference text registered, so no translation may run), then translated under
// the dispatcher. Both runs must end with the same registers, the same RAM and the same cycle count.
// cpu_loaded writes code into RAM and patches its own text, so its translated run hands over to the
// interpreter and back in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/lockstep.h"
#include "core/memory.h"

#if HAVE_HOST_MODEL
extern "C" u32 guest_compute(u32* out);
#endif

namespace {

constexpr u32 kStopAddr = 0x80000F00u;
constexpr u32 kStackTop = 0x801FFF00u;
constexpr u32 kResultAddr = 0x80180000u;
constexpr u32 kResultMagic = 0x544C5352u;

u32 le32(const std::vector<u8>& b, size_t off) {
    return u32(b[off]) | (u32(b[off + 1]) << 8) | (u32(b[off + 2]) << 16) | (u32(b[off + 3]) << 24);
}

struct Outcome {
    CPUState cpu{};
    std::vector<u8> ram;
    u64 cycles = 0;
    u64 interpreted = 0;
    u64 compiled_calls = 0;
    bool finished = false;
};

// The loaded text stays alive for the whole process: the code guard keeps it by reference.
std::vector<u8> s_text;

Outcome run(const std::vector<u8>& exe, bool interpreted) {
    Outcome o;
    const u32 entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    memory_reset();
    psx_cycles_reset_for_boot();
    psx_dispatch_reset();
    cpu_state_init(&o.cpu);
    psx_icache_reset();
    fntrace_reset();
    ls_reset();
    dirty_ram_ld_delay_discard();
    s_text.assign(exe.begin() + 2048, exe.begin() + 2048 + size);
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFF), s_text.data(), size);
    if (interpreted) {
        dirty_ram_mark_executable_range(load & 0x1FFFFF, size);
    } else {
        dirty_ram_register_text_image(load & 0x1FFFFF, s_text.data(), size);
    }
    o.cpu.pc = 0;
    o.cpu.gpr[kRegSp] = kStackTop;
    o.cpu.gpr[kRegRa] = kStopAddr;
    const u64 insns0 = g_dirty_ram_insns_run;
    const u64 calls0 = g_dirty_ram_compiled_calls;
    const u64 t0 = psx_get_cycle_count();
    psx_dispatch_impl(&o.cpu, entry, kStopAddr);
    psx_clock_batch_flush();
    o.cycles = psx_get_cycle_count() - t0;
    o.interpreted = g_dirty_ram_insns_run - insns0;
    o.compiled_calls = g_dirty_ram_compiled_calls - calls0;
    o.finished = o.cpu.pc == 0 && o.cpu.gpr[kRegSp] == kStackTop && g_psx_dispatch_depth == 0;
    const u8* ram = memory_get_ram_ptr();
    o.ram.assign(ram, ram + kRamBytes);
    return o;
}

TEST(Differential, InterpretedAndTranslatedRunsAgree) {
    std::vector<u8> exe = tessaly_test::read_file(GUEST_EXE_PATH);
    ASSERT_GE(exe.size(), 2048u);
    ASSERT_EQ(std::memcmp(exe.data(), "PS-X EXE", 8), 0);
    // The interpreted run comes first: once a reference text is registered it stays for the process.
    Outcome in = run(exe, true);
    Outcome tr = run(exe, false);
    ASSERT_TRUE(in.finished) << GUEST_PROGRAM_NAME << " interpreted";
    ASSERT_TRUE(tr.finished) << GUEST_PROGRAM_NAME << " translated";
    EXPECT_GT(in.interpreted, 100u);
    if (std::string(GUEST_PROGRAM_NAME) == "cpu_loaded") {
        // Code written at run time is interpreted inside the translated run, and calls back into
        // translated code from there.
        EXPECT_GT(tr.interpreted, 0u);
        EXPECT_GT(tr.compiled_calls, 0u);
    } else {
        EXPECT_EQ(tr.interpreted, 0u);
    }
    EXPECT_EQ(le32(in.ram, kResultAddr & 0x1FFFFF), kResultMagic);
    for (int r = 1; r < 32; ++r) EXPECT_EQ(in.cpu.gpr[r], tr.cpu.gpr[r]) << "register " << r;
    EXPECT_EQ(in.cpu.hi, tr.cpu.hi);
    EXPECT_EQ(in.cpu.lo, tr.cpu.lo);
    size_t diffs = 0, first = 0;
    for (size_t i = 0; i < in.ram.size(); ++i) {
        if (in.ram[i] != tr.ram[i]) {
            if (!diffs) first = i;
            ++diffs;
        }
    }
    EXPECT_EQ(diffs, 0u) << "first differing RAM byte at 0x" << std::hex << first;
    EXPECT_EQ(in.cycles, tr.cycles);
#if HAVE_HOST_MODEL
    // Both left the result block the same C code computes on the host.
    std::vector<u32> expect(256);
    expect.resize(guest_compute(expect.data()));
    const u32 base = kResultAddr & 0x1FFFFF;
    ASSERT_EQ(le32(tr.ram, base + 4), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(le32(tr.ram, base + 8 + 4 * i), expect[i]) << "value " << i;
#endif
}

}  // namespace

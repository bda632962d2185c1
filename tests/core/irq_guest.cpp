// A guest program built with the cross compiler and translated by the stand-in translator takes vblank
// and root-counter interrupts in its own exception handler, enables them through the critical-section
// system calls and gets its registers back after every delivery.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "mini_guest.h"

namespace {

using mini_guest::cpu;

constexpr u32 kStop = 0x80000F00u;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kResult = 0x80180000u;

u32 le32(const std::vector<u8>& b, size_t off) {
    return u32(b[off]) | (u32(b[off + 1]) << 8) | (u32(b[off + 2]) << 16) | (u32(b[off + 3]) << 24);
}

// The code guard keeps the registered text by reference: it lives as long as the process.
std::vector<u8> s_text;

TEST(TranslatedInterruptHandler, VblankAndCounterInterruptsReachTheGuestHandler) {
    const std::vector<u8> exe = tessaly_test::read_file(GUEST_IRQ_EXE_PATH);
    ASSERT_GE(exe.size(), 2048u);
    ASSERT_EQ(std::memcmp(exe.data(), "PS-X EXE", 8), 0);
    const u32 entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    ASSERT_LE(size, exe.size() - 2048);

    mini_guest::reset_machine();
    mini_guest::install({});  // a back end with no BIOS code: every address goes to the game table
    dirty_ram_reset_for_boot();
    psx_icache_reset();
    s_text.assign(exe.begin() + 2048, exe.begin() + 2048 + size);
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFF), s_text.data(), size);
    dirty_ram_register_text_image(load & 0x1FFFFF, s_text.data(), size);
    cpu.gpr[kRegSp] = kStack;
    cpu.gpr[kRegRa] = kStop;
    cpu.cop0[kCop0Sr] = 0;

    psx_dispatch_call(&cpu, entry, kStop);

    ASSERT_EQ(psx_read_word(kResult), 0x544C5352u);
    ASSERT_EQ(psx_read_word(kResult + 4), 6u);
    ASSERT_EQ(psx_read_word(kResult + 8 + 4 * 6), 0x454E4F44u);
    auto value = [](u32 i) { return psx_read_word(kResult + 8 + 4 * i); };
    EXPECT_EQ(value(0), 0u);  // interrupts were off at first
    EXPECT_EQ(value(1), 1u);  // and on during the loop
    EXPECT_EQ(value(2), 3u);
    EXPECT_EQ(g_vblank_raise_count, 3u);
    // Every counter interrupt reached the handler, except one that may still be pending.
    const u64 fired = g_timer_irq_fired[2];
    EXPECT_GE(fired, 3u * kVblankPeriodCycles / 8000 - 1);
    EXPECT_EQ(value(3) + ((i_stat & i_mask & 0x40u) ? 1u : 0u), fired);
    EXPECT_EQ(value(4), 0x12345678u);
    EXPECT_GT(value(5), 100u);
    EXPECT_GE(psx_get_cycle_count(), 3u * kVblankPeriodCycles);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    EXPECT_EQ(cpu.cop0[kCop0Sr] & 0x3Fu, 0x00u);  // IEc cleared by the last EnterCriticalSection
    EXPECT_EQ(cpu.gpr[kRegSp], kStack);
}

}  // namespace

// A guest program built with the cross compiler and translated by the stand-in translator takes vblank
// and root-counter interrupts in its own exception handler, enables them through the critical-section
// system calls and gets its registers back after every delivery.
#include <gtest/gtest.h>


#include "common/test_util.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "mini_guest.h"

namespace {

using mini_guest::cpu;

constexpr u32 kStop = 0x80000F00u;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kResult = 0x80180000u;

TEST(TranslatedInterruptHandler, VblankAndCounterInterruptsReachTheGuestHandler) {
    const u32 entry = mini_guest::boot_translated_exe(GUEST_IRQ_EXE_PATH, kStop, kStack);
    ASSERT_NE(entry, 0u);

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

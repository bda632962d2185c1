#include "core/interrupts.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "fake_devices.h"
#include "mini_guest.h"

namespace {

using mini_guest::block_end;
using mini_guest::cpu;
using mini_guest::rfe_return;

constexpr u32 kLoopPc = 0x80010000;
constexpr u32 kHandlerPc = 0x8000FFF0;
constexpr u32 kRomHandlerPc = 0xBFC00180;
constexpr u32 kSrEnabled = 0x401;  // IEc and IM2

struct HandlerLog {
    int entries = 0;
    int loop_entries = 0;
    int max_depth = 0;
    std::vector<u32> epcs;
    std::vector<u32> srs;
    std::vector<u32> causes;
    std::vector<u32> k0s;
    std::vector<u32> pendings;
    bool acknowledge = true;
    bool nest_cdrom = false;
    int loop_blocks = 0;
    u32 cycles_per_block = 1000;
};
HandlerLog g_log;

// The interrupted code: a loop of blocks that charge cycles and end with the interrupt check.
void guest_loop(CPUState* c) {
    ++g_log.loop_entries;
    ++g_psx_cyc_bb_defer;
    c->pc = 0;
    for (int i = 0; i < g_log.loop_blocks; ++i) {
        c->gpr[16] = static_cast<u32>(i);
        psx_clock_charge(g_log.cycles_per_block);
        block_end(c, kLoopPc);
    }
    c->pc = 0;
    psx_clock_bb_defer_end();
}

// The guest's exception handler: clobbers registers, acknowledges the pending lines by writing zeros
// to I_STAT, and returns with RFE.
void guest_handler(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    ++g_log.entries;
    g_log.max_depth = std::max(g_log.max_depth, psx_exception_nest_depth());
    g_log.epcs.push_back(c->cop0[kCop0Epc]);
    g_log.srs.push_back(c->cop0[kCop0Sr]);
    g_log.causes.push_back(c->cop0[kCop0Cause]);
    g_log.k0s.push_back(c->gpr[kRegK0]);
    c->gpr[16] = 0xDEAD;
    c->gpr[kRegV0] = 0xBEEF;
    const u32 pending = c->read_word(0x1F801070) & c->read_word(0x1F801074);
    g_log.pendings.push_back(pending);
    if (g_log.nest_cdrom && psx_exception_nest_depth() == 1) {
        // Re-enable interrupts inside the handler and let a second line arrive: a nested delivery.
        c->cop0[kCop0Sr] |= 1u;
        psx_irq_raise(kIrqCdrom, 0);
        block_end(c, kHandlerPc + 8);
        c->cop0[kCop0Sr] &= ~1u;
    }
    if (g_log.acknowledge) c->write_word(0x1F801070, ~pending);
    rfe_return(c);
    // Nothing after the RFE block runs: the dispatcher leaves the handler by a long jump.
}

class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        mini_guest::reset_machine();
        g_log = HandlerLog{};
        mini_guest::install({{kLoopPc, guest_loop}, {kHandlerPc, guest_handler}, {kRomHandlerPc, guest_handler}});
        mini_guest::install_vector_stub(kHandlerPc);
        cpu.cop0[kCop0Sr] = kSrEnabled;
        psx_write_word(0x1F801074, 1u << kIrqVblank);
    }
};

TEST_F(Delivery, VblankEveryPeriodIsDeliveredAcknowledgedAndReturnedFrom) {
    g_log.loop_blocks = 3 * kVblankPeriodCycles / 1000 + 1;  // a little over three frames
    cpu.gpr[kRegV0] = 0x1234;
    psx_dispatch(&cpu, kLoopPc);
    EXPECT_EQ(g_vblank_raise_count, 3u);
    ASSERT_EQ(g_log.entries, 3);
    EXPECT_EQ(g_log.loop_entries, 1);  // the RFE escape never ran the interrupted code nested
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_log.epcs[i], kLoopPc);
        EXPECT_EQ(g_log.srs[i] & 0x3F, (kSrEnabled << 2) & 0x3C);  // mode stack pushed
        EXPECT_EQ(g_log.causes[i] & 0x7C, 0u);                     // exception code 0: interrupt
        EXPECT_EQ(g_log.k0s[i], kHandlerPc);                       // the vector stub's register
    }
    EXPECT_EQ(i_stat & 1u, 0u);
    EXPECT_EQ(cpu.cop0[kCop0Sr], kSrEnabled);
    EXPECT_EQ(cpu.gpr[kRegV0], 0x1234u);  // the interrupted registers came back
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Delivery, BevSelectsTheRomHandler) {
    cpu.cop0[kCop0Sr] = kSrEnabled | (1u << 22);
    g_log.loop_blocks = kVblankPeriodCycles / 1000 + 1;
    psx_dispatch(&cpu, kLoopPc);
    ASSERT_EQ(g_log.entries, 1);
    EXPECT_EQ(g_log.k0s[0], 0u);  // no vector stub involved
}

TEST_F(Delivery, MaskedOrDisabledInterruptsWait) {
    cpu.cop0[kCop0Sr] = 0x400;  // IEc clear
    g_log.loop_blocks = kVblankPeriodCycles / 1000 + 1;
    psx_dispatch(&cpu, kLoopPc);
    EXPECT_EQ(g_log.entries, 0);
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);
    cpu.cop0[kCop0Sr] = kSrEnabled;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 1);
    psx_check_interrupts_at(&cpu, kLoopPc);
    EXPECT_EQ(g_log.entries, 1);
}

TEST_F(Delivery, HandlerThatAcknowledgesNothingStartsTheCooldown) {
    g_log.acknowledge = false;
    psx_irq_raise(kIrqVblank, 0);
    psx_check_interrupts_at(&cpu, kLoopPc);
    ASSERT_EQ(g_log.entries, 1);
    const u64 now = psx_get_cycle_count();
    EXPECT_EQ(psx_post_exception_cooldown_until(), now + 0x2000);
    psx_clock_advance(0x1000);
    psx_check_interrupts_at(&cpu, kLoopPc);
    EXPECT_EQ(g_log.entries, 1);  // held back
    psx_clock_advance(0x1000);
    psx_check_interrupts_at(&cpu, kLoopPc);
    EXPECT_EQ(g_log.entries, 2);
}

TEST_F(Delivery, NestedDeliveryInsideAHandler) {
    psx_write_word(0x1F801074, (1u << kIrqVblank) | (1u << kIrqCdrom));
    g_log.nest_cdrom = true;
    psx_irq_raise(kIrqVblank, 0);
    psx_check_interrupts_at(&cpu, kLoopPc);
    EXPECT_EQ(g_log.entries, 2);
    EXPECT_EQ(g_log.max_depth, 2);
    EXPECT_EQ(g_log.epcs[1], kHandlerPc + 8);  // the inner delivery interrupted the handler
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    EXPECT_EQ(cpu.cop0[kCop0Sr], kSrEnabled);
}

// A state load inside a handler abandons the handler's frames and dispatches the loaded pc instead.
void restoring_handler(CPUState* c) {
    ++g_log.entries;
    c->write_word(0x1F801070, 0);
    c->pc = kLoopPc + 0x100;
    psx_restore_state_escape();
    ++g_log.entries;  // not reached
}
void loaded_code(CPUState* c) {
    ++g_log.loop_entries;
    EXPECT_EQ(psx_get_in_exception(), 1u);  // still inside the delivery
    c->pc = 0;
}

TEST_F(Delivery, StateRestoreInsideAHandlerDispatchesTheLoadedPc) {
    mini_guest::install({{kHandlerPc, restoring_handler}, {kLoopPc + 0x100, loaded_code}});
    psx_irq_raise(kIrqVblank, 0);
    psx_check_interrupts_at(&cpu, kLoopPc);
    EXPECT_EQ(g_log.entries, 1);
    EXPECT_EQ(g_log.loop_entries, 1);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    u64 seq = 0;
    const IrqCtxEntry* ring = psx_irqctx_ring(&seq);
    ASSERT_EQ(seq, 1u);
    EXPECT_EQ(ring[0].restore_escapes, 1u);
    EXPECT_EQ(ring[0].epc, kLoopPc);
    // Outside a handler the escape does nothing.
    psx_restore_state_escape();
}

u64 checks_counted() {
    u64 entries = 0;
    psx_interrupt_check_path_diag(&entries, nullptr, nullptr, nullptr, nullptr, nullptr);
    return entries;
}

// A loaded state resumes at the pc of the check whose polls took it, on that check's clock. The first
// dispatch entry there finishes that check (its decision) without counting it again: a second count would
// move every later poll, and with them the safe points, one check later than in the machine that never
// stopped. Anywhere else, or once the clock moved on, the entry is an ordinary check.
TEST_F(Delivery, AResumedStateFinishesTheCheckItWasTakenInWithoutCountingIt) {
    struct Case {
        const char* what;
        bool vblank_pending;
        u32 sr;
        u32 entry_pc;
        u32 cycles_before_entry;
        u64 checks;
        int deliveries;
    };
    const Case cases[] = {
        {"nothing pending", false, kSrEnabled, kLoopPc, 0, 0, 0},
        {"an interrupt pending", true, kSrEnabled, kLoopPc, 0, 0, 1},
        {"an interrupt held back by the status register", true, 0x400, kLoopPc, 0, 0, 0},
        {"entered elsewhere", true, kSrEnabled, kLoopPc + 0x40, 0, 1, 1},
        {"entered after the clock moved on", true, kSrEnabled, kLoopPc, 8, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        cpu.cop0[kCop0Sr] = c.sr;
        if (c.vblank_pending) psx_irq_raise(kIrqVblank, 0);
        interrupts_resync_after_restore();
        psx_irq_resume_inside_check(kLoopPc);
        psx_clock_advance(c.cycles_before_entry);
        const u64 before = checks_counted();
        psx_check_interrupts_dispatch_entry(&cpu, c.entry_pc);
        EXPECT_EQ(checks_counted() - before, c.checks);
        EXPECT_EQ(g_log.entries, c.deliveries);
        // Only the first entry finishes the resumed check.
        psx_clock_advance(8);
        const u64 after = checks_counted();
        psx_check_interrupts_dispatch_entry(&cpu, kLoopPc);
        EXPECT_EQ(checks_counted() - after, 1u);
    }
}

int g_polls = 0;
void count_poll(CPUState*, u32) { ++g_polls; }

// Quiet checks (nothing pending) at two alternating addresses, so that none is a loop the fast-forward
// credits; the count of checks run until the first poll, or -1.
int quiet_checks_until_poll(int limit) {
    g_polls = 0;
    for (int i = 1; i <= limit; ++i) {
        psx_check_interrupts_at(&cpu, kLoopPc + 0x40 * (i & 1));
        if (g_polls) return i;
    }
    return -1;
}

// The checks poll the host once per period of their count, and a state is taken at one kind's poll while
// the other kind stands anywhere in its period: the section keeps where each stands, so a loaded machine
// polls when the saving one did. (The older 12-byte form starts both periods again.)
TEST_F(Delivery, ALoadedStatePollsWhereTheSavingMachineDid) {
    void (*const saved_hook)(CPUState*, u32) = g_host.savestate_poll;
    g_host.savestate_poll = count_poll;
    cpu.cop0[kCop0Sr] = 0;
    constexpr int kPeriod = 16384;
    ASSERT_EQ(quiet_checks_until_poll(kPeriod), kPeriod);
    ASSERT_EQ(quiet_checks_until_poll(100), -1);
    std::vector<u8> state(interrupts_snapshot_bytes());
    ASSERT_EQ(state.size(), kInterruptsSnapshotBytes);
    ASSERT_TRUE(interrupts_snapshot_write(state.data(), state.size()));
    const int uninterrupted = quiet_checks_until_poll(kPeriod);
    EXPECT_EQ(uninterrupted, kPeriod - 100);
    for (size_t length : {kInterruptsSnapshotBytes, kInterruptsSnapshotBytesNoChecks}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(quiet_checks_until_poll(777), -1);
        ASSERT_TRUE(interrupts_snapshot_read(state.data(), length));
        interrupts_resync_after_restore();
        EXPECT_EQ(quiet_checks_until_poll(kPeriod), length == kInterruptsSnapshotBytes ? uninterrupted : kPeriod);
    }
    // A period position no count can reach is refused.
    std::vector<u8> bad = state;
    bad[12] = 0x00;
    bad[13] = 0x40;  // 16384
    EXPECT_FALSE(interrupts_snapshot_read(bad.data(), bad.size()));
    g_host.savestate_poll = saved_hook;
}

TEST_F(Delivery, UnusableResumeAddressBecomesTheSentinel) {
    psx_irq_raise(kIrqVblank, 0);
    psx_check_interrupts_at(&cpu, 0x1F801000);  // not RAM, not ROM
    ASSERT_EQ(g_log.entries, 1);
    EXPECT_EQ(g_log.epcs[0], kExceptionSentinel);
    EXPECT_EQ(psx_read_word(kExceptionSentinel), 0u);
}

// Root counters in each clock source raise their line through the clock's device stepping, and the
// handler runs once per target or overflow.
TEST_F(Delivery, RootCounterInterruptsInEachClockSource) {
    constexpr u32 kTarget = 1u << 4, kWrap = 1u << 5, kRepeat = 1u << 6, kReset = 1u << 3;
    struct Case {
        const char* name;
        int counter;
        u32 mode;
        u32 target;
        u32 cycles;
        int deliveries;
    };
    const Case cases[] = {
        {"dot clock, target", 0, (1u << 8) | kTarget | kRepeat | kReset, 200, 10000, 10},
        {"system clock, one-shot target", 0, kTarget, 5000, 20000, 1},
        {"horizontal blank, target", 1, (1u << 8) | kTarget | kRepeat | kReset, 2, 3 * 2 * 2146, 3},
        {"system clock, overflow", 1, kWrap | kRepeat, 0, 3 * 0x10000, 3},
        {"system clock / 8, overflow", 2, (1u << 9) | kWrap | kRepeat, 0, 2 * 8 * 0x10000, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        const u32 line = kIrqTimer0 + static_cast<u32>(k.counter);
        const u32 base = 0x1F801100 + 16 * static_cast<u32>(k.counter);
        psx_write_word(0x1F801074, 1u << line);
        psx_write_half(base + 8, k.target);
        psx_write_half(base + 4, k.mode);
        // Devices are synced before each port access: the next access sets the deadline from the new mode.
        (void)psx_read_half(base);
        g_log.cycles_per_block = 100;
        g_log.loop_blocks = static_cast<int>(k.cycles / 100 + 1);
        psx_dispatch(&cpu, kLoopPc);
        EXPECT_EQ(g_log.entries, k.deliveries);
        for (u32 p : g_log.pendings) EXPECT_EQ(p, 1u << line);
        EXPECT_EQ(g_timer_irq_fired[k.counter], static_cast<u64>(k.deliveries));
    }
}

TEST(InterruptController, AcknowledgeMaskAndNextEvent) {
    mini_guest::reset_machine();
    psx_irq_raise(kIrqVblank, 0);
    EXPECT_EQ(cpu.cop0[kCop0Cause] & kCauseIp2, 0u);  // masked
    interrupt_write_mask_masked(1, 0xFFFFFFFF, 32);
    EXPECT_EQ(cpu.cop0[kCop0Cause] & kCauseIp2, kCauseIp2);
    interrupt_write_stat_masked(0xFFFFFFFE, 0xFFFFFFFF);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(g_vblank_ack_count, 1u);
    EXPECT_EQ(cpu.cop0[kCop0Cause] & kCauseIp2, 0u);

    interrupts_set_cycles_since_vblank(1000);
    EXPECT_EQ(cycles_to_next_event(), kVblankPeriodCycles - 1000);
    interrupt_write_mask_masked(0, 0xFFFFFFFF, 32);
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);  // vblank ignored without its mask bit
}

TEST(InterruptController, AcknowledgingThroughTheBusClearsOnlyTheWrittenZeros) {
    mini_guest::reset_machine();
    for (u32 line = 0; line <= 10; ++line) psx_irq_raise(line, 0);
    psx_irq_raise(12, 0);  // above bit 10: never acknowledged
    const u32 all = 0x7FFu | (1u << 12);
    ASSERT_EQ(i_stat, all);
    psx_write_word(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(i_stat, all & ~1u);
    psx_write_byte(0x1F801071, 0);
    EXPECT_EQ(i_stat, (all & ~1u) & ~0x700u);
    psx_write_half(0x1F801070, 0xFF7F);
    EXPECT_EQ(i_stat, (all & ~1u & ~0x700u) & ~0x80u);
    EXPECT_EQ(g_vblank_ack_count, 1u);
}

TEST(InterruptController, VblankFallsEveryPeriod) {
    mini_guest::reset_machine();
    psx_clock_advance(kVblankPeriodCycles - 1);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    psx_clock_advance(1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(i_stat & 1u, 1u);
    psx_clock_advance(kVblankPeriodCycles - 1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    psx_clock_advance(1);
    EXPECT_EQ(g_vblank_raise_count, 2u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST(InterruptController, VblankWaitsWhileTheMemoryCardProgresses) {
    mini_guest::reset_machine();
    fake_sio::card_active = 1;
    psx_clock_advance(kVblankPeriodCycles - 1000);
    fake_sio::seq = 1;  // a card byte 1,000 cycles before the vblank
    const u64 progress = psx_get_cycle_count();
    psx_clock_advance(1000);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    // Held until ten periods have passed since that byte, then released (once per overdue period).
    psx_clock_advance(static_cast<u32>(progress + kVblankCardHoldCycles - 100 - psx_get_cycle_count()));
    EXPECT_EQ(g_vblank_raise_count, 0u);
    psx_clock_advance(200);
    EXPECT_GE(g_vblank_raise_count, 1u);
    EXPECT_LT(interrupts_get_cycles_since_vblank(), kVblankPeriodCycles);
    // Progress again: held again, until the transfer ends.
    const u64 raised = g_vblank_raise_count;
    fake_sio::seq = 2;
    // The clock steps from event to event through the hold, not cycle by cycle.
    fake_sio::steps.clear();
    psx_clock_advance(2 * kVblankPeriodCycles);
    EXPECT_EQ(g_vblank_raise_count, raised);
    EXPECT_LT(fake_sio::steps.size(), 1000u);
    // The transfer ends at a port access, where the bus syncs the devices: the held vblanks follow.
    fake_sio::card_active = 0;
    psx_devices_mmio_sync();
    psx_clock_advance(1);
    EXPECT_EQ(g_vblank_raise_count, raised + 2);
}

TEST(InterruptController, CosimHashCoversTheScheduledState) {
    mini_guest::reset_machine();
    const u64 h0 = interrupts_cosim_hash(0xCBF29CE484222325ull);
    interrupts_set_cycles_since_vblank(5);
    EXPECT_NE(interrupts_cosim_hash(0xCBF29CE484222325ull), h0);
}

}  // namespace

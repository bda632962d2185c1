#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/psx_generated.h"
#include "core/timers.h"
#include "fake_devices.h"

namespace {

class Clock : public ::testing::Test {
protected:
    void SetUp() override {
        fake_sio::reset();
        memory_reset();
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        g_ls_replay_active = 0;
        g_event_step_conservative = 0;
        psx_cyc_batch_barred_update();
    }
    // Runs one service pass at the current clock so that the deadline is set from the devices.
    void settle() {
        psx_devices_service_to_now();
        fake_sio::steps.clear();
    }
};

TEST_F(Clock, InsideTranslatedCodeTheBatchGrowsUntilTheBlockEnd) {
    settle();
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 1000; ++i) psx_clock_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 1000u);
    EXPECT_EQ(psx_get_cycle_count(), 1000u);
    fake_sio::event_at = 500;  // a device deadline already passed when the block ends
    psx_next_service_cycle = 500;
    psx_clock_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_clock_devices_synced_cycle(), 1000u);
    EXPECT_FALSE(fake_sio::steps.empty());
}

TEST_F(Clock, OutsideTranslatedCodeTheBatchIsBoundedByTheDeadline) {
    fake_sio::event_at = 10;
    settle();
    ASSERT_EQ(psx_next_service_cycle, 10u);
    for (int i = 0; i < 9; ++i) psx_clock_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_TRUE(fake_sio::steps.empty());
    psx_clock_charge(1);  // the tenth charge reaches the deadline
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_clock_devices_synced_cycle(), 10u);
    EXPECT_FALSE(fake_sio::steps.empty());
}

TEST_F(Clock, FarDeadlineMovesTheBatchEvery64Charges) {
    fake_sio::event_at = 1000;
    settle();
    int moves = 0;
    u64 last = psx_cycle_count;
    for (int i = 0; i < 640; ++i) {
        psx_clock_charge(1);
        if (psx_cycle_count != last) {
            ++moves;
            last = psx_cycle_count;
        }
    }
    EXPECT_EQ(moves, 10);
    EXPECT_EQ(psx_cycle_count, 640u);
}

TEST_F(Clock, ServicePassEndsAPieceExactlyOnEachEvent) {
    settle();
    fake_sio::event_at = 40;
    psx_cycle_count = 100;
    psx_devices_service_to_now();
    EXPECT_EQ(fake_sio::steps, (std::vector<uint32_t>{39, 1, 60}));
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(psx_clock_devices_synced_cycle(), 100u);
}

TEST_F(Clock, DeadlineIsCappedAndNeverZero) {
    settle();
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + kServiceDeadlineCapCycles);
    fake_sio::event_at = 0;  // due now
    psx_devices_service_to_now();
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1);
}

TEST_F(Clock, ChargesDuringAServicePassGoStraightToTheClock) {
    settle();
    psx_in_device_service = 1;
    psx_cyc_batch_barred_update();
    psx_clock_charge(5);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    psx_devices_service_to_now();  // no nested pass
    EXPECT_TRUE(fake_sio::steps.empty());
    psx_in_device_service = 0;
    psx_cyc_batch_barred_update();
}

TEST_F(Clock, LockstepReplayDropsChargesUnlessACycleReplayRuns) {
    settle();
    g_ls_replay_active = 1;
    psx_cyc_batch_barred_update();
    psx_clock_charge(50);
    psx_clock_advance(50);
    EXPECT_EQ(psx_cycle_count, 0u);
    ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(5), 0);  // one replay at a time
    psx_clock_charge(7);
    EXPECT_EQ(psx_cycle_replay_end(), 1007u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_TRUE(fake_sio::steps.empty());
    g_ls_replay_active = 0;
    psx_cyc_batch_barred_update();
    EXPECT_EQ(psx_cycle_replay_begin(5), 0);  // only under lockstep replay
}

TEST_F(Clock, ConservativeSteppingStepsEveryCycle) {
    settle();
    g_event_step_conservative = 1;
    psx_cyc_batch_barred_update();
    psx_clock_advance(5);
    EXPECT_EQ(fake_sio::steps, (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_clock_devices_synced_cycle(), 5u);
}

TEST_F(Clock, LocalAccumulatorTakesChargesAndIsCounted) {
    settle();
    u32 acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_batch_barred_update();
    psx_clock_charge(30);
    EXPECT_EQ(acc, 30u);
    EXPECT_EQ(psx_get_cycle_count(), 30u);
    psx_clock_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(psx_cycle_count, 30u);
    g_psx_cyc_local_acc = nullptr;
    psx_cyc_batch_barred_update();
}

// The charge inlined into translated code and the interpreter grows the batch inside a unit only while no mode
// bars it; each mode, turned on and off where the program turns it, sends that charge to the mode's path.
TEST_F(Clock, AnInlineChargeInsideAUnitTakesTheModesPathWhileAModeBarsTheBatch) {
    static u32 acc;
    struct Case {
        const char* mode;
        void (*on)();
        void (*off)();
        u64 clock;  // the clock after the charge of 5 under the mode
    };
    const Case cases[] = {
        {"lockstep replay", [] { ASSERT_EQ(ls_shadow_replay_begin(), 1); }, [] { ls_shadow_abort(); }, 0},
        {"conservative stepping",
         [] {
             setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
             psx_event_step_conservative_env_init();
             unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
         },
         [] {
             g_event_step_conservative = 0;
             psx_cyc_batch_barred_update();
         },
         5},
        {"a local accumulator",
         [] {
             acc = 0;
             g_psx_cyc_local_acc = &acc;
             psx_cyc_batch_barred_update();
         },
         [] {
             EXPECT_EQ(acc, 5u);
             acc = 0;
             g_psx_cyc_local_acc = nullptr;
             psx_cyc_batch_barred_update();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        settle();
        const u64 t0 = psx_cycle_count;
        ++g_psx_cyc_bb_defer;
        c.on();
        psx_cyc_charge(5);
        EXPECT_EQ(g_psx_cyc_batch, 0u);
        EXPECT_EQ(psx_cycle_count - t0, c.clock);
        c.off();
        psx_cyc_charge(5);
        EXPECT_EQ(g_psx_cyc_batch, 5u);
        psx_cyc_bb_defer_end();
        EXPECT_EQ(g_psx_cyc_batch, 0u);
    }
    // A device stepped in a service pass charges straight to the clock, inside a unit too.
    settle();
    fake_sio::event_at = psx_cycle_count + 10;
    settle();
    static u64 during;
    fake_sio::on_step = [] {
        const u64 t = psx_cycle_count;
        ++g_psx_cyc_bb_defer;
        psx_cyc_charge(3);
        during = (g_psx_cyc_batch == 0 && psx_cycle_count == t + 3) ? 1 : 0;
        psx_cyc_bb_defer_end();
    };
    during = 2;
    psx_clock_advance(10);
    fake_sio::on_step = nullptr;
    EXPECT_EQ(during, 1u);
    ++g_psx_cyc_bb_defer;
    psx_cyc_charge(5);
    EXPECT_EQ(g_psx_cyc_batch, 5u);
    psx_cyc_bb_defer_end();
}

TEST_F(Clock, IoAccessSyncsTheDevicesToTheBatchedTime) {
    settle();
    psx_clock_charge(20);
    ASSERT_EQ(psx_cycle_count, 0u);
    (void)psx_read_word(0x1F801070);
    EXPECT_EQ(psx_cycle_count, 20u);
    EXPECT_EQ(psx_clock_devices_synced_cycle(), 20u);
}

TEST_F(Clock, VblankFallsEvery564480Cycles) {
    settle();
    i_mask = 1;
    for (int frame = 1; frame <= 3; ++frame) {
        psx_clock_advance(kVblankPeriodCycles - 1);
        psx_clock_batch_flush();
        EXPECT_EQ(g_vblank_raise_count, static_cast<u64>(frame - 1));
        psx_clock_advance(1);
        EXPECT_EQ(g_vblank_raise_count, static_cast<u64>(frame));
        EXPECT_EQ(i_stat & 1u, 1u);
        i_stat = 0;
    }
}

TEST_F(Clock, ResetForBootAndResync) {
    psx_clock_advance(12345);
    CPUState cpu;
    cpu_state_init(&cpu);
    cpu.load_countdown[3] = 2;
    cpu.last_load_dest = 3;
    cpu.pending_load_latency = 4;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(cpu.muldiv_busy_until, 12345u);
    EXPECT_EQ(cpu.gte_busy_until, 12345u);
    EXPECT_EQ(cpu.load_countdown[3], 0);
    EXPECT_EQ(cpu.last_load_dest, kNoLoadReg);
    EXPECT_EQ(cpu.pending_load_dest, kNoLoadReg);
    EXPECT_EQ(cpu.pending_load_latency, 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_clock_devices_synced_cycle(), 12345u);
    psx_cycles_reset_for_boot();
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_clock_devices_synced_cycle(), 0u);
}

}  // namespace

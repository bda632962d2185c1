#include "core/timers.h"

#include <gtest/gtest.h>

#include "core/interrupts.h"

namespace {

constexpr u32 kCount(int n) { return kTimersBase + 16 * n; }
constexpr u32 kMode(int n) { return kTimersBase + 16 * n + 4; }
constexpr u32 kTarget(int n) { return kTimersBase + 16 * n + 8; }

constexpr u32 kIrqOnTarget = 1u << 4;
constexpr u32 kIrqOnWrap = 1u << 5;
constexpr u32 kRepeat = 1u << 6;
constexpr u32 kToggle = 1u << 7;
constexpr u32 kResetOnTarget = 1u << 3;

class RootCounters : public ::testing::Test {
protected:
    void SetUp() override {
        timers_init();
        interrupts_init();
    }
};

TEST_F(RootCounters, ModeWriteResetsTheCountAndTargetFlagIsClearedByReading) {
    timers_write(kCount(0), 0x55);
    EXPECT_EQ(timers_read(kCount(0)), 0x55u);
    timers_write(kMode(0), 0);
    EXPECT_EQ(timers_read(kCount(0)), 0u);
    EXPECT_EQ(timers_read(kMode(0)), 0x400u);  // no interrupt request (active low)
    timers_write(kTarget(0), 10);
    timers_advance(10);
    EXPECT_EQ(timers_read(kMode(0)) & (1u << 11), 1u << 11);
    EXPECT_EQ(timers_read(kMode(0)) & (1u << 11), 0u);
    EXPECT_EQ(timers_read(kTimersBase + 0x0C), 0u);  // other offsets read 0
    EXPECT_EQ(timers_read(0x1F801130), 0u);
}

TEST_F(RootCounters, CountEqualToTargetFiresAfterAFullTurn) {
    timers_write(kMode(2), kIrqOnTarget | kRepeat);
    timers_write(kTarget(2), 0x1234);
    timers_write(kCount(2), 0x1234);
    timers_advance(0xFFFF);
    EXPECT_EQ(g_timer_irq_fired[2], 0u);
    timers_advance(1);
    EXPECT_EQ(g_timer_irq_fired[2], 1u);
    EXPECT_EQ(i_stat, 1u << kIrqTimer2);
}

TEST_F(RootCounters, SlowSourcesKeepTheirFraction) {
    timers_write(kMode(1), 1u << 8);  // horizontal blanks
    timers_advance(kHblankDivider - 1);
    EXPECT_EQ(timers_read(kCount(1)), 0u);
    timers_advance(1);
    EXPECT_EQ(timers_read(kCount(1)), 1u);
    timers_write(kMode(0), 1u << 8);  // dot clock
    timers_advance(12);
    EXPECT_EQ(timers_read(kCount(0)), 2u);
    timers_write(kMode(2), 1u << 9);  // system clock / 8
    timers_advance(17);
    EXPECT_EQ(timers_read(kCount(2)), 2u);
}

TEST_F(RootCounters, ResetOnTargetOneShotAndWrap) {
    timers_write(kMode(0), kIrqOnTarget | kResetOnTarget);  // one-shot
    timers_write(kTarget(0), 100);
    timers_advance(250);
    EXPECT_EQ(g_timer_irq_fired[0], 1u);
    EXPECT_EQ(timers_read(kCount(0)), 50u);
    timers_write(kMode(1), kIrqOnWrap | kRepeat);
    timers_advance(0x20000);
    EXPECT_EQ(g_timer_irq_fired[1], 2u);
    EXPECT_EQ(timers_read(kMode(1)) & (1u << 12), 1u << 12);
}

TEST_F(RootCounters, ToggleModeRaisesEverySecondHit) {
    timers_write(kMode(0), kIrqOnTarget | kRepeat | kToggle | kResetOnTarget);
    timers_write(kTarget(0), 10);
    int raised = 0;
    for (int hit = 0; hit < 4; ++hit) {
        i_stat = 0;
        timers_advance(10);
        if (i_stat & (1u << kIrqTimer0)) ++raised;
    }
    EXPECT_EQ(raised, 2);
    EXPECT_EQ(g_timer_irq_fired[0], 4u);
}

TEST_F(RootCounters, CyclesToIrqHonoursMaskSourceAndFraction) {
    timers_write(kMode(1), kIrqOnTarget | kRepeat | (1u << 8));
    timers_write(kTarget(1), 3);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 3u * kHblankDivider);
    EXPECT_EQ(timers_cycles_to_irq(~(1u << kIrqTimer1)), 0xFFFFFFFFu);  // masked out
    timers_advance(100);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 3u * kHblankDivider - 100);
    timers_write(kMode(2), kIrqOnWrap);
    timers_write(kCount(2), 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(1u << kIrqTimer2), 0x10u);
}

TEST_F(RootCounters, SnapshotRoundTrip) {
    timers_write(kMode(1), kIrqOnTarget | (1u << 8));
    timers_write(kTarget(1), 77);
    timers_advance(5000);
    u32 c[3], m[3], t[3], g[3], f[3];
    timers_get_snapshot(c, m, t, g, f);
    timers_init();
    EXPECT_EQ(timers_set_snapshot(c, m, t, g, f), 1);
    u32 c2[3], m2[3], t2[3], g2[3], f2[3];
    timers_get_snapshot(c2, m2, t2, g2, f2);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(c[n], c2[n]);
        EXPECT_EQ(m[n], m2[n]);
        EXPECT_EQ(t[n], t2[n]);
        EXPECT_EQ(f[n], f2[n]);
    }
    u16 count = 0, target = 0;
    u32 mode = 0;
    u64 fired = 9;
    timers_get_debug(1, &count, &target, &mode, &fired);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(target, 77u);
    EXPECT_EQ(fired, 0u);
}

// Values no counter can hold are refused and change nothing (a fraction at or above its divider would
// credit billions of ticks at the next advance).
TEST_F(RootCounters, SnapshotWithImpossibleValuesIsRefused) {
    timers_write(kMode(2), 1u << 9);  // system clock / 8
    timers_advance(13);
    u32 c[3], m[3], t[3], g[3], f[3];
    timers_get_snapshot(c, m, t, g, f);
    ASSERT_EQ(f[2], 5u);
    struct Bad {
        u32* field;
        int n;
        u32 value;
    } cases[] = {{c, 0, 0x10000}, {t, 1, 0x10000}, {g, 2, 2}, {f, 2, 8}, {f, 0, 1}, {f, 1, 0xFFFFFFF0u}};
    for (const Bad& b : cases) {
        const u32 keep = b.field[b.n];
        b.field[b.n] = b.value;
        EXPECT_EQ(timers_set_snapshot(c, m, t, g, f), 0) << b.n << " " << b.value;
        b.field[b.n] = keep;
        u32 c2[3], m2[3], t2[3], g2[3], f2[3];
        timers_get_snapshot(c2, m2, t2, g2, f2);
        EXPECT_EQ(f2[2], 5u);
        EXPECT_EQ(c2[2], 1u);
    }
    f[2] = 7;
    EXPECT_EQ(timers_set_snapshot(c, m, t, g, f), 1);
}

}  // namespace

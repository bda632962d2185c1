// Present cadence: driver vsync only where one display refresh is one guest frame, the wall-clock pacer
// otherwise; the pacer catches up without drift and starts over after a long stall. The pacer runs on an
// injected counter here, never on the wall clock.
#include <vector>

#include <gtest/gtest.h>

#include "frontend/frontend_settings.h"
#include "frontend/present_cadence.h"

#include "fake_services.h"

namespace {

// A microsecond counter that moves by the sleeps and by one microsecond at every read (the spin).
struct FakeClock {
    uint64_t now = 1000000;
    std::vector<uint64_t> sleeps;
};
FakeClock s_clock;
uint64_t fake_counter() { return s_clock.now++; }
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint64_t ms) {
    s_clock.sleeps.push_back(ms);
    s_clock.now += ms * 1000;
}

class Cadence : public testing::Test {
protected:
    void SetUp() override {
        frontend_settings_reset();
        fake_services_reset();
    }
};

TEST_F(Cadence, DriverVsyncOnlyWhereOneRefreshIsOneGuestFrame) {
    struct Case {
        double host_hz;
        bool netplay;
        int interval;
        bool wall;
    } cases[] = {
        {60.0, false, 1, false}, {59.94, false, 1, false}, {144.0, false, 0, true},
        {0.0, false, 0, true},   {60.0, true, 0, true},
    };
    for (const Case& c : cases) {
        g_host_refresh_hz = c.host_hz;
        g_fake.netplay_active = c.netplay;
        EXPECT_EQ(present_effective_swap_interval(), c.interval) << c.host_hz << " netplay " << c.netplay;
        EXPECT_EQ(present_should_wall_pace(), c.wall) << c.host_hz << " netplay " << c.netplay;
    }
    g_fake.netplay_active = false;
    g_host_refresh_hz = 60.0;
    g_video_vsync = -1;
    EXPECT_EQ(present_effective_swap_interval(), -1);
    g_video_vsync = 0;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_TRUE(present_should_wall_pace());
    g_video_vsync = 1;
    g_present_vsync_disabled = 1;
    EXPECT_TRUE(present_should_wall_pace());
    g_frame_period_ms = 0;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_FALSE(present_should_wall_pace()) << "uncapped";
}

TEST_F(Cadence, ThePacerCatchesUpWithoutDriftAndStartsOverAfterALongStall) {
    const PacerClock clock{fake_counter, fake_frequency, fake_sleep};
    frame_pacer_set_clock(&clock);
    const double period = 10.0;
    const uint64_t P = 10000;
    FramePacer p;
    s_clock = FakeClock{};
    frame_pacer_wait(&p, period);
    EXPECT_EQ(p.deadline, 1000000 + P) << "a fresh pacer starts at now + one period without waiting";
    EXPECT_TRUE(s_clock.sleeps.empty());

    // Early: sleeps the remainder less one millisecond, spins the rest, returns at the deadline.
    frame_pacer_wait(&p, period);
    EXPECT_EQ(s_clock.sleeps, std::vector<uint64_t>({8}));
    EXPECT_GE(s_clock.now, 1000000 + P);
    EXPECT_LT(s_clock.now, 1000000 + P + 10);
    EXPECT_EQ(p.deadline, 1000000 + 2 * P);

    // Five periods late: the deadline advances one period at a time without waiting, so the following calls
    // return at once until the schedule is met.
    s_clock.sleeps.clear();
    s_clock.now = p.deadline + 5 * P;
    const uint64_t late_deadline = p.deadline;
    for (int i = 0; i < 5; ++i) frame_pacer_wait(&p, period);
    EXPECT_TRUE(s_clock.sleeps.empty());
    EXPECT_EQ(p.deadline, late_deadline + 5 * P);

    // Thirteen periods late: starts over from now.
    s_clock.now = p.deadline + 13 * P;
    const uint64_t woke = s_clock.now;
    frame_pacer_wait(&p, period);
    EXPECT_EQ(p.deadline, woke + P);
    frame_pacer_set_clock(nullptr);
}

TEST_F(Cadence, SleepSlicesLeaveTheLastMillisecondsToTheSpin) {
    // Counter in microseconds: 1.9 ms remaining is spun, 10 ms sleeps 9, at most one period is slept.
    EXPECT_EQ(frame_pacing_sleep_ms(0, 1900, 1000000, 16683), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 10000, 1000000, 16683), 9u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 50000, 1000000, 16683), 15u);
    EXPECT_EQ(frame_pacing_sleep_ms(5, 5, 1000000, 16683), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 0, 16683), 0u);
}

}  // namespace

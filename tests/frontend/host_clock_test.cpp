// The host clock: monotonic, and sleeps last at least what was asked.
#include <gtest/gtest.h>

#include "base/host_clock.h"

TEST(HostClock, IsMonotonicAndSleepsAtLeastTheRequestedTime) {
    const uint64_t t0 = psx_host_counter();
    const uint64_t ms0 = psx_host_mono_ms();
    psx_host_sleep_ms(0);
    psx_host_sleep_micros(0);
    psx_host_sleep_ms(12);
    psx_host_sleep_micros(3000);
    const uint64_t t1 = psx_host_counter();
    EXPECT_GE(t1 - t0, 15u * psx_host_counter_frequency() / 1000);
    EXPECT_GE(psx_host_mono_ms() - ms0, 15u);
}

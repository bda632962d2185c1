// The arith program translated and run under the dispatcher leaves the values its C code computes.
#include <gtest/gtest.h>

#include "guest_runner.h"

extern "C" u32 guest_compute(u32* out);

TEST(GuestCpuArith, TranslatedRunMatchesTheHostBuildOfTheSameCode) {
    guest_test::RunResult r = guest_test::run_guest_program(GUEST_EXE_PATH);
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(r.block_valid);
    u32 expect[256] = {};
    u32 n = guest_compute(expect);
    ASSERT_EQ(r.values.size(), n);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(r.values[i], expect[i]) << "value " << i;
    EXPECT_GT(r.cycles, 0u);
}

#include "base/fatal.h"

#include <gtest/gtest.h>

TEST(FatalHalt, PrintsReasonAndExitsWithStatusOne) {
    EXPECT_EXIT(psx_fatal_halt("DMA ch2 insane transfer length 0x0 words"), testing::ExitedWithCode(1),
                "tessaly runtime: FATAL: DMA ch2 insane transfer length 0x0 words");
}

TEST(FatalHalt, NullReasonBecomesPlaceholder) {
    EXPECT_EXIT(psx_fatal_halt(nullptr), testing::ExitedWithCode(1), "FATAL: \\(fatal\\)");
}

TEST(FatalHalt, FormattedReason) {
    EXPECT_EXIT(psx_fatal_halt_fmt("OVERFLOW @ PC=0x%08X", 0x80010000u), testing::ExitedWithCode(1),
                "OVERFLOW @ PC=0x80010000");
}

// The counter program on the project's BIOS: with interrupts masked it paces its frames by root counter 1
// counting horizontal blanks and waits for its DMA transfers by polling their CHCR busy bit.
#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "e2e_trace.h"

namespace {

constexpr uint32_t kCountersMagic = 0x544E4352u;

TEST(E2eCounters, PacesItsFramesByTheLineCounterAndDrawsEachOne) {
    tessaly_test::TempDir cards;
    headless::RunOptions o;
    o.vblanks = 90;
    uint64_t picture_at_60 = 0;
    o.on_vblank = [&](uint32_t frame) {
        if (frame == 60) picture_at_60 = headless::display_picture_hash();
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_COUNTERS_CUE, cards.path().string()), o);
    ASSERT_TRUE(r.ok) << r.error;
    e2e::ResultBlock b = e2e::read_result_block();
    ASSERT_TRUE(b.valid);
    ASSERT_EQ(b.values.size(), 3u);
    EXPECT_EQ(b.values[0], kCountersMagic);
    // A frame is 263 lines of 2,146 cycles, a little shorter than a vblank period.
    EXPECT_GT(b.values[1], 40u);
    EXPECT_LT(b.values[1], 92u);
    // The rectangles move with the frame.
    EXPECT_NE(headless::display_picture_hash(), picture_at_60);
}

// The waits poll root counter 1 (whose count holds for a line at a time) and DMA CHCR (which holds until the
// transfer's completion). Fast-forwarded, they must leave every vblank and a snapshot as running every
// iteration does, translated and interpreted.
class E2eCountersForward : public ::testing::TestWithParam<bool> {};

TEST_P(E2eCountersForward, TheCounterAndDmaWaitsFastForwardedLeaveEveryVblankAsRunningThemDoes) {
    e2e::expect_forwarding_changes_nothing(E2E_COUNTERS_CUE, GetParam(), 100000);
}

INSTANTIATE_TEST_SUITE_P(Modes, E2eCountersForward, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Interpreted" : "Translated"; });

}  // namespace

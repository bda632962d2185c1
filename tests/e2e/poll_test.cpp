// The register-polling program on the project's BIOS: with interrupts masked it writes its triangles word
// by word to GP0 after a GPUSTAT wait each, and finds every vblank by spinning on I_STAT.
#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "e2e_trace.h"

namespace {

constexpr uint32_t kPollMagic = 0x4C4C4F50u;

TEST(E2ePoll, DrawsTheTrianglesItsDiscAsksForOnceAVblankFoundByPolling) {
    struct Disc {
        const char* cue;
        uint32_t triangles;
    };
    uint64_t last_picture = 0;
    for (const Disc& d : {Disc{E2E_POLL0_CUE, 0}, Disc{E2E_POLL400_CUE, 400}}) {
        tessaly_test::TempDir cards;
        headless::RunOptions o;
        o.vblanks = 90;
        headless::RunResult r = headless::run_machine(e2e::machine_config(d.cue, cards.path().string()), o);
        ASSERT_TRUE(r.ok) << r.error;
        e2e::ResultBlock b = e2e::read_result_block();
        ASSERT_TRUE(b.valid) << d.triangles;
        ASSERT_EQ(b.values.size(), 4u);
        EXPECT_EQ(b.values[0], kPollMagic);
        EXPECT_EQ(b.values[1], d.triangles);
        // Every vblank after the boot ends one wait, and so one frame.
        EXPECT_GT(b.values[2], 40u) << d.triangles;
        EXPECT_LT(b.values[2], 90u) << d.triangles;
        const uint64_t picture = headless::display_picture_hash();
        EXPECT_NE(picture, last_picture) << d.triangles << " triangles look like none";
        last_picture = picture;
    }
}

// Both waits poll an I/O register whose value cannot change before the next device event. Fast-forwarded,
// they must leave every vblank and a snapshot as running every iteration does, translated and interpreted.
class E2ePollForward : public ::testing::TestWithParam<bool> {};

TEST_P(E2ePollForward, TheRegisterWaitsFastForwardedLeaveEveryVblankAsRunningThemDoes) {
    // Most of a frame is the wait on I_STAT: thousands of iterations a vblank.
    e2e::expect_forwarding_changes_nothing(E2E_POLL400_CUE, GetParam(), 100000);
}

INSTANTIATE_TEST_SUITE_P(Modes, E2ePollForward, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Interpreted" : "Translated"; });

}  // namespace

// The register-polling program on the project's BIOS: with interrupts masked it writes its triangles word
// by word to GP0 after a GPUSTAT wait each, and finds every vblank by spinning on I_STAT.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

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

}  // namespace

// The benchmark program on the project's BIOS: it reads its triangle count from the disc and draws that
// many triangles a frame through an ordering table, once per vblank.
#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "e2e_trace.h"

namespace {

struct BenchDisc {
    const char* cue;
    uint32_t triangles;
};

TEST(E2eBench, DrawsTheTrianglesItsDiscAsksForOncePerVblank) {
    const BenchDisc discs[] = {{E2E_BENCH0_CUE, 0}, {E2E_BENCH100_CUE, 100}, {E2E_BENCH400_CUE, 400},
                               {E2E_BENCH1600_CUE, 1600}};
    uint64_t last_picture = 0;
    for (const BenchDisc& d : discs) {
        tessaly_test::TempDir cards;
        headless::RunOptions o;
        o.vblanks = 90;
        headless::RunResult r = headless::run_machine(e2e::machine_config(d.cue, cards.path().string()), o);
        ASSERT_TRUE(r.ok) << r.error;
        e2e::ResultBlock b = e2e::read_result_block();
        ASSERT_TRUE(b.valid) << d.triangles;
        ASSERT_EQ(b.values.size(), 3u);
        EXPECT_EQ(b.values[0], 0x48434E42u);
        EXPECT_EQ(b.values[1], d.triangles);
        // Every vblank after the boot is one frame of the loop.
        EXPECT_GT(b.values[2], 40u) << d.triangles;
        EXPECT_LT(b.values[2], 90u) << d.triangles;
        const uint64_t picture = headless::display_picture_hash();
        EXPECT_NE(picture, last_picture) << d.triangles << " triangles look like the count before";
        last_picture = picture;
    }
}

// The BIOS's wait for the vblank event is a pure polling loop: fast-forwarded, it must leave every vblank
// and a snapshot as running it does.
TEST(E2eBench, TheVblankWaitFastForwardedLeavesEveryVblankAsRunningItDoes) {
    // Once the program runs, most of a frame is the wait: thousands of iterations a vblank.
    e2e::expect_forwarding_changes_nothing(E2E_BENCH400_CUE, false, 100000);
}

}  // namespace

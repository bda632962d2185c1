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

// The BIOS's wait for the vblank event is a pure polling loop. With the fast-forward on, every vblank
// must find the machine as it finds it with the loop run: the clock, the last interrupt delivery and its
// cycle, the interrupt checks by path, the service passes and cache refills since the start, the CPU's
// registers and load-delay scoreboard, RAM; and a snapshot taken after a vblank is the same byte for
// byte.
e2e::ForwardRun run_bench400(bool forward) {
    tessaly_test::TempDir cards;
    e2e::ForwardRun r = e2e::run_forward_check(e2e::machine_config(E2E_BENCH400_CUE, cards.path().string()), 40, 30,
                                               forward);
    EXPECT_TRUE(r.ok) << r.error;
    return r;
}

TEST(E2eBench, TheVblankWaitFastForwardedLeavesEveryVblankAsRunningItDoes) {
    const e2e::ForwardRun run = run_bench400(false);
    const e2e::ForwardRun forwarded = run_bench400(true);
    EXPECT_EQ(run.credited, 0u);
    // Once the program runs, most of a frame is the wait: thousands of iterations a vblank.
    EXPECT_GT(forwarded.credited, 100000u);
    e2e::expect_same_run(run, forwarded);
}

}  // namespace

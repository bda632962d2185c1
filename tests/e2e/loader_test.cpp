// The loader program reads code from the disc into RAM and calls it: that code has no translation and
// runs in the interpreter, calling back into the translated BIOS.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dirty_ram.h"
#include "e2e_fixture.h"

namespace {

enum Report { R_MAGIC, R_FIND, R_READ, R_SIZE, R_RESULT_COUNT, R_FIRST_RESULT };

TEST(E2eLoader, RunsCodeLoadedFromTheDisc) {
    // Without an interpreter the call into the loaded code is an unknown dispatch: survive it.
    if (!E2E_HAVE_INTERPRETER) setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    tessaly_test::TempDir cards;
    for (const char* disc : {E2E_DISC_CUE, E2E_DISC_CHD}) {
        SCOPED_TRACE(disc);
        headless::RunOptions o;
        o.vblanks = 120;
        const uint64_t blocks_before = g_dirty_ram_blocks_run;
        headless::RunResult r = headless::run_machine(e2e::machine_config(disc, cards.path().string()), o);
        // Without an interpreter the guest thread ends at the call into the loaded code.
        if (E2E_HAVE_INTERPRETER) {
            ASSERT_TRUE(r.ok) << r.error;
        }
        EXPECT_EQ(headless::guest_word(e2e::kBootReportAddr + 4), 5u) << "boot stage";
        e2e::ResultBlock b = e2e::read_result_block();
        ASSERT_TRUE(b.valid);
        ASSERT_GE(b.values.size(), size_t(R_FIRST_RESULT));
        EXPECT_EQ(b.values[R_MAGIC], 0x44414F4Cu);
        EXPECT_EQ(b.values[R_FIND], 0u) << "CODE.BIN found";
        EXPECT_EQ(b.values[R_READ], 0u) << "CODE.BIN read";
        EXPECT_EQ(b.values[R_SIZE], 512u);
        // The payload's first word, as the disc holds it, is in RAM at 0x80100000.
        EXPECT_NE(headless::guest_word(0x80100000u), 0u);
        if (!E2E_HAVE_INTERPRETER) continue;
        ASSERT_EQ(b.values.size(), size_t(R_FIRST_RESULT + 4));
        EXPECT_EQ(b.values[R_RESULT_COUNT], 4u);
        EXPECT_GT(g_dirty_ram_blocks_run, blocks_before) << "the loaded code ran in the interpreter";
        EXPECT_EQ(b.values[R_FIRST_RESULT + 0], 338350u) << "sum of squares";
        EXPECT_EQ(b.values[R_FIRST_RESULT + 1], 6765u) << "fib(20)";
        EXPECT_EQ(b.values[R_FIRST_RESULT + 2], 168u) << "primes below 1000";
        EXPECT_EQ(b.values[R_FIRST_RESULT + 3], 0xAAAAAAAAu) << "copy through the BIOS";
    }
    if (!E2E_HAVE_INTERPRETER) GTEST_SKIP() << "no interpreter in this build: the loaded code was not run";
}

}  // namespace

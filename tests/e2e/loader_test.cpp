// The loader program reads code from the disc into RAM and calls it: that code has no translation and
// runs in the interpreter, calling back into the translated BIOS.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cdrom/crc32.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "e2e_fixture.h"
#include "overlay/overlay_loader.h"
#include "payload_native.h"
#include "shard_builder.h"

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

// ---- the payload as a native overlay ----

namespace {

constexpr uint32_t kPayload = 0x80100000u;
constexpr uint32_t kPayloadTextBytes = 0x104;  // payload_entry, through the delay slot of its last branch

const std::string kPayloadNative = std::string(kPayloadNativeCompute) + kPayloadNativeCopy + kPayloadNativeFinish;

struct LoaderRun {
    std::vector<uint32_t> results;
    std::vector<uint8_t> ram;
};

LoaderRun run_loader(const std::string& cards) {
    headless::RunOptions o;
    o.vblanks = 120;
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_DISC_CUE, cards), o);
    EXPECT_TRUE(r.ok) << r.error;
    LoaderRun run;
    e2e::ResultBlock b = e2e::read_result_block();
    run.results = b.values;
    const uint8_t* ram = memory_get_ram_ptr();
    run.ram.assign(ram, ram + 0x200000);
    return run;
}

// The payload's shard in a cache of the test's own.
void add_payload_shard(const overlay_test::OverlayCache& cache) {
    const std::vector<uint8_t> payload = tessaly_test::read_file(E2E_PAYLOAD_BIN);
    ASSERT_GE(payload.size(), kPayloadTextBytes);
    overlay_test::ManifestFunction f{kPayload, crc32_compute(payload.data(), kPayloadTextBytes),
                                     {{kPayload, kPayloadTextBytes}}};
    cache.add("gcc", "00100000_00000001", overlay_test::shard_of({f}, {}, kPayloadNative),
              overlay_test::manifest_text({f}));
}

void expect_payload_results(const LoaderRun& run) {
    ASSERT_EQ(run.results.size(), size_t(R_FIRST_RESULT + 4));
    EXPECT_EQ(run.results[R_FIRST_RESULT + 0], 338350u);
    EXPECT_EQ(run.results[R_FIRST_RESULT + 1], 6765u);
    EXPECT_EQ(run.results[R_FIRST_RESULT + 2], 168u);
    EXPECT_EQ(run.results[R_FIRST_RESULT + 3], 0xAAAAAAAAu);
}

TEST(E2eLoader, ThePayloadRunNativelyGivesTheInterpretersResultsAndRam) {
    if (!E2E_HAVE_INTERPRETER) GTEST_SKIP() << "no interpreter in this build";
    overlay_test::OverlayCache cache;
    add_payload_shard(cache);
    cache.init();
    tessaly_test::TempDir cards;
    overlay_loader_set_native_exec(0);
    const LoaderRun interpreted = run_loader(cards.path().string());
    EXPECT_EQ(overlay_loader_native_calls_total(), 0u);
    overlay_loader_set_native_exec(1);
    const LoaderRun native = run_loader(cards.path().string());
    EXPECT_EQ(overlay_loader_native_calls_total(), 1u) << overlay_loader_last_msg();
    expect_payload_results(native);
    EXPECT_EQ(native.results, interpreted.results);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < native.ram.size(); ++i) {
        if (native.ram[i] != interpreted.ram[i] && differ++ == 0) first = i;
    }
    EXPECT_EQ(differ, 0u) << "RAM differs first at 0x" << std::hex << first;
}

}  // namespace

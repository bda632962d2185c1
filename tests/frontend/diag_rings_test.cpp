#include "frontend/diag_rings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/frame_counter.h"

namespace {

TEST(PresentRing, GetSucceedsOnlyInsideTheWindow) {
    PresentRingEntry e{};
    EXPECT_EQ(present_ring_get(0, &e), 0);
    for (int i = 0; i < 5000; ++i) present_ring_commit(kPresentCanonical, 320 + i % 7, 240, 320);
    const uint64_t total = present_ring_total();
    ASSERT_EQ(total, 5000u);
    EXPECT_EQ(present_ring_get(total - 4096, &e), 1);
    EXPECT_EQ(e.display_width, 320 + (total - 4096) % 7);
    EXPECT_EQ(present_ring_get(total - 4097, &e), 0);
    EXPECT_EQ(present_ring_get(total, &e), 0);
    EXPECT_EQ(present_ring_get(total - 1, nullptr), 0);
    // The present stage patches kind and fallback through the returned record.
    PresentRingEntry* w = present_ring_commit(kPresentWide, 70000, -3, 400);
    w->kind = kPresentCanonical;
    w->fallback = 1;
    ASSERT_EQ(present_ring_get(total, &e), 1);
    EXPECT_EQ(e.kind, kPresentCanonical);
    EXPECT_EQ(e.fallback, 1);
    EXPECT_EQ(e.display_width, 0xFFFF);  // saturated
    EXPECT_EQ(e.display_height, 0);

    LoadTransitionEntry l{};
    for (int i = 0; i < 600; ++i) load_transition_record(i, 1000 + i, 70000, true, i & 1, false);
    EXPECT_EQ(load_transition_get(600 - 512, &l), 1);
    EXPECT_EQ(l.loading_vblanks, 0xFFFF);
    EXPECT_EQ(load_transition_get(600 - 513, &l), 0);
}

TEST(LatencyRing, SummaryOverAWindowLargerThanWhatWasWritten) {
    latency_ring_set_backend("software");
    latency_ring_set_present_mode(1);
    for (int i = 0; i < 3; ++i) {
        latency_ring_frame_begin();
        latency_ring_mark(2);
        latency_ring_mark(3);
        latency_ring_mark(9);  // ignored
    }
    char buf[2048];
    const int n = latency_ring_summary_json(buf, sizeof buf, 1000);
    const std::string s(buf, n);
    EXPECT_EQ(s.rfind("{\"backend\":\"software\",\"present_mode\":1,\"frames\":3,\"frame_period\":{", 0), 0u) << s;
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":"), std::string::npos);
    EXPECT_NE(s.find(",\"n\":2}"), std::string::npos) << s;  // two periods between three frames
    EXPECT_NE(s.find("\"input_to_swap\":{"), std::string::npos);
    EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
                     "\"p95_us\":0.0,\"n\":0}}"),
              std::string::npos)
        << s;
    const int d = latency_ring_dump_json(buf, sizeof buf, 0);
    const std::string dump(buf, d);
    EXPECT_EQ(dump.rfind("[{\"f\":0,\"input\":0.0,\"paced\":-1.0,", 0), 0u) << dump;
    EXPECT_EQ(dump.back(), ']');
    char tiny[100];
    EXPECT_EQ(std::string(tiny, latency_ring_dump_json(tiny, sizeof tiny, 0)), "[]");
}

TEST(StackProfile, JsonListsTheSamplesOldestFirst) {
    stack_profile_record(128, 40);
    stack_profile_record(129, 90);
    stack_profile_record(256, 50);
    char buf[512];
    const std::string s(buf, stack_profile_json(buf, sizeof buf));
    EXPECT_EQ(s, "{\"now\":{\"f\":256,\"kb\":50},\"max_kb\":90,\"stride\":128,\"count\":2,\"samples\":[{\"f\":128,"
                 "\"kb\":40},{\"f\":256,\"kb\":50}]}");
    stack_profile_sample(384);
    EXPECT_GT(g_stack_used_now_kb, 0u);
    EXPECT_LT(g_stack_used_now_kb, 8192u);
}

TEST(RuntimePerf, IntervalIsClampedAndAWrongValueRejected) {
    struct Case {
        const char* value;
        uint32_t ms;
        bool message;
    };
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    for (const Case k : {Case{"100", 250, false}, Case{"900000", 600000, false}, Case{"5s", 5000, true},
                         Case{"1000", 1000, false}}) {
        setenv("PSX_RUNTIME_PERF_DIAG_MS", k.value, 1);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        runtime_perf_setup();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(runtime_perf_interval_ms(), k.ms) << k.value;
        EXPECT_EQ(err, k.message ? std::string("tessaly: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='") + k.value + "'\n"
                                 : std::string())
            << k.value;
        EXPECT_EQ(out, "tessaly: runtime perf diagnostics enabled: interval=" + std::to_string(k.ms) + " ms\n");
    }
}

TEST(RuntimePerf, BenchWindowPrintsOneLine) {
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    for (const char* bad : {"100:100", "0:5", "5", "a:9", "7:3"}) {
        setenv("PSX_BENCH_WINDOW", bad, 1);
        testing::internal::CaptureStderr();
        runtime_perf_setup();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("tessaly: ignoring invalid PSX_BENCH_WINDOW='") + bad +
                      "' (expected start:end, start >= 1, end > start)\n");
        EXPECT_FALSE(runtime_perf_bench_armed(nullptr, nullptr));
    }
}

TEST(RuntimePerfBench, ValidWindowPrintsOneBenchLine) {
    setenv("PSX_BENCH_WINDOW", "2:5", 1);
    runtime_perf_setup();
    uint64_t a = 0, b = 0;
    ASSERT_TRUE(runtime_perf_bench_armed(&a, &b));
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 5u);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) {
        psx_frame_count_advance();
        runtime_perf_diag_tick();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[BENCH] window=2:5 frames=3 wall_ms=", 0), 0u) << out;
    EXPECT_EQ(out.find("[BENCH]", 1), std::string::npos);
    EXPECT_NE(out.find(" dirty_insns=+0 "), std::string::npos);
}

}  // namespace

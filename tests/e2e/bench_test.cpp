// The benchmark program on the project's BIOS: it reads its triangle count from the disc and draws that
// many triangles a frame through an ordering table, once per vblank.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/trace_ref.h"
#include "core/clock.h"
#include "core/host_hooks.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/poll_forward.h"
#include "e2e_fixture.h"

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
struct ForwardRun {
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> sections;
    uint64_t credited = 0;
};

ForwardRun run_bench400(bool forward) {
    ForwardRun out;
    poll_forward_set_enabled(forward);
    const uint64_t credited_before = poll_forward_stats().iterations;
    const uint64_t services_before = psx_clock_service_passes();
    const uint64_t misses_before = psx_icache_miss_count();
    tessaly_test::TempDir cards;
    headless::RunOptions o;
    o.vblanks = 40;
    o.save_at_frame = 30;
    o.on_vblank = [&](uint32_t frame) {
        uint64_t ring_seq = 0;
        const IrqCtxEntry* ring = psx_irqctx_ring(&ring_seq);
        const IrqCtxEntry last = ring_seq ? ring[(ring_seq - 1) % kIrqCtxRingEntries] : IrqCtxEntry{};
        uint64_t entries = 0, fast_sr = 0, fast_none = 0, mid = 0, eval = 0, irq = 0;
        psx_interrupt_check_path_diag(&entries, &fast_sr, &fast_none, &mid, &eval, &irq);
        const CPUState* cpu = debug_cpu_ptr;
        char line[512];
        std::snprintf(line, sizeof line,
                      "%u clock %llu delivery %llu@%llu checks %llu/%llu/%llu/%llu/%llu/%llu maint %u services %llu "
                      "refills %llu cpu %s scoreboard %s ram %s",
                      frame, static_cast<unsigned long long>(psx_get_cycle_count()),
                      static_cast<unsigned long long>(ring_seq), static_cast<unsigned long long>(last.cycle),
                      static_cast<unsigned long long>(entries), static_cast<unsigned long long>(fast_sr),
                      static_cast<unsigned long long>(fast_none), static_cast<unsigned long long>(mid),
                      static_cast<unsigned long long>(eval), static_cast<unsigned long long>(irq),
                      psx_interrupt_fast_maintenance(),
                      static_cast<unsigned long long>(psx_clock_service_passes() - services_before),
                      static_cast<unsigned long long>(psx_icache_miss_count() - misses_before),
                      cpu ? tessaly_test::hex64(tessaly_test::digest64(reinterpret_cast<const uint8_t*>(cpu->gpr),
                                                                      sizeof cpu->gpr)).c_str()
                          : "-",
                      cpu ? tessaly_test::hex64(tessaly_test::digest64(reinterpret_cast<const uint8_t*>(cpu->load_countdown),
                                                                      40)).c_str()
                          : "-",
                      tessaly_test::hex64(tessaly_test::digest64(headless::guest_ram(), 0x200000)).c_str());
        out.lines.push_back(line);
    };
    headless::RunResult r = headless::run_machine(e2e::machine_config(E2E_BENCH400_CUE, cards.path().string()), o);
    EXPECT_TRUE(r.ok) << r.error;
    for (const headless::SnapshotSection& s : r.saved.sections()) out.sections.push_back(s.bytes);
    out.credited = poll_forward_stats().iterations - credited_before;
    return out;
}

TEST(E2eBench, TheVblankWaitFastForwardedLeavesEveryVblankAsRunningItDoes) {
    const ForwardRun run = run_bench400(false);
    const ForwardRun forwarded = run_bench400(true);
    poll_forward_set_enabled(true);
    EXPECT_EQ(run.credited, 0u);
    // Once the program runs, most of a frame is the wait: thousands of iterations a vblank.
    EXPECT_GT(forwarded.credited, 100000u);
    ASSERT_EQ(forwarded.lines.size(), run.lines.size());
    for (size_t i = 0; i < run.lines.size(); ++i) EXPECT_EQ(forwarded.lines[i], run.lines[i]);
    ASSERT_FALSE(run.sections.empty());
    EXPECT_EQ(forwarded.sections, run.sections);
}

}  // namespace

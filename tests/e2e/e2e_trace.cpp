/*
 * Reduces a machine run to lines of text, so that two runs can be compared vblank by vblank.
 * run_traced records clock and memory digests for a stored reference. The two expect functions run
 * one disc twice through run_forward_check, with a single mechanism off and then on, and hand both
 * results to expect_same_runs. The mechanisms are switched by process-wide state, so the runs must
 * follow one another, and the switches are put back after each.
 */
#include "e2e_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/test_util.h"
#include "common/trace_ref.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/handoff.h"
#include "core/host_hooks.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "e2e_fixture.h"

namespace e2e {

MachineTrace run_traced(const headless::MachineConfig& config, headless::RunOptions options) {
    MachineTrace t;
    uint64_t chain = 0x243F6A8885A308D3ull;
    uint32_t vblanks = 0;
    // The callback holds references to t, chain and vblanks, which is sound because it is used
    // during run_machine, while they are alive. options is a by-value copy, so the caller's own
    // callback stays untouched.
    options.on_vblank = [&](uint32_t frame) {
        uint64_t point[5] = {frame, psx_get_cycle_count(),
                             tessaly_test::digest64(headless::guest_ram(), 0x200000),
                             tessaly_test::digest64(reinterpret_cast<const uint8_t*>(headless::vram()), 1024 * 512 * 2),
                             tessaly_test::digest64(headless::spu_ram(), 0x80000)};
        // Multiplying the previous value by 31 makes the order of the points count, and carries a
        // difference on to the last line. A change seen only at vblank 7 therefore shows in the
        // chain although the checkpoint lines are for vblanks 20, 40 and so on.
        chain = tessaly_test::digest64(reinterpret_cast<const uint8_t*>(point), sizeof point) ^ (chain * 31);
        vblanks = frame;
        if (frame % kTraceCheckpointVblanks == 0) {
            char line[128];
            std::snprintf(line, sizeof line, "%u %llu %s %s %s", frame, static_cast<unsigned long long>(point[1]),
                          tessaly_test::hex64(point[2]).c_str(), tessaly_test::hex64(point[3]).c_str(),
                          tessaly_test::hex64(point[4]).c_str());
            t.lines.push_back(line);
        }
    };
    headless::RunResult r = headless::run_machine(config, options);
    t.ok = r.ok;
    t.error = r.error;
    t.lines.push_back("chain " + std::to_string(vblanks) + " " + tessaly_test::hex64(chain));
    return t;
}

namespace {

// What one run left for comparison. credited is kept apart from lines because it is the one figure
// that is meant to differ between a run with forwarding and one without.
struct ForwardRun {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> sections;
    uint64_t credited = 0;
};

ForwardRun run_forward_check(const headless::MachineConfig& config, uint32_t vblanks, uint32_t save_at_frame,
                             bool forward) {
    using tessaly_test::digest64;
    using tessaly_test::hex64;
    ForwardRun out;
    poll_forward_set_enabled(forward);
    // These counters may still hold the counts of earlier runs in the process, so their starting
    // values are kept and only the increase is reported. Without that, the second run of a pair
    // would differ from the first by the first run's own counts.
    const uint64_t credited_before = poll_forward_stats().iterations;
    const uint64_t services_before = psx_clock_service_passes();
    const uint64_t misses_before = psx_icache_miss_count();
    const uint64_t mmio_before = g_mmio_access_count;
    const uint64_t insns_before = g_dirty_ram_insns_run;
    headless::RunOptions o;
    o.vblanks = vblanks;
    o.save_at_frame = save_at_frame;
    o.on_vblank = [&](uint32_t frame) {
        uint64_t ring_seq = 0;
        const IrqCtxEntry* ring = psx_irqctx_ring(&ring_seq);
        // ring_seq counts the entries written so far, so the newest is at ring_seq - 1, wrapped to
        // the ring's size. At 0 the subtraction would wrap around, so an all-zero entry stands for
        // "no delivery yet".
        const IrqCtxEntry last = ring_seq ? ring[(ring_seq - 1) % kIrqCtxRingEntries] : IrqCtxEntry{};
        uint64_t entries = 0, fast_sr = 0, fast_none = 0, mid = 0, eval = 0, irq = 0;
        psx_interrupt_check_path_diag(&entries, &fast_sr, &fast_none, &mid, &eval, &irq);
        // The pointer may be null, in which case both CPU fields print as "-".
        const CPUState* cpu = debug_cpu_ptr;
        const std::string regs =
            cpu ? hex64(digest64(reinterpret_cast<const uint8_t*>(cpu->gpr), sizeof cpu->gpr)) : "-";
        const std::string scoreboard =
            cpu ? hex64(digest64(reinterpret_cast<const uint8_t*>(cpu->load_countdown), 40)) : "-";
        char line[512];
        std::snprintf(line, sizeof line,
                      "%u clock %llu delivery %llu@%llu checks %llu/%llu/%llu/%llu/%llu/%llu maint %u services %llu "
                      "io %llu refills %llu interpreted %llu cpu %s scoreboard %s ram %s",
                      frame, static_cast<unsigned long long>(psx_get_cycle_count()),
                      static_cast<unsigned long long>(ring_seq), static_cast<unsigned long long>(last.cycle),
                      static_cast<unsigned long long>(entries), static_cast<unsigned long long>(fast_sr),
                      static_cast<unsigned long long>(fast_none), static_cast<unsigned long long>(mid),
                      static_cast<unsigned long long>(eval), static_cast<unsigned long long>(irq),
                      psx_interrupt_fast_maintenance(),
                      static_cast<unsigned long long>(psx_clock_service_passes() - services_before),
                      static_cast<unsigned long long>(g_mmio_access_count - mmio_before),
                      static_cast<unsigned long long>(psx_icache_miss_count() - misses_before),
                      static_cast<unsigned long long>(g_dirty_ram_insns_run - insns_before), regs.c_str(),
                      scoreboard.c_str(), hex64(digest64(headless::guest_ram(), 0x200000)).c_str());
        out.lines.push_back(line);
    };
    headless::RunResult r = headless::run_machine(config, o);
    out.ok = r.ok;
    out.error = r.error;
    // The bytes are copied out because the run result, with its snapshot, ends with this function.
    for (const headless::SnapshotSection& s : r.saved.sections()) out.sections.push_back(s.bytes);
    out.credited = poll_forward_stats().iterations - credited_before;
    // Forwarding is left on whatever this run used, so a run with it off doesn't change the tests
    // that follow.
    poll_forward_set_enabled(true);
    return out;
}

// The line counts must match before the loop may index both vectors. The snapshot must have
// sections, since two empty lists would compare equal and prove nothing.
void expect_same_runs(const ForwardRun& run, const ForwardRun& other) {
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_TRUE(other.ok) << other.error;
    ASSERT_EQ(other.lines.size(), run.lines.size());
    for (size_t i = 0; i < run.lines.size(); ++i) EXPECT_EQ(other.lines[i], run.lines[i]);
    ASSERT_FALSE(run.sections.empty());
    EXPECT_EQ(other.sections, run.sections);
}

}  // namespace

void expect_forwarding_changes_nothing(const char* disc, bool interpreted, uint64_t min_credited) {
    auto run_with = [&](bool forward) {
        // A fresh card directory for both runs, so the second doesn't start from cards the first
        // has written.
        tessaly_test::TempDir cards;
        headless::MachineConfig config = e2e::machine_config(disc, cards.path().string());
        // Replaces the choice machine_config made from PSX_FORCE_INTERP, so the caller's mode
        // holds whatever the environment says.
        config.interpret_game = interpreted;
        return run_forward_check(config, 40, 30, forward);
    };
    const ForwardRun run = run_with(false);
    const ForwardRun forwarded = run_with(true);
    // Equal runs mean something only if the mechanism was really off and then really at work. A
    // minimum of 100000 over 40 vblanks asks for more than 2500 credited iterations a vblank on
    // average.
    EXPECT_EQ(run.credited, 0u);
    EXPECT_GT(forwarded.credited, min_credited);
    expect_same_runs(run, forwarded);
}

void expect_handoff_changes_nothing(const char* disc, uint64_t min_handoffs) {
    auto run_with = [&](bool handoff, uint64_t* handoffs) {
        tessaly_test::TempDir cards;
        headless::MachineConfig config = e2e::machine_config(disc, cards.path().string());
        if (!handoff) setenv("PSX_INTERP_HANDOFF", "0", 1);
        // The reset comes after the variable is set and before the run, and again after it is
        // removed, so that the switch follows the environment both times. The second run of a pair
        // finds the variable unset.
        dirty_ram_dispatch_reset_switches();
        const uint64_t before = g_interp_handoffs;
        // The program's loop runs from about vblank 60 on.
        ForwardRun r = run_forward_check(config, 90, 80, true);
        *handoffs = g_interp_handoffs - before;
        unsetenv("PSX_INTERP_HANDOFF");
        dirty_ram_dispatch_reset_switches();
        return r;
    };
    uint64_t without = 0, with = 0;
    const ForwardRun run = run_with(false, &without);
    const ForwardRun handed = run_with(true, &with);
    // The first run must show no hand-over at all, or it would be no baseline for the second.
    EXPECT_EQ(without, 0u);
    EXPECT_GT(with, min_handoffs);
    expect_same_runs(run, handed);
}

}  // namespace e2e

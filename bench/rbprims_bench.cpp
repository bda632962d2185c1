// The rollback primitives on the scene program's machine after 120 vblanks: the per-frame core digest and
// the full set of part digests (median and best of the rounds), a snapshot into a full ring of 40, and the
// per-tick bookkeeping of the input history and the digest confirmation.
//
//   bench_rbprims [ROUNDS]    (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "frontend/headless_machine.h"
#include "frontend/machine_pass.h"
#include "netplay/netplay_snap_ring.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/rbe_hash_confirm.h"
#include "netplay/rbe_input_history.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, best;
};

template <class F>
Figures time_ms(int rounds, F body) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t = Clock::now();
        body(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

volatile uint32_t g_sink;

void all_digests(const CPUState* cpu) {
    NetplayCoreDigestParts core;
    NetplaySioDigestParts sio;
    netplay_core_digest_parts(cpu, &core);
    netplay_sio_digest_parts(&sio);
    g_sink = core.core ^ netplay_av_digest() ^ netplay_cdrom_digest() ^ netplay_spu_digest() ^ netplay_mdec_digest() ^
             netplay_aux_digest() ^ netplay_spad_digest() ^ netplay_dma_digest() ^ netplay_sio_digest() ^
             netplay_baseline_ext_digest() ^ netplay_master_digest(cpu) ^ sio.part[4];
}

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_BIOS_ROM
    std::puts("bench_rbprims: built without the guest programs");
    return 0;
#else
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = E2E_DISC_CUE;
    headless::RunOptions options;
    options.vblanks = 120;
    const headless::RunResult r = headless::run_machine(config, options);
    if (!r.ok) {
        std::fprintf(stderr, "bench_rbprims: the scene did not run: %s\n", r.error.c_str());
        return 1;
    }
    CPUState cpu = *machine_pass_cpu();
    all_digests(&cpu);  // the scratch buffers reach their sizes

    const Figures core = time_ms(rounds, [&](int) { g_sink = netplay_core_digest(&cpu); });
    const Figures full = time_ms(rounds, [&](int) { all_digests(&cpu); });
    std::printf("core digest per frame: median %.3f ms, best %.3f ms\n", core.median, core.best);
    std::printf("all part digests per frame: median %.3f ms, best %.3f ms\n", full.median, full.best);

    RbeSnapRing* ring = rbe_snap_ring_create(0);
    const uint32_t bios = memory_get_bios_checksum();
    for (uint32_t t = 0; t < rbe_snap_ring_depth(ring); ++t) netplay_snap_ring_save(ring, t, &cpu, bios, 0);
    const uint32_t depth = rbe_snap_ring_depth(ring);
    const Figures save = time_ms(std::min(rounds, 100), [&](int i) {
        netplay_snap_ring_save(ring, depth + static_cast<uint32_t>(i), &cpu, bios, 0);
    });
    size_t blob = 0;
    rbe_snap_ring_peek(ring, rbe_snap_ring_newest_tick(ring), &blob);
    std::printf("snapshot into a full ring of %u: median %.3f ms, best %.3f ms (%zu bytes)\n", depth, save.median,
                save.best, blob);
    rbe_snap_ring_destroy(ring);

    // Per tick: one hold-last invention and one promotion per remote seat, one local and one peer digest.
    static RbeInputHistory history;
    static RbeHashConfirm confirm;
    rbe_ih_reset(&history, 2);
    rbe_hc_reset(&confirm);
    constexpr int kTicks = 1000000;
    const Clock::time_point t = Clock::now();
    for (uint32_t tick = 0; tick < kTicks; ++tick) {
        RbeInputFrame f{};
        rbe_ih_invent_hold_last(&history, 1, tick, &f);
        f.invented = 0;
        f.buttons = static_cast<uint16_t>(tick);
        rbe_ih_promote(&history, 1, &f);
        rbe_hc_note_local(&confirm, tick, tick * 2654435761u);
        rbe_hc_note_peer(&confirm, tick, tick * 2654435761u);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t).count() / kTicks;
    std::printf("input history and digest confirmation per tick: %.1f ns (confirmed through %u)\n", ns,
                rbe_hc_resolved_through(&confirm));
    return 0;
#endif
}

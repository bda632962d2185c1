// The rollback primitives on the scene program's machine from its 120th vblank on, each taken after a frame
// of the scene ran, as a match takes them (with VRAM dirty-row tracking on, as a rollback match has it): the
// core digest and the full set of part digests (median and best over the rounds, each round on a frame of
// its own), a snapshot into a full ring of 40, and the per-tick bookkeeping of the input history and the
// digest confirmation.
//
//   bench_rbprims [ROUNDS]    (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/memory.h"
#include "frontend/headless_machine.h"
#include "gpu/vram_dirty.h"
#include "netplay/netplay_snap_ring.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/rbe_hash_confirm.h"
#include "netplay/rbe_input_history.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, best;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

template <class F>
double time_ms(F body) {
    const Clock::time_point t = Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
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
    constexpr uint32_t kFirst = 120;
    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = E2E_DISC_CUE;
    RbeSnapRing* ring = rbe_snap_ring_create(0);
    const uint32_t depth = rbe_snap_ring_depth(ring);
    std::vector<double> core_ms, full_ms, save_ms;
    // Frames from kFirst - depth on fill the ring; at kFirst the digests read the machine whole once. From
    // then on the frames take turns: one times the core digest, the next all part digests (so that each
    // reads what the scene wrote since the last one of its kind), and every one a snapshot into the ring.
    headless::RunOptions options;
    options.vblanks = kFirst + 2 * static_cast<uint32_t>(rounds) + 2;
    options.on_frame = [&](const headless::FrameSafePoint& p) -> std::optional<uint32_t> {
        if (p.frame + depth < kFirst) return std::nullopt;
        if (p.frame + depth == kFirst) gpu_vram_dirty_set_tracking(1);
        CPUState cpu = *p.cpu;
        const uint32_t bios = memory_get_bios_checksum();
        if (p.frame < kFirst) {
            netplay_snap_ring_save(ring, p.frame, &cpu, bios, 0);
            return std::nullopt;
        }
        if (p.frame == kFirst) {
            all_digests(&cpu);  // the scratch buffers reach their sizes
        } else if (p.frame % 2 == 0) {
            core_ms.push_back(time_ms([&] { g_sink = netplay_core_digest(&cpu); }));
        } else {
            full_ms.push_back(time_ms([&] { all_digests(&cpu); }));
        }
        save_ms.push_back(time_ms([&] { netplay_snap_ring_save(ring, p.frame, &cpu, bios, 0); }));
        return std::nullopt;
    };
    const headless::RunResult r = headless::run_machine(config, options);
    if (!r.ok || core_ms.empty() || full_ms.empty()) {
        std::fprintf(stderr, "bench_rbprims: the scene did not run: %s\n", r.error.c_str());
        return 1;
    }
    const Figures core = figures(core_ms), full = figures(full_ms), save = figures(save_ms);
    std::printf("core digest after a frame: median %.3f ms, best %.3f ms\n", core.median, core.best);
    std::printf("all part digests after a frame: median %.3f ms, best %.3f ms\n", full.median, full.best);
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

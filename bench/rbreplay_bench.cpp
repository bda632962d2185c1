// A rollback replay of SPAN ticks on the scene program's machine, through the coordinator's own replay loop:
// the load of the episode's snapshot, then per replayed tick the frame, its snapshot, its audit digests and
// the arm of the next tick, and the pin and digests of the verify at the tip. Reports the whole replay, its
// cost per replayed frame, the part of it the coordinator spends outside the guest's frames, and the replay
// against as many 60 Hz frames.
//
//   bench_rbreplay [SPAN [ROUNDS]]    (SPAN 1..24, default 24, the longest the coordinator allows; ROUNDS
//                                      default 20; the coordinator's lines go to /dev/null)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/memory.h"
#include "frontend/headless_machine.h"
#include "net/rnet_session.h"
#include "netplay/psx_netplay_rb_internal.h"
#include "netplay/rb_cells.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoad = 200;
constexpr uint32_t kMaxSpan = 24;
constexpr double kFrameMs = 1000.0 / 60.0;

void sample(uint32_t, RNetInputRecord* out, void*) { out->payload_len = 8; }
void publish(uint32_t, const RNetInputRecord*, uint8_t, void*) {}

double ms_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Bench : rb_test::Cells {
    uint32_t span = kMaxSpan;
    std::vector<double> replay_ms;
    std::vector<double> work_ms;  // of each replay, the time spent in the coordinator's calls
    int rounds = 0;
    Clock::time_point started;
    double work = 0;
    bool in_replay = false;

    static void apply(int, uint32_t, uint16_t, int8_t, int8_t, int) {}

    void bind() {
        const PsxNetplayRbBinding b = binding(apply);
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        rbe_ih_reset(&hist, 2);
        for (uint32_t t = kLoad; t <= kLoad + span; ++t)
            for (int seat = 0; seat < 2; ++seat) {
                RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0, 0};
                rbe_ih_promote(&hist, seat, &f);
            }
    }

    // Opens the episode from the load tick's snapshot; the load happens now, as at a safe point.
    void open() {
        RNetEpisodeDesc d{};
        d.epoch_id = 8;
        d.load_tick = kLoad;
        d.target_tick = kLoad + span;
        d.mismatch_tick = kLoad + 1;
        d.initiator = 1;
        d.corrected_seat = 1;
        rnet_rb_begin_episode(g_rbs.rb, &d);
        rnet_rb_seal_inputs(g_rbs.rb, kLoad, kLoad + span);
        rnet_rb_set_phase(g_rbs.rb, kRbBaseline);
        g_rbs.pending_load_tick = kLoad;
        g_rbs.pending_load_valid = 1;
        started = Clock::now();
        rb_try_apply_pending_load(cpu_slot);
        g_rbs.pending_resume_valid = 0;
        rnet_rb_set_phase(g_rbs.rb, kRbReplay);
        rnet_session_set_sim_tick(session, kLoad + 1);
        arm_replay_tick(kLoad + 1);
        in_replay = true;
        work = ms_between(started, Clock::now());
    }

    std::optional<uint32_t> on_frame(const headless::FrameSafePoint& p) {
        cpu_slot = p.cpu;
        if (p.frame < kLoad) return std::nullopt;
        if (p.frame == kLoad && !in_replay) {
            rnet_session_set_sim_tick(session, kLoad);
            psx_netplay_rb_request_snap(kLoad);
            psx_netplay_rb_poll(cpu_slot, p.resume_pc);
            open();
            return kLoad;
        }
        if (!in_replay) return std::nullopt;
        const Clock::time_point t = Clock::now();
        psx_netplay_rb_finish_frame();  // the tick just run: snapshot, audit, advance, arm the next
        const Clock::time_point done = Clock::now();
        work += ms_between(t, done);
        if (psx_netplay_rb_phase() != kRbVerify) return std::nullopt;
        replay_ms.push_back(ms_between(started, done));
        work_ms.push_back(work);
        rnet_rb_session_reset(g_rbs.rb);
        in_replay = false;
        if (static_cast<int>(replay_ms.size()) >= rounds) return std::nullopt;
        open();
        return kLoad;
    }
};

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_BIOS_ROM
    std::puts("bench_rbreplay: built without the guest programs");
    return 0;
#else
    Bench b;
    if (argc > 1) b.span = static_cast<uint32_t>(std::clamp(std::atoi(argv[1]), 1, static_cast<int>(kMaxSpan)));
    b.rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const uint32_t span = b.span;
    RNetSessionConfig sc{2, 0, 5, 3, 1, kRNetMagic, 0};
    RNetSessionCallbacks cb{sample, publish, nullptr, nullptr, nullptr};
    b.session = rnet_session_create(&sc, &cb);
    b.bios = memory_get_bios_checksum();
    b.bind();
    std::fflush(stderr);
    if (!std::freopen("/dev/null", "w", stderr)) return 1;

    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = E2E_DISC_CUE;
    headless::RunOptions options;
    options.vblanks = kLoad + 4 * span * static_cast<uint32_t>(b.rounds) + 100;
    options.on_frame = [&](const headless::FrameSafePoint& p) { return b.on_frame(p); };
    options.stop_at = [&](uint32_t) { return static_cast<int>(b.replay_ms.size()) >= b.rounds; };
    const headless::RunResult r = headless::run_machine(config, options);
    if (!r.ok || b.replay_ms.empty()) {
        std::printf("bench_rbreplay: the scene did not run: %s\n", r.error.c_str());
        return 1;
    }
    auto median_best = [](std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        return std::pair{ms[ms.size() / 2], ms.front()};
    };
    const auto [median, best] = median_best(b.replay_ms);
    const auto [work_median, work_best] = median_best(b.work_ms);
    std::printf("replay of %u ticks (load, %u frames with snapshot and audit, verify): median %.2f ms, best %.2f ms "
                "over %zu rounds\n",
                span, span, median, best, b.replay_ms.size());
    std::printf("per replayed frame: median %.3f ms, best %.3f ms; replayed frames per second: median %.0f\n",
                median / span, best / span, span * 1000.0 / median);
    std::printf("of it the coordinator's own work (load, snapshots, digests, verify): median %.2f ms, best %.2f ms "
                "(%.3f ms per frame)\n",
                work_median, work_best, work_median / span);
    std::printf("against %u frames at 60 Hz (%.1f ms): the replay takes %.0f%% of them, %.2f frames' time\n", span,
                span * kFrameMs, 100.0 * median / (span * kFrameMs), median / kFrameMs);
    psx_netplay_rb_shutdown();
    rnet_session_destroy(b.session);
    return 0;
#endif
}

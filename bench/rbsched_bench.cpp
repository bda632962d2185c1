// The admission scheduler's cost per admission attempt: one pre-admit and one remote-miss decision, on a
// bound scheduler with a clock that moves 16 ms per attempt; every tick's remote input is one tick late, and
// each tick is attempted twice: the first miss starts the gap-1 grace, the second invents. Its log lines go to /dev/null while it is timed.
//
//   bench_rbsched [ATTEMPTS]    (default 2000000)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "netplay/rbe_sched.h"

namespace {

uint64_t g_now = 1000;
int g_delay = 4, g_prediction = 8, g_seat = 0;

}  // namespace

int main(int argc, char** argv) {
    const long attempts = argc > 1 ? std::max(1L, std::atol(argv[1])) : 2000000;
    RbeSchedBinding b{};
    b.delay = &g_delay;
    b.prediction = &g_prediction;
    b.local_seat = &g_seat;
    b.now_ms = [](void*) { return g_now; };
    b.rtt_ms = [](void*) { return 12u; };
    rbe_sched_bind(&b);

    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<double> rounds;
    uint32_t stalls = 0;
    for (int round = 0; round < 5; ++round) {
        const auto t = std::chrono::steady_clock::now();
        for (long i = 0; i < attempts; ++i) {
            // Each tick is asked twice: the first miss starts the grace, the second (16 ms on) invents.
            const uint32_t sim = static_cast<uint32_t>(round * attempts + i) / 2;
            const RbeSchedStats st{sim, sim + 2, 2};
            g_now += 16;
            rbe_sched_pre_admit(sim, sim + 3, &st);
            const char* reason = nullptr;
            stalls += static_cast<uint32_t>(rbe_sched_on_remote_miss(1, sim, sim + 3, &st, 8, &reason));
            rbe_sched_post_admit(0);
        }
        rounds.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t).count() /
                         static_cast<double>(attempts));
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(null);
    std::sort(rounds.begin(), rounds.end());
    std::printf("one pre-admit, one remote-miss decision and a post-admit: median %.1f ns, best %.1f ns per attempt "
                "(%u of %ld decisions stalled)\n",
                rounds[rounds.size() / 2], rounds.front(), stalls / 5, attempts);
    return 0;
}

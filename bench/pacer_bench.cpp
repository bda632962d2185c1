// The wall-clock pacer on the host clock: how far each paced frame's wake-up lands from its deadline over
// 600 frames of 1000 / 59.94 ms (mean and 95th percentile, in microseconds), with a little work per frame
// as a vblank would do.
//
//   bench_pacer [FRAMES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/host_clock.h"
#include "frontend/frontend_settings.h"
#include "frontend/present_cadence.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    const double freq = static_cast<double>(psx_host_counter_frequency());
    FramePacer pacer;
    std::vector<double> late_us;
    late_us.reserve(frames);
    volatile uint64_t sink = 0;
    frame_pacer_wait(&pacer, kGuestFramePeriodMs);  // starts the schedule
    for (int i = 0; i < frames; ++i) {
        // About 3 ms of work, as a vblank's emulation and presentation would take.
        const uint64_t until = psx_host_counter() + static_cast<uint64_t>(0.003 * freq);
        while (psx_host_counter() < until) sink = sink + 1;
        const uint64_t deadline = pacer.deadline;
        frame_pacer_wait(&pacer, kGuestFramePeriodMs);
        const uint64_t woke = psx_host_counter();
        late_us.push_back((static_cast<double>(woke) - static_cast<double>(deadline)) * 1e6 / freq);
    }
    double sum = 0;
    for (double v : late_us) sum += v;
    std::vector<double> sorted = late_us;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted[static_cast<size_t>(0.95 * (sorted.size() - 1))];
    std::printf("pacer %d frames of %.4f ms: deadline error mean %.1f us, p95 %.1f us, max %.1f us\n", frames,
                kGuestFramePeriodMs, sum / late_us.size(), p95, sorted.back());
    return 0;
}

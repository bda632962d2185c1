#include "base/host_clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

constexpr uint64_t kNanosPerSecond = 1000000000ull;

// A relative sleep on the monotonic clock; a signal that cuts it short only shortens the remaining wait.
void sleep_nanos(uint64_t ns) {
    timespec left{static_cast<time_t>(ns / kNanosPerSecond), static_cast<long>(ns % kNanosPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

}  // namespace

uint64_t psx_host_counter() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t psx_host_counter_frequency() { return kNanosPerSecond; }

uint64_t psx_host_mono_ms() { return psx_host_counter() / 1000000ull; }

void psx_host_sleep_ms(uint64_t ms) {
    if (ms == 0) return;
    sleep_nanos(std::min(ms, kHostSleepMaxMs) * 1000000ull);
}

void psx_host_sleep_micros(uint64_t us) {
    if (us == 0) return;
    sleep_nanos(std::min(us, kHostSleepMaxMs * 1000) * 1000ull);
}

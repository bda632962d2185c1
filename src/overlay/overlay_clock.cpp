/*
 * Milliseconds are counted on the steady clock from kStart, set during static initialisation, so
 * changes to the system time do not move them; a function in s_test_clock replaces the count until
 * null is stored.
 */
#include "overlay/overlay_clock.h"

#include <atomic>
#include <chrono>

namespace {

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();
std::atomic<uint64_t (*)()> s_test_clock{nullptr};

}  // namespace

uint64_t overlay_clock_ms() {
    if (uint64_t (*f)() = s_test_clock.load(std::memory_order_relaxed)) return f();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count());
}

void overlay_clock_set_for_testing(uint64_t (*now_ms)()) { s_test_clock.store(now_ms, std::memory_order_relaxed); }

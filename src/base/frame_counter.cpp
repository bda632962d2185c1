/*
 * Keeps the frame count and the host's holds in relaxed atomics that other threads poll; they
 * order no other memory.
 */
#include "base/frame_counter.h"

#include <atomic>

namespace {
// Written by the emulation thread alone; read by the watchdog and the diagnostics.
std::atomic<uint64_t> s_frame_count{0};
std::atomic<int> s_holds{0};
// Only grows, so a poller can notice a hold that both began and ended between two looks, which
// s_holds alone would not show.
std::atomic<uint64_t> s_hold_serial{0};
}  // namespace

uint64_t psx_frame_count() { return s_frame_count.load(std::memory_order_relaxed); }
void psx_frame_count_advance() {
    s_frame_count.store(s_frame_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
void psx_frame_count_reset() { s_frame_count.store(0, std::memory_order_relaxed); }
void psx_frame_count_set(uint64_t count) { s_frame_count.store(count, std::memory_order_relaxed); }

GuestHold::GuestHold() {
    s_hold_serial.fetch_add(1, std::memory_order_relaxed);
    s_holds.fetch_add(1, std::memory_order_relaxed);
}
GuestHold::~GuestHold() { s_holds.fetch_sub(1, std::memory_order_relaxed); }

uint64_t guest_hold_serial() { return s_hold_serial.load(std::memory_order_relaxed); }
bool guest_held() { return s_holds.load(std::memory_order_relaxed) > 0; }

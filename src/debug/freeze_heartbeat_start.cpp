// The heartbeat thread's start, alone in its file: a program may put its own start in place of it.
#include <atomic>
#include <chrono>
#include <thread>

#include "debug/crash_trace.h"
#include "debug/freeze_heartbeat.h"
#include "platform/process_maps.h"
#include "platform/stack_sampler.h"

namespace {
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(100);
std::atomic<bool> s_started{false};
}  // namespace

void freeze_heartbeat_start(const char* back_end) {
    if (s_started.exchange(true)) return;
    freeze_heartbeat_configure(back_end, platform_current_thread());
    platform_stack_sampler_install();
    try {
        // Runs until the process ends, reading the emulation's globals without locks.
        std::thread([] {
            platform_set_thread_name("psx-heartbeat");
            for (;;) {
                freeze_heartbeat_step(freeze_heartbeat_sample());
                std::this_thread::sleep_for(kHeartbeatPeriod);
            }
        }).detach();
    } catch (const std::exception&) {
        s_started = false;
    }
}

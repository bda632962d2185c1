/*
 * A detached thread started by phase_sampler_start calls phase_sampler_sample in a loop and hands
 * it the steady clock's milliseconds. Each sample picks a bucket by its second and raises the
 * counter of the current phase. Native and static samples also go through count_hot, an
 * open-addressed hash table keyed by guest address. Readers get a reference to the same live
 * tables, not a copy.
 */
#include "debug/phase_sampler.h"

#include <chrono>
#include <thread>

#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "overlay/overlay_loader.h"
#include "platform/process_maps.h"
#include "platform/tcp_socket.h"

namespace {

constexpr int kPhaseInterp = 1;
constexpr int kPhaseNative = 2;
constexpr int kPhaseStatic = 3;
constexpr int kPhaseGpu = 4;
constexpr u32 kHotProbe = 16;
constexpr u32 kGoldenRatio32 = 0x9E3779B1u;
constexpr u64 kMsPerSecond = 1000;

PhaseSamplerTables s_phase;
bool s_started = false;

// Address 0 marks an empty slot, so it cannot be counted itself. Entries are never removed, which
// is why a search may stop at the first empty slot.
void count_hot(PhaseHotTable& t, u32 addr) {
    if (addr == 0) return;
    const u32 start = ((addr >> 2) * kGoldenRatio32) % kPhaseHotSlots;
    for (u32 i = 0; i < kHotProbe; ++i) {
        const u32 slot = (start + i) % kPhaseHotSlots;
        if (t.addr[slot] == addr) {
            ++t.count[slot];
            return;
        }
        if (t.addr[slot] == 0) {
            t.addr[slot] = addr;
            t.count[slot] = 1;
            return;
        }
    }
    // All 16 probed slots belong to other addresses; nothing is evicted for the new one.
    ++t.drops;
}

}  // namespace

u64 phase_sampler_now_ms() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

void phase_sampler_sample(u64 now_ms) {
    const u64 second = now_ms / kMsPerSecond;
    PhaseBucket& b = s_phase.bucket[second % kPhaseBuckets];
    // The bucket may still hold an older second: second 70 lands in bucket 6, where second 6 was,
    // and clears it first.
    if (b.second != second) b = {second, 0, 0, 0, 0, 0, 0};
    ++b.total;
    ++s_phase.samples_all;
    switch (psx_exec_phase()) {
        case kPhaseInterp:
            ++b.interp;
            ++s_phase.interp_all;
            break;
        case kPhaseNative:
            ++b.native;
            ++s_phase.native_total;
            count_hot(s_phase.native_hot, overlay_loader_get_inprogress());
            break;
        case kPhaseStatic:
            ++b.statics;
            ++s_phase.static_total;
            count_hot(s_phase.static_hot, g_psx_last_fn_entry);
            break;
        case kPhaseGpu:
            ++b.gpu;
            break;
        default:
            break;
    }
    // Counted on top of the phase, so exc overlaps the other counters.
    if (psx_get_in_exception()) ++b.exc;
}

void phase_sampler_start() {
    if (s_started) return;
    s_started = true;
    // Runs until the process ends; it touches only the static tables above.
    std::thread([] {
        platform_set_thread_name("psx-dbg-phase");
        for (;;) {
            phase_sampler_sample(phase_sampler_now_ms());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
}

const PhaseSamplerTables& phase_sampler_tables() { return s_phase; }

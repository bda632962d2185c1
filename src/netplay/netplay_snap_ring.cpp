#include "netplay/netplay_snap_ring.h"

#include <cstdio>
#include <cstdlib>

#include "frontend/boot_state.h"
#include "frontend/host_clock.h"

namespace {

constexpr uint32_t kTelemetryEvery = 64;

// Running totals over every successful save of the process.
struct SnapTelemetry {
    uint32_t saves;
    double total_ms;
    double total_bytes;
    double total_dirty_rows;
    uint32_t incremental_saves;
};
SnapTelemetry s_tele;

void note_save(double ms, size_t bytes) {
    SnapTelemetry& t = s_tele;
    const uint32_t dirty_rows = boot_state_last_vram_dirty_rows();
    const int incremental = boot_state_last_vram_incremental();
    ++t.saves;
    t.total_ms += ms;
    t.total_bytes += static_cast<double>(bytes);
    t.total_dirty_rows += dirty_rows;
    t.incremental_saves += incremental ? 1 : 0;
    if (t.saves % kTelemetryEvery != 0) return;
    std::fprintf(stderr,
                 "tessaly: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u incr=%d "
                 "(avg_dirty=%.1f incr%%=%.0f)\n",
                 t.saves, ms, t.total_ms / t.saves, bytes, t.total_bytes / t.saves, dirty_rows, incremental,
                 t.total_dirty_rows / t.saves, 100.0 * t.incremental_saves / t.saves);
    std::fflush(stderr);
}

}  // namespace

int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, u32 bios_checksum, u32 entry_pc) {
    if (!ring || !cpu) return 0;
    uint8_t* blob = nullptr;
    size_t size = 0;
    const uint64_t start = psx_host_counter();
    if (!boot_state_save_buffer_raw(cpu, bios_checksum, entry_pc, &blob, &size)) return 0;
    const double ms = 1000.0 * static_cast<double>(psx_host_counter() - start) /
                      static_cast<double>(psx_host_counter_frequency());
    if (size == 0) {
        std::free(blob);
        return 0;
    }
    note_save(ms, size);
    // A ring that refuses a blob has already released it.
    return rbe_snap_ring_store(ring, tick, blob, size);
}

int netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, u32 bios_checksum, u32 entry_pc) {
    if (!ring || !cpu) return 0;
    size_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(ring, tick, &size);
    if (!blob || size == 0) return 0;
    return boot_state_load_buffer(blob, size, bios_checksum, entry_pc, cpu);
}

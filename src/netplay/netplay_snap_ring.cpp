#include "netplay/netplay_snap_ring.h"

#include <cstdio>
#include <cstdlib>

#include "base/host_clock.h"
#include "state/boot_state.h"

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

// What the blobs this module wrote left in their blocks, by the tag each was stored with, for the last
// kMarksKept of them (more than a full ring holds): a block that comes back as a ring's spare is written
// again copying only what changed since. An older tag is not found, and its block is written whole.
constexpr uint64_t kMarksKept = 64;
struct Marks {
    uint64_t next_tag = 1;
    uint64_t tag[kMarksKept] = {};
    BootStateRawMarks marks[kMarksKept];
    BootStateRawMarks wrote;  // the snapshot being written, kept apart from the one it may overwrite
};
Marks s_marks;

}  // namespace

int netplay_snap_ring_take(RbeSnapRing* ring, CPUState* cpu, u32 bios_checksum, u32 entry_pc, uint8_t** out,
                           size_t* out_size, uint64_t* out_tag) {
    if (out_tag) *out_tag = 0;
    if (!ring || !cpu || !out || !out_size) return 0;
    size_t capacity = 0;
    uint64_t held_tag = 0;
    uint8_t* spare = rbe_snap_ring_take_spare(ring, &capacity, &held_tag);
    const BootStateRawMarks* held =
        held_tag && s_marks.tag[held_tag % kMarksKept] == held_tag ? &s_marks.marks[held_tag % kMarksKept] : nullptr;
    if (!boot_state_save_buffer_raw_into(cpu, bios_checksum, entry_pc, spare, capacity, held, &s_marks.wrote, out,
                                         out_size))
        return 0;
    const uint64_t tag = s_marks.next_tag++;
    s_marks.tag[tag % kMarksKept] = tag;
    s_marks.marks[tag % kMarksKept] = s_marks.wrote;
    if (out_tag) *out_tag = tag;
    return 1;
}

int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, u32 bios_checksum, u32 entry_pc) {
    if (!ring || !cpu) return 0;
    uint8_t* blob = nullptr;
    size_t size = 0;
    uint64_t tag = 0;
    const uint64_t start = psx_host_counter();
    if (!netplay_snap_ring_take(ring, cpu, bios_checksum, entry_pc, &blob, &size, &tag)) return 0;
    const double ms = 1000.0 * static_cast<double>(psx_host_counter() - start) /
                      static_cast<double>(psx_host_counter_frequency());
    if (size == 0) {
        std::free(blob);
        return 0;
    }
    note_save(ms, size);
    // A ring that refuses a blob has already released it.
    return rbe_snap_ring_store_tagged(ring, tick, blob, size, tag);
}

int netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, u32 bios_checksum, u32 entry_pc) {
    if (!ring || !cpu) return 0;
    size_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(ring, tick, &size);
    if (!blob || size == 0) return 0;
    return boot_state_load_buffer(blob, size, bios_checksum, entry_pc, cpu);
}

// The CD-ROM drive: the controller behind the four byte ports at 0x1F801800-0x1F801803, its command set
// with first and second responses, the read engine that streams sectors into an eight-slot ring for DMA
// channel 3, XA-ADPCM and CD-DA audio into the SPU's CD input, the drive's snapshot section and its
// diagnostics. All times are guest CPU cycles; the drive is stepped by the cycle clock like the other
// devices, bounded by cdrom_cycles_to_irq so that it never skips a sector or a response deadline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_ports.h"

constexpr uint32_t kCdSectorPeriodCycles = 451584;       // single speed, 75 sectors a second
constexpr uint32_t kCdSectorPeriodDoubleCycles = 225792;
constexpr uint32_t kCdFrameCycles = 564480;              // one 60 Hz frame
constexpr uint32_t kCdIrqPresentDelayCycles = 5000;
// The snapshot section holds the whole sector ring. Its first 4,931 bytes are the older form, which a reader
// still takes: the slot the guest reads alone, which a restore makes the only slot of an empty ring.
constexpr uint32_t kCdSnapshotBytesCurrentSlot = 4931;
constexpr uint32_t kCdSnapshotBytes = kCdSnapshotBytesCurrentSlot + 12 + 8 * (8 + 2340);
constexpr uint32_t kCdSnapshotSectionType = 11;
constexpr int kCdWarmRouteMax = 16;
constexpr int kCdWarmRouteLbaMax = 64;

// Speed model (read by the debug server and the start-up function).
extern int g_disc_speed_divisor;    // 1 real speed, n > 1 n times faster, 0 the accelerated rate
extern int g_game_divisor;          // becomes active when the game has started
extern int g_instant_max_per_frame; // accelerated rate: sectors per 60 Hz frame, 1..4096

// Controller.
// A fresh drive holding the image at path (null: the image already in the drive).
void cdrom_init(const char* path);
int cdrom_has_disc();
// Why the image the last cdrom_init named could not be opened, as a sentence naming the file; empty when it
// opened or none was named.
const char* cdrom_disc_error();
// The ports and the cycle clock's entry points are in core/device_ports.h.
void cdrom_tick();

// Read engine and DMA port.
struct CdReadBurst {
    uint32_t first_frame;
    uint32_t last_frame;
    uint64_t first_tick_ms;
    uint64_t last_tick_ms;
    uint32_t sectors;
    int32_t rate;
    int32_t divisor;
};
void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate();
int cdrom_get_setloc_lba();
int cdrom_get_delivered_lba();
uint32_t cdrom_dma_read();
int cdrom_dma_ready();
int cdrom_dma_sector_word_count();
int cdrom_get_bursts(CdReadBurst* out, int max);
uint32_t cdrom_get_burst_total();
int cdrom_load_in_progress();
int cdrom_data_read_active();
uint64_t cdrom_get_dataready_fires();

// Audio streaming.
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();

// Snapshot, restore and the post-load boost.
int cdrom_snapshot_bytes();
void cdrom_snapshot_write(uint8_t* out);
int cdrom_snapshot_read(const uint8_t* data, size_t length);
void cdrom_snapshot_dump(char* text, size_t capacity);
uint64_t cdrom_resync_deadlines_after_restore();
void cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();
void debug_force_cd_reinsert();

// Warm CD routes.
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate);
int cdrom_warm_route_set_enabled(int flag);
int cdrom_warm_route_stats_json(char* buffer, int size);

// Diagnostics.
struct CdTraceEntry {
    uint64_t seq;
    uint32_t argument;
    uint32_t value;
    uint32_t func_addr;
    uint32_t store_pc;
    uint32_t frame;
    uint32_t i_stat;
    uint8_t kind;
    uint8_t extra;
    uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count;
    uint8_t slot_unread, request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
    uint32_t slot_pos;
    uint32_t slot_size;
    uint32_t cycles_to_pending;
    int32_t read_delay;
};
constexpr uint32_t kCdTraceEntries = 65536;

struct CdCommandHistoryEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t func_addr;
    uint32_t store_pc;
    uint32_t i_stat;
    uint8_t kind;  // 'C' executed, 'Q' queued
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek_min, seek_sec, seek_sect;
    uint8_t read_min, read_sec, read_sect, read_cmd, reading, pending_cmd, pending_active;
    uint8_t queued_cmd, queued_valid;
};
constexpr uint32_t kCdCommandHistoryEntries = 8192;

struct CdSectorHistoryEntry {
    uint64_t seq;
    int32_t lba;
    uint32_t size;
    uint32_t frame;
    uint8_t mode_reg, have_raw, header_mode, file, channel, submode, coding, delivered, taken_by_xa, withheld;
    uint16_t captured;
    uint8_t bytes[128];
};
constexpr uint32_t kCdSectorHistoryEntries = 8192;

struct CdTimingRecord {
    uint64_t seq;
    uint64_t scheduled;
    uint64_t actual;
    uint64_t int1_raised;
    uint64_t int1_presented;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};
constexpr uint32_t kCdTimingRecords = 4096;
enum CdTimingFlags : uint8_t {
    kCdTimingDelivered = 0x01,
    kCdTimingDuringDma = 0x02,
    kCdTimingDeferred = 0x04,
    kCdTimingReplaced = 0x08,
    kCdTimingRaised = 0x10,
    kCdTimingPresented = 0x20,
};

struct CdDebugSnapshot {
    uint64_t trace_seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek_min, seek_sec, seek_sect;
    uint8_t pending_cmd, queued_cmd, queued_valid;
    int32_t queued_count;
    uint32_t disc_mounted, param_count, response_read, response_count, slot_pos, slot_unread, slot_size, reading;
    int32_t read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, cd_muted;
    int32_t read_delay;
    uint32_t cycles_to_present, pending_active, cycles_to_pending, pending_issued;
    int32_t active_divisor;
    uint32_t i_stat;
    int32_t last_sector_lba;
    uint32_t last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t pending_dataready;
    uint32_t ring_unread_slots;  // slots of the sector ring holding bytes the guest has not read
};

struct CdLastSectorInfo {
    uint32_t slot_unread, slot_pos, slot_size;
    int32_t last_sector_lba;
    uint32_t last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
};

uint64_t cdrom_debug_get_trace(const CdTraceEntry** out);
uint64_t cdrom_debug_get_command_history(const CdCommandHistoryEntry** out);
uint64_t cdrom_debug_get_sector_history(const CdSectorHistoryEntry** out);
void cdrom_debug_clear_trace();
void cdrom_debug_clear_command_history();
void cdrom_debug_clear_sector_history();
void cdrom_debug_snapshot(CdDebugSnapshot* out);
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t length, void* dest, CdLastSectorInfo* info);
void cdrom_timing_reset();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t seq, CdTimingRecord* out);
int cdrom_timing_stats_json(char* buffer, int size);

// The two emulated memory cards: 128 KiB images in memory, each bound to an image file on the host.
// The card protocol reads and writes 128-byte frames through this module; start-up opens the cards,
// netplay exports, imports and re-binds them, and the launcher reads summaries of card files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_ports.h"

constexpr uint32_t kMemcardBytes = 131072;
constexpr uint32_t kMemcardFrameBytes = 128;
constexpr uint32_t kMemcardFrames = 1024;
constexpr uint32_t kMemcardBlocks = 15;  // data blocks, described by directory frames 1..15
constexpr size_t kMemcardPathChars = 512;  // bound path buffer, terminator included

// Per-slot start-up settings: a disabled slot stays empty; a null or empty path means
// "card1.mcd" / "card2.mcd" in the card directory.
struct MemcardSlotConfig {
    int32_t enabled;
    const char* path;
};

// Summary of one card file, read for the launcher without touching the slots.
struct MemcardSummary {
    int32_t exists;      // the file could be opened
    int32_t formatted;   // exactly 131,072 bytes read, beginning "MC"
    int32_t used_blocks;
    uint32_t total_blocks;  // always 15
    uint8_t block_used[kMemcardBlocks];
    int64_t mtime;       // modification time, seconds since the epoch
    int64_t bytes_read;
};

// Opens both cards. dir may be null or empty; slots may be null (both enabled, default names).
void memcard_init_slots(const char* dir, const MemcardSlotConfig* slots);
void memcard_init(const char* dir);

void memcard_format(uint8_t* image);  // image of kMemcardBytes bytes
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* out);

int memcard_read_sector(int slot, uint32_t sector, uint8_t* out);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t* in);
// Writes a dirty card to its file. A failure prints one line naming the file and the reason (once until a
// save succeeds again) and keeps the card dirty, so the next flush tries again.
void memcard_flush(int slot);
void memcard_flush_all();
// The vblank's flush of idle cards is in core/device_ports.h.
// 1 while the slot holds changes its file does not have (a failed save), else 0.
int memcard_is_unsaved(int slot);
// At exit, after the last flush: prints a line for each card whose changes could not be saved, and for each
// whose missing file could not be made at start (its slot stayed empty), and returns how many there are (the
// program then ends with status 1).
int memcard_report_unsaved();
int memcard_is_present(int slot);

int memcard_export_raw(int slot, uint8_t* out);
int memcard_import_raw(int slot, const uint8_t* in);
int memcard_rebind_dir(const char* dir);
void memcard_rebind_paths(const char* path0, const char* path1);
void memcard_reload_bound();

// out_path receives the bound path (kMemcardPathChars bytes); any output may be null.
int memcard_debug_info(int slot, char* out_path, uint8_t* out_first2, int* out_present, int* out_dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);

// Data shards: the recorded effect of one call of a listed guest routine (the bytes it read before
// writing them, the bytes it wrote, its registers at return and its cycles). A later call with the same
// arguments whose inputs still hold the same bytes is replayed instead of run. Shards persist as ".dss"
// files under the overlay cache. Nothing arms a capture unless the switch is turned on.
#pragma once

#include <cstdint>

struct CPUState;

// Nonzero while a capture is armed: the memory bus then reports every access to the noting functions.
extern int g_ds_recording;

// Shard directory "<cache_dir>/<game_id>/datashards", created now. Either argument null: nothing.
void ds_init(const char* cache_dir, const char* game_id);
void ds_set_enabled(int on);
// 1: replayed (the routine is skipped; the context resumes at its r31). 0: run the routine.
int psx_datashard_enter(CPUState* ctx, uint32_t key);
void psx_datashard_ret(CPUState* ctx);

void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_mmio();
void ds_note_dma_write();
void ds_note_thread_switch();

// The statistics as JSON members without braces; returns the formatter's count.
int ds_stats_json(char* buffer, int size);
// Drops every shard, the loaded-key list, the directory, the counters and any armed capture.
void ds_reset();

// Data shards: the recorded effect of one call of a listed guest routine (the bytes it read before
// writing them, the bytes it wrote, its registers at return and its cycles). A later call with the same
// arguments whose inputs still hold the same bytes is replayed instead of run. Shards persist as ".dss"
// files under the overlay cache. Nothing arms a capture unless the switch is turned on.
#pragma once

#include <cstdint>

#include "core/device_ports.h"

struct CPUState;

// The switch the bus tests and the notes of its accesses are in core/device_ports.h.

// Shard directory "<cache_dir>/<game_id>/datashards", created now. Either argument null: nothing.
void ds_init(const char* cache_dir, const char* game_id);
void ds_set_enabled(int on);
// 1: replayed (the routine is skipped; the context resumes at its r31). 0: run the routine.
int psx_datashard_enter(CPUState* ctx, uint32_t key);
void psx_datashard_ret(CPUState* ctx);

void ds_note_mmio();

// The statistics as JSON members without braces; returns the formatter's count.
int ds_stats_json(char* buffer, int size);
// Drops every shard, the loaded-key list, the directory, the counters and any armed capture.
void ds_reset();

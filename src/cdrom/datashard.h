// Data-shard recorder as the memory bus and the thread switch reach it.
#pragma once

#include <cstdint>

extern int g_ds_recording;
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write();
void ds_note_thread_switch();

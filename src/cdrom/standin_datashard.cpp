// Stand-in for the data-shard recorder until the real module lands: never recording.
#include "cdrom/datashard.h"

#define STANDIN __attribute__((weak))

STANDIN int g_ds_recording = 0;
STANDIN void ds_note_read(uint32_t, uint32_t) {}
STANDIN void ds_note_write(uint32_t, uint32_t) {}
STANDIN void ds_note_dma_write() {}
STANDIN void ds_note_thread_switch() {}

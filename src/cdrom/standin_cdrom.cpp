// Stand-in for the CD-ROM drive until the real module lands: no disc, no events.
#include "cdrom/cdrom.h"

#define STANDIN __attribute__((weak))

STANDIN uint8_t cdrom_read(uint32_t) { return 0; }
STANDIN void cdrom_write(uint32_t, uint32_t) {}
STANDIN void cdrom_advance(uint32_t) {}
STANDIN uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
STANDIN int cdrom_dma_ready() { return 0; }
STANDIN uint32_t cdrom_dma_read() { return 0; }
STANDIN uint32_t cdrom_dma_sector_word_count() { return 512; }
STANDIN int32_t cdrom_get_setloc_lba() { return -1; }
STANDIN void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (out) *out = {};
}

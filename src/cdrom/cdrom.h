// CD-ROM drive as the core reaches it.
#pragma once

#include <cstdint>

uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t imask);

// The drive's side of DMA channel 3.
// Nonzero while at least 4 bytes of the loaded sector buffer remain for DMA.
int cdrom_dma_ready();
// Next little-endian word of the loaded sector buffer (0 when nothing is loaded).
uint32_t cdrom_dma_read();
// Words in the loaded sector buffer, or 585 / 512 by the sector-size mode when none is loaded.
uint32_t cdrom_dma_sector_word_count();
// LBA of the last Setloc command, -1 before any.
int32_t cdrom_get_setloc_lba();

// Drive state for diagnostics (the DMA controller keeps one with each CD-ROM transfer it records).
struct CdromDebugSnapshot {
    uint8_t index_reg;
    uint8_t status;
    uint8_t mode;
    uint8_t pending_command;
    uint32_t param_fifo_count;
    uint32_t response_fifo_count;
    uint32_t data_fifo_pos;
    uint32_t data_fifo_size;
    int32_t read_lba;
    int32_t last_sector_lba;
    uint64_t command_deadline;
    uint64_t sector_deadline;
};
void cdrom_debug_snapshot(CdromDebugSnapshot* out);

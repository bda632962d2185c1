// Capture of guest code that the game loads from disc at run time, as the DMA controller feeds it.
#pragma once

#include <cstdint>

// Before the first word of a CD-ROM transfer into RAM below 0x1C0000: the executed-code pages the
// transfer will overwrite are preserved.
void overlay_capture_before_dma(uint32_t ram_addr, uint32_t bytes);
// After such a transfer finished: a copy of the block is kept.
void overlay_capture_on_dma(uint32_t ram_offset, uint32_t bytes, const uint8_t* data);

// Stand-in for the DMA controller until the real module lands: registers read 0, nothing moves.
#include "devices/dma.h"

#define STANDIN __attribute__((weak))

STANDIN int g_dma_exec_depth = 0;
STANDIN uint32_t dma_read(uint32_t) { return 0; }
STANDIN void dma_write(uint32_t, uint32_t) {}
STANDIN void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
STANDIN void dma_advance(uint32_t) {}
STANDIN uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
STANDIN uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
STANDIN uint32_t dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }

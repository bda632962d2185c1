// DMA controller as the rest of the machine reaches it.
#pragma once

#include <cstdint>

uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t imask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_cycles_to_internal_event();

// Nonzero while a DMA transfer executes (stores made then are the transfer's, not the CPU's).
extern int g_dma_exec_depth;

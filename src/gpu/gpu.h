// GPU ports and the vblank step as the core reaches them.
#pragma once

#include <cstdint>

void gpu_set_gp0_source(uint32_t addr);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat();
uint32_t gpu_read_gpuread();
void gpu_vblank_tick();

// Called by the DMA ordering-table walk for every node; a node of 0 words advances the rank.
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count);

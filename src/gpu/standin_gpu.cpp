// Stand-in for the GPU ports until the real module lands.
#include "gpu/gpu.h"

#define STANDIN __attribute__((weak))

STANDIN void gpu_set_gp0_source(uint32_t) {}
STANDIN void gpu_write_gp0(uint32_t) {}
STANDIN void gpu_write_gp1(uint32_t) {}
STANDIN uint32_t gpu_read_gpustat() { return 0; }
STANDIN uint32_t gpu_read_gpuread() { return 0; }
STANDIN void gpu_vblank_tick() {}
STANDIN void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}

// Stand-in for the renderer's VRAM pixel access until the GPU lands: a plain 1024 x 512 array.
#include <cstdint>

namespace {
uint16_t s_standin_vram[512][1024];
}

__attribute__((weak)) uint16_t gr_vram_read(int x, int y) { return s_standin_vram[y & 511][x & 1023]; }
__attribute__((weak)) void gr_vram_write(int x, int y, uint16_t pixel) { s_standin_vram[y & 511][x & 1023] = pixel; }

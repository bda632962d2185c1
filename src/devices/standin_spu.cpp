// Stand-in for the SPU registers until the real module lands.
#include "devices/spu.h"

#define STANDIN __attribute__((weak))

STANDIN uint16_t spu_read(uint32_t) { return 0; }
STANDIN void spu_write(uint32_t, uint16_t) {}

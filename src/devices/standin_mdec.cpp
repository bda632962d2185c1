// Stand-in for the MDEC ports until the real module lands.
#include "devices/mdec.h"

#define STANDIN __attribute__((weak))

STANDIN void mdec_write(uint32_t, uint32_t) {}
STANDIN uint32_t mdec_read(uint32_t) { return 0; }

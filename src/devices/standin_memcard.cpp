// Stand-in for the memory-card module until the real one lands.
#include "devices/memcard.h"

__attribute__((weak)) void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}

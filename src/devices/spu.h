// SPU registers as the memory bus reaches them.
#pragma once

#include <cstdint>

uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint16_t value);

// MDEC ports as the memory bus reaches them.
#pragma once

#include <cstdint>

void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read(uint32_t address);

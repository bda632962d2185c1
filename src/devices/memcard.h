// Memory-card images as the memory bus reaches them.
#pragma once

#include <cstdint>

// Watches RAM stores for the card data buffers (diagnostics).
void card_data_writes_check(uint32_t ram_offset, uint32_t value, uint32_t width);

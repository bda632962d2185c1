// CD-ROM drive as the core reaches it.
#pragma once

#include <cstdint>

uint8_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t imask);

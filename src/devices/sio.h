// SIO port (pads and memory cards) as the rest of the machine reaches it.
#pragma once

#include <cstdint>

uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
void sio_tick(int32_t cycles);
void sio_advance(int32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t imask);
uint32_t sio_get_seq();
int sio_card_protocol_active();
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_orv_card_unstick_pump();

// Intro ordering-table notes: guest addresses of GPU ordering tables that a per-game hook notes during
// another title's intro, kept for a renderer workaround to ask for later.
#pragma once

#include <cstdint>

// Tags are four characters, the first in the lowest byte.
constexpr uint32_t kq_ot_tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

void psx_kq_note_wood_batch_ot(uint32_t addr);
void psx_kq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag);
// The "CODE" table if noted, else "GLOW", else "BOX_", else the last batch table.
uint32_t psx_kq_wood_batch_ot();
void psx_kq_note_sibling_ot_hint(uint32_t addr);
uint32_t psx_kq_sibling_ot_hint();
// Forgets every note.
void psx_kq_intro_ot_reset();

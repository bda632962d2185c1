// Intro ordering-table notes.
#include "devices/kq_intro_ot.h"

namespace {

constexpr uint32_t kBatchTableLo = 0x800F0000u;
constexpr uint32_t kBatchTableHi = 0x800F7FFFu;
constexpr uint32_t kTagCode = kq_ot_tag('C', 'O', 'D', 'E');
constexpr uint32_t kTagGlow = kq_ot_tag('G', 'L', 'O', 'W');
constexpr uint32_t kTagBox = kq_ot_tag('B', 'O', 'X', '_');

struct IntroOtNotes {
    // Zero means not noted, which works because no accepted address is zero.
    uint32_t last_batch = 0;
    uint32_t code = 0, glow = 0, box = 0;
    uint32_t sibling_hint = 0;
};
IntroOtNotes s_kq;

// Accepts word-aligned addresses in one 32 KiB window, the last being 0x800F7FFC. The 0x000F0000
// mirror is refused, since the segment bits are compared too.
bool table_address(uint32_t addr) { return addr >= kBatchTableLo && addr <= kBatchTableHi && (addr & 3) == 0; }

}  // namespace

void psx_kq_note_wood_batch_ot(uint32_t addr) {
    if (table_address(addr)) s_kq.last_batch = addr;
}

// A tagged note also becomes the last batch, so an unknown tag still leaves a usable address. A
// refused address leaves earlier notes as they are.
void psx_kq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag) {
    if (!table_address(addr)) return;
    s_kq.last_batch = addr;
    if (tag == kTagCode) s_kq.code = addr;
    else if (tag == kTagGlow) s_kq.glow = addr;
    else if (tag == kTagBox) s_kq.box = addr;
}

uint32_t psx_kq_wood_batch_ot() {
    if (s_kq.code) return s_kq.code;
    if (s_kq.glow) return s_kq.glow;
    if (s_kq.box) return s_kq.box;
    return s_kq.last_batch;
}

void psx_kq_note_sibling_ot_hint(uint32_t addr) {
    if (table_address(addr)) s_kq.sibling_hint = addr;
}

uint32_t psx_kq_sibling_ot_hint() { return s_kq.sibling_hint; }

void psx_kq_intro_ot_reset() { s_kq = IntroOtNotes{}; }

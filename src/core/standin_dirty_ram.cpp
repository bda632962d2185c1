// Stand-in for the dirty-RAM interpreter until it is built: nothing is ever interpreted.
#include "core/dirty_ram.h"

// Gives the RAM code guard weak definitions, which a strong definition of the same symbol replaces
// at link time. Registration fills one shared record, the byte checks compare guest RAM against it
// and the reset empties it, so their answers depend on whether an image is registered at that
// moment. Dispatch goes straight to the compiled game table.
#define STANDIN __attribute__((weak))

STANDIN int g_precise_mode = 0;
STANDIN u32 g_dirty_safe_resume_pc = 0;
STANDIN void dirty_ram_ld_delay_discard() {}
STANDIN void dirty_ram_irq_ambient_resync_after_restore() {}
STANDIN int dirty_ram_interp_is_active() { return 0; }
STANDIN void dirty_ram_interp_set_active(int) {}
STANDIN int dirty_ram_pump_site_pending() { return 0; }

// Code guard stand-in: the registered reference text is compared byte for byte, nothing is ever
// dirty, and a dispatch that would need the interpreter runs the game table's translation when the
// code is intact, else reports that it could not.
#include <cstring>

#include "core/memory.h"

namespace {
struct StandinTextImage {
    const u8* image = nullptr;
    u32 lo = 0;
    u32 hi = 0;
};
StandinTextImage s_standin_text;

bool standin_image_matches(u32 offset, u32 len) {
    const auto& s = s_standin_text;
    // The length is tested against hi - offset because offset + len could wrap in 32 bits; the
    // offset < hi test before it keeps that subtraction from wrapping.
    if (!s.image || offset < s.lo || offset >= s.hi || len > s.hi - offset) return false;
    return std::memcmp(memory_get_ram_ptr() + offset, s.image + (offset - s.lo), len) == 0;
}
}  // namespace

STANDIN s32 g_psx_precise_slice = 0;

STANDIN int dirty_ram_is_dirty(u32) { return 0; }

STANDIN int dirty_ram_text_native_ok(u32 offset) {
    const auto& s = s_standin_text;
    if (s.image && offset >= s.lo && offset < s.hi) {
        // At most 256 bytes are compared, fewer near the end: with hi 0x18000 and offset 0x17FF0,
        // n is 16.
        u32 n = s.hi - offset < 256 ? s.hi - offset : 256;
        return standin_image_matches(offset, n) ? 1 : 0;
    }
    return 1;
}

STANDIN int dirty_ram_text_native_ok_ranges_from(const GameCodeRange* ranges, u32 count, u32 from) {
    if (!s_standin_text.image || !ranges || count == 0) return 0;
    u32 f = from & 0x1FFFFFFFu;
    bool compared = false;
    for (u32 i = 0; i < count; ++i) {
        u32 start = ranges[i].start & 0x1FFFFFFFu;
        u32 len = ranges[i].length;
        if (len == 0) return 0;
        u32 end = start + len;
        if (end <= f) continue;
        // Only the part from f on is compared: start 0x10000, length 0x100 and f 0x10040 leave
        // 0xC0 bytes at 0x10040.
        if (start < f) {
            len = end - f;
            start = f;
        }
        if (!standin_image_matches(start, len)) return 0;
        compared = true;
    }
    // When every range ended at or before f, nothing was compared, and that counts as no match.
    return compared ? 1 : 0;
}

STANDIN int dirty_ram_text_native_ok_ranges(const GameCodeRange* ranges, u32 count) {
    return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

STANDIN int psx_kernel_bless_dispatchable(u32) { return 1; }
STANDIN int dirty_ram_text_image_registered() { return s_standin_text.image ? 1 : 0; }

STANDIN void dirty_ram_register_text_image(u32 offset, const u8* bytes, u32 size) {
    // Only the pointer is kept, so the bytes must stay alive and unchanged until the next
    // registration or the reset.
    s_standin_text.image = bytes;
    s_standin_text.lo = offset & 0x1FFFFFu;
    s_standin_text.hi = s_standin_text.lo + size;
}

STANDIN void dirty_ram_reset_for_boot() { s_standin_text = StandinTextImage{}; }

STANDIN int dirty_ram_dispatch(CPUState* ctx, u32 target, u32) { return psx_dispatch_game_compiled(ctx, target); }

STANDIN int psx_slice_block_impl(CPUState*, u32, u32, u32) { return 0; }
STANDIN void dirty_ram_mark_executable_range(u32, u32) {}
__attribute__((weak)) int g_exec_phase = 0;

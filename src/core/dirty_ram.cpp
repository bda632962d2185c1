// The RAM code guard: which RAM addresses may run their translated body and which must be interpreted.
// The evidence is kept per 4 KiB page (dirty, modified, diverged, watched, executed) and per kernel
// routine (verified against the ROM or not); the full byte comparisons run only when a mark says that
// RAM may differ from what was translated, and their answers are remembered in the marks.
#include "core/dirty_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env_switch.h"
#include "core/memory.h"
#include "core/host_hooks.h"

// Rises when the dirty bitmap gains pages or is replaced, so a cached answer about dirtiness can
// be checked by comparing one number.
u32 g_dirty_ram_code_gen = 0;
u32 g_overlay_region_floor = kDefaultOverlayRegionFloor;
u32 g_text_image_lo = kDefaultTextImageLo;
// Equals the number of bits set in the text image's diverged bitmap; code that sets or clears
// those bits must adjust it too.
u32 g_text_diverged_pages = 0;
u64 g_text_native_blocked = 0;
u64 g_text_exact_mismatches = 0;
u32 g_text_exact_last_range_lo = 0;
u32 g_text_exact_last_range_len = 0;
u32 g_text_exact_last_mismatch = 0;
u32 g_text_exact_last_live = 0;
u32 g_text_exact_last_ref = 0;
u32 g_ram_page_write_count[kDirtyPageCount] = {};
// A running count of text changes; each page below keeps the count at its latest change. A page
// whose stamp is not above a count remembered earlier has had no change noted since.
u64 g_text_change_count = 0;
u64 g_text_page_changed_at[kDirtyPageCount] = {};
u32 g_dirty_ram_exec_page_bitmap[kDirtyBitmapWords] = {};
u8 g_dirty_ram_exec_pc_bitmap[kExecPcBitmapBytes] = {};
u8 g_dirty_ram_dispatch_pc_bitmap[kExecPcBitmapBytes] = {};
ExecMarkSpan g_dirty_ram_exec_span[kDirtyPageCount];
u32 g_dirty_ram_pages[kDirtyBitmapWords] = {};
const u8* g_dirty_ram_text_image = nullptr;
// -1 until dirty_ram_is_dirty_switched has read the environment, then 1 when either switch is on
// and 0 otherwise.
int g_dirty_ram_switches = -1;

namespace {

constexpr u32 kRamBytesTotal = 0x200000;
constexpr u32 kBiosRomSize = 0x80000;
constexpr u32 kShellWinLo = 0x30000;
constexpr u32 kShellWinHi = 0x5AFFF;  // inclusive
constexpr u32 kExecBytesPerPage = 128;  // 1,024 word bits per 4 KiB page

// Unverified must stay 0, because the resets clear the state array with memset.
enum KernelRoutineState : u8 { kKbUnverified = 0, kKbVerified = 1, kKbMismatch = 2 };

// The reference bytes for RAM offsets lo up to but not including hi. A modified bit says that a
// store differed from the image, so a query must compare; a diverged bit says that a comparison
// failed, and it blocks the page until a bless or a reset clears it.
struct TextImage {
    u8* image = nullptr;
    u32 lo = 0;
    u32 hi = 0;
    u32 modified[kDirtyBitmapWords] = {};
    u32 diverged[kDirtyBitmapWords] = {};
};

// Verdicts on kernel routines, indexed like psx_bios_kernel_bodies. lo, span and rom_off describe
// one window: RAM offset lo + x is expected to hold the ROM byte at rom_off + x.
struct KernelBless {
    int enabled = -1;  // -1 undecided, 0 off, 1 on
    u32 lo = 0;
    u32 span = 0;
    u32 rom_off = 0;
    u32 nonzero = 0;  // routines whose state is not 0 (a store scan is needed only then)
    u8 state[kKernelBlessMaxRoutines] = {};
    u64 verifies = 0;
    u64 mismatches = 0;
    u64 native_hits = 0;
    u64 invalidations = 0;
};

struct GuardState {
    TextImage text;
    KernelBless kb;
    u32 watch[kDirtyBitmapWords] = {};
    u32 page_gen[kDirtyPageCount] = {};
    int force_interp = -1;
    int shellwin_interp = -1;
    int kbless_env = -1;
};
GuardState s_guard;

inline u32 page_of(u32 offset) { return offset >> kDirtyPageShift; }
inline bool bit_test(const u32* bm, u32 page) { return (bm[page >> 5] >> (page & 31)) & 1u; }
inline void bit_set(u32* bm, u32 page) { bm[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(u32* bm, u32 page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// Page span [first, last] of a range; an end beyond RAM (or one that wraps) ends at the last page.
void page_span(u32 offset, u32 length, u32* first, u32* last) {
    *first = page_of(offset);
    // Needs a length of at least 1 and an offset inside RAM, which the callers check first. With
    // offset 0x1FFF and length 2 the end is 0x2000, so the span is pages 1 to 2.
    u32 end = offset + length - 1;
    *last = (end < offset || end > kRamOffsetMax) ? kDirtyPageCount - 1 : page_of(end);
}

// Pages first..last (RAM pages, first <= last) may no longer hold what the text image says.
void text_pages_changed(u32 first, u32 last) {
    // The whole range shares one new count, however many pages it has.
    const u64 at = ++g_text_change_count;
    for (u32 p = first; p <= last; ++p) g_text_page_changed_at[p] = at;
}

// Builds the value as the guest would load it: bytes 34 12 with width 2 give 0x1234. Width is at
// most 4.
u32 ram_le(const u8* ram, u32 off, u32 width) {
    u32 v = 0;
    for (u32 i = 0; i < width; ++i) v |= static_cast<u32>(ram[off + i]) << (8 * i);
    return v;
}

// ---- Kernel bless ----------------------------------------------------------------------------------

bool kbless_on() {
    // The first call decides and keeps the answer until psx_kernel_bless_reset_for_boot. The
    // invalidating functions test for enabled == 1 themselves and never decide: before the first
    // dispatch query there is no verdict to drop.
    KernelBless& kb = s_guard.kb;
    if (kb.enabled >= 0) return kb.enabled == 1;
    const char* v = std::getenv("PSX_KERNEL_BLESS");
    int on = (v && v[0] == '0') ? 0 : 1;
    if (psx_bios_kernel_body_count > kKernelBlessMaxRoutines) on = 0;
    kb.lo = psx_bios_image.kernel_start;
    kb.span = psx_bios_image.kernel_end - psx_bios_image.kernel_start;
    kb.rom_off = psx_bios_image.kernel_rom_offset;
    if (psx_bios_image.kernel_start == psx_bios_image.kernel_end) on = 0;
    // The later comparison reads the ROM anywhere in this window, so a window past its end stops
    // the program here. The sum is taken in 64 bits so that it cannot wrap to a small number.
    if (on && static_cast<u64>(kb.span) + kb.rom_off > kBiosRomSize) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", kb.rom_off,
                     kb.span, kBiosRomSize);
        std::exit(1);
    }
    kb.enabled = on;
    return on == 1;
}

// A table larger than the state array counts as empty, which keeps every index into state within
// its bounds.
u32 kbless_routine_count() {
    if (!psx_bios_kernel_bodies) return 0;
    u32 n = psx_bios_kernel_body_count;
    return n > kKernelBlessMaxRoutines ? 0 : n;
}

void kbless_set_state(u32 i, u8 st) {
    KernelBless& kb = s_guard.kb;
    // The counter moves only when a state crosses between zero and nonzero, so going from verified
    // to mismatch leaves it alone. Adding the unsigned form of -1 subtracts one by wrapping.
    if ((kb.state[i] != 0) != (st != 0)) kb.nonzero += st ? 1 : static_cast<u32>(-1);
    kb.state[i] = st;
}

// Resets every routine whose body holds the offset.
void kbless_invalidate_store(u32 offset) {
    KernelBless& kb = s_guard.kb;
    // The unsigned subtraction makes one comparison cover both ends: an offset below lo wraps to a
    // huge number and fails as well. This runs for each store to low RAM, so the cheap tests come
    // before the scan.
    if (kb.enabled != 1 || kb.nonzero == 0 || offset - kb.lo >= kb.span) return;
    u32 n = kbless_routine_count();
    // The scan goes on after a match, so bodies that share bytes are all reset.
    for (u32 i = 0; i < n; ++i) {
        const KernelBody& b = psx_bios_kernel_bodies[i];
        if (kb.state[i] && offset >= b.body_start && offset < b.body_end) {
            kbless_set_state(i, kKbUnverified);
            ++kb.invalidations;
        }
    }
}

// Resets every routine when the range overlaps the kernel window.
void kbless_invalidate_range(u32 offset, u32 length) {
    // Routines outside the range are reset too when it touches the window; that costs each of them
    // one more comparison at its next dispatch. An end that wraps is taken as the top of the
    // address space.
    KernelBless& kb = s_guard.kb;
    if (kb.enabled != 1 || length == 0) return;
    u32 end = offset + length;
    if (end < offset) end = 0xFFFFFFFFu;
    u32 wlo = kb.lo, whi = kb.lo + kb.span;
    if (end <= wlo || offset >= whi) return;
    u32 n = kbless_routine_count();
    for (u32 i = 0; i < n; ++i) {
        if (kb.state[i]) {
            kbless_set_state(i, kKbUnverified);
            ++kb.invalidations;
        }
    }
}

void kbless_zero_states() {
    std::memset(s_guard.kb.state, 0, sizeof s_guard.kb.state);
    s_guard.kb.nonzero = 0;
}

// ---- Text image ------------------------------------------------------------------------------------

void text_mark_diverged(u32 page) {
    // Testing first keeps the page count right when a page is marked twice.
    if (!bit_test(s_guard.text.diverged, page)) {
        bit_set(s_guard.text.diverged, page);
        ++g_text_diverged_pages;
    }
}

// The span holds the first and last bitmap bytes in use within the page's 128, so only those are
// cleared. On page 3 with span 2 to 5, that is bytes 386 to 389 of both bitmaps. The span then
// becomes 127 to 0, where lo above hi means empty.
void clear_exec_page(u32 page) {
    ExecMarkSpan& s = g_dirty_ram_exec_span[page];
    if (s.lo <= s.hi) {
        const u32 from = page * kExecBytesPerPage + s.lo;
        std::memset(g_dirty_ram_exec_pc_bitmap + from, 0, s.hi - s.lo + 1u);
        std::memset(g_dirty_ram_dispatch_pc_bitmap + from, 0, s.hi - s.lo + 1u);
    }
    s = ExecMarkSpan{kExecBytesPerPage - 1, 0};
    bit_clear(g_dirty_ram_exec_page_bitmap, page);
}

}  // namespace

// ---- Queries ---------------------------------------------------------------------------------------

int dirty_ram_is_dirty_switched(u32 offset) {
    // Both switches are read before either is used, so that g_dirty_ram_switches is settled in one
    // call. Forced interpretation leaves offsets up to 0xFFFF to the ordinary test.
    const bool force = psx_env_off_unless_1("PSX_FORCE_INTERP", s_guard.force_interp);
    const bool shellwin = psx_env_off_unless_1("PSX_SHELLWIN_INTERP", s_guard.shellwin_interp);
    g_dirty_ram_switches = force || shellwin ? 1 : 0;
    if (offset > 0xFFFF && force) return 1;
    if (offset >= kShellWinLo && offset <= kShellWinHi && shellwin) return 1;
    return dirty_ram_is_dirty_unswitched(offset);
}

// Answers from the cheapest evidence first: a diverged page is refused, a page neither modified
// nor dirty is accepted, and only the rest are compared. A match leaves the marks as they are, so
// the next query compares again; a mismatch is remembered for the whole page. Outside the image
// the dirty bit alone decides.
int dirty_ram_text_native_ok(u32 offset) {
    TextImage& t = s_guard.text;
    if (t.image && offset >= t.lo && offset < t.hi) {
        u32 page = page_of(offset);
        if (bit_test(t.diverged, page)) {
            ++g_text_native_blocked;
            return 0;
        }
        if (!bit_test(t.modified, page) && !dirty_ram_is_dirty(offset)) return 1;
        // The comparison stops at the image's end, since there are no reference bytes beyond it.
        u32 n = t.hi - offset < kTextNativeCompareBytes ? t.hi - offset : kTextNativeCompareBytes;
        if (std::memcmp(memory_get_ram_ptr() + offset, t.image + (offset - t.lo), n) == 0) return 1;
        text_mark_diverged(page);
        ++g_text_native_blocked;
        return 0;
    }
    return dirty_ram_is_dirty(offset) ? 0 : 1;
}

// Compares the exact bytes of a function from the address where it is entered, and neither reads
// nor sets the page marks. Data that changed beside the code on the same page therefore does not
// block it, and a failure here does not block its neighbours.
int dirty_ram_text_native_ok_ranges_from(const GameCodeRange* ranges, u32 count, u32 from) {
    TextImage& t = s_guard.text;
    if (!t.image || !ranges || count == 0) return 0;
    const u8* ram = memory_get_ram_ptr();
    u32 f = from & 0x1FFFFFFFu;
    bool compared = false;
    for (u32 i = 0; i < count; ++i) {
        u32 start = ranges[i].start & kRamOffsetMax;
        u32 len = ranges[i].length;
        // The length is compared with the room left instead of adding it to start, which could
        // wrap. This check precedes the skip below, so a range outside the image refuses the
        // function even when it lies wholly before the entry.
        if (len == 0 || start < t.lo || start >= t.hi || len > t.hi - start) {
            ++g_text_native_blocked;
            return 0;
        }
        u32 end = start + len;
        if (end <= f) continue;
        // Only the part from the entry on is compared. A range at 0x10000 of length 0x100 entered
        // at 0x80010040 has f = 0x10040, which leaves start 0x10040 and length 0xC0.
        if (start < f) {
            start = f;
            len = end - f;
        }
        const u8* live = ram + start;
        const u8* ref = t.image + (start - t.lo);
        if (std::memcmp(live, ref, len) != 0) {
            // memcmp found a difference, so this search ends within the range.
            u32 k = 0;
            while (live[k] == ref[k]) ++k;
            ++g_text_native_blocked;
            ++g_text_exact_mismatches;
            g_text_exact_last_range_lo = start;
            g_text_exact_last_range_len = len;
            g_text_exact_last_mismatch = start + k;
            g_text_exact_last_live = live[k];
            g_text_exact_last_ref = ref[k];
            return 0;
        }
        compared = true;
    }
    // When every range ends at or before the entry nothing has been proved, and the answer must be
    // no.
    if (!compared) {
        ++g_text_native_blocked;
        return 0;
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const GameCodeRange* ranges, u32 count) {
    return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

// Finds the routine that starts exactly at the offset and compares its body with the ROM once.
// Both verdicts then hold until a store or a range invalidation resets the state, so repeated
// dispatches cost only the search.
int psx_kernel_bless_dispatchable(u32 offset) {
    if (!kbless_on()) return 0;
    KernelBless& kb = s_guard.kb;
    if (offset - kb.lo >= kb.span) return 0;
    u32 n = kbless_routine_count();
    // A binary search, which needs the table sorted by rising entry. A miss leaves lo at the
    // insertion point, possibly n, so the test after the loop checks the bound before it reads the
    // entry.
    u32 lo = 0, hi = n;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        u32 e = psx_bios_kernel_bodies[mid].entry;
        if (e == offset) {
            lo = mid;
            hi = mid + 1;
            break;
        }
        if (e < offset) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= n || psx_bios_kernel_bodies[lo].entry != offset) return 0;
    u32 i = lo;
    if (kb.state[i] == kKbVerified) {
        ++kb.native_hits;
        return 1;
    }
    if (kb.state[i] == kKbMismatch) return 0;
    ++kb.verifies;
    const KernelBody& b = psx_bios_kernel_bodies[i];
    // The order matters: the bounds are proved before memcmp reads either side. A body that
    // reaches out of the window or of RAM counts as a mismatch and is interpreted.
    bool same = b.body_end >= b.body_start && b.body_end <= kRamBytesTotal && b.body_start >= kb.lo &&
                static_cast<u64>(b.body_end - kb.lo) <= kb.span &&
                std::memcmp(memory_get_ram_ptr() + b.body_start,
                            memory_get_bios_ptr() + kb.rom_off + (b.body_start - kb.lo),
                            b.body_end - b.body_start) == 0;
    if (!same) {
        ++kb.mismatches;
        kbless_set_state(i, kKbMismatch);
        return 0;
    }
    kbless_set_state(i, kKbVerified);
    ++kb.native_hits;
    return 1;
}

// ---- Marking and registration ----------------------------------------------------------------------

void dirty_ram_mark_executable_range(u32 offset, u32 length) {
    if (length == 0 || offset > kRamOffsetMax) return;
    kbless_invalidate_range(offset, length);
    u32 first, last;
    page_span(offset, length, &first, &last);
    for (u32 p = first; p <= last; ++p) bit_set(g_dirty_ram_pages, p);
    ++g_dirty_ram_code_gen;
}

// The buffer is kept by pointer, not copied, so it must stay alive and writable for as long as it
// is registered. Old marks and statistics were measured against another reference and are cleared.
void dirty_ram_register_text_image(u32 offset, const u8* bytes, u32 size) {
    if (size == 0 || offset > kRamOffsetMax || !bytes) return;
    TextImage& t = s_guard.text;
    // The image is the caller's buffer; the text bless writes into it.
    t.image = const_cast<u8*>(bytes);
    g_dirty_ram_text_image = t.image;
    t.lo = offset;
    // The size is compared with the room left in RAM, so a large size cannot wrap the end.
    t.hi = offset + (size < kRamBytesTotal - offset ? size : kRamBytesTotal - offset);
    std::memset(t.modified, 0, sizeof t.modified);
    std::memset(t.diverged, 0, sizeof t.diverged);
    // Every page is stamped, since an exact comparison made against the former image says nothing
    // about this one.
    text_pages_changed(0, kDirtyPageCount - 1);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
}

// Makes the given bytes the new reference, clipped to the image, so that RAM holding them matches
// again. Bytes equal to the image change nothing, and diverged marks then stay.
void dirty_ram_text_bless(u32 offset, const u8* bytes, u32 length) {
    TextImage& t = s_guard.text;
    if (!t.image || !bytes || length == 0) return;
    // 64-bit ends keep offset plus length from wrapping before the clipping.
    u64 lo = offset, hi = static_cast<u64>(offset) + length;
    if (lo < t.lo) lo = t.lo;
    if (hi > t.hi) hi = t.hi;
    if (lo >= hi) return;
    const u8* src = bytes + (lo - offset);
    u8* dst = t.image + (lo - t.lo);
    u32 n = static_cast<u32>(hi - lo);
    if (std::memcmp(dst, src, n) == 0) return;
    // memmove allows the source to overlap the image itself.
    std::memmove(dst, src, n);
    text_pages_changed(page_of(static_cast<u32>(lo)), page_of(static_cast<u32>(hi - 1)));
    // Diverged marks go for each page touched, even if only part of it was replaced. The modified
    // marks stay, so the next query on such a page compares the bytes again.
    for (u32 p = page_of(static_cast<u32>(lo)); p <= page_of(static_cast<u32>(hi - 1)); ++p) {
        if (bit_test(t.diverged, p)) {
            bit_clear(t.diverged, p);
            --g_text_diverged_pages;
        }
    }
}

void psx_kernel_bless_note_range(u32 offset, u32 length) {
    if (length == 0 || s_guard.kb.enabled != 1) return;
    kbless_invalidate_range(offset, length);
}

// The watch is one bit per page with no count of its users: a range of a few bytes watches its
// whole page, and two overlapping requests are undone by one clear.
void overlay_watch_set_range(u32 offset, u32 length) {
    if (length == 0 || offset > kRamOffsetMax) return;
    u32 first, last;
    page_span(offset, length, &first, &last);
    for (u32 p = first; p <= last; ++p) bit_set(s_guard.watch, p);
}

// A page on the edge of the range loses its watch completely, also for other code on the same
// page.
void overlay_watch_clear_range(u32 offset, u32 length) {
    if (length == 0 || offset > kRamOffsetMax) return;
    u32 first, last;
    page_span(offset, length, &first, &last);
    for (u32 p = first; p <= last; ++p) bit_clear(s_guard.watch, p);
}

// A caller can keep this sum and compare it later over the same range: each noted store to a
// watched page raises it by one. Stores to unwatched pages do not show in it.
u32 overlay_watch_pagegen_sum(u32 offset, u32 length) {
    if (length == 0 || offset > kRamOffsetMax) return 0;
    u32 first, last;
    page_span(offset, length, &first, &last);
    u32 sum = 0;
    for (u32 p = first; p <= last; ++p) sum += s_guard.page_gen[p];
    return sum;
}

// Called for a single guest store; it updates the marks from general to specific. A store above
// 0xFFFF does not make its page dirty here: for text the image comparison decides, and for watched
// code the page generation does.
void dirty_ram_note_store(u32 offset, u32 width, u32 value) {
    offset &= kRamOffsetMax;
    u32 page = page_of(offset);
    ++g_ram_page_write_count[page];
    if (offset <= 0xFFFF) {
        // The generation rises only when the bit is new, so the frequent stores to a kernel page
        // that is already dirty do not make cached answers stale.
        if (!bit_test(g_dirty_ram_pages, page)) {
            bit_set(g_dirty_ram_pages, page);
            ++g_dirty_ram_code_gen;
        }
        kbless_invalidate_store(offset);
    }
    TextImage& t = s_guard.text;
    // Also true for a store that begins just before the image and reaches into it; such a store
    // has no full reference value and is taken as a change.
    if (t.image && offset < t.hi && offset + width > t.lo) {
        const bool inside = offset >= t.lo && offset + width <= t.hi;
        // Width 4 has its own case because shifting a 32-bit value by 32 is undefined. Width 2
        // gives 0xFFFF, so upper bits of the register that are not stored cannot cause a false
        // difference.
        u32 mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        if (!inside || (value & mask) != ram_le(t.image, offset - t.lo, width)) {
            if (inside) bit_set(t.modified, page);
            // A store of bytes the image holds leaves text that matched it matching; any other may not.
            text_pages_changed(page, page);
            // A store that crosses into the next page stamps that page too; past the end of RAM it
            // wraps to the start.
            const u32 last = page_of((offset + width - 1) & kRamOffsetMax);
            if (last != page) text_pages_changed(last, last);
        }
    }
    // The executed marks describe the bytes before this store, so the page starts collecting them
    // afresh.
    if (bit_test(g_dirty_ram_exec_page_bitmap, page)) clear_exec_page(page);
    if (bit_test(s_guard.watch, page)) {
        // The generation rises before the loader is told, so a sum taken during those calls
        // already includes this store.
        ++s_guard.page_gen[page];
        g_host.overlay_loader_note_code_write();
        g_host.overlay_loader_active_write_check(offset, width);
    }
}

namespace {

// How many of the n values first + k * step (k < n, modulo 2^32) differ from v: k * step = v - first has
// a solution only when v - first has at least step's trailing zero bits, and then one in each period.
u64 values_other_than(u32 v, u32 first, u32 step, u64 n) {
    // Example with v = 0x40000000, first = 0, step = 0x40000000 and n = 10: shift is 30 and the
    // period 4, so k0 = 1 and the hits are k = 1, 5 and 9. The count is 1 + (9 - 1) / 4 = 3, which
    // leaves 7 other values.
    const u32 gap = v - first;
    if (step == 0) return gap == 0 ? 0 : n;
    const int shift = __builtin_ctz(step);
    if (gap & ((1u << shift) - 1)) return n;
    const u64 period = 1ull << (32 - shift);
    const u32 odd = step >> shift;
    u32 inverse = odd;  // Newton's iteration doubles the bits that are right: 5 steps reach 32
    // The inverse of the odd part turns the division by it into a multiplication modulo 2^32. Only
    // odd numbers have such an inverse, which is why the trailing zeros were shifted out first.
    for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
    const u64 k0 = static_cast<u64>((gap >> shift) * inverse) & (period - 1);
    return n - (k0 < n ? 1 + (n - 1 - k0) / period : 0);
}

}  // namespace

// Leaves the same marks and counts as n calls of dirty_ram_note_store with the values first, first
// + step and so on, but without the loop where no one needs to see the single stores.
void dirty_ram_note_repeated_word_store(u32 offset, u32 first, u32 step, u64 n) {
    offset &= kRamOffsetMax;
    const u32 page = page_of(offset);
    // The kernel area's routines and a watched page take note of every store one by one.
    if (offset <= 0xFFFF || (offset & 3u) || bit_test(s_guard.watch, page)) {
        for (u64 k = 0; k < n; ++k) dirty_ram_note_store(offset, 4, first + static_cast<u32>(k) * step);
        return;
    }
    if (n == 0) return;
    g_ram_page_write_count[page] += static_cast<u32>(n);
    // Each store of other bytes than the image holds marks the page and counts a text change.
    TextImage& t = s_guard.text;
    if (t.image && offset < t.hi && offset + 4 > t.lo) {
        const bool inside = offset >= t.lo && offset + 4 <= t.hi;
        // A word that is only partly inside the image counts as changed at each store, as in the
        // single form.
        const u64 changes = inside ? values_other_than(ram_le(t.image, offset - t.lo, 4), first, step, n) : n;
        if (changes) {
            if (inside) bit_set(t.modified, page);
            // text_pages_changed adds the last one itself: for 3 changes this adds 2, and the
            // page's stamp ends at the same count as after single stores. The word is aligned
            // here, so it cannot reach a second page.
            g_text_change_count += changes - 1;
            text_pages_changed(page, page);
        }
    }
    if (bit_test(g_dirty_ram_exec_page_bitmap, page)) clear_exec_page(page);
}

// For a block written at once: each page counts one write, whatever the number of bytes. No bytes
// are compared, so the text stamps rise even if the data equals the image.
void dirty_ram_note_written(u32 offset, u32 length) {
    if (length == 0 || offset > kRamOffsetMax) return;
    u32 first, last;
    page_span(offset, length, &first, &last);
    for (u32 p = first; p <= last; ++p) ++g_ram_page_write_count[p];
    text_pages_changed(first, last);
}

// ---- Reset, restore and snapshot -------------------------------------------------------------------

void dirty_ram_reset_for_boot() {
    // The text image stays registered and only its marks go; the kernel verdicts have their own
    // reset below.
    std::memset(s_guard.page_gen, 0, sizeof s_guard.page_gen);
    std::memset(g_dirty_ram_pages, 0, sizeof g_dirty_ram_pages);
    std::memset(s_guard.text.modified, 0, sizeof s_guard.text.modified);
    std::memset(s_guard.text.diverged, 0, sizeof s_guard.text.diverged);
    std::memset(s_guard.watch, 0, sizeof s_guard.watch);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    for (ExecMarkSpan& s : g_dirty_ram_exec_span) s = ExecMarkSpan{};
    g_text_diverged_pages = 0;
    ++g_dirty_ram_code_gen;
    text_pages_changed(0, kDirtyPageCount - 1);
    dirty_ram_forget_pump_site();
    // The page watch and generations are gone: the overlay loader watches its code again and revalidates.
    g_host.overlay_loader_resync_validation_after_restore();
}

void psx_kernel_bless_reset_for_boot() {
    // Back to undecided, so the next dispatch query reads the switch and the window from
    // psx_bios_image again.
    s_guard.kb.enabled = -1;
    kbless_zero_states();
    s_guard.kb.lo = s_guard.kb.span = s_guard.kb.rom_off = 0;
}

// Clears the dirty bits from the text image's start, but not from below kKernelAreaEnd, up to the
// overlay floor. Whole pages are cleared, including the one that holds the last byte before the
// floor. A floor at or below the start clears nothing.
void dirty_ram_clear_image_baseline() {
    u32 floor = g_overlay_region_floor;
    if (floor <= kKernelAreaEnd) return;
    u32 start = g_text_image_lo > kKernelAreaEnd ? g_text_image_lo : kKernelAreaEnd;
    if (start >= floor) return;
    u32 end = floor < kRamBytesTotal ? floor : kRamBytesTotal;
    for (u32 p = page_of(start); p <= page_of(end - 1); ++p) bit_clear(g_dirty_ram_pages, p);
}

u32 dirty_ram_get_bitmap_word_count() { return kDirtyBitmapWords; }
u32 dirty_ram_get_bitmap_word(u32 i) { return i < kDirtyBitmapWords ? g_dirty_ram_pages[i] : 0; }
// The first word only, which covers pages 0 to 31, the first 128 KiB of RAM.
u32 dirty_ram_get_bitmap() { return g_dirty_ram_pages[0]; }

void dirty_ram_set_bitmap_words(const u32* words, u32 n) {
    if (words) {
        // Extra words are ignored, and a shorter list leaves the remaining pages as they were. The
        // generation rises even for a null list.
        u32 k = n < kDirtyBitmapWords ? n : kDirtyBitmapWords;
        std::memcpy(g_dirty_ram_pages, words, k * sizeof(u32));
    }
    ++g_dirty_ram_code_gen;
}

void overlay_watch_invalidate_after_ram_restore() {
    // Raising the generations instead of zeroing them makes a sum kept from before the restore
    // differ, where zero could equal an old value. The verdicts and text marks spoke of the
    // replaced RAM and are dropped before the loader revalidates.
    for (u32& g : s_guard.page_gen) ++g;
    g_host.overlay_loader_note_code_write();
    kbless_zero_states();
    std::memset(s_guard.text.modified, 0, sizeof s_guard.text.modified);
    std::memset(s_guard.text.diverged, 0, sizeof s_guard.text.diverged);
    g_text_diverged_pages = 0;
    g_host.overlay_loader_resync_validation_after_restore();
}

// The switch and the window stay decided; each routine is compared again at its next dispatch.
void psx_kernel_bless_resync_after_restore() { kbless_zero_states(); }

void dirty_ram_text_guard_resync_after_restore() {
    std::memset(s_guard.text.modified, 0, sizeof s_guard.text.modified);
    std::memset(s_guard.text.diverged, 0, sizeof s_guard.text.diverged);
    g_text_diverged_pages = 0;
}

// ---- Statistics ------------------------------------------------------------------------------------

u64 dirty_ram_text_native_blocked() { return g_text_native_blocked; }
u32 dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
u32 dirty_ram_text_modified_bitmap_word(u32 i) { return i < kDirtyBitmapWords ? s_guard.text.modified[i] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(u32 i) { return i < kDirtyBitmapWords ? s_guard.text.diverged[i] : 0; }

// The record needs room for five words and describes the latest mismatch only, while the count
// covers them all since registration. Either pointer may be null.
void dirty_ram_text_exact_mismatch_stats(u64* count_out, u32* record_out) {
    if (count_out) *count_out = g_text_exact_mismatches;
    if (record_out) {
        record_out[0] = g_text_exact_last_range_lo;
        record_out[1] = g_text_exact_last_range_len;
        record_out[2] = g_text_exact_last_mismatch;
        record_out[3] = g_text_exact_last_live;
        record_out[4] = g_text_exact_last_ref;
    }
}

// The record needs room for six values. The verified and mismatched numbers are counted from the
// present states, so they can fall; the last three are running totals.
void psx_kernel_bless_stats(u64* record_out) {
    if (!record_out) return;
    const KernelBless& kb = s_guard.kb;
    u32 n = kbless_routine_count();
    u64 verified = 0, mismatched = 0;
    for (u32 i = 0; i < n; ++i) {
        verified += kb.state[i] == kKbVerified;
        mismatched += kb.state[i] == kKbMismatch;
    }
    record_out[0] = n;
    record_out[1] = verified;
    record_out[2] = mismatched;
    record_out[3] = kb.native_hits;
    record_out[4] = kb.verifies;
    record_out[5] = kb.invalidations;
}

#include "core/dispatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/code_positions.h"
#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/dispatch_services.h"
#include "core/icache.h"
#include "core/psx_generated.h"

// The translation linked into the program defines these; without one they stay null and every
// table is empty, so the runtime and its tests still link.
extern const GameDispatchEntry k_psx_game_dispatch[] __attribute__((weak));
extern const u32 k_psx_game_dispatch_count __attribute__((weak));
extern const GameCodeRange k_psx_game_code_ranges[] __attribute__((weak));
extern const u32 k_psx_game_code_range_count __attribute__((weak));
extern const BiosBackend OpenBIOS_psx_bios_backend __attribute__((weak));
// A BIOS translation whose back end record does not carry its table defines it under this name.
extern const BiosDispatchEntry dispatch_table[] __attribute__((weak));
extern const u32 k_psx_game_codegen_hash __attribute__((weak));
extern const u32 k_psx_bios_codegen_hash __attribute__((weak));
extern const u32 k_psx_game_code_range_crc32[] __attribute__((weak));

const BiosBackend* psx_bios_registry[kBiosRegistryCapacity];
u32 psx_bios_registry_count = 0;
const BiosBackend* psx_bios_active = nullptr;
BiosImageInfo psx_bios_image{};
const KernelBody* psx_bios_kernel_bodies = nullptr;
u32 psx_bios_kernel_body_count = 0;

s32 g_psx_dispatch_depth = 0;
s32 g_psx_call_bail = 0;
u64 g_psx_bail_first = 0;
u64 g_psx_bail_flattened = 0;
u64 g_psx_bail_resolved = 0;
u64 g_dispatch_static_hits = 0;
u64 g_psx_dispatch_steps = 0;
u64 g_dispatch_vector_stubs = 0;
PsxBiosHleHookFn g_psx_bios_hle_hook = nullptr;
const u8* g_bios_ram_keys = nullptr;
const u8* g_game_entry_bits = nullptr;
GameNativeAnswer g_game_native_answers[kGameNativeAnswerSlots];
u64 g_game_native_answers_forgotten = 0;
s32 g_psx_cps_mode = 0;
u32 g_psx_last_fn_entry = 0;

namespace {

// The BIOS call vectors hold this stub: lui t0, hi; addiu t0, t0, lo; jr t0; nop.
constexpr u32 kStubLuiT0 = 0x3C08;
constexpr u32 kStubAddiuT0 = 0x2508;
constexpr u32 kStubJrT0 = 0x01000008;
// Step masks of the stub's four instructions.
constexpr u32 kStubStepMasks[4] = {0x00000101, 0x00000100, 0x00000101, 0x00000001};

bool registry_filled = false;

// The BIOS table of the active back end.
const BiosDispatchEntry* s_bios_table = nullptr;
u32 s_bios_table_count = 0;

// The tables are constant while a back end is active, so a key's answer is found once: a direct-mapped
// cache of the searches made (misses too), emptied when another table becomes active.
constexpr u32 kLookupCacheSlots = 4096;
template <class Entry>
struct LookupCache {
    struct Slot {
        u32 key = 0;
        bool valid = false;
        const Entry* entry = nullptr;
    };
    Slot slots[kLookupCacheSlots];
    Slot& slot(u32 key) { return slots[((key >> 2) ^ (key >> 14)) & (kLookupCacheSlots - 1)]; }
    void clear() {
        for (Slot& s : slots) s = Slot{};
    }
};
LookupCache<BiosDispatchEntry> s_bios_lookups;
LookupCache<GameDispatchEntry> s_game_lookups;

// One bit per RAM word: a BIOS table key names it. Built on the first search after a table becomes active;
// the dispatcher asks about every RAM address it hands to the interpreter, and nearly none is a key.
struct BiosRamKeys {
    bool built = false;
    u8 bits[kExecPcBitmapBytes] = {};
};
BiosRamKeys s_bios_ram_keys;

void forget_bios_lookups() {
    s_bios_lookups.clear();
    s_bios_ram_keys.built = false;
    g_bios_ram_keys = nullptr;
}

// One bit per RAM word: a game table entry starts there. Built once; a RAM address whose bit is clear is a
// miss without a search, which is the answer for nearly every address the interpreter asks about.
struct GameEntryBits {
    bool built = false;
    u8 bits[kExecPcBitmapBytes] = {};
};
GameEntryBits s_game_entries;

u32 count_to_terminator(const BiosDispatchEntry* t) {
    u32 n = 0;
    while (t[n].address != 0 || t[n].fn != nullptr) ++n;
    return n;
}

void fill_registry() {
    if (registry_filled) return;
    registry_filled = true;
    psx_bios_registry_count = 0;
    if (&OpenBIOS_psx_bios_backend) psx_bios_registry[psx_bios_registry_count++] = &OpenBIOS_psx_bios_backend;
}

bool in_scratchpad(u32 addr) {
    u32 phys = addr & kPhysMask;
    return phys >= kScratchpadStart && phys < kScratchpadEnd;
}

bool same_low29(u32 a, u32 b) { return (a & kPhysMask) == (b & kPhysMask); }

const GameCodeRange* ranges_of(const GameDispatchEntry* e) { return k_psx_game_code_ranges + e->range_index; }

// The ranges refused for translated code, one byte each; `any` keeps the common case (none) to one test.
struct RefusedRanges {
    std::vector<u8> range;
    bool any = false;
};
RefusedRanges s_refused;

bool translation_refused(const GameDispatchEntry* e) {
    if (!s_refused.any) return false;
    for (u32 i = e->range_index; i < e->range_index + e->range_count; ++i)
        if (i < s_refused.range.size() && s_refused.range[i]) return true;
    return false;
}

// The comparison of a translated function's text with the image, remembered: per table entry, the change
// count its last success was taken at (0 = none held) and the RAM pages its compared bytes lie in. It holds
// while none of those pages changed since (see g_text_page_changed_at), so a function that every dispatch
// enters is compared again only after RAM holding its text was written. Failures are not kept: they are
// found again each time, as before.
struct TextMatch {
    u64 at = 0;
    u16 first_page = 0;
    u16 last_page = 0;
};
std::vector<TextMatch> s_text_matches;

bool text_match_holds(const TextMatch& m) {
    if (m.at == 0) return false;
    for (u32 p = m.first_page; p <= m.last_page; ++p)
        if (g_text_page_changed_at[p] >= m.at) return false;
    return true;
}

// The pages of the bytes the comparison from `from` covers (the ranges' parts at or after it).
TextMatch text_match_span(const GameDispatchEntry* e, u32 from) {
    const u32 f = from & kPhysMask;
    u32 first = kDirtyPageCount - 1, last = 0;
    for (const GameCodeRange* r = ranges_of(e); r < ranges_of(e) + e->range_count; ++r) {
        u32 start = r->start & kRamOffsetMax;
        const u32 end = start + r->length;
        if (r->length == 0 || end <= f) continue;
        if (start < f) start = f;
        first = std::min(first, start >> kDirtyPageShift);
        last = std::max(last, (end - 1) >> kDirtyPageShift);
    }
    return TextMatch{0, static_cast<u16>(first), static_cast<u16>(last)};
}

// Whether e's text from addr on (addr is e's address) is the image's, as the guard's exact comparison
// answers it.
bool text_matches_image(const GameDispatchEntry* e, u32 addr) {
    const std::size_t i = static_cast<std::size_t>(e - k_psx_game_dispatch);
    if (i >= s_text_matches.size()) s_text_matches.resize(psx_game_table_count());
    TextMatch& m = s_text_matches[i];
    if (text_match_holds(m)) return true;
    if (!dirty_ram_text_native_ok_ranges_from(ranges_of(e), e->range_count, addr)) return false;
    m = text_match_span(e, addr);
    // Above every page's stamp so far, and at or below the stamp of any change to come; leaving the count
    // where it is keeps the answers given for other addresses standing.
    m.at = g_text_change_count + 1;
    return true;
}

void forget_native_answers() {
    for (GameNativeAnswer& a : g_game_native_answers) a = GameNativeAnswer{};
    ++g_game_native_answers_forgotten;
}

// The emulated BIOS call vector at 0xA0, 0xB0 or 0xC0: true when the stub was there and ran.
bool run_vector_stub(CPUState* ctx, u32 a) {
    u32 w0 = ctx->read_word(a);
    u32 w1 = ctx->read_word(a + 4);
    u32 w2 = ctx->read_word(a + 8);
    u32 w3 = ctx->read_word(a + 12);
    if ((w0 >> 16) != kStubLuiT0 || (w1 >> 16) != kStubAddiuT0 || w2 != kStubJrT0 || w3 != 0) return false;
    psx_icache_fetch_line(ctx, a);  // not hot: the model's own entry, which a probe of every fetch sees
    for (u32 mask : kStubStepMasks) psx_cyc_step(ctx, mask);
    u32 t0 = ((w0 & 0xFFFFu) << 16) + static_cast<u32>(static_cast<s32>(static_cast<s16>(w1 & 0xFFFFu)));
    ctx->gpr[kRegT0] = t0;
    ctx->pc = t0;
    ++g_dispatch_vector_stubs;
    return true;
}

// The BIOS table key of a guest address.
u32 bios_key(u32 a) {
    u32 g = a & kPhysMask;
    if ((a & 0x1F800000u) == 0) {
        u32 key = a & kRamOffsetMask;
        if (key >= kShellRamStart && key < kShellRamEnd) key += kShellRamToRom;
        return key;
    }
    if (g >= kKernelRomCopyStart && g < kKernelRomCopyEnd) return g - kKernelRomToRam;
    return g;
}

// One dispatch step at address a: run whatever translated code or emulation owns it.
void dispatch_step(CPUState* ctx, u32 a, u32 stop) {
    u32 g = a & kPhysMask;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, g)) {
        ctx->pc = ctx->gpr[kRegRa];
        return;
    }
    if ((g == 0xA0 || g == 0xB0 || g == 0xC0) && run_vector_stub(ctx, a)) return;

    bool in_text = psx_game_address_in_text(a);
    bool shell = g >= kShellRamStart && g < kShellRamEnd;
    bool started = fntrace_is_game_started() != 0;
    bool dirty_first = (started && shell) || (!started && shell && dirty_ram_text_native_ok(g)) ||
                       (in_text && dirty_ram_is_dirty(g));
    if (dirty_first && dirty_ram_dispatch_run(ctx, a, stop)) return;

    u32 key = bios_key(a);
    const BiosDispatchEntry* e = psx_bios_table_find(key);
    if (e && key >= kKernelRamStart && key < kKernelRamEnd && !psx_kernel_bless_dispatchable(key)) e = nullptr;
    if (e) {
        g_debug_current_func_addr = key;
        if (host_armed(kHostArmedDispatchTrace)) g_host.debug_server_trace_dispatch(key);
        e->fn(ctx);
        ++g_dispatch_static_hits;
        return;
    }
    if (!dirty_ram_dispatch_run(ctx, a, stop)) psx_unknown_dispatch(ctx, a, key);
}

}  // namespace

const BiosBackend* psx_bios_find(const char* id) {
    if (!id) return nullptr;
    fill_registry();
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const BiosBackend* b = psx_bios_registry[i];
        if (b->image && b->image->id && std::strcmp(b->image->id, id) == 0) return b;
    }
    return nullptr;
}

const BiosBackend* psx_bios_bundled() {
    fill_registry();
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const BiosBackend* b = psx_bios_registry[i];
        if (b->image && b->image->built_in) return b;
    }
    return nullptr;
}

int psx_bios_has_selectable() {
    fill_registry();
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const BiosBackend* b = psx_bios_registry[i];
        if (b->image && !b->image->built_in) return 1;
    }
    return 0;
}

int psx_bios_activate(const BiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_image = *backend->image;
    psx_bios_active = backend;
    forget_bios_lookups();
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    if (backend->dispatch_table) {
        s_bios_table = backend->dispatch_table;
        s_bios_table_count = backend->dispatch_count ? backend->dispatch_count : count_to_terminator(s_bios_table);
    } else if (dispatch_table) {
        s_bios_table = dispatch_table;
        s_bios_table_count = count_to_terminator(dispatch_table);
    } else {
        s_bios_table = nullptr;
        s_bios_table_count = 0;
    }
    psx_bios_hle_configure(0, 0);
    return 1;
}

u32 psx_translation_codegen_hash() {
    u32 game = &k_psx_game_codegen_hash ? k_psx_game_codegen_hash : 0;
    u32 bios = &k_psx_bios_codegen_hash ? k_psx_bios_codegen_hash : 0;
    return game ^ ((bios << 1) | (bios >> 31));
}

void psx_dispatch_reset() {
    psx_bios_active = nullptr;
    psx_bios_image = BiosImageInfo{};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    s_bios_table = nullptr;
    s_bios_table_count = 0;
    forget_bios_lookups();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_psx_bail_first = g_psx_bail_flattened = g_psx_bail_resolved = 0;
    g_dispatch_static_hits = 0;
    g_dispatch_vector_stubs = 0;
    g_psx_bios_hle_hook = nullptr;
    g_psx_last_fn_entry = 0;
}

void psx_dispatch(CPUState* ctx, u32 pc) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(ctx, pc);
}

void psx_dispatch_call(CPUState* ctx, u32 pc, u32 stop) {
    if (psx_bios_active && psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(ctx, pc, stop);
}

namespace {

const BiosDispatchEntry* bios_table_search(u32 key) {
    const BiosDispatchEntry* t = s_bios_table;
    s32 lo = 0;
    s32 hi = static_cast<s32>(s_bios_table_count) - 1;
    while (lo <= hi) {
        s32 mid = (lo + hi) / 2;
        if (t[mid].address == key) return &t[mid];
        if (t[mid].address < key) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return nullptr;
}

const GameDispatchEntry* game_table_search(u32 addr) {
    u32 n = psx_game_table_count();
    u32 key = addr & kPhysMask;
    u32 lo = 0;
    u32 hi = n;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        u32 m = k_psx_game_dispatch[mid].address & kPhysMask;
        if (m == key) return &k_psx_game_dispatch[mid];
        if (m < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

void build_bios_ram_keys() {
    std::memset(s_bios_ram_keys.bits, 0, sizeof s_bios_ram_keys.bits);
    s_bios_ram_keys.built = true;
    for (u32 i = 0; i < s_bios_table_count; ++i) {
        const u32 key = s_bios_table[i].address;
        if (key > kRamOffsetMax || (key & 3)) continue;
        ram_word_bit_set(s_bios_ram_keys.bits, key);
    }
    g_bios_ram_keys = s_bios_ram_keys.bits;
}

void build_game_entry_bits() {
    s_game_entries.built = true;
    const u32 n = k_psx_game_dispatch ? psx_game_table_count() : 0;
    for (u32 i = 0; i < n; ++i) {
        const u32 e = k_psx_game_dispatch[i].address;
        if (is_ram_word_address(e)) ram_word_bit_set(s_game_entries.bits, e);
    }
    g_game_entry_bits = s_game_entries.bits;
}

}  // namespace

namespace {

// The search behind psx_bios_table_find, inlined where the dispatcher asks on every hand-back.
inline const BiosDispatchEntry* bios_table_find(u32 key) {
    if (!psx_bios_active || !s_bios_table || s_bios_table_count == 0) return nullptr;
    if (key <= kRamOffsetMax && (key & 3) == 0) {
        if (!s_bios_ram_keys.built) build_bios_ram_keys();
        if (!ram_word_bit(s_bios_ram_keys.bits, key)) return nullptr;
    }
    auto& slot = s_bios_lookups.slot(key);
    if (!slot.valid || slot.key != key) slot = {key, true, bios_table_search(key)};
    return slot.entry;
}

}  // namespace

const BiosDispatchEntry* psx_bios_table_find(u32 key) { return bios_table_find(key); }

bool psx_game_may_have_entry_searched(u32 addr) {
    if (!is_ram_word_address(addr)) return true;
    if (!s_game_entries.built) build_game_entry_bits();
    return ram_word_bit(s_game_entries.bits, addr);
}

u32 psx_game_table_count() {
    // A translation that does not state its count is counted to its all-zero terminator, once.
    static u32 counted = [] {
        if (!k_psx_game_dispatch) return 0u;
        if (&k_psx_game_dispatch_count) return k_psx_game_dispatch_count;
        u32 n = 0;
        while (k_psx_game_dispatch[n].address != 0 || k_psx_game_dispatch[n].fn != nullptr) ++n;
        return n;
    }();
    return counted;
}

const GameDispatchEntry* psx_game_table_find(u32 addr) {
    if (!k_psx_game_dispatch || !psx_game_may_have_entry(addr)) return nullptr;
    const u32 key = addr & kPhysMask;
    auto& slot = s_game_lookups.slot(key);
    if (!slot.valid || slot.key != key) slot = {key, true, game_table_search(addr)};
    return slot.entry;
}

const GameCodeRange* psx_game_code_ranges(u32* count) {
    *count = k_psx_game_code_ranges && &k_psx_game_code_range_count ? k_psx_game_code_range_count : 0;
    return *count ? k_psx_game_code_ranges : nullptr;
}

const u32* psx_game_code_range_crc32() { return k_psx_game_code_range_crc32; }

void psx_game_refuse_translated_range(u32 index) {
    u32 count = 0;
    psx_game_code_ranges(&count);
    if (index >= count) return;
    s_refused.range.resize(count);
    s_refused.range[index] = 1;
    s_refused.any = true;
    forget_native_answers();
}

void psx_game_forget_refused_ranges() {
    s_refused = RefusedRanges{};
    forget_native_answers();
}

u32 psx_game_refused_range_count() {
    u32 n = 0;
    for (u8 r : s_refused.range) n += r;
    return n;
}

bool psx_game_is_function_entry(u32 addr) { return psx_game_table_find(addr) != nullptr; }

bool psx_dispatch_routes_to_interpreter_searched(u32 a, u32* key) {
    const u32 g = a & kPhysMask;
    if (g_psx_bios_hle_hook || g < kKernelAreaEnd || g > kRamOffsetMax || (g >= kShellRamStart && g < kShellRamEnd))
        return false;
    *key = bios_key(a);
    return bios_table_find(*key) == nullptr;
}

namespace {

// The entry at addr when its text is the image's and it may run translated, else null; a yes is kept as the
// address's answer. Without the text image nothing runs natively (the whole program under --interpret): no
// table search.
const GameDispatchEntry* game_native_entry(u32 addr) {
    if (!dirty_ram_text_image_registered()) return nullptr;
    const GameDispatchEntry* e = psx_game_table_find(addr);
    if (!e || e->range_count == 0 || !k_psx_game_code_ranges || translation_refused(e) || !text_matches_image(e, addr))
        return nullptr;
    g_game_native_answers[game_native_answer_slot(addr)] = GameNativeAnswer{addr, g_text_change_count, e};
    return e;
}

}  // namespace

bool psx_game_text_native_ok_searched(u32 addr) { return game_native_entry(addr) != nullptr; }

bool psx_game_text_native_ok_full(u32 addr) {
    if (!dirty_ram_text_image_registered()) return false;
    const GameDispatchEntry* e = psx_game_table_find(addr);
    if (!e || e->range_count == 0 || !k_psx_game_code_ranges || translation_refused(e)) return false;
    return dirty_ram_text_native_ok_ranges(ranges_of(e), e->range_count) != 0;
}

int psx_dispatch_game_compiled(CPUState* ctx, u32 addr) {
    // The dirty-RAM dispatcher asks whether an address may run translated and then runs it: the answer it
    // was given still stands.
    const GameDispatchEntry* e = game_native_answer(addr);
    if (!e && !(e = game_native_entry(addr))) return 0;
    psx_run_game_entry(ctx, addr, e);
    return 1;
}

void psx_dispatch_impl(CPUState* ctx, u32 addr, u32 stop) {
    bool outer = g_psx_dispatch_depth++ == 0;
    u32 sp0 = ctx->gpr[kRegSp];
    u32 a = addr;
    for (;;) {
        ++g_psx_dispatch_steps;
        psx_code_position_note(a);
        fntrace_record(ctx, a);
        ctx->pc = 0;
        dispatch_step(ctx, a, stop);
        psx_rfe_escape_check(ctx);

        u32 sp = ctx->gpr[kRegSp];
        u32 ra = ctx->gpr[kRegRa];
        if (g_psx_call_bail) {
            if (stop && same_low29(ctx->pc, stop) && sp == sp0) {
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                break;
            }
            if (!outer) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            a = ctx->pc;
            continue;
        }
        if (ctx->pc) {
            if (stop && ctx->pc == stop) {
                // The callee came back to the stop address: finished when the frame is the caller's,
                // or when one of the two stacks is the scratchpad and the link names the stop address.
                if (sp == sp0 || (in_scratchpad(sp) != in_scratchpad(sp0) && same_low29(ra, stop))) break;
            }
            a = ctx->pc;
            continue;
        }
        if (!stop) {
            --g_psx_dispatch_depth;
            if (outer) psx_check_interrupts(ctx);
            return;
        }
        if (sp == sp0 && same_low29(ra, stop)) break;
        // Returned somewhere the caller did not expect: unwind to the level that owns the stop.
        ctx->pc = ra;
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        if (!outer) {
            --g_psx_dispatch_depth;
            return;
        }
        g_psx_call_bail = 0;
        ++g_psx_bail_flattened;
        a = ra;
    }
    ctx->pc = 0;
    --g_psx_dispatch_depth;
    if (outer) {
        psx_check_interrupts_at(ctx, stop);
        if (same_low29(ctx->pc, stop)) ctx->pc = 0;
    }
}

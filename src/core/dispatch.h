// Guest-address dispatch: the tables that map guest addresses to translated host functions, the BIOS
// back ends that carry them, and the dispatch loop that runs translated code until control comes back
// to a stop address. The table records are shared with the translator: their layouts must not change.
#pragma once

#include "core/cpu_state.h"
#include "core/device_ports.h"

// A translated unit: every translated function takes the CPU record and returns nothing.
using PsxHostFn = void (*)(CPUState* ctx);
using PsxBiosDispatchFn = void (*)(CPUState* ctx, u32 pc);
using PsxBiosDispatchCallFn = void (*)(CPUState* ctx, u32 pc, u32 stop);
// BIOS event hook: nonzero when it emulated the call at the physical address.
using PsxBiosHleHookFn = int (*)(CPUState* ctx, u32 phys);

struct BiosImageInfo {
    u32 kernel_start;       // first RAM address of the kernel copy the BIOS makes from ROM
    u32 kernel_end;         // end of that window, exclusive
    u32 kernel_rom_offset;  // ROM offset the kernel copy comes from
    u32 shell_entry;        // where the BIOS hands over to its shell (boot-skip anchor); 0 = none
    u32 deliver_event_ret;  // return address after an emulated event delivery; 0 = unavailable
    u32 rom_size;           // size of the expected ROM image
    u32 crc32;              // CRC-32 of the expected ROM image
    u32 word_sum;           // 32-bit sum of the image's little-endian words
    const char* sha256;     // 64 lower-case hex digits of the image's SHA-256
    const char* id;         // back-end identifier
    u32 built_in;           // 1 = built into the program
};

// A kernel routine copied into RAM: its dispatch entry and the RAM bytes that must match the ROM
// before the native body may run. All three are RAM addresses; end is exclusive.
struct KernelBody {
    u32 entry;
    u32 body_start;
    u32 body_end;
};

// BIOS table entry: physical guest address and its host function. No resume field: every interior
// resume point of a BIOS function has a continuation unit of its own.
struct BiosDispatchEntry {
    u32 address;
    PsxHostFn fn;
};

// Game table entry: a function entry (resume_pc 0) or an interior resume point (resume_pc equal to
// the address), the function's code ranges and the host function that contains the address.
struct GameDispatchEntry {
    u32 address;
    u32 resume_pc;
    u32 range_index;
    u32 range_count;
    PsxHostFn fn;
};

// Guest code a game host function was translated from.
struct GameCodeRange {
    u32 start;
    u32 length;
};

inline constexpr std::size_t kBiosSha256TextSize = 65;
inline constexpr std::size_t kBiosIdTextSize = 16;

struct BiosBackend {
    const BiosImageInfo* image;
    PsxBiosDispatchFn dispatch;
    PsxBiosDispatchCallFn dispatch_call;
    const KernelBody* kernel_bodies;  // sorted by entry, ended by an all-zero entry
    u32 kernel_body_count;
    char sha256[kBiosSha256TextSize];
    char id[kBiosIdTextSize];
    // The back end's dispatch table: sorted by address, ended by an all-zero entry (count 0: counted to
    // the terminator). A record without these two fields (null) uses the translation's global
    // `dispatch_table` instead.
    const BiosDispatchEntry* dispatch_table;
    u32 dispatch_count;  // entries before the terminator
};

// Fixed windows (physical addresses).
inline constexpr u32 kGameTextStart = 0x10000;
inline constexpr u32 kGameTextEnd = 0x8C800;  // exclusive
inline constexpr u32 kShellRamStart = 0x30000;
inline constexpr u32 kShellRamEnd = 0x43D44;  // exclusive
inline constexpr u32 kShellRamToRom = 0x1FBDA500;  // RAM 0x30000 = ROM 0x1FC0A500
inline constexpr u32 kKernelRamStart = 0x500;
inline constexpr u32 kKernelRamEnd = 0x4BA0;  // exclusive
inline constexpr u32 kKernelRomCopyStart = 0x1FC1E4D4;
inline constexpr u32 kKernelRomCopyEnd = 0x1FC22B74;  // exclusive
inline constexpr u32 kKernelRomToRam = 0x1FC1DFD4;
inline constexpr u32 kScratchpadStart = 0x1F800000;
inline constexpr u32 kScratchpadEnd = 0x1F800400;  // exclusive
inline constexpr u32 kPhysMask = 0x1FFFFFFF;
inline constexpr u32 kRamOffsetMask = 0x1FFFFF;
inline constexpr u32 kKernelAreaEnd = 0x10000;  // RAM below this is the kernel area

// Registry of the back ends compiled in, and the active one.
inline constexpr u32 kBiosRegistryCapacity = 4;
extern const BiosBackend* psx_bios_registry[kBiosRegistryCapacity];
extern u32 psx_bios_registry_count;
extern const BiosBackend* psx_bios_active;
extern BiosImageInfo psx_bios_image;
extern const KernelBody* psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;

// Dispatcher state and counters.
extern s32 g_psx_dispatch_depth;
extern s32 g_psx_call_bail;
extern u64 g_psx_bail_first;
extern u64 g_psx_bail_flattened;
extern u64 g_psx_bail_resolved;
extern u64 g_dispatch_static_hits;
extern u64 g_psx_dispatch_steps;  // dispatch steps since the process started
extern u64 g_dispatch_vector_stubs;
extern PsxBiosHleHookFn g_psx_bios_hle_hook;
extern s32 g_psx_cps_mode;
extern u32 g_psx_last_fn_entry;

const BiosBackend* psx_bios_find(const char* id);
const BiosBackend* psx_bios_bundled();
int psx_bios_has_selectable();
int psx_bios_activate(const BiosBackend* backend);

void psx_dispatch(CPUState* ctx, u32 pc);
void psx_dispatch_call(CPUState* ctx, u32 pc, u32 stop);
// The loop behind every back end's dispatch functions; stop 0 = run until the callee returns.
void psx_dispatch_impl(CPUState* ctx, u32 addr, u32 stop);

inline bool psx_game_address_in_text(u32 addr) {
    const u32 g = addr & kPhysMask;
    return g >= kGameTextStart && g < kGameTextEnd;
}
bool psx_game_is_function_entry(u32 addr);
// Whether the game function or resume point at addr may run translated: the table holds it, its ranges are
// not refused, and its text from addr on is the text image's (the guard's exact comparison).
bool psx_game_text_native_ok_searched(u32 addr);
// The yes answers given, by address (direct-mapped): each stands while the text change count, which moves
// at every change of RAM or image bytes that may differ from the image (core/dirty_ram.h), stands where it
// stood when the answer was given. Refusing a range forgets them all. The dispatcher asks at every call and
// return into translated code, so the common answer is found inline.
struct GameNativeAnswer {
    u32 addr = 0;
    u64 count = 0;
    const GameDispatchEntry* entry = nullptr;
};
inline constexpr u32 kGameNativeAnswerSlots = 1024;
extern GameNativeAnswer g_game_native_answers[kGameNativeAnswerSlots];
extern u64 g_text_change_count;
// How many times the answers were all forgotten (a range refused or the refusals dropped): an answer drawn
// from them stands while this and the text change count stand.
extern u64 g_game_native_answers_forgotten;
inline u32 game_native_answer_slot(u32 addr) { return (addr >> 2) & (kGameNativeAnswerSlots - 1); }
// The entry of the yes kept for addr while it stands, else null.
inline const GameDispatchEntry* game_native_answer(u32 addr) {
    const GameNativeAnswer& a = g_game_native_answers[game_native_answer_slot(addr)];
    return a.addr == addr && a.count == g_text_change_count ? a.entry : nullptr;
}
inline bool psx_game_text_native_ok(u32 addr) {
    return game_native_answer(addr) != nullptr || psx_game_text_native_ok_searched(addr);
}
bool psx_game_text_native_ok_full(u32 addr);
// Runs the game function or resume point at addr when it may run translated (1; else 0).
int psx_dispatch_game_compiled(CPUState* ctx, u32 addr);
// Its run of e, the entry of the yes kept for addr: the interrupt check at the entry, then the translated
// code (or the vsync query's emulation, which stands in for the function it names). The dirty-RAM
// dispatcher makes it inline where it holds the kept answer.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, u32 addr);  // core/interrupts.h
// The run without the entry check, for a caller that made that check already (or one standing for it).
inline void psx_run_game_unit(CPUState* ctx, u32 addr, const GameDispatchEntry* e) {
    ctx->pc = e->resume_pc;
    if (g_vsync_query_func != addr || !psx_vsync_query_hle_try(ctx, addr)) e->fn(ctx);
}
inline void psx_run_game_entry(CPUState* ctx, u32 addr, const GameDispatchEntry* e) {
    psx_check_interrupts_dispatch_entry(ctx, addr);
    psx_run_game_unit(ctx, addr, e);
}

// The game translation's code ranges (0 without one) and, when the translation carries them, the CRC-32 of the
// bytes each range was translated from (null when it does not).
const GameCodeRange* psx_game_code_ranges(u32* count);
const u32* psx_game_code_range_crc32();
// A range whose loaded bytes are not the ones it was translated from (another release of the game at the same
// addresses) never runs translated: every entry into it is interpreted. The marks hold until forgotten (a new
// program is checked).
void psx_game_refuse_translated_range(u32 index);
void psx_game_forget_refused_ranges();
u32 psx_game_refused_range_count();

// Table lookups (null on a miss); exposed for diagnostics and the interpreter.
const GameDispatchEntry* psx_game_table_find(u32 addr);
const BiosDispatchEntry* psx_bios_table_find(u32 key);
// The dispatcher's route for a: true when all it would do is hand a to the dirty-RAM dispatcher (*twice:
// a second time when the first does not run it) and report an unknown dispatch with *key when that does not
// run it either: a RAM address above the kernel area, outside the shell window, that no BIOS function owns,
// with no BIOS event hook installed. Reads only.
// A word-aligned address of RAM or one of its mirrors, the addresses the bitmaps below answer for.
inline bool is_ram_word_address(u32 addr) { return (addr & 0x1F800000u) == 0 && (addr & 3) == 0; }
// Bitmaps of one bit per RAM word (2 MB / 4 / 8 bytes), by RAM offset.
inline bool ram_word_bit(const u8* bits, u32 offset) {
    const u32 word = (offset & kRamOffsetMask) >> 2;
    return (bits[word >> 3] >> (word & 7)) & 1u;
}
inline void ram_word_bit_set(u8* bits, u32 offset) {
    const u32 word = (offset & kRamOffsetMask) >> 2;
    bits[word >> 3] |= static_cast<u8>(1u << (word & 7));
}
// One bit per RAM word that a key of the active BIOS table names; null until the table's first search.
extern const u8* g_bios_ram_keys;
// One bit per RAM word where a game table entry starts; null until the first question. False when the game
// table holds no entry at the address (a quick answer for RAM words); true means it may. Asked after every
// sequential instruction the interpreter runs in game text, so the common answer is found inline.
extern const u8* g_game_entry_bits;
bool psx_game_may_have_entry_searched(u32 addr);
inline bool psx_game_may_have_entry(u32 addr) {
    if (!is_ram_word_address(addr)) return true;
    return g_game_entry_bits ? ram_word_bit(g_game_entry_bits, addr) : psx_game_may_have_entry_searched(addr);
}
// The dispatcher hands a to the dirty-RAM dispatcher: RAM outside the kernel area and the shell, no BIOS
// function at its key (*key; the dispatcher's unknown dispatch names it), no HLE hook. Dirty game text is
// offered to it before the table search and again after it. Asked at every instruction of interpreted code
// without a translation, so the common answer is found inline.
bool psx_dispatch_routes_to_interpreter_searched(u32 a, u32* key);
inline bool psx_dispatch_routes_to_interpreter(u32 a, u32* key) {
    const u32 g = a & kPhysMask;
    if (g_psx_bios_hle_hook || g < kKernelAreaEnd || g > kRamOffsetMask || (g >= kShellRamStart && g < kShellRamEnd))
        return false;
    if (!g_bios_ram_keys || !psx_bios_active || (g & 3)) return psx_dispatch_routes_to_interpreter_searched(a, key);
    *key = g;  // the key of a RAM address outside the shell is its offset
    return !ram_word_bit(g_bios_ram_keys, g);
}
// The game table as linked into this program (0 entries without a translation).
u32 psx_game_table_count();

// The identity of the translated code linked in: a 32-bit value that differs between builds whose
// translations differ (0 when the translations carry no identity or none is linked). Snapshots and
// overlay caches record it.
u32 psx_translation_codegen_hash();

// Back to the state at program start: no active back end, counters and depth 0.
void psx_dispatch_reset();

// The RAM code guard and the interpreter for code in RAM. The guard decides, for every RAM address the
// dispatcher is about to run, whether the translated body still matches the bytes in RAM (native ok) or
// whether the guest bytes must be interpreted (dirty). Its evidence: a dirty-page bitmap with fixed
// always-dirty regions, a reference image of the game text with modified and diverged marks, the
// per-routine verification of the kernel copy against the ROM, and per-page store generations for the
// native overlay loader. All offsets are physical RAM offsets (0 to 0x1FFFFF); pages are 4 KiB.
#pragma once

#include "core/cpu_state.h"
#include "core/dispatch.h"

inline constexpr u32 kDirtyPageCount = 512;
inline constexpr u32 kDirtyBitmapWords = 16;
inline constexpr u32 kDirtyPageShift = 12;
inline constexpr u32 kRamOffsetMax = 0x1FFFFF;
inline constexpr u32 kDefaultOverlayRegionFloor = 0x98000;
inline constexpr u32 kDefaultTextImageLo = 0x10000;
inline constexpr u32 kTextNativeCompareBytes = 256;
inline constexpr u32 kKernelBlessMaxRoutines = 4096;
inline constexpr u32 kExecPcBitmapBytes = 65536;         // one bit per RAM word

// ---- Guard state other modules read ----------------------------------------------------------------

extern u32 g_dirty_ram_code_gen;       // grows whenever dirty marks are added or replaced
extern u32 g_overlay_region_floor;     // every offset at or above it is dirty
extern u32 g_text_image_lo;            // offsets from 0x10000 up to it are dirty
extern u32 g_text_diverged_pages;
extern u64 g_text_native_blocked;
extern u64 g_text_exact_mismatches;
extern u32 g_text_exact_last_range_lo;
extern u32 g_text_exact_last_range_len;
extern u32 g_text_exact_last_mismatch;
extern u32 g_text_exact_last_live;
extern u32 g_text_exact_last_ref;
// How many times each page has been written: every store (the guest's and DMA's) and every bulk write adds
// one to its page's count. A reader that keeps the counts it saw knows which pages changed since (the state
// digests read only those again). Counts only grow, wrapping: a count equal to the one seen means unwritten.
extern u32 g_ram_page_write_count[kDirtyPageCount];
// When bytes of the game text may have come to differ from the text image: a count that grows at every such
// change (a store into the image's window of other bytes than the image holds there, a store across its edge,
// a bulk write, a change of the image), and per page the count of its last change. A comparison of a page's
// bytes with the image that succeeded when the count stood at c - 1 still holds while the page's count is
// below c. The counts are 64-bit so that they never wrap.
extern u64 g_text_change_count;
extern u64 g_text_page_changed_at[kDirtyPageCount];
// Executed-address bitmaps written by the interpreter and read by the overlay capture.
extern u32 g_dirty_ram_exec_page_bitmap[kDirtyBitmapWords];
extern u8 g_dirty_ram_exec_pc_bitmap[kExecPcBitmapBytes];
extern u8 g_dirty_ram_dispatch_pc_bitmap[kExecPcBitmapBytes];
// Per page, the bytes of its 128-byte slice of the two word bitmaps that may hold marks, [lo, hi] (none when
// lo > hi; all of them until the first store clears the page): a store into a page clears only those, which
// for a loop that stores into its own page every time round are a few bytes, not 256. Whoever sets a mark
// notes its byte.
struct ExecMarkSpan {
    u8 lo = 0;
    u8 hi = kExecPcBitmapBytes / kDirtyPageCount - 1;
};
extern ExecMarkSpan g_dirty_ram_exec_span[kDirtyPageCount];
inline void dirty_ram_exec_mark_noted(u32 byte_index) {
    constexpr u32 kBytesPerPage = kExecPcBitmapBytes / kDirtyPageCount;
    ExecMarkSpan& s = g_dirty_ram_exec_span[byte_index / kBytesPerPage];
    const u8 b = static_cast<u8>(byte_index % kBytesPerPage);
    if (b < s.lo) s.lo = b;
    if (b > s.hi) s.hi = b;
}

// ---- Queries ---------------------------------------------------------------------------------------

// The dirty marks of the pages (the fixed regions aside) and the loaded game text image (null while none is
// registered), kept where the queries below read them inline: the interpreter asks at every instruction.
extern u32 g_dirty_ram_pages[kDirtyBitmapWords];
extern const u8* g_dirty_ram_text_image;
// 0 while no private switch widens the dirty regions, 1 while one does, -1 until they are read.
extern int g_dirty_ram_switches;
// The answer for a RAM offset without the private switches: the fixed regions, then the page's mark.
__attribute__((always_inline)) inline int dirty_ram_is_dirty_unswitched(u32 offset) {
    if (offset >= g_overlay_region_floor) return 1;
    if (offset >= kKernelAreaEnd && offset < g_text_image_lo) return 1;
    const u32 page = offset >> kDirtyPageShift;
    return static_cast<int>((g_dirty_ram_pages[page >> 5] >> (page & 31)) & 1u);
}
int dirty_ram_is_dirty_switched(u32 offset);
__attribute__((always_inline)) inline int dirty_ram_is_dirty(u32 offset) {
    if (offset > kRamOffsetMax) return 0;
    if (g_dirty_ram_switches != 0) return dirty_ram_is_dirty_switched(offset);
    return dirty_ram_is_dirty_unswitched(offset);
}
int dirty_ram_text_native_ok(u32 offset);
int dirty_ram_text_native_ok_ranges(const GameCodeRange* ranges, u32 count);
int dirty_ram_text_native_ok_ranges_from(const GameCodeRange* ranges, u32 count, u32 from);
int psx_kernel_bless_dispatchable(u32 offset);
inline int dirty_ram_text_image_registered() { return g_dirty_ram_text_image != nullptr ? 1 : 0; }

// ---- Marking and registration ----------------------------------------------------------------------

// The RAM range now holds code that the translation does not describe (DMA from disc, data shards, mods).
void dirty_ram_mark_executable_range(u32 offset, u32 length);
// Registers the caller's copy of the loaded game text (kept by reference; the text bless writes it).
void dirty_ram_register_text_image(u32 offset, const u8* bytes, u32 size);
// The runtime itself wrote these bytes into the game text: the image takes them over.
void dirty_ram_text_bless(u32 offset, const u8* bytes, u32 length);
// A bulk write over RAM (snapshot load): every kernel routine the range overlaps is verified again.
void psx_kernel_bless_note_range(u32 offset, u32 length);
void overlay_watch_set_range(u32 offset, u32 length);
void overlay_watch_clear_range(u32 offset, u32 length);
u32 overlay_watch_pagegen_sum(u32 offset, u32 length);
// Called by the memory bus for every RAM store (width 4, 2 or 1), before the bytes are written.
void dirty_ram_note_store(u32 offset, u32 width, u32 value);
// What n word stores of the values first, first + step, ... (modulo 2^32) note, in one step where every
// store but the count of them notes what the first did.
void dirty_ram_note_repeated_word_store(u32 offset, u32 first, u32 step, u64 n);
// RAM bytes written past the bus (a snapshot load, a reset, the runtime's own patches): their pages count as
// written.
void dirty_ram_note_written(u32 offset, u32 length);

// ---- Reset, restore and snapshot -------------------------------------------------------------------

void dirty_ram_reset_for_boot();
// Part of the memory reset: the kernel bless decides again on its next use.
void psx_kernel_bless_reset_for_boot();
void dirty_ram_clear_image_baseline();
u32 dirty_ram_get_bitmap_word_count();
u32 dirty_ram_get_bitmap_word(u32 i);
u32 dirty_ram_get_bitmap();
void dirty_ram_set_bitmap_words(const u32* words, u32 n);
void overlay_watch_invalidate_after_ram_restore();
void psx_kernel_bless_resync_after_restore();
void dirty_ram_text_guard_resync_after_restore();

// ---- Statistics ------------------------------------------------------------------------------------

u64 dirty_ram_text_native_blocked();
u32 dirty_ram_text_diverged_pages();
u32 dirty_ram_text_modified_bitmap_word(u32 i);
u32 dirty_ram_text_diverged_bitmap_word(u32 i);
// record_out: last range start, last range length, last mismatch offset, live byte, image byte.
void dirty_ram_text_exact_mismatch_stats(u64* count_out, u32* record_out);
// record_out: routine count, verified, mismatched, native permissions, comparisons, invalidations.
void psx_kernel_bless_stats(u64* record_out);

// ---- The dirty-RAM dispatcher and the precise slicer ----------------------------------------------

// Nonzero while a block runs in precise-slice mode.
extern int g_precise_mode;
// Resume PC the interpreter leaves for the interrupt check (0 = none).
extern u32 g_dirty_safe_resume_pc;
// Execution phase of the running code: 1 interpreter, 2 native overlay code, 3 translated game code, 4 GPU.
extern int g_exec_phase;
// 1 while the interpreter runs.
extern int g_dirty_interp_active;
// Translated calls made from interpreted code that are still running.
extern int g_mixed_depth;
// Which interrupt-poll site called the running check (1 branch, 2 stop, 3 clean code, 4 guard, 5 call
// return, 6 run exit, 7 slice); 0 = none.
extern u32 g_cosim_dirty_pump_site;
// Where the last interpreted run left, so that an entry there counts as a continuation.
extern u32 g_dirty_interp_chain_target;

// Counters read by the diagnostics.
extern u64 g_dirty_ram_blocks_run;
extern u64 g_dirty_window_dispatches;
extern u64 g_dirty_ram_native_handoffs;
extern u64 g_dirty_ram_guard_yields;
extern u64 g_dirty_ram_unsupported_midblock;
extern u64 g_async_rfe_fire_count;
extern u64 g_dirty_pump_count;
extern u64 g_dirty_pump_max_gap_insns;
extern u64 g_pczero_count;
extern u64 g_sentinel_reach_dirty;
extern u64 g_slice_fired;
extern u64 g_slice_irq_taken;
// Calls from interpreted code (JAL, JALR) that ran translated game code.
extern u64 g_dirty_ram_compiled_calls;
// Interrupt checks at the boundaries of clean straight lines that were credited instead of made
// (PSX_INTERP_LINE=0 makes every pass of such a line the dispatcher's own, each check made).
extern u64 g_dirty_ram_line_checks;

// A latched interpreted run: the first that ended with pc 0, and the last stopped by an unsupported
// instruction or the instruction guard.
struct DirtyRunLatch {
    u32 valid;
    u32 entry;
    u32 ra;
    u32 sp;
    u64 insns;
    u32 pc;
    u32 word;
    u32 in_exception;
    u32 safe_resume_pc;
    const char* reason;
};
extern DirtyRunLatch g_pczero_latched;
extern DirtyRunLatch g_dirty_last_stop;

// The last precise slice: its exit (reason 1 left the text or reached an entry, 2 unsupported, 3 bail,
// 4 iteration cap) and the state it started and delivered in.
struct SliceExitRecord {
    u32 pc, reason, iter, want, dispatchable, dirty, in_text, entry_deliverable;
    u32 block, first_insn, sr, istat, imask;
    u32 irq_sr, irq_istat, irq_imask, irq_pc;
};
extern SliceExitRecord g_slice_exit;

// Interpreted entries by RAM offset (hashed, linear probing; an entry that finds no slot is not kept).
inline constexpr u32 kDirtyEntryTableSlots = 262144;
struct DirtyEntrySlot {
    u32 offset;
    u64 entries;
    u64 insns;
    u64 fresh_entries;  // entries that were not a continuation of the previous run
};
extern DirtyEntrySlot g_dirty_ram_pc_table[kDirtyEntryTableSlots];

// Call-return watch: calls (JAL, JALR) made by interpreted code inside a debug-set range, with the state
// before the call and after it came back. "_b" values are taken at the call, "_a" values after it; path
// is the way the call ended (1 handed on, 3/5 translated code bailed/returned, 9/10 native overlay
// bailed/returned, 11 bail, 12 pc left, 13 returned, +256 the poll at the return redirected, 14 RAM code
// interpreted in place).
inline constexpr u32 kCallRetRingEntries = 64;
struct CallRetRecord {
    u64 cycle;
    u32 frame, pc, target, path;
    u32 sp_b, ra_b, s0_b, s3_b;
    u32 pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    u32 bail, rfe, esc, in_exc;
    u32 d_static, d_blocks, d_exc;  // static dispatches, interpreted blocks and exception entries in the call
    u32 last_func;
};
extern CallRetRecord g_callret_ring[kCallRetRingEntries];
extern u64 g_callret_seq;
int callret_armed();
void callret_set_range(u32 lo, u32 hi);
void callret_get_range(u32* lo, u32* hi);

// One-record logs of the interpreter: the latest record and the total written. Nothing feeds the block
// and flow logs in this program; dirty_ram_log_marker feeds the instruction log.
struct DirtyBlockLogRecord {
    u64 seq;
    u32 target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
struct DirtyFlowLogRecord {
    u64 seq;
    u32 pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyInsnLogRecord {
    u64 seq;
    u32 pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    u32 current_tcb, task_ptr, task_mode, task_submode, frame;
    u8 transferred;
};
extern DirtyBlockLogRecord g_dirty_ram_block_log;
extern u64 g_dirty_ram_block_log_seq;
extern DirtyFlowLogRecord g_dirty_ram_flow_log;
extern u64 g_dirty_ram_flow_log_seq;
extern DirtyInsnLogRecord g_dirty_ram_insn_log;
extern u64 g_dirty_ram_insn_log_seq;
// Logs the instruction at pc of the registered CPU (a transfer to target when transferred is set);
// nothing while the instruction log is frozen.
void dirty_ram_log_marker(u32 pc, u32 target, int transferred);

// Instruction-log freeze: dispatches of the loaded native-overlay entry at g_insn_freeze_addr (physical,
// 0 = off) are counted, and the armed function trace stops recording at the nth.
extern u32 g_insn_freeze_addr;
extern u32 g_insn_freeze_nth;
extern u32 g_insn_freeze_count;

void dirty_ram_ld_delay_discard();
void dirty_ram_irq_ambient_resync_after_restore();
int dirty_ram_interp_is_active();
void dirty_ram_interp_set_active(int on);
int psx_exec_phase();
// Nonzero while an interpreter pump site is pending (the resume context is then not safe to snapshot).
int dirty_ram_pump_site_pending();
// Forgets the hand-over site: a long jump into the scheduler loop (or a new boot) leaves no interpreter
// frame that could still be inside one.
void dirty_ram_forget_pump_site();

// The dispatcher for code without a usable translation: 1 = handled (pc holds where to go on, 0 = the
// code returned or finished), 0 = not handled.
int dirty_ram_dispatch(CPUState* ctx, u32 target, u32 stop);
// The same for the dispatcher, which calls it in place of the above: where a run stops at an address the
// dispatcher would only hand straight back, the next run starts at once (0 = the first was not handled).
int dirty_ram_dispatch_run(CPUState* ctx, u32 target, u32 stop);
// Runs intact translated game code at t from interpreted code: 0 = nothing ran, 1 = it ran (or the
// host-stack guard started a bail).
int interp_enter_compiled(CPUState* ctx, u32 t);
// Runs target through the dispatcher until it returns to ret: 0 = continue interpreting at *out, 1 = leave
// with pc as set. exit_code (may be null) receives the call-return code (11 bail, 12 pc left, 13 returned,
// 13 + 256 returned but the poll at ret redirected).
int dispatch_nonlocal_call(CPUState* ctx, u32 target, u32 ret, u32* out, u32* exit_code);
// sp kept and ra at ret (low 29 bits): 0; otherwise a bail is started and the answer is 1.
int psx_call_contract(CPUState* ctx, u32 ret, u32 sp0);
// The interrupt poll at pc: 0 = go on at pc, 1 = leave.
int dirty_ram_pump_boundary(CPUState* ctx, u32 pc, u32 site);

// Precise interrupt slicing of translated game blocks.
extern s32 g_psx_precise_slice;
int psx_slice_block_impl(CPUState* ctx, u32 block_pc, u32 insn_count, u32 force);
void psx_precise_slice_init_from_env();
// Host stack in use below the base of the stack running now (the running fiber's own stack in fiber
// mode, else the thread's).
u64 dirty_ram_host_stack_used_bytes();
// Forgets the cached environment switches of the dispatcher (tests).
void dirty_ram_dispatch_reset_switches();

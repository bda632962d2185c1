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
inline constexpr u32 kKernelAreaEnd = 0x10000;           // RAM below this is the kernel area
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
// Executed-address bitmaps written by the interpreter and read by the overlay capture.
extern u32 g_dirty_ram_exec_page_bitmap[kDirtyBitmapWords];
extern u8 g_dirty_ram_exec_pc_bitmap[kExecPcBitmapBytes];
extern u8 g_dirty_ram_dispatch_pc_bitmap[kExecPcBitmapBytes];

// ---- Queries ---------------------------------------------------------------------------------------

int dirty_ram_is_dirty(u32 offset);
int dirty_ram_text_native_ok(u32 offset);
int dirty_ram_text_native_ok_ranges(const GameCodeRange* ranges, u32 count);
int dirty_ram_text_native_ok_ranges_from(const GameCodeRange* ranges, u32 count, u32 from);
int psx_kernel_bless_dispatchable(u32 offset);
int dirty_ram_text_image_registered();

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

// ---- The interpreter and its dispatch, as the clock and the interrupt check reach them -------------

// Nonzero while a block runs in precise-slice mode.
extern int g_precise_mode;
// Resume PC the interpreter leaves for the interrupt check (0 = none).
extern u32 g_dirty_safe_resume_pc;
// Execution phase of the running code: 1 interpreter, 2 native overlay code, 3 translated game code, 4 GPU.
extern int g_exec_phase;

void dirty_ram_ld_delay_discard();
void dirty_ram_irq_ambient_resync_after_restore();
int dirty_ram_interp_is_active();
void dirty_ram_interp_set_active(int on);
// Nonzero while an interpreter pump site is pending (the resume context is then not safe to snapshot).
int dirty_ram_pump_site_pending();

// The dispatcher for code without a usable translation: 1 = handled (pc holds where to go on),
// 0 = not handled.
int dirty_ram_dispatch(CPUState* ctx, u32 target, u32 stop);

// Precise interrupt slicing of translated game blocks.
extern s32 g_psx_precise_slice;
int psx_slice_block_impl(CPUState* ctx, u32 block_pc, u32 insn_count, u32 force);

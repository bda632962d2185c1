// The interpreter for code in RAM and its dispatch, as the clock and the interrupt check reach them.
#pragma once

#include "core/cpu_state.h"
#include "core/dispatch.h"

// Nonzero while a block runs in precise-slice mode.
extern int g_precise_mode;
// Resume PC the interpreter leaves for the interrupt check (0 = none).
extern u32 g_dirty_safe_resume_pc;

void dirty_ram_ld_delay_discard();
void dirty_ram_irq_ambient_resync_after_restore();
int dirty_ram_interp_is_active();
void dirty_ram_interp_set_active(int on);
// Nonzero while an interpreter pump site is pending (the resume context is then not safe to snapshot).
int dirty_ram_pump_site_pending();

// RAM code guard queries the dispatcher asks before it runs translated code.
int dirty_ram_is_dirty(u32 offset);
int dirty_ram_text_native_ok(u32 offset);
int dirty_ram_text_native_ok_ranges(const GameCodeRange* ranges, u32 count);
int dirty_ram_text_native_ok_ranges_from(const GameCodeRange* ranges, u32 count, u32 from);
int psx_kernel_bless_dispatchable(u32 offset);
int dirty_ram_text_image_registered();
// Registers the caller's copy of the loaded game text (kept by reference).
void dirty_ram_register_text_image(u32 offset, const u8* bytes, u32 size);
void dirty_ram_reset_for_boot();

// The dispatcher for code without a usable translation: 1 = handled (pc holds where to go on),
// 0 = not handled.
int dirty_ram_dispatch(CPUState* ctx, u32 target, u32 stop);

// Precise interrupt slicing of translated game blocks.
extern s32 g_psx_precise_slice;
int psx_slice_block_impl(CPUState* ctx, u32 block_pc, u32 insn_count, u32 force);

// The RAM range now holds code that the translation does not describe (DMA from disc, data shards, mods).
void dirty_ram_mark_executable_range(u32 offset, u32 length);
// Execution phase of the running code: 1 interpreter, 2 native overlay code, 3 translated game code, 4 GPU.
extern int g_exec_phase;

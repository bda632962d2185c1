// The interpreter for code in RAM and its dispatch, as the clock and the interrupt check reach them.
#pragma once

#include "core/cpu_state.h"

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

// Lockstep record-and-replay check as the memory bus, the clock and the interrupt check reach it.
#pragma once

#include "core/cpu_state.h"

// 0 off, 1 record, 2 replay.
extern int g_ls_mode;
// Nonzero while a replay runs: the clock takes the exact path.
extern int g_ls_replay_active;
// While positive, accesses are not recorded (raised around interrupt delivery and diagnostics).
extern int g_ls_suppress_record;

u32 ls_read_hook(u32 addr, u32 size, u32 value);
void ls_write_hook(u32 addr, u32 size, u32 value);
void ls_note_exception_entry();

// Lockstep record and replay: the same guest code run twice on the same inputs. The first run records
// every memory access of the bus (address, width, value); the second is fed the recorded reads instead
// of touching memory and has its writes compared, so it has no side effects. The shadow comparison of
// native overlay code, block lockstep and function lockstep are built on it.
#pragma once

#include <cstddef>

#include "core/cpu_state.h"

// 0 off, 1 record, 2 replay.
extern int g_ls_mode;
// Nonzero while a replay runs: the clock takes the exact path, the interpreter charges no cycles and
// skips the instruction cache, and interpreted calls are not made.
extern int g_ls_replay_active;
// While positive, accesses are not recorded (raised around interrupt delivery and diagnostics).
extern int g_ls_suppress_record;

// Memory hooks of the bus's accessors.
u32 ls_read_hook(u32 addr, u32 size, u32 value);
void ls_write_hook(u32 addr, u32 size, u32 value);
void ls_note_exception_entry();
void ls_suppress_begin();
void ls_suppress_end();

// Shadow comparison of native overlay code.
int ls_shadow_record_begin();
int ls_shadow_record_end(u32* count_out, int* saw_exception_out);
int ls_shadow_replay_begin();
int ls_shadow_replay_end(u32* index_out, u32* kind_out, u32* pc_out, u32* addr_out, u32* expected_out,
                         u32* actual_out);
void ls_shadow_abort();

// The guest pc being replayed, stamped into mismatch records.
extern u32 s_ls_cur_pc;

// Block and function lockstep (debug commands).
void ls_set_window(u32 first_frame, u32 last_frame);
void ls_set_record_only(int flag);
void ls_func_set_window(u32 first_frame, u32 last_frame);
void ls_func_set_record_only(int flag);
int ls_get_diverge_json(char* buffer, std::size_t size);
int ls_get_func_json(char* buffer, std::size_t size);
void ls_at_leader(u32 pc, CPUState* ctx);
void ls_func_enter(u32 pc, CPUState* ctx);
void ls_func_exit(u32 pc, CPUState* ctx, int ran);
// Nonzero while the function lockstep has a frame window set or an entry armed; otherwise ls_func_enter and
// ls_func_exit do nothing, which the dispatcher tests before it calls them around every translated call.
extern u32 g_ls_func_watch;

// Back to the state at program start (tests).
void ls_reset();

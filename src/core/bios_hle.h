// BIOS event emulation and boot skip: two optional shortcuts through the translated BIOS, installed as
// the dispatcher's BIOS hook. Event emulation performs the event-control B-functions directly on the
// guest's event table; boot skip returns at once from the first call of the BIOS shell.
#pragma once

#include "core/cpu_state.h"

struct BiosHlePlanInput {
    u32 event_hle_wanted;
    u32 keep_intro;
    u32 boot_skip_wanted;
    u32 event_hle_available;
    u32 boot_skip_available;
    u32 boot_skip_permitted;
};

struct BiosHlePlan {
    u32 event_hle;
    u32 boot_skip;
    u32 event_hle_unavailable;
    u32 boot_skip_unavailable;
};

struct BiosHleRingEntry {
    u64 seq;
    u64 first_cycle;
    u64 last_cycle;
    u32 vector;    // 0xA0, 0xB0, 0xC0 or the shell entry
    u32 function;  // t1
    u64 a0, a1, a2, a3;
    u32 ra;
    u32 result;
    u32 repeat;
    u32 current_tcb;
    u8 handled;  // 0 no, 1 emulated, 2 boot skip
    u8 in_handler;
};

inline constexpr u32 kBiosHleRingEntries = 16384;

void psx_bios_hle_plan(BiosHlePlan* out, const BiosHlePlanInput* in);
void psx_bios_hle_configure(int event_hle, int boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
int psx_bios_hle_boot_turbo_active();
const char* psx_bios_hle_backend_name();
int bios_hle_dispatch(CPUState* cpu, u32 phys);
u64 psx_hle_ring_seq();
// The entry with that sequence number, or null when it was not written yet or has been overwritten.
const BiosHleRingEntry* psx_hle_ring_entry(u64 seq);

// The instruction-stepping interface nothing in this system uses.
void interp_init();
int interp_step(CPUState* cpu);
int interp_run(CPUState* cpu, u32 count);
int interp_hit_breakpoint(u32 pc);
int interp_break_add(u32 pc);
void interp_break_remove(u32 pc);
void interp_break_clear_all();
void interp_trace_enable(int on);
int interp_trace_count();
int interp_trace_get(int index, u32* pc);

// Traps and system calls: SYSCALL, BREAK, arithmetic overflow, misaligned accesses and jumps to guest
// addresses with no translated code. Fatal traps write a one-line report to "psx_crash.txt" in the
// diagnostics folder and stop through the fatal halt.
#pragma once

#include "core/cpu_state.h"

inline constexpr const char* kCrashFileName = "psx_crash.txt";

extern u64 g_sentinel_reach_traps;
// The first call-contract bail and the return-address trip-wire, as the freeze heartbeat shows them.
extern u32 g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp;
extern u32 g_bail_first_frame, g_bail_first_in_exc;
extern u32 g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

int psx_syscall(CPUState* cpu, u32 unused);
void psx_break(CPUState* cpu, u32 code, u32 pc);
void psx_arith_overflow(CPUState* cpu);
void psx_unaligned_access(CPUState* cpu, u32 addr, u32 pc);
void psx_unknown_dispatch(CPUState* cpu, u32 vaddr, u32 key);
// Writes msg and a newline to the crash file (the first report only), then stops through the fatal halt.
[[noreturn]] void trap_crash(const char* msg);
[[noreturn]] void trap_crash_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
u32 traps_parity_rw(CPUState* cpu, u32 addr);
bool psx_is_dispatchable(u32 pc);

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp);
void psx_bail_ledger_top(u32* site_ra, u32* wild_pc, u32* site_sp, u32* guest_sp, u64* count, u32* unique);
void psx_ra_tripwire(CPUState* cpu, u32 prev_ra, u32 pc, u32 site);

// Back to the initial state (tests).
void traps_reset();

// Stand-in for the services of the interrupt check and the traps that the dirty-RAM dispatcher calls,
// until those modules provide them: no cycle counts as checked, no escape is ever pending, and the
// bail ledger keeps nothing.
#include "core/cpu_state.h"
#include "debug/fatal.h"

#define STANDIN __attribute__((weak))

STANDIN u32 g_rfe_escape_pending = 0;
STANDIN u64 g_sentinel_reach_traps = 0;
STANDIN int psx_interrupts_checked_at_current_cycle(u32) { return 0; }
STANDIN void psx_exception_longjmp() { psx_fatal_halt("exception long jump outside a guest handler"); }
STANDIN void psx_bail_record(u32, u32, u32, u32) {}

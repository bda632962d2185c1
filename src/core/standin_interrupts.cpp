// Stand-in for the interrupt check until it is built: no interrupt is ever delivered.
#include "core/dispatch_services.h"
#include "core/psx_generated.h"

#define STANDIN __attribute__((weak))

STANDIN void psx_check_interrupts(CPUState*) {}
STANDIN void psx_check_interrupts_at(CPUState*, u32) {}
STANDIN void psx_check_interrupts_dispatch_entry(CPUState*, u32) {}
STANDIN void psx_rfe_escape_check(CPUState*) {}
STANDIN void psx_rfe_mark_escape() {}
STANDIN void psx_restore_state_escape() {}

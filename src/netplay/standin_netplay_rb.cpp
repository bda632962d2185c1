// Stand-in for the rollback episode's opening until it lands: no episode is ever begun (so nothing is
// sealed, exchanged or replayed), the coordinator's pump has no peer messages to act on, and arrived inputs
// are never reconciled with the predicted ones.
#include "netplay/psx_netplay_rb_internal.h"

#define STANDIN __attribute__((weak))

STANDIN void psx_netplay_rb_pump() {}
STANDIN int psx_netplay_rb_begin_rewind(uint32_t, int) { return 0; }
STANDIN int psx_netplay_rb_rewind_suppressed() { return 0; }
STANDIN void maybe_send_baseline() {}
STANDIN void maybe_enter_replay() {}
STANDIN int rb_arm_rows_ready(uint32_t tick) { return g_rbs.rb && rnet_rb_tick_in_sealed_span(g_rbs.rb, tick); }

STANDIN void np_rollback_reconcile_wire() {}
STANDIN void np_rollback_clear_deferred_rewind() {}

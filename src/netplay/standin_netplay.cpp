// Stand-in for netplay and the self-check until the real modules land: never active.
#include "netplay/netplay.h"

#define STANDIN __attribute__((weak))

STANDIN int psx_netplay_active() { return 0; }
STANDIN void psx_netplay_pump() {}
STANDIN void psx_netplay_poll_snap(CPUState*, u32) {}
STANDIN int psx_netplay_rb_recover_null_pc(CPUState*, u32*) { return 0; }
STANDIN int psx_selfcheck_enabled() { return 0; }
STANDIN void psx_selfcheck_poll(CPUState*, u32) {}
STANDIN u32 psx_netplay_rb_sticky_bb_pc() { return 0; }

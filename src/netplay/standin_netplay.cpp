// Stand-in for the determinism self-check until it lands: never enabled.
#include "netplay/netplay.h"

#define STANDIN __attribute__((weak))

STANDIN int psx_selfcheck_enabled() { return 0; }
STANDIN void psx_selfcheck_poll(CPUState*, u32) {}

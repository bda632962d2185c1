// Stand-in for the save-state polls until save states land: nothing is ever saved or loaded.
#include "frontend/savestate.h"

__attribute__((weak)) void savestate_poll(CPUState*, u32) {}
__attribute__((weak)) void psx_rewind_poll(CPUState*, u32) {}

// Stand-in for the dispatcher's state until the dispatcher lands.
#include "core/cpu_state.h"

__attribute__((weak)) s32 g_psx_call_bail = 0;

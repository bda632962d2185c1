// Stand-in for the front end's boot-capture hook until save states land: nothing is captured.
#include "core/cpu_state.h"

__attribute__((weak)) void boot_state_trigger_capture(CPUState*) {}

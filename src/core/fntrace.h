// Function-entry trace and game-start detection as the rest of the core reaches it.
#pragma once

#include "core/cpu_state.h"

int fntrace_is_game_started();
void fntrace_mark_game_started();
// The per-dispatch hook, called by the dispatcher before it routes an address.
void fntrace_record(CPUState* ctx, u32 target);

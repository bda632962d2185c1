// Multiply/divide and GTE timing (only what the GTE needs until the timing module lands).
#pragma once

#include "core/cpu_state.h"

// Latency of the GTE command in the instruction word.
u32 psx_gte_cmd_latency(u32 instruction);
// Marks the GTE busy for the given cycles from now.
void psx_gte_set(CPUState* ctx, u32 cycles);

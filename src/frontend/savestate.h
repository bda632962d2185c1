// Save-state and rewind polls the interrupt check makes at its safe points.
#pragma once

#include "core/cpu_state.h"

void savestate_poll(CPUState* cpu, u32 resume_pc);
void psx_rewind_poll(CPUState* cpu, u32 resume_pc);

// Save-state and rewind polls the interrupt check makes at its safe points. Whoever saves or loads a
// state installs a hook that savestate_poll calls there; a load ends with psx_scheduler_resume_at and
// does not return.
#pragma once

#include "core/cpu_state.h"

void savestate_poll(CPUState* cpu, u32 resume_pc);
void psx_rewind_poll(CPUState* cpu, u32 resume_pc);

using SavestatePollHook = void (*)(CPUState* cpu, u32 resume_pc);
// Installs the hook savestate_poll calls (null: nothing happens at the polls).
void savestate_set_poll_hook(SavestatePollHook hook);

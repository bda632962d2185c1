#include "frontend/savestate.h"

namespace {
SavestatePollHook s_poll_hook = nullptr;
}

void savestate_set_poll_hook(SavestatePollHook hook) { s_poll_hook = hook; }

void savestate_poll(CPUState* cpu, u32 resume_pc) {
    if (s_poll_hook) s_poll_hook(cpu, resume_pc);
}

// Rewind is not part of this system.
void psx_rewind_poll(CPUState*, u32) {}

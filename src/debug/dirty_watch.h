// The dirty-RAM interpreter's break and cycle watch the debug server keeps.
#pragma once

#include "core/cpu_state.h"

// For every dispatch target the interpreter handles: notes a cycle-watch hit while it is armed, then
// answers 1 (pause the guest) when the one-shot break covers target, capturing its registers.
int debug_server_dirty_break_maybe_pause(u32 target, const CPUState* cpu);

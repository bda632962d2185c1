// The core alone in its boot state, for tests that build a small machine around it: dispatch, memory,
// clock, counters, interrupts, scheduler and traps reset, and the CPU record at the reset vector with its
// SR and Cause words handed to the bus and the interrupt controller. Devices are the test's own.
#pragma once

#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/traps.h"

namespace tessaly_test {

inline void reset_core(CPUState* cpu) {
    psx_dispatch_reset();
    memory_reset();
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    psx_scheduler_reset();
    traps_reset();
    cpu_state_init(cpu);
    memory_set_sr_ptr(&cpu->cop0[kCop0Sr]);
    psx_irq_set_cause_ptr(&cpu->cop0[kCop0Cause]);
}

}  // namespace tessaly_test

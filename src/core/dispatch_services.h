// Services of neighbouring modules that the dispatcher calls: the function-entry trace, the interrupt
// check, the traps, BIOS event emulation and the debug hooks (the drive's vsync-query emulation, a device's
// entry point, is in core/device_ports.h).
#pragma once

#include "core/cpu_state.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"

void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, u32 next_pc);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, u32 addr);
void psx_rfe_escape_check(CPUState* ctx);

void psx_unknown_dispatch(CPUState* ctx, u32 vaddr, u32 key);
void psx_bios_hle_configure(int event_hle, int boot_skip);

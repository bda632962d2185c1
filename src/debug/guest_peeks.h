// The guest's state as the crash report, the heartbeat and freeze dumps show it: the CPU record and peeks
// of guest memory around the code that ran (the return address, s0, the target of the call before the
// return address, a fixed overlay address, the scratchpad). Built with SafeText: async-signal-safe, and
// every read is checked against the guest memory it reaches.
#pragma once

#include "core/cpu_state.h"
#include "debug/safe_text.h"

// {"pc":..,"hi":..,"lo":..,"sr":..,"cause":..,"epc":..,"iec":..,"im2":..,"gpr":[...]} on one line; all zero
// without a CPU record. A record without a PC (translated code running) shows where the guest resumes from
// the block of its last interrupt check.
void guest_cpu_object(SafePiece& out, const CPUState* cpu);

// The peek members "ra", "s0", "jal_target" and "overlay_80165000" (and "scratchpad" when asked), comma
// separated, without braces. ra and s0 are 0 without a CPU record.
void guest_ram_peeks(SafeText& out, const CPUState* cpu, bool with_scratchpad);

// The scratchpad as one string of lowercase hex digits (quotes included; "" when not allocated).
void guest_scratchpad_hex(SafeText& out);

// The stretch of a translated function that interpreted code may hand over to: where a run of the
// interpreter that came back from RAM code into game text whose page is marked (so that the interpreter
// would go on there itself) can let the function's translation run instead and make exactly the checks
// and counts the interpreter would have made. The stretch is every path from the address to the calls
// that end it: straight lines and conditional branches within the function, no store, no jump out of it,
// no loop. The interpreter checks at the same branch ends as the translation, so only the ends differ:
// a call's check stands for the check the interpreter makes when it takes the call, and each path's
// instruction counts are known, so the interpreter's own counts can be moved on by them.
#pragma once

#include "core/cpu_state.h"
#include "core/dispatch.h"

inline constexpr u32 kHandoffMaxExits = 4;

// A call that ends the stretch: at pc, to target (jal) or to the register reg's value (jalr, reg != 0, which
// no instruction before it on its path writes); the path's instruction steps (a branch and its delay slot
// are one), its instructions, and its instructions up to the last branch end before the call (0: none).
struct HandoffExit {
    u32 pc = 0;
    u32 target = 0;
    u32 reg = 0;
    u32 steps = 0;
    u32 insns = 0;
    u32 insns_to_last_edge = 0;
};

struct HandoffRegion {
    u32 at = 0;
    const GameDispatchEntry* entry = nullptr;
    u64 text_count = 0;
    u32 code_gen = 0;
    bool ok = false;
    u32 exit_count = 0;
    HandoffExit exits[kHandoffMaxExits];
    u32 max_steps = 0;
    u32 max_insns = 0;
    // The forget count of the native answers (plus one) when every call with a fixed target was last found to
    // go to a translated unit: that holds while the region and that count stand (0: not found).
    u64 fixed_targets_native = 0;
};

// The stretch from at in the function e runs (e is at's entry), or null when there is none to take:
// read from RAM, whose bytes there are the text image's, in pages marked for the interpreter. Kept per
// address while the text and the marks stand.
HandoffRegion* psx_handoff_region(u32 at, const GameDispatchEntry* e);

// Stretches handed to the translation since the process started.
extern u64 g_interp_handoffs;

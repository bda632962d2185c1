// Host-side fast-forward of a guest polling loop. A loop that only loads, computes on registers and
// branches back to its head (the BIOS's wait for an event, a game's wait for a flag that its interrupt
// handler sets, a wait on a device register) can only leave when an interrupt handler or a device changes
// what it reads. Loads from RAM cannot change before the clock's next device deadline; an I/O register
// read holds its value (and has no effect a count cannot make up) until the next device event, or for a
// root counter's count until its next tick, as long as every device only counts down towards its event.
// Once one iteration has been seen to leave the machine exactly as it found it (registers, load-delay
// scoreboard, no store, no cache refill, no dispatch, no service pass but those its reads made), the
// iterations up to that point are credited in one step: their cycles go to the clock, their interrupt
// checks to the check counters and their reads to the access counts, which is exactly what running them
// would have done. The iteration that reaches it runs for real. Translated and interpreted loops alike.
// A wait that counts its turns in RAM (or stores the same value each turn) is taken too when the decoder
// proves that nothing but that word depends on it: its credited iterations' stores are made in one step.
#pragma once

#include "core/cpu_state.h"

// Called by the quiet interrupt check of a translated block whose resume address is the same as that of
// the check just before it (the back edge of a single-block loop), after that check was counted;
// first_repeat when the check before that was at another address or did more than count. Returns the
// number of further iterations credited (0 when the loop was not shown to be a pure poll); their cycles
// are on the clock, and the caller counts their checks. At most max_iterations are credited.
u32 poll_forward_repeat(CPUState* cpu, u32 pc, u32 max_iterations, bool first_repeat);
// The same for a loop the interpreter runs, called at its back edge after a quiet check: first_repeat
// when the check before was not this loop's.
u32 poll_forward_repeat_interpreted(CPUState* cpu, u32 pc, u32 max_iterations, bool first_repeat);

// The loop whose last looks found it no pure poll (a computation, not a wait) and the back edges left
// before it is looked at again: poll_forward_repeat refuses at once while the pause lasts, so the quiet
// check tells that inline. True while the loop at pc is paused; the pause moves on by this back edge.
struct PollForwardPause {
    u32 pc = 0;
    u32 left = 0;
};
extern PollForwardPause g_poll_forward_pause;
inline bool poll_forward_paused(u32 pc) {
    if (g_poll_forward_pause.left == 0 || pc != g_poll_forward_pause.pc) return false;
    --g_poll_forward_pause.left;
    return true;
}

// Whether the last back-edge check's activity and CPU state are kept (the iteration the next look compares
// with). Forgetting them is asked for at every refused back edge and dispatch entry, so it is made inline.
struct PollForwardSeen {
    bool activity = false;
    bool cpu = false;
};
extern PollForwardSeen g_poll_forward_seen;

// Forgets the iteration seen last (a state load, a machine reset, a check that did more than count).
inline void poll_forward_forget() { g_poll_forward_seen = PollForwardSeen{}; }

// The switch: PSX_POLL_FORWARD, on unless its first character is 0, read once; the setter overrides it
// (tests and benchmarks compare both ways in one process).
bool poll_forward_enabled();
void poll_forward_set_enabled(bool on);

// Diagnostics: loops credited, iterations and cycles credited in total.
struct PollForwardStats {
    u64 credits;
    u64 iterations;
    u64 cycles;
};
PollForwardStats poll_forward_stats();

// The decoder's verdict on the code at a loop head, as the fast-forward sees it: a pure polling loop (loads
// from base + offset, register arithmetic, a conditional branch back to pc with a delay slot of the same
// kinds), a counting one (the same with one word store to a RAM word of its own, whose value the loop only
// moves on by a constant or replaces with a value computed without it), or neither. Reads the code without
// side effects.
enum class PollLoopForm : u8 { Refused, Poll, Counting };
PollLoopForm poll_forward_loop_form(u32 pc);

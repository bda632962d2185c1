// Function-entry trace and game-start detection: the hook every dispatch passes, the rings of recent
// dispatches, the moment the game proper starts, the armed entry trace, and the interpreter's crossing
// probe and per-frame site counters.
#pragma once

#include <cstddef>

#include "core/cpu_state.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"

// The per-dispatch hook, called by the dispatcher before it routes an address.
void fntrace_record(CPUState* ctx, u32 target);
// The hook would do nothing at this address but write the rings of recent dispatches: no per-dispatch
// service armed, no entry trace, no game start due, no bail to note, no freeze. Asked at every interpreted
// instruction of code without a translation, so it is answered inline from a gate the trace keeps: loud
// while an entry trace is armed, the record-all switch is on (or not read yet) or the game start is due.
struct FntraceDispatchGate {
    int loud = 1;
    u64 bail_flattened_seen = 0;  // the count of flattened bails the hook noted last
    u32 start_due = 0;            // the game's entry (physical) while its start is due, else 0
};
extern FntraceDispatchGate g_fntrace_gate;
inline constexpr u32 kFntraceFreezeBelow = 0x40;  // dispatches below it freeze the instruction log
// What the gate leaves to ask: no per-dispatch service armed, no bail to note, no freeze.
inline bool fntrace_dispatch_is_quiet_but_gate(u32 target) {
    return !host_armed(kHostArmedModDispatch | kHostArmedTextDispatch | kHostArmedParityTrace) &&
           g_psx_bail_flattened == g_fntrace_gate.bail_flattened_seen && (target & kPhysMask) >= kFntraceFreezeBelow;
}
bool fntrace_dispatch_is_quiet_slow(u32 target);
inline bool fntrace_dispatch_is_quiet(u32 target) {
    return g_fntrace_gate.loud ? fntrace_dispatch_is_quiet_slow(target) : fntrace_dispatch_is_quiet_but_gate(target);
}
// The game's entry address (start-up, before the guest runs); clears the started flag.
void fntrace_set_game_range(u32 entry);
int fntrace_is_game_started();
// The flag as a loaded state holds it: none of the marking steps, whose results the state holds already.
void fntrace_restore_game_started(int started);
// The marking steps, unconditionally.
void fntrace_mark_game_started(CPUState* ctx = nullptr);
// The start test of the dirty-RAM dispatcher, made at every dispatch: only the exact entry address counts.
inline void fntrace_maybe_mark_game_started(CPUState* ctx, u32 target) {
    if (g_fntrace_gate.start_due != 0 && (target & kPhysMask) == g_fntrace_gate.start_due)
        fntrace_mark_game_started(ctx);
}

// Armed trace (debug commands).
void fntrace_arm(u32 pc);
void fntrace_arm_clear();
u32 fntrace_arm_count();
u32 fntrace_arm_get(u32 i);
void fntrace_clear();
void fntrace_arm_from_env(const char* name);

struct FntraceRecord {
    u32 frame, target, ra, a0, a1, a2, a3, s3, sp;
};
inline constexpr u32 kFntraceRingEntries = 4194304;
extern FntraceRecord g_fntrace_ring[kFntraceRingEntries];
extern u64 g_fntrace_seq;
extern int g_insn_log_frozen;

struct DispTailRecord {
    u64 cycle;
    u32 target, ra, sp;
};
inline constexpr u32 kDispTailEntries = 128;
extern DispTailRecord g_disp_tail[kDispTailEntries];
extern u64 g_disp_tail_seq;

struct SpDomainRecord {
    u64 seq, cycle;
    u32 prev_sp, new_sp, target, ra, word_108, frame;
};
inline constexpr u32 kSpDomainEntries = 512;
extern SpDomainRecord g_spdom_ring[kSpDomainEntries];
extern u64 g_spdom_seq;

// Per-frame site records of the interpreter.
enum FntraceSite : int { kFntraceSiteInterp954 = 0, kFntraceSiteDispatch954 = 1, kFntraceSiteDispatch264 = 2 };
void fntrace_site_note(int site);
int dirty_ram_re954_json(char* buffer, std::size_t size);

// Crossing probe between interpreted and compiled code.
void dirty_ram_xprobe_call_note(CPUState* ctx, u32 target, u32 source, u32 flag);
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
void dirty_ram_xprobe_watch_set(const char* text);
u32 dirty_ram_xprobe_watch_count();
int dirty_ram_xprobe_watch_get(u32 i, u32* out);
int dirty_ram_xprobe_json(char* buffer, std::size_t size);

// Back to the state at program start (tests).
void fntrace_reset();

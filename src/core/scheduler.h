// The guest scheduler: the loop that runs the guest's current BIOS thread and the landing point of the
// long jumps that switch threads, resume after a state load, recover a lost thread and leave for the
// lobby. Threads switch either by the deterministic HLE scheduler (a long jump back into the loop, so
// the host stack never holds more than one thread) or as host fibers, one per guest thread.
#pragma once

#include <csetjmp>

#include "core/cpu_state.h"

// Resume address used when an interrupt's EPC cannot be used; a thread that reaches it is broken.
inline constexpr u32 kExceptionSentinel = 0x80000048;

// A BIOS thread control block in guest RAM (192 bytes, little-endian words).
struct GuestTcb {
    static constexpr u32 kBytes = 192;
    static constexpr u32 kStatus = 0x00;
    static constexpr u32 kRegBase = 0x08;  // register n at 0x08 + 4 n (r1..r31)
    static constexpr u32 kEpc = 0x88;
    static constexpr u32 kHi = 0x8C;
    static constexpr u32 kLo = 0x90;
    static constexpr u32 kSr = 0x94;
    static constexpr u32 kCause = 0x98;
    static constexpr u32 kStatusInUse = 0x4000;
    static constexpr u32 kStatusFree = 0x1000;
};

// Guest-RAM anchors of the thread table.
inline constexpr u32 kCurrentTcbVarAnchor = 0x108;
inline constexpr u32 kTcbTableAnchor = 0x110;
inline constexpr u32 kTcbTableSizeAnchor = 0x114;

enum SchedEscapeKind : u32 {
    kSchedEscapeNone = 0,
    kSchedEscapeSwitch = 1,
    kSchedEscapeResumeAt = 2,
    kSchedEscapeNoThread = 3,
    kSchedEscapeLobby = 4,
};

struct SchedEscape {
    u32 kind;
    u32 target_tcb;
    u32 resume_pc;
};

extern std::jmp_buf g_scheduler_jmpbuf;
extern SchedEscape g_sched_escape;
extern u32 g_in_scheduler_run;
extern u32 g_sched_return_tcb;
extern u32 g_sched_top_level_resume;
// Why pc was last set to 0 by a trap: 1 ChangeThread to itself, 2 back from a fiber switch,
// 3 critical section, 4 unknown dispatch survived.
extern u32 g_pc0_reason;

void psx_scheduler_run(CPUState* cpu);
[[noreturn]] void psx_scheduler_resume_at(u32 pc);
// Long-jumps into the scheduler loop with the given escape (the loop must be running). The jump
// abandons every host frame above the loop: translated functions, the dispatcher, the interrupt check
// and the trap handlers therefore keep trivially destructible frames (no object with a destructor may
// live across a call that can reach here), since no destructor would run for them. From a guest
// thread's own fiber the jump is handed to the main fiber, whose stack holds the loop.
[[noreturn]] void psx_scheduler_escape(u32 kind, u32 target_tcb, u32 resume_pc);
// On the main fiber right after a fiber switch came back: performs a jump into the loop that another
// fiber handed over; returns when there is none.
void psx_sched_take_escape_handover();
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled();

u32 psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, u32 tcb);
bool psx_sched_tcb_valid(CPUState* cpu, u32 tcb);
void psx_sched_save_context(CPUState* cpu, u32 tcb, u32 epc);
void psx_save_context_to_tcb(CPUState* cpu, u32 tcb, u32 epc);
// Every save into and restore from a thread control block, kept for the diagnostics: entry n at index
// n mod the ring size; sr is the word written to (save) or taken from (restore) the block.
struct ThreadCtxRingEntry {
    u32 seq, frame;
    u8 op;  // 0 save, otherwise restore
    u32 tcb, resume_pc, sp, ra, sr, epc;
};
inline constexpr u32 kThreadCtxRingEntries = 256;
const ThreadCtxRingEntry* psx_thread_ctx_ring(u64* total);
u32 psx_restore_context_from_tcb(CPUState* cpu, u32 tcb);
// Records a scheduler escape in the diagnostic ring.
void psx_sched_ring_record(CPUState* cpu, u32 kind, u32 before, u32 after);

// ChangeThread (system call 3) outside a guest handler. Returns -1 when the mode's path does not take
// the call (the caller then runs the fallback), else the system call's result.
int psx_sched_change_thread_hle(CPUState* cpu, u32 new_tcb);
int psx_sched_change_thread_fiber(CPUState* cpu, u32 new_tcb);

// Fiber wrappers (over the platform fiber layer).
struct PlatformFiber;
PlatformFiber* psx_fiber_convert_thread();
PlatformFiber* psx_fiber_current();
PlatformFiber* psx_fiber_create(std::size_t stack_bytes, void (*entry)(void*), void* param);
void psx_fiber_switch(PlatformFiber* fiber);
void psx_fiber_destroy(PlatformFiber* fiber);
void psx_thread_fiber_entry(void* slot);

// Back to the initial state (tests and a new pass of the start-up function).
void psx_scheduler_reset();

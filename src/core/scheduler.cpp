/*
 * Runs guest threads from their thread control blocks (TCBs) in guest RAM. The loop in
 * psx_scheduler_run restores the current TCB and dispatches at its PC; code deep in translated
 * frames gets back to the loop by filling g_sched_escape and long-jumping. ChangeThread comes in
 * two forms: the HLE one saves the caller and escapes to the loop, dropping its host frames, while
 * the fiber one gives guest threads host stacks and switches between them, so the caller's frames
 * survive. Both forms share the same TCB save and restore functions.
 */
#include "core/scheduler.h"

#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/interrupts.h"
#include "core/traps.h"
#include "core/host_hooks.h"
#include "platform/fiber.h"

// Filled by psx_scheduler_run; a jump through it is valid only while that call is still on the
// stack.
std::jmp_buf g_scheduler_jmpbuf;
// Carries the reason and target across the long jump, which itself passes only the value 1. It
// must be filled before the jump.
SchedEscape g_sched_escape = {};
u32 g_in_scheduler_run = 0;
// The thread that made the last HLE switch. The loop goes back to it when the dispatched thread
// returns normally, then zeroes this.
u32 g_sched_return_tcb = 0;
u32 g_sched_top_level_resume = 0;
// Set together with a PC of 0 by the fiber form of ChangeThread: 1 for a switch to the thread
// itself, 2 after coming back from another fiber.
u32 g_pc0_reason = 0;

namespace {

// A power of two, so the slot index (sequence modulo 256) stays continuous even when the 32-bit
// sequence number wraps.
constexpr u32 kRingEntries = 256;
constexpr int kFiberSlots = 32;
constexpr long kDefaultFiberStackKb = 1024;
constexpr long kMinFiberStackKb = 256;

struct SchedEscapeRingEntry {
    u32 seq, frame, kind, tcb_before, tcb_after, reserved, pc, ra, sp;
};

// Ties a TCB to the fiber that holds its host frames. owned is 0 for the main fiber, which must
// not be destroyed; finished means the fiber must not be resumed and the next switch to this TCB
// has to create another. return_fiber and return_tcb name the latest switcher, where control goes
// when the thread ends.
struct HostThreadSlot {
    u32 tcb;
    PlatformFiber* fiber;
    PlatformFiber* return_fiber;
    u32 return_tcb;
    CPUState* cpu;
    u32 in_use;
    u32 owned;
    u32 finished;
};

struct SchedulerState {
    int hle_default = 1;
    // -1 until the environment has been read; then 0 or 1.
    int hle_cached = -1;
    int lobby_requested = 0;
    SchedEscapeRingEntry escape_ring[kRingEntries];
    u32 escape_seq = 0;
    ThreadCtxRingEntry ctx_ring[kThreadCtxRingEntries];
    u32 ctx_seq = 0;
    HostThreadSlot s_host_threads[kFiberSlots];
    PlatformFiber* s_main_fiber = nullptr;
    u32 escape_handover = 0;  // a fiber asked the main fiber to jump into the loop
    CPUState* cpu = nullptr;
};
SchedulerState s_sched;

// Takes the resume PC and SR as arguments because the values in the TCB differ from those in the
// CPU record during a save. op is 0 for a save and 1 for a restore.
void ctx_ring_record(u8 op, u32 tcb, u32 resume_pc, const CPUState* cpu, u32 sr) {
    ThreadCtxRingEntry& e = s_sched.ctx_ring[s_sched.ctx_seq % kThreadCtxRingEntries];
    e = ThreadCtxRingEntry{s_sched.ctx_seq, psx_frame_number(), op,  tcb, resume_pc, cpu->gpr[kRegSp],
                           cpu->gpr[kRegRa], sr,                 cpu->cop0[kCop0Epc]};
    ++s_sched.ctx_seq;
}

[[noreturn]] void sentinel_fatal(u32 tcb, const char* where) {
    trap_crash_fmt("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", kExceptionSentinel, tcb,
                   where);
}

long fiber_stack_bytes() {
    long kb = psx_env_long("PSX_FIBER_STACK_KB", kDefaultFiberStackKb);
    // A setting of 64 is raised to 256, giving a stack of 262144 bytes.
    if (kb < kMinFiberStackKb) kb = kMinFiberStackKb;
    return kb * 1024;
}

HostThreadSlot* find_slot(u32 tcb) {
    for (HostThreadSlot& s : s_sched.s_host_threads)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

// Returns a cleared slot, so no stale fiber or finished flag survives, or null when all 32 are
// taken. Slots are given back only by psx_scheduler_reset, so a thread keeps its slot after it
// finishes.
HostThreadSlot* claim_slot() {
    for (HostThreadSlot& s : s_sched.s_host_threads)
        if (!s.in_use) {
            s = HostThreadSlot{};
            s.in_use = 1;
            return &s;
        }
    return nullptr;
}

// The slot is the fiber's start parameter, so tcb and cpu are filled in first. The caller still
// has to set return_fiber and return_tcb before switching to it.
void create_slot_fiber(HostThreadSlot* slot, CPUState* cpu, u32 tcb) {
    slot->tcb = tcb;
    slot->cpu = cpu;
    slot->owned = 1;
    slot->finished = 0;
    slot->fiber = psx_fiber_create(static_cast<std::size_t>(fiber_stack_bytes()), psx_thread_fiber_entry, slot);
    if (!slot->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
}

// Nesting counters that describe the host frames of the running stack. Every fiber has a stack of its
// own, so they are kept per fiber across a switch.
struct HostFrameDepths {
    s32 dispatch_depth;
    s32 bb_defer;
    s32 call_unit_depth;
    u32* local_acc;
};

HostFrameDepths save_host_frame_depths() {
    return HostFrameDepths{g_psx_dispatch_depth, g_psx_cyc_bb_defer, g_call_unit_depth, g_psx_cyc_local_acc};
}

void restore_host_frame_depths(const HostFrameDepths& d) {
    g_psx_dispatch_depth = d.dispatch_depth;
    g_psx_cyc_bb_defer = d.bb_defer;
    g_call_unit_depth = d.call_unit_depth;
    g_psx_cyc_local_acc = d.local_acc;
    // A local accumulator keeps charges off the batch's inlined path, so the combined flag is
    // worked out again after the pointer changes.
    psx_cyc_batch_barred_update();
}

}  // namespace

// ---- TCBs ---------------------------------------------------------------------------------------------

u32 psx_sched_current_tcb(CPUState* cpu) {
    // Two reads: the anchor holds the address of the variable, and the variable holds the TCB
    // address. The result is 0 while the anchor is unset.
    u32 var = cpu->read_word(kCurrentTcbVarAnchor);
    return var ? cpu->read_word(var) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, u32 tcb) {
    u32 var = cpu->read_word(kCurrentTcbVarAnchor);
    if (var) cpu->write_word(var, tcb);
}

bool psx_sched_tcb_valid(CPUState* cpu, u32 tcb) {
    u32 table = cpu->read_word(kTcbTableAnchor);
    u32 size = cpu->read_word(kTcbTableSizeAnchor);
    if (!table || !size) return false;
    // Unsigned on purpose of the range test: with a table at 0x1000, a tcb of 0x0FFC gives
    // 0xFFFFFFFC and fails off < size. The remainder test then rejects addresses inside an entry.
    u32 off = tcb - table;
    return off < size && off % GuestTcb::kBytes == 0;
}

void psx_save_context_to_tcb(CPUState* cpu, u32 tcb, u32 epc) {
    // Checked before the first write, so the TCB is still intact when the trap reports it.
    if (epc == kExceptionSentinel) sentinel_fatal(tcb, "save_context_to_tcb");
    for (int r = 1; r < 32; ++r)
        if (r != kRegK0) cpu->write_word(tcb + GuestTcb::kRegBase + 4 * r, cpu->gpr[r]);
    const u32 sr = cpu->cop0[kCop0Sr];
    // Pushes the interrupt-enable/mode stack as exception entry does, in the saved copy only. An
    // SR of 0x401 is stored as 0x404, and the pop in the restore turns it back into 0x401.
    const u32 pushed = ((sr << 2) & 0x3Cu) | (sr & ~0x3Fu);
    cpu->write_word(tcb + GuestTcb::kEpc, epc);
    cpu->write_word(tcb + GuestTcb::kHi, cpu->hi);
    cpu->write_word(tcb + GuestTcb::kLo, cpu->lo);
    cpu->write_word(tcb + GuestTcb::kSr, pushed);
    cpu->write_word(tcb + GuestTcb::kCause, cpu->cop0[kCop0Cause]);
    ctx_ring_record(0, tcb, epc, cpu, pushed);
}

const ThreadCtxRingEntry* psx_thread_ctx_ring(u64* total) {
    if (total) *total = s_sched.ctx_seq;
    return s_sched.ctx_ring;
}

void psx_sched_save_context(CPUState* cpu, u32 tcb, u32 epc) { psx_save_context_to_tcb(cpu, tcb, epc); }

// Loads the registers but leaves cpu->pc alone; the caller uses the returned PC to set it or to
// dispatch.
u32 psx_restore_context_from_tcb(CPUState* cpu, u32 tcb) {
    const u32 epc = cpu->read_word(tcb + GuestTcb::kEpc);
    if (epc == kExceptionSentinel) sentinel_fatal(tcb, "restore_context_from_tcb");
    for (int r = 1; r < 32; ++r)
        if (r != kRegK0) cpu->gpr[r] = cpu->read_word(tcb + GuestTcb::kRegBase + 4 * r);
    cpu->hi = cpu->read_word(tcb + GuestTcb::kHi);
    cpu->lo = cpu->read_word(tcb + GuestTcb::kLo);
    const u32 v = cpu->read_word(tcb + GuestTcb::kSr);
    // The pop that matches the save: 0x404 becomes 0x401, with bits 4 and 5 cleared.
    cpu->cop0[kCop0Sr] = (v & ~0x3Fu) | ((v >> 2) & 0xFu);
    cpu->cop0[kCop0Cause] = cpu->read_word(tcb + GuestTcb::kCause);
    // Cause has just been overwritten with the value from the time of the save, so its
    // interrupt-pending bit has to be brought up to date.
    psx_irq_refresh_cause_ip2();
    // k0 is left out of the register copy in both directions and receives the resume PC instead.
    cpu->gpr[kRegK0] = epc;
    ctx_ring_record(1, tcb, epc, cpu, cpu->cop0[kCop0Sr]);
    return epc;
}

void psx_sched_ring_record(CPUState* cpu, u32 kind, u32 before, u32 after) {
    SchedEscapeRingEntry& e = s_sched.escape_ring[s_sched.escape_seq % kRingEntries];
    e = SchedEscapeRingEntry{s_sched.escape_seq, psx_frame_number(), kind, before, after, 0,
                             cpu ? cpu->pc : 0, cpu ? cpu->gpr[kRegRa] : 0, cpu ? cpu->gpr[kRegSp] : 0};
    ++s_sched.escape_seq;
    g_host.debug_server_log_thread_event(kind, before, after);
}

// ---- Mode switch and requests -------------------------------------------------------------------------

void psx_hle_scheduler_set_default(int on) { s_sched.hle_default = on ? 1 : 0; }

int psx_hle_scheduler_enabled() {
    // Decided once: a later change of the default has no effect until a reset clears the cache. A
    // non-empty variable wins over the default, and only its first character counts, so "0" turns
    // the mode off and "1" turns it on.
    if (s_sched.hle_cached < 0) {
        const char* v = std::getenv("PSX_HLE_SCHEDULER");
        if (v && *v) s_sched.hle_cached = v[0] == '0' ? 0 : 1;
        else s_sched.hle_cached = s_sched.hle_default;
    }
    return s_sched.hle_cached;
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume ? 1 : 0; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

void psx_scheduler_escape(u32 kind, u32 target_tcb, u32 resume_pc) {
    // Stored before either way out, since the loop reads it only after the jump has landed.
    g_sched_escape = SchedEscape{kind, target_tcb, resume_pc};
    // The loop's frame lives on the emulation thread's own stack. A guest thread running on a fiber of
    // its own cannot jump there: it hands the escape to the main fiber, which jumps from its own stack.
    PlatformFiber* current = platform_fiber_current();
    if (s_sched.s_main_fiber && current && current != s_sched.s_main_fiber) {
        s_sched.escape_handover = 1;
        platform_fiber_switch(s_sched.s_main_fiber);
        // The landing code marks the abandoned fiber's slot finished, so a later switch to its
        // thread starts a new fiber instead of resuming here.
        trap_crash("BIOS thread fiber resumed after leaving for the scheduler");
    }
    std::longjmp(g_scheduler_jmpbuf, 1);
}

void psx_sched_take_escape_handover() {
    // On any other fiber the request is left pending, because the jump must start from the stack
    // that holds the loop. The flag is cleared first so that the jump is taken once.
    if (!s_sched.escape_handover || platform_fiber_current() != s_sched.s_main_fiber) return;
    s_sched.escape_handover = 0;
    std::longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_resume_at(u32 pc) {
    // The loop takes its resume path only for a nonzero PC; with 0 it would restore the current
    // TCB over the registers already in the CPU record.
    if (pc == 0 || pc == kExceptionSentinel)
        trap_crash_fmt("savestate restore: non-dispatchable resume PC 0x%08X", pc);
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    psx_irq_resume_inside_check(pc);
    psx_scheduler_escape(kSchedEscapeResumeAt, 0, pc);
}

void psx_request_return_to_lobby() {
    s_sched.lobby_requested = 1;
    // With the loop running this does not return; otherwise only the request flag is left for
    // whoever polls it.
    if (g_in_scheduler_run) psx_scheduler_escape(kSchedEscapeLobby, 0, 0);
}

int psx_return_to_lobby_requested() { return s_sched.lobby_requested; }
void psx_clear_return_to_lobby() { s_sched.lobby_requested = 0; }

// ---- The loop -----------------------------------------------------------------------------------------

// Long jumps land here. Everything between the loop and the jump (translated frames, the dispatcher, the
// interrupt check, the trap handlers) keeps trivially destructible frames, so abandoning them is sound.
void psx_scheduler_run(CPUState* cpu) {
    s_sched.cpu = cpu;
    g_in_scheduler_run = 1;
    // A kind left from an earlier run, such as the lobby one, would make the loop return at once.
    g_sched_escape.kind = kSchedEscapeNone;
    // cpu is not modified after setjmp, so it keeps its value across the jump; the loop's other
    // locals are set afresh on each pass.
    if (setjmp(g_scheduler_jmpbuf) != 0) {
        g_host.overlay_loader_shadow_scheduler_escape_fixup();
        // These count or flag host frames that the jump skipped, whose own decrements will never
        // run, so they are reset by hand.
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
        psx_in_device_service = 0;
        g_call_unit_depth = 0;
        // The interpreter's hand-over site was left with the frames the jump abandoned; a save would
        // otherwise wait for it for ever.
        dirty_ram_forget_pump_site();
        // Cycles still in the batch are kept; only the units they were charged in are gone.
        g_psx_cyc_bb_defer = 0;
        psx_clock_batch_flush();
        psx_cyc_local_acc_drop();
        // Fibers suspended before the jump hold host frames of a guest state that is gone (a state
        // load, a resume): their threads start again from their TCBs when next switched to.
        PlatformFiber* running = platform_fiber_current();
        for (HostThreadSlot& s : s_sched.s_host_threads)
            if (s.in_use && s.fiber != running) s.finished = 1;
    }
    for (;;) {
        u32 pc;
        const u32 kind = g_sched_escape.kind;
        // The kind is left in place, so the caller can see why the loop ended.
        if (kind == kSchedEscapeNoThread || kind == kSchedEscapeLobby) {
            g_in_scheduler_run = 0;
            return;
        }
        // Resumes with the registers as they stand in the CPU record, without reading a TCB. The
        // kind is cleared so that the request is used once.
        if (kind == kSchedEscapeResumeAt && g_sched_escape.resume_pc) {
            pc = g_sched_escape.resume_pc;
            g_sched_escape.kind = kSchedEscapeNone;
            cpu->pc = pc;
            psx_irq_arm_compiled_resume_pc(pc);
        } else {
            const u32 tcb = psx_sched_current_tcb(cpu);
            g_sched_escape.kind = kSchedEscapeNone;
            if (psx_sched_tcb_valid(cpu, tcb)) {
                pc = psx_restore_context_from_tcb(cpu, tcb);
                if (pc == 0 || pc == kExceptionSentinel)
                    trap_crash_fmt("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
                cpu->pc = pc;
            } else {
                // No valid current TCB, for example while the table anchors are still zero:
                // execution goes on from the CPU record itself.
                pc = cpu->pc;
            }
        }
        psx_dispatch(cpu, pc);

        // Reached only when the dispatch returned normally; an escape lands at the setjmp instead.
        const u32 current = psx_sched_current_tcb(cpu);
        const u32 ret = g_sched_return_tcb;
        // Nobody to return to: the netplay hook may supply a PC to go on from, otherwise the loop
        // ends.
        if (!psx_sched_tcb_valid(cpu, ret) || ret == current) {
            u32 recover_pc = 0;
            if (g_host.psx_netplay_rb_recover_null_pc(cpu, &recover_pc)) {
                g_sched_escape = SchedEscape{kSchedEscapeResumeAt, 0, recover_pc};
                continue;
            }
            g_sched_escape.kind = kSchedEscapeNoThread;
            g_in_scheduler_run = 0;
            return;
        }
        // If A switched to B and B's code has returned, A becomes current and the next pass
        // restores it at its saved return address. Zeroing the return TCB makes this a single step
        // back, not a chain.
        psx_sched_set_current_tcb(cpu, ret);
        g_sched_return_tcb = 0;
        g_sched_escape.kind = kSchedEscapeSwitch;
        psx_sched_ring_record(cpu, kSchedEscapeSwitch, current, ret);
    }
}

// ---- ChangeThread ---------------------------------------------------------------------------------------

int psx_sched_change_thread_hle(CPUState* cpu, u32 new_tcb) {
    // Gives -1 for a bad TCB or a target not in use, 0 for a switch to itself and 1 when the
    // overlay loader bails out. A switch that succeeds does not return. The refusals come before
    // the first change to guest state.
    const u32 cur = psx_sched_current_tcb(cpu);
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, new_tcb)) return -1;
    if (new_tcb == cur) return 0;
    if (cpu->read_word(new_tcb + GuestTcb::kStatus) != GuestTcb::kStatusInUse) return -1;
    if (g_host.overlay_loader_shadow_native_thread_switch_bail()) return 1;
    // The thread resumes as if the call had returned.
    if (cpu->read_word(cur + GuestTcb::kStatus) == GuestTcb::kStatusInUse)
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[kRegRa]);
    // Must come before the escape: the loop picks the thread from this guest variable, not from
    // the target in g_sched_escape.
    psx_sched_set_current_tcb(cpu, new_tcb);
    g_sched_return_tcb = cur;
    psx_sched_ring_record(cpu, kSchedEscapeSwitch, cur, new_tcb);
    if (host_armed(kHostArmedParityTrace) && g_host.parity_trace_is_armed())
        g_host.parity_trace_record(3, cpu->pc, cpu->gpr[kRegRa], cpu->gpr[kRegSp], new_tcb, traps_parity_rw, cpu);
    psx_scheduler_escape(kSchedEscapeSwitch, new_tcb, 0);
}

int psx_sched_change_thread_fiber(CPUState* cpu, u32 new_tcb) {
    const u32 cur = psx_sched_current_tcb(cpu);
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, new_tcb)) return -1;
    if (new_tcb == cur) {
        g_pc0_reason = 1;
        cpu->pc = 0;
        return 0;
    }
    if (g_host.overlay_loader_shadow_native_thread_switch_bail()) return 1;
    // The first real switch turns the calling thread into a fiber, which is then taken as the main
    // one, holding the loop's frame.
    if (!s_sched.s_main_fiber) {
        s_sched.s_main_fiber = psx_fiber_convert_thread();
        if (!s_sched.s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    PlatformFiber* running = psx_fiber_current();
    HostThreadSlot* cur_slot = find_slot(cur);
    if (!cur_slot) cur_slot = claim_slot();
    if (!cur_slot) trap_crash("BIOS thread fiber table full");
    // Records the running fiber under the current TCB, so that a later switch to this thread finds
    // its suspended frames and continues them.
    cur_slot->fiber = running;
    cur_slot->tcb = cur;
    cur_slot->cpu = cpu;
    cur_slot->owned = running != s_sched.s_main_fiber ? 1 : 0;
    cur_slot->finished = 0;
    bool cur_saved = false;
    const u32 cur_status = cpu->read_word(cur + GuestTcb::kStatus);
    if (cur_status == GuestTcb::kStatusInUse) {
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[kRegRa]);
        cur_saved = true;
    } else if (cur_status == GuestTcb::kStatusFree) {
        cur_slot->finished = 1;
    }
    if (cpu->read_word(new_tcb + GuestTcb::kStatus) != GuestTcb::kStatusInUse) return -1;

    HostThreadSlot* slot = find_slot(new_tcb);
    // A live fiber simply continues, a finished one is replaced in its slot, and a thread without
    // a slot gets both slot and fiber.
    if (slot && slot->fiber && !slot->finished) {
        // runs on
    } else if (slot) {
        // A fiber cannot free the stack it is running on, and the main fiber is not owned.
        if (slot->fiber && slot->owned && slot->fiber != running) psx_fiber_destroy(slot->fiber);
        create_slot_fiber(slot, cpu, new_tcb);
    } else {
        slot = claim_slot();
        if (!slot) trap_crash("BIOS thread fiber table full");
        create_slot_fiber(slot, cpu, new_tcb);
    }
    // Overwritten on each switch, so a thread that ends goes back to whoever switched to it last.
    slot->return_fiber = running;
    slot->return_tcb = cur;
    ds_note_thread_switch();
    psx_sched_set_current_tcb(cpu, new_tcb);
    psx_restore_context_from_tcb(cpu, new_tcb);
    psx_sched_ring_record(cpu, kSchedEscapeSwitch, cur, new_tcb);
    // Held in a local on this fiber's own stack, so the values come back with the fiber however
    // many others ran in between.
    const HostFrameDepths depths = save_host_frame_depths();
    psx_fiber_switch(slot->fiber);
    restore_host_frame_depths(depths);

    // Back on this fiber: first a jump into the loop that another fiber handed over, if any.
    psx_sched_take_escape_handover();
    // The other fiber leaves its own thread's registers in the shared CPU record, so this thread
    // makes itself current and reloads what it saved before leaving.
    if (cur_saved && psx_sched_tcb_valid(cpu, cur)) {
        psx_sched_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    // The jump's target lies on the owner's stack, so other fibers leave the request pending. The
    // code is copied and the flag cleared first, as nothing after the jump would run.
    if (g_pending_exception_longjmp && psx_exception_owner_fiber() == psx_fiber_current()) {
        int code = static_cast<int>(g_pending_exception_longjmp);
        g_pending_exception_longjmp = 0;
        deferred_exception_longjmp(code, cpu->pc);
    }
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

// Runs one guest thread from its TCB's PC until its dispatch returns, then hands control to the
// fiber that switched to it last. It must not return itself.
void psx_thread_fiber_entry(void* param) {
    auto* slot = static_cast<HostThreadSlot*>(param);
    CPUState* cpu = slot->cpu;
    // A new stack: no dispatcher or translated frames below this one yet.
    restore_host_frame_depths(HostFrameDepths{});
    psx_sched_set_current_tcb(cpu, slot->tcb);
    const u32 epc = psx_restore_context_from_tcb(cpu, slot->tcb);
    if (epc == kExceptionSentinel) sentinel_fatal(slot->tcb, "thread_fiber_entry dispatch");
    // A saved PC of 0 means there is nothing to run, and the thread counts as finished straight
    // away.
    if (epc) {
        cpu->pc = epc;
        psx_dispatch(cpu, epc);
    }
    for (;;) {
        // Set before switching away, so that the next change to this TCB destroys this fiber from
        // another stack.
        slot->finished = 1;
        if (!slot->return_fiber) break;
        if (psx_sched_tcb_valid(cpu, slot->return_tcb)) {
            psx_sched_set_current_tcb(cpu, slot->return_tcb);
            psx_restore_context_from_tcb(cpu, slot->return_tcb);
        }
        PlatformFiber* back = slot->return_fiber;
        slot->return_fiber = nullptr;
        psx_fiber_switch(back);
        // A finished fiber must never run again.
        break;
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

// ---- Fiber wrappers -----------------------------------------------------------------------------------

PlatformFiber* psx_fiber_convert_thread() { return platform_fiber_convert_thread(); }
PlatformFiber* psx_fiber_current() { return platform_fiber_current(); }
PlatformFiber* psx_fiber_create(std::size_t stack_bytes, void (*entry)(void*), void* param) {
    return platform_fiber_create(stack_bytes, entry, param);
}
void psx_fiber_switch(PlatformFiber* fiber) { platform_fiber_switch(fiber); }
void psx_fiber_destroy(PlatformFiber* fiber) { platform_fiber_destroy(fiber); }

// Fibers created for guest threads are destroyed, except the one running now. The main fiber stays
// converted, and the rings keep their entries and sequence numbers.
void psx_scheduler_reset() {
    g_sched_escape = {};
    g_in_scheduler_run = 0;
    g_sched_return_tcb = 0;
    g_sched_top_level_resume = 0;
    g_pc0_reason = 0;
    s_sched.lobby_requested = 0;
    s_sched.escape_handover = 0;
    // Makes the next query read the environment again.
    s_sched.hle_cached = -1;
    s_sched.hle_default = 1;
    for (HostThreadSlot& s : s_sched.s_host_threads) {
        if (s.in_use && s.owned && s.fiber && s.fiber != platform_fiber_current()) platform_fiber_destroy(s.fiber);
        s = HostThreadSlot{};
    }
}

#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "mini_guest.h"

namespace {

using mini_guest::cpu;

constexpr u32 kCurrentVar = 0x80000200;
constexpr u32 kTable = 0x80001000;
constexpr u32 kTcbA = kTable;
constexpr u32 kTcbB = kTable + GuestTcb::kBytes;
constexpr u32 kThreadA = 0x80010000;
constexpr u32 kThreadAResume = 0x80010100;
constexpr u32 kThreadB = 0x80020000;
constexpr u32 kThreadBResume = 0x80020100;

std::vector<std::string> g_trace;

void write_tcb(u32 tcb, u32 status, u32 epc, u32 s0) {
    psx_write_word(tcb + GuestTcb::kStatus, status);
    psx_write_word(tcb + GuestTcb::kEpc, epc);
    psx_write_word(tcb + GuestTcb::kRegBase + 4 * 16, s0);
    psx_write_word(tcb + GuestTcb::kSr, 0x40C);  // pushed form of 0x403 / IM2 set
}

// ChangeThread as the BIOS translation calls it: pc = the SYSCALL's own address, leave on nonzero.
bool change_thread(CPUState* c, u32 syscall_pc, u32 target, u32 resume) {
    c->gpr[kRegA0] = 3;
    c->gpr[kRegA1] = target;
    c->gpr[kRegRa] = resume;
    c->pc = syscall_pc;
    return psx_syscall(c, 0) != 0;
}

void thread_a(CPUState* c) {
    g_trace.push_back("A s0=" + std::to_string(c->gpr[16]));
    c->gpr[16] = 0xA1;
    if (change_thread(c, kThreadA + 0x20, kTcbB, kThreadAResume)) return;
    c->pc = kThreadAResume;  // the call returned (fiber mode): go on at the return address
}
void thread_a_resume(CPUState* c) {
    g_trace.push_back("A resumed s0=" + std::to_string(c->gpr[16]));
    c->pc = 0;
}
void thread_b(CPUState* c) {
    g_trace.push_back("B s0=" + std::to_string(c->gpr[16]));
    c->gpr[16] = 0xB1;
    if (change_thread(c, kThreadB + 0x20, kTcbA, kThreadBResume)) return;
    c->pc = kThreadBResume;
}
void thread_b_resume(CPUState* c) {
    g_trace.push_back("B resumed s0=" + std::to_string(c->gpr[16]));
    c->pc = 0;
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_HLE_SCHEDULER");
        mini_guest::reset_machine();
        g_trace.clear();
        mini_guest::install({{kThreadA, thread_a},
                             {kThreadAResume, thread_a_resume},
                             {kThreadB, thread_b},
                             {kThreadBResume, thread_b_resume}});
        psx_write_word(0x80000000 + kCurrentTcbVarAnchor, kCurrentVar);
        psx_write_word(0x80000000 + kTcbTableAnchor, kTable);
        psx_write_word(0x80000000 + kTcbTableSizeAnchor, 2 * GuestTcb::kBytes);
        write_tcb(kTcbA, GuestTcb::kStatusInUse, kThreadA, 0xA0);
        write_tcb(kTcbB, GuestTcb::kStatusInUse, kThreadB, 0xB0);
        psx_write_word(kCurrentVar, kTcbA);
    }
};

TEST_F(Scheduler, TcbValidityAndContextRoundTrip) {
    EXPECT_TRUE(psx_sched_tcb_valid(&cpu, kTcbB));
    EXPECT_FALSE(psx_sched_tcb_valid(&cpu, kTcbA + 4));             // not on a 192-byte boundary
    EXPECT_FALSE(psx_sched_tcb_valid(&cpu, kTable + 2 * GuestTcb::kBytes));  // past the table
    EXPECT_EQ(psx_sched_current_tcb(&cpu), kTcbA);
    cpu.gpr[5] = 55;
    cpu.gpr[kRegK0] = 77;
    cpu.hi = 1;
    cpu.lo = 2;
    cpu.cop0[kCop0Sr] = 0x401;
    psx_save_context_to_tcb(&cpu, kTcbB, 0x80030000);
    EXPECT_EQ(psx_read_word(kTcbB + GuestTcb::kSr), 0x404u);
    EXPECT_EQ(psx_read_word(kTcbB + GuestTcb::kRegBase + 4 * kRegK0), 0u);  // k0 is not saved
    cpu_state_init(&cpu);
    EXPECT_EQ(psx_restore_context_from_tcb(&cpu, kTcbB), 0x80030000u);
    EXPECT_EQ(cpu.gpr[5], 55u);
    EXPECT_EQ(cpu.gpr[kRegK0], 0x80030000u);  // k0 receives the EPC
    EXPECT_EQ(cpu.hi, 1u);
    EXPECT_EQ(cpu.cop0[kCop0Sr], 0x401u);
}

TEST_F(Scheduler, ChangeThreadSwitchesBetweenTcbsInTheHleMode) {
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    cpu.pc = 0;  // the current TCB's EPC starts thread A
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"A s0=160", "B s0=176", "A resumed s0=161", "B resumed s0=177"}));
    EXPECT_EQ(psx_read_word(kTcbA + GuestTcb::kEpc), kThreadAResume);
    EXPECT_EQ(psx_read_word(kTcbB + GuestTcb::kEpc), kThreadBResume);
    EXPECT_EQ(g_in_scheduler_run, 0u);
    EXPECT_EQ(g_sched_escape.kind, static_cast<u32>(kSchedEscapeNoThread));
}

TEST_F(Scheduler, ChangeThreadSwitchesBetweenTcbsInTheFiberMode) {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    psx_hle_scheduler_set_default(1);
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    psx_scheduler_run(&cpu);
    // Thread B runs on its own fiber; its switch back returns into A's ChangeThread call.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"A s0=160", "B s0=176", "A resumed s0=161"}));
    EXPECT_EQ(psx_sched_current_tcb(&cpu), kTcbA);
    EXPECT_EQ(g_pc0_reason, 2u);
    // Each fiber keeps its own dispatch nesting: A's came back as it left it.
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

// A vblank handler that switches threads the way the BIOS does: it files the interrupted thread's
// resume address in its TCB and makes another TCB current before returning with RFE.
constexpr u32 kLoopA = 0x80010200;
constexpr u32 kSwitchHandler = 0x8000FFF0;
int g_loop_a_runs = 0;
int g_blocks_done = 0;  // blocks of A's first run whose interrupt check returned
void (*g_after_block)() = nullptr;  // runs after each of those blocks

void loop_a(CPUState* c) {
    ++g_psx_cyc_bb_defer;
    const int run = ++g_loop_a_runs;
    g_trace.push_back("A loop " + std::to_string(run));
    c->pc = 0;
    if (run == 1) {
        for (int i = 0; i < 600; ++i) {
            c->gpr[16] = 0xA0 + static_cast<u32>(i);
            psx_clock_charge(1000);
            mini_guest::block_end(c, kLoopA);
            g_blocks_done = i + 1;
            if (g_after_block) g_after_block();
        }
    }
    psx_clock_bb_defer_end();
}

void switch_handler(CPUState* c) {
    g_trace.push_back("handler");
    psx_write_word(kTcbA + GuestTcb::kEpc, c->cop0[kCop0Epc]);
    psx_write_word(kCurrentVar, kTcbB);
    c->write_word(0x1F801070, ~1u);
    mini_guest::rfe_return(c);
}

// Runs thread A until vblank; the handler makes B current. The switch setting is read once per process,
// so each mode is a test of its own.
void run_handler_switch(bool deferred) {
    setenv("PSX_DEFER_SWITCH", deferred ? "1" : "0", 1);
    g_loop_a_runs = 0;
    g_blocks_done = 0;
    mini_guest::install({{kLoopA, loop_a},
                         {kSwitchHandler, switch_handler},
                         {kThreadB, thread_b},
                         {kThreadBResume, thread_b_resume}});
    mini_guest::install_vector_stub(kSwitchHandler);
    write_tcb(kTcbA, GuestTcb::kStatusInUse, kLoopA, 0xA0);
    psx_write_word(0x1F801074, 1);
    cpu.cop0[kCop0Sr] = 0x401;
    psx_scheduler_run(&cpu);
    // Vblank falls in the 565th block; A's loop is left there (at once) or at the next check.
    EXPECT_EQ(g_trace,
              (std::vector<std::string>{"A loop 1", "handler", "B s0=176", "A loop 2", "B resumed s0=177"}));
    EXPECT_EQ(g_blocks_done, deferred ? 565 : 564);
    EXPECT_EQ(psx_read_word(kTcbA + GuestTcb::kEpc), kLoopA);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    EXPECT_EQ(psx_irq_deferred_switch_pending(nullptr, nullptr), 0);
}

TEST_F(Scheduler, HandlerThatChangesTheCurrentThreadSwitchesAtOnce) { run_handler_switch(false); }

TEST_F(Scheduler, HandlerThreadSwitchCanWaitForTheNextSafePoint) { run_handler_switch(true); }

// The interrupt section of a state taken while the switch waits holds it and the hold-back the handler left:
// a machine that loads it (here after an older form without them put both away) switches where the saving
// one does.
TEST_F(Scheduler, ADeferredSwitchAndTheHoldBackTravelInTheInterruptSection) {
    static u64 s_cooldown = 0;
    g_after_block = [] {
        u32 from = 0, to = 0;
        if (!psx_irq_deferred_switch_pending(&from, &to) || s_cooldown) return;
        s_cooldown = psx_post_exception_cooldown_until();
        ASSERT_GT(s_cooldown, psx_get_cycle_count()) << "the handler acknowledged: a short hold-back";
        std::vector<u8> state(interrupts_snapshot_bytes());
        ASSERT_EQ(state.size(), kInterruptsSnapshotBytes);
        ASSERT_TRUE(interrupts_snapshot_write(state.data(), state.size()));
        ASSERT_TRUE(interrupts_snapshot_read(state.data(), kInterruptsSnapshotBytesNoDelivery));
        interrupts_resync_after_restore();
        ASSERT_EQ(psx_irq_deferred_switch_pending(nullptr, nullptr), 0);
        ASSERT_EQ(psx_post_exception_cooldown_until(), 0u);
        ASSERT_TRUE(interrupts_snapshot_read(state.data(), state.size()));
        interrupts_resync_after_restore();
        u32 from_after = 0, to_after = 0;
        EXPECT_EQ(psx_irq_deferred_switch_pending(&from_after, &to_after), 1);
        EXPECT_EQ(from_after, from);
        EXPECT_EQ(to_after, to);
        EXPECT_EQ(psx_post_exception_cooldown_until(), s_cooldown);
        // A switch that names no thread is no state a machine reaches.
        std::vector<u8> bad = state;
        std::memset(bad.data() + 32, 0, 4);
        EXPECT_FALSE(interrupts_snapshot_read(bad.data(), bad.size()));
    };
    run_handler_switch(true);
    g_after_block = nullptr;
    EXPECT_NE(s_cooldown, 0u) << "the state was taken while the switch waited";
}

TEST_F(Scheduler, ChangeThreadInsideAHandlerReturnsIntoTheCurrentThread) {
    mini_guest::install({{kSwitchHandler, [](CPUState* c) {
                              g_trace.push_back("handler");
                              change_thread(c, kSwitchHandler + 0x10, kTcbB, kSwitchHandler + 0x14);
                              g_trace.push_back("not reached");
                          }}});
    mini_guest::install_vector_stub(kSwitchHandler);
    psx_write_word(0x1F801074, 1);
    cpu.cop0[kCop0Sr] = 0x401;
    psx_irq_raise(kIrqVblank, 0);
    psx_check_interrupts_at(&cpu, kThreadA + 0x40);
    // The fallback loaded A's TCB and left the handler; B was never made current.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"handler"}));
    EXPECT_EQ(psx_sched_current_tcb(&cpu), kTcbA);
    EXPECT_EQ(psx_get_in_exception(), 0u);
    EXPECT_EQ(psx_exception_nest_depth(), 0);
}

TEST_F(Scheduler, ChangeThreadToItselfAndInvalidTargets) {
    cpu.pc = kThreadA + 0x20;
    cpu.gpr[kRegA0] = 3;
    cpu.gpr[kRegA1] = kTcbA;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);  // to the running thread: nothing happens
    EXPECT_EQ(psx_read_word(kTcbA + GuestTcb::kEpc), kThreadA);
    // An invalid target returns into the current thread from its TCB.
    cpu.gpr[kRegA1] = kTcbA + 8;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(cpu.pc, kThreadA);
    EXPECT_EQ(cpu.gpr[16], 0xA0u);
}

TEST_F(Scheduler, ModeSwitchFromTheEnvironment) {
    setenv("PSX_HLE_SCHEDULER", "", 1);
    psx_scheduler_reset();
    psx_hle_scheduler_set_default(0);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 0);  // empty: the default applies
    setenv("PSX_HLE_SCHEDULER", "yes", 1);
    psx_scheduler_reset();
    psx_hle_scheduler_set_default(0);
    EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
}

TEST_F(Scheduler, ReturnToLobbyOutsideTheLoopOnlySetsTheFlag) {
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

void lobby_thread(CPUState*) {
    g_trace.push_back("lobby");
    psx_request_return_to_lobby();
    g_trace.push_back("not reached");
}

TEST_F(Scheduler, ReturnToLobbyLeavesTheLoop) {
    mini_guest::install({{kThreadA, lobby_thread}});
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"lobby"}));
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
}

TEST_F(Scheduler, ReturnToLobbyFromAThreadOnItsOwnFiber) {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    mini_guest::install({{kThreadA, thread_a}, {kThreadAResume, thread_a_resume}, {kThreadB, lobby_thread}});
    psx_scheduler_run(&cpu);
    // B's fiber handed the jump to the emulation thread's own fiber, which left the loop.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"A s0=160", "lobby"}));
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_in_scheduler_run, 0u);
}

TEST_F(Scheduler, ResumeAtAbandonsTheRunningThreadForTheGivenPc) {
    mini_guest::install({{kThreadA,
                          [](CPUState*) {
                              g_trace.push_back("A");
                              psx_scheduler_resume_at(kThreadBResume);  // as a state load does
                          }},
                         {kThreadBResume, thread_b_resume}});
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"A", "B resumed s0=160"}));
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    EXPECT_EQ(psx_last_irq_check_pc(), kThreadBResume);
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(Scheduler, ResumeAtTheSentinelIsFatal) {
    mini_guest::ScopedWorkDir dir;
    EXPECT_EXIT(psx_scheduler_resume_at(kExceptionSentinel), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x80000048");
    EXPECT_EQ(dir.crash_text(), "savestate restore: non-dispatchable resume PC 0x80000048\n");
}

TEST_F(Scheduler, BrokenThreadsAreFatal) {
    mini_guest::ScopedWorkDir dir;
    write_tcb(kTcbA, GuestTcb::kStatusInUse, 0, 0);
    EXPECT_EXIT(psx_scheduler_run(&cpu), ::testing::ExitedWithCode(1), "has non-dispatchable resume PC");
    EXPECT_EQ(dir.crash_text(), "scheduler: TCB 0x80001000 has non-dispatchable resume PC 0x00000000\n");
    EXPECT_EXIT(psx_save_context_to_tcb(&cpu, kTcbB, kExceptionSentinel), ::testing::ExitedWithCode(1), "sentinel");
    EXPECT_EQ(dir.crash_text(),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x800010C0 resume PC (save_context_to_tcb)\n");
    write_tcb(kTcbB, GuestTcb::kStatusInUse, kExceptionSentinel, 0);
    EXPECT_EXIT(psx_restore_context_from_tcb(&cpu, kTcbB), ::testing::ExitedWithCode(1), "sentinel");
    EXPECT_EQ(dir.crash_text(),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x800010C0 resume PC "
              "(restore_context_from_tcb)\n");
}

}  // namespace

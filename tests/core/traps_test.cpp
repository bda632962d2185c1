#include "core/traps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "common/test_util.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "mini_guest.h"

namespace {

using mini_guest::cpu;

constexpr u32 kCaller = 0x80010000;
constexpr u32 kSyscallPc = kCaller + 0x20;
constexpr u32 kVectorPc = 0x80000080;
constexpr u32 kRomHandlerPc = 0xBFC00180;
constexpr u32 kTrampoline = 0x80030000;

// MIPS encodings for the trampolines.
constexpr u32 j(u32 target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr u32 jr(u32 rs) { return (rs << 21) | 8u; }
constexpr u32 addiu(u32 rt, u32 rs, u32 imm) { return (9u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return (13u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }
constexpr u32 lui(u32 rt, u32 imm) { return (15u << 26) | (rt << 16) | (imm & 0xFFFFu); }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return (rt << 16) | (rd << 11) | (sa << 6); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u; }
constexpr u32 lw(u32 rt, u32 off, u32 rs) { return (0x23u << 26) | (rs << 21) | (rt << 16) | (off & 0xFFFFu); }

void put_words(u32 addr, std::initializer_list<u32> words) {
    for (u32 w : words) {
        psx_write_word(addr, w);
        addr += 4;
    }
}

struct HandlerSeen {
    int entries = 0;
    u32 epc = 0, cause = 0, sr = 0;
};
HandlerSeen g_seen;

// The guest's exception handler for a system call: looks at the exception state and returns.
void syscall_handler(CPUState* c) {
    ++g_seen.entries;
    g_seen.epc = c->cop0[kCop0Epc];
    g_seen.cause = c->cop0[kCop0Cause];
    g_seen.sr = c->cop0[kCop0Sr];
    c->pc = 0;
}

class Traps : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        mini_guest::reset_machine();
        g_seen = HandlerSeen{};
        mini_guest::install({{kVectorPc, syscall_handler}, {kRomHandlerPc, syscall_handler}});
    }
    mini_guest::ScopedWorkDir dir;
};

TEST_F(Traps, CriticalSectionCallsAreHandledByTheHost) {
    cpu.cop0[kCop0Sr] = 0x401;
    cpu.gpr[kRegA0] = 1;
    cpu.pc = kSyscallPc;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.gpr[kRegV0], 1u);
    EXPECT_EQ(cpu.cop0[kCop0Sr], 0x400u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 3u);
    cpu.gpr[kRegA0] = 1;
    psx_syscall(&cpu, 0);
    EXPECT_EQ(cpu.gpr[kRegV0], 0u);  // already inside: the old IEc was 0

    cpu.cop0[kCop0Sr] = 0;
    cpu.gpr[kRegA0] = 2;
    cpu.gpr[kRegV0] = 7;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.gpr[kRegV0], 0u);
    EXPECT_EQ(cpu.cop0[kCop0Sr], 0x401u);
    EXPECT_EQ(g_seen.entries, 0);
}

TEST_F(Traps, ChangeThreadWithoutThreadsReturnsThroughTheEpc) {
    // No current-TCB anchor: the fallback pops the mode stack and resumes at EPC.
    cpu.cop0[kCop0Sr] = 0x40C;
    cpu.cop0[kCop0Epc] = 0x80012344;
    cpu.gpr[kRegA0] = 3;
    cpu.gpr[kRegA1] = 0x80001000;
    cpu.pc = kSyscallPc;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80012344u);
    EXPECT_EQ(cpu.cop0[kCop0Sr], 0x403u);
}

TEST_F(Traps, OtherSystemCallsEnterTheGuestHandler) {
    psx_write_word(kVectorPc, lui(26, 0x8000));  // a handler is installed
    // Only the expected handler is in the table each time: reaching it proves the choice.
    struct Case {
        u32 sr;
        u32 handler;
    };
    for (Case k : {Case{0x401, kVectorPc}, Case{0x401 | (1u << 22), kRomHandlerPc}}) {
        SCOPED_TRACE(k.handler);
        mini_guest::install({{k.handler, syscall_handler}});
        g_seen = HandlerSeen{};
        cpu.cop0[kCop0Sr] = k.sr;
        cpu.cop0[kCop0Cause] = 0x7C | 0x400;
        cpu.gpr[kRegA0] = 0x20;
        cpu.pc = kSyscallPc;
        EXPECT_EQ(psx_syscall(&cpu, 0), 1);
        ASSERT_EQ(g_seen.entries, 1);
        EXPECT_EQ(g_seen.epc, kSyscallPc);
        EXPECT_EQ(g_seen.cause & 0x7C, 8u << 2);  // exception code 8: system call
        EXPECT_EQ(g_seen.cause & 0x400, 0x400u);  // other Cause bits stay
        EXPECT_EQ(g_seen.sr & 0x3F, 0x04u);       // mode stack pushed
        EXPECT_EQ(g_seen.sr & ~0x3Fu, k.sr & ~0x3Fu);
    }
}

TEST_F(Traps, FatalTrapsWriteTheirReport) {
    struct Case {
        const char* name;
        void (*run)();
        std::string report;
        bool prefix_only;  // the report goes on with the dispatch tail and the RAM scan
    };
    const std::vector<Case> cases = {
        {"syscall without handler",
         [] {
             cpu.gpr[kRegA0] = 0x20;
             cpu.pc = kSyscallPc;
             psx_syscall(&cpu, 0);
         },
         "SYSCALL 32 with no handler @ PC=0x80010020\n", false},
        {"break", [] { psx_break(&cpu, 0x401, 0x80010040); }, "BREAK @ PC=0x80010040, code=0x00401\n", false},
        {"overflow",
         [] {
             cpu.pc = 0x80010044;
             psx_arith_overflow(&cpu);
         },
         "OVERFLOW @ PC=0x80010044\n", false},
        {"misaligned dispatch",
         [] {
             setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);  // stops even when surviving is asked for
             cpu.pc = 0x11;
             cpu.gpr[kRegRa] = 0x80010008;
             psx_unknown_dispatch(&cpu, 0x80030002, 0x30002);
         },
         "DISPATCH FATAL: misaligned target 0x80030002\n  aligned form: 0x80030000\n  physical:     0x00030002\n"
         "  cpu->pc:      0x00000011\n  $ra:          0x80010008\n",
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EXIT(k.run(), ::testing::ExitedWithCode(1), "FATAL");
        const std::string text = dir.crash_text();
        EXPECT_EQ(k.prefix_only ? text.substr(0, k.report.size()) : text, k.report);
        std::remove(kCrashFileName);
    }
}

TEST_F(Traps, MisalignedDispatchReportScansRamForTheTarget) {
    psx_write_word(0x80004000, 0x80030002);
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80030002, 0x30002), ::testing::ExitedWithCode(1), "misaligned");
    const std::string text = dir.crash_text();
    EXPECT_NE(text.find("\n  dispatch_tail (last "), std::string::npos);
    EXPECT_NE(text.find("\n  RAM scan for 0x80030002:\n    RAM[0x80004000] = 0x80030002\n"), std::string::npos);
    EXPECT_NE(text.find("\n  RAM scan for 0x80030000:\n    (not found in 2MB PSX RAM)\n"), std::string::npos);
    EXPECT_LE(text.size(), 16u * 1024 + 1);
}

TEST_F(Traps, UnalignedAccessReportShowsTheCallbackTable) {
    for (u32 i = 0; i < 11; ++i) psx_write_word(0x800DFEE0 + 4 * i, 0x100 + i);
    psx_write_word(0x800DFF0C, 0xABCD);
    cpu.gpr[kRegRa] = 0x80011111;
    cpu.gpr[kRegV0] = 2;
    cpu.gpr[kRegA0] = 4;
    cpu.gpr[25] = 0x25;
    cpu.gpr[16] = 0x16;
    cpu.gpr[17] = 0x17;
    cpu.gpr[18] = 0x18;
    EXPECT_EXIT(psx_unaligned_access(&cpu, 0x80020001, 0x80010010), ::testing::ExitedWithCode(1), "ADEL");
    EXPECT_EQ(dir.crash_text(),
              "ADEL: addr=0x80020001 PC=0x80010010 ra=0x80011111 v0=0x00000002 a0=0x00000004 t9=0x00000025 (hit #1)\n"
              "  Callback table at 0x800DFEE0: [0]=0x00000100 [1]=0x00000101 [2]=0x00000102 [3]=0x00000103"
              " [4]=0x00000104 [5]=0x00000105 [6]=0x00000106 [7]=0x00000107 [8]=0x00000108 [9]=0x00000109"
              " [10]=0x0000010A\n  Mask=0x0000ABCD s0=0x00000016 s1=0x00000017 s2=0x00000018\n");
}

TEST_F(Traps, UnknownDispatchEmulatesTrampolines) {
    cpu.gpr[9] = 0x80045678;
    cpu.gpr[4] = 2;
    put_words(0x80040000, {0x11111111, 0x22222222, 0x80050000, 0x33333333});
    struct Case {
        const char* name;
        std::vector<u32> words;
        u32 expected_pc;
    };
    const std::vector<Case> cases = {
        {"j", {j(0x00150C84)}, 0x80150C84},
        {"jr", {jr(9), 0}, 0x80045678},
        {"addiu jr", {addiu(8, 0, 0x7000), jr(8), addiu(2, 0, 0xFFFF)}, 0x7000},
        {"lui addiu jr", {lui(8, 0x8006), addiu(8, 8, 0x8010), jr(8)}, 0x80058010},
        {"lui ori jr", {lui(8, 0x8006), ori(8, 8, 0x8010), jr(8)}, 0x80068010},
        {"jump table", {lui(8, 0x8004), addiu(8, 8, 0), sll(2, 4, 2), addu(8, 8, 2), lw(8, 0, 8), 0, jr(8)},
         0x80050000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (u32 i = 0; i < 8; ++i) psx_write_word(kTrampoline + 4 * i, i < k.words.size() ? k.words[i] : 0xFFFFFFFF);
        cpu.pc = 0;
        psx_unknown_dispatch(&cpu, kTrampoline, kTrampoline & 0x1FFFFF);
        EXPECT_EQ(cpu.pc, k.expected_pc);
    }
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);  // the delay-slot ADDIU of the third form
}

TEST_F(Traps, UnknownDispatchSurvivesOrFailsFast) {
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, 0x80030000, 0xE10);
    EXPECT_EQ(cpu.pc, 0u);

    put_words(kTrampoline, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    cpu.gpr[kRegRa] = 0x80010008;
    cpu.gpr[kRegA0] = 1;
    cpu.gpr[kRegA1] = 2;
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, kTrampoline, 0x30000), ::testing::ExitedWithCode(1), "FAIL-FAST");
    // No crash report is written in this build, so the message names none.
    EXPECT_EQ(dir.crash_text(),
              "FAIL-FAST unknown dispatch: addr=0x80030000 phys=0x00030000 ra=0x80010008 a0=0x00000001 "
              "a1=0x00000002\n(recompiler discovery gap: if addr is BIOS "
              "ROM, seed it \xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 "
              "to survive-and-log instead)\n\n");

    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    traps_reset();
    cpu.pc = 0x1234;
    psx_unknown_dispatch(&cpu, kTrampoline, 0x30000);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
}

TEST_F(Traps, BailLedgerCountsCollisionsOnTheHomeSlot) {
    u32 ra = 0, wild = 0, site_sp = 0, guest_sp = 0, unique = 0;
    u64 count = 0;
    psx_bail_ledger_top(&ra, &wild, &site_sp, &guest_sp, &count, &unique);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(unique, 0u);
    // Return addresses 1,024 apart with the same wild PC share one home slot.
    for (u32 k = 1; k <= 17; ++k) psx_bail_record(k * 1024, 0x801FFF00, 0, 0x801FFE00);
    psx_bail_ledger_top(&ra, &wild, &site_sp, &guest_sp, &count, &unique);
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(ra, 1024u);  // the home slot's entry took the seventeenth
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(site_sp, 0x801FFF00u);
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A trap inside a nested interrupt handler: one crash line and one fatal report.
void count_report(const char*) {
    std::FILE* f = std::fopen("reports.txt", "a");
    std::fputs("report\n", f);
    std::fclose(f);
}

void outer_handler(CPUState* c) {
    c->cop0[kCop0Sr] |= 1u;  // interrupts back on inside the handler
    psx_irq_raise(kIrqCdrom, 0);
    mini_guest::block_end(c, 0x8000FFF8);
}
void inner_handler(CPUState* c) {
    if (psx_exception_nest_depth() == 2) psx_break(c, 7, 0x8000FFF4);
    outer_handler(c);
}

TEST_F(Traps, TrapInsideANestedHandlerReportsOnce) {
    mini_guest::install({{0x8000FFF0, inner_handler}});
    mini_guest::install_vector_stub(0x8000FFF0);
    psx_write_word(0x1F801074, (1u << kIrqVblank) | (1u << kIrqCdrom));
    cpu.cop0[kCop0Sr] = 0x401;
    psx_fatal_set_report_writer(count_report);
    psx_irq_raise(kIrqVblank, 0);
    EXPECT_EXIT(psx_check_interrupts_at(&cpu, kCaller), ::testing::ExitedWithCode(1),
                "FATAL: BREAK @ PC=0x8000FFF4, code=0x00007");
    EXPECT_EQ(dir.crash_text(), "BREAK @ PC=0x8000FFF4, code=0x00007\n");
    EXPECT_EQ(tessaly_test::read_text("reports.txt"), "report\n");
}

}  // namespace

// The single-instruction interpreter: every instruction of the interpreted set, the address-error
// exceptions, unsupported words and their reasons, delay slots, the kernel-area load delay, COP0 and the
// GTE moves through the same functions translated code calls.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/interp.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/muldiv_timing.h"
#include "debug/debug_server.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_cull.h"

namespace {

constexpr u32 kT0 = 8, kT1 = 9, kT2 = 10, kA0 = 4;

u32 R(u32 fn, u32 rs, u32 rt, u32 rd, u32 sa = 0) { return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn; }
u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
u32 Jt(u32 op, u32 target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }

class Interp : public ::testing::Test {
protected:
    void SetUp() override {
        memory_reset();
        psx_cycles_reset_for_boot();
        psx_dispatch_reset();
        cpu_state_init(&cpu);
        psx_icache_reset();
        ls_reset();
        dirty_ram_ld_delay_discard();
        g_overlay_region_floor = kDefaultOverlayRegionFloor;
        g_text_image_lo = kDefaultTextImageLo;
        g_unsupported_seen = 0;
        cpu.cop0[kCop0Sr] = 0;
    }
    void put(u32 addr, std::initializer_list<u32> words) {
        u32 a = addr;
        for (u32 w : words) {
            psx_write_word(a, w);
            a += 4;
        }
    }
    // One instruction at pc: answers exec_one_fetched's answer and moves pc on.
    int step(u32& pc) {
        u32 next = 0;
        cpu.pc = 0;
        int r = exec_one_fetched(&cpu, pc, fetch_word(pc & 0x1FFFFFFFu), &next);
        pc = r ? cpu.pc : next;
        return r;
    }
    // Runs one word placed at 0x80020000 and answers the register rd.
    u32 run1(u32 word, u32 rd) {
        put(kCode, {word, 0});
        u32 pc = kCode;
        step(pc);
        return cpu.gpr[rd];
    }
    static constexpr u32 kCode = 0x80020000u;
    CPUState cpu{};
};

struct AluCase {
    const char* name;
    u32 word;
    u32 t0, t1;
    u32 expect_t2;
};

TEST_F(Interp, AluShiftAndCompareInstructions) {
    const AluCase cases[] = {
        {"sll", R(0x00, 0, kT1, kT2, 4), 0, 0x8000000F, 0x000000F0},
        {"srl", R(0x02, 0, kT1, kT2, 4), 0, 0x8000000F, 0x08000000},
        {"sra", R(0x03, 0, kT1, kT2, 4), 0, 0x8000000F, 0xF8000000},
        {"sllv", R(0x04, kT0, kT1, kT2), 33, 3, 6},
        {"srlv", R(0x06, kT0, kT1, kT2), 1, 0x80000000, 0x40000000},
        {"srav", R(0x07, kT0, kT1, kT2), 31, 0x80000000, 0xFFFFFFFF},
        {"add wraps without trapping", R(0x20, kT0, kT1, kT2), 0x7FFFFFFF, 1, 0x80000000},
        {"addu", R(0x21, kT0, kT1, kT2), 0xFFFFFFFF, 2, 1},
        {"sub wraps without trapping", R(0x22, kT0, kT1, kT2), 0x80000000, 1, 0x7FFFFFFF},
        {"subu", R(0x23, kT0, kT1, kT2), 1, 2, 0xFFFFFFFF},
        {"and", R(0x24, kT0, kT1, kT2), 0xF0F0, 0xFF00, 0xF000},
        {"or", R(0x25, kT0, kT1, kT2), 0xF0F0, 0xFF00, 0xFFF0},
        {"xor", R(0x26, kT0, kT1, kT2), 0xF0F0, 0xFF00, 0x0FF0},
        {"nor", R(0x27, kT0, kT1, kT2), 0xF0F0, 0xFF00, 0xFFFF000F},
        {"slt", R(0x2A, kT0, kT1, kT2), 0xFFFFFFFF, 0, 1},
        {"sltu", R(0x2B, kT0, kT1, kT2), 0xFFFFFFFF, 0, 0},
        {"addi wraps without trapping", I(0x08, kT0, kT2, 1), 0x7FFFFFFF, 0, 0x80000000},
        {"addiu", I(0x09, kT0, kT2, 0x8000), 0, 0, 0xFFFF8000},
        {"slti", I(0x0A, kT0, kT2, 0xFFFC), 0xFFFFFFFB, 0, 1},
        {"sltiu against the sign-extended immediate", I(0x0B, kT0, kT2, 0xFFFC), 0xFFFFFFFB, 0, 1},
        {"andi zero-extends", I(0x0C, kT0, kT2, 0x8001), 0xFFFFFFFF, 0, 0x8001},
        {"ori", I(0x0D, kT0, kT2, 0x8001), 0x00010000, 0, 0x00018001},
        {"xori", I(0x0E, kT0, kT2, 0xFFFF), 0x0000F0F0, 0, 0x00000F0F},
        {"lui", I(0x0F, 0, kT2, 0x8001), 0, 0, 0x80010000},
        {"sync is no operation", 0x0000000F, 0, 0, 0x12345678},
    };
    for (const AluCase& c : cases) {
        cpu.gpr[kT0] = c.t0;
        cpu.gpr[kT1] = c.t1;
        cpu.gpr[kT2] = 0x12345678;
        EXPECT_EQ(run1(c.word, kT2), c.expect_t2) << c.name;
        EXPECT_EQ(g_unsupported_seen, 0) << c.name;
    }
    // r0 stays zero.
    cpu.gpr[kT0] = 5;
    EXPECT_EQ(run1(R(0x21, kT0, kT0, 0), 0), 0u);
}

TEST_F(Interp, MultiplyDivideAndHiLo) {
    struct Case {
        u32 fn, rs, rt, hi, lo;
    } cases[] = {
        {0x18, static_cast<u32>(-3), 0x40000000, 0xFFFFFFFF, 0x40000000},  // mult
        {0x19, static_cast<u32>(-3), 0x40000000, 0x3FFFFFFF, 0x40000000},  // multu
        {0x1A, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},                     // div overflow
        {0x1A, static_cast<u32>(-7), 0, static_cast<u32>(-7), 1},          // div by zero, negative
        {0x1A, 7, 0, 7, 0xFFFFFFFF},                                       // div by zero, positive
        {0x1A, static_cast<u32>(-7), 2, static_cast<u32>(-1), static_cast<u32>(-3)},
        {0x1B, 7, 0, 7, 0xFFFFFFFF},  // divu by zero
        {0x1B, 0xFFFFFFFF, 16, 15, 0x0FFFFFFF},
    };
    for (const Case& c : cases) {
        cpu.gpr[kT0] = c.rs;
        cpu.gpr[kT1] = c.rt;
        put(kCode, {R(c.fn, kT0, kT1, 0), R(0x10, 0, 0, kT2), R(0x12, 0, 0, 11)});
        u32 pc = kCode;
        for (int i = 0; i < 3; ++i) step(pc);
        EXPECT_EQ(cpu.gpr[kT2], c.hi) << "fn " << c.fn << " rs " << c.rs;
        EXPECT_EQ(cpu.gpr[11], c.lo) << "fn " << c.fn << " rs " << c.rs;
    }
    // MTHI/MTLO, and the divide unit's busy time is waited for by MFLO.
    cpu.gpr[kT0] = 0xAAAA5555;
    put(kCode, {R(0x11, kT0, 0, 0), R(0x13, kT0, 0, 0)});
    u32 pc = kCode;
    step(pc);
    step(pc);
    EXPECT_EQ(cpu.hi, 0xAAAA5555u);
    EXPECT_EQ(cpu.lo, 0xAAAA5555u);
    cpu.gpr[kT0] = 100;
    cpu.gpr[kT1] = 7;
    put(kCode, {R(0x1A, kT0, kT1, 0), R(0x12, 0, 0, kT2)});
    pc = kCode;
    u64 t0 = psx_get_cycle_count();
    step(pc);
    step(pc);
    EXPECT_EQ(cpu.gpr[kT2], 14u);
    EXPECT_GE(psx_get_cycle_count() - t0, u64{kDivLatencyCycles});
}

TEST_F(Interp, LoadsAndStoresOfEveryWidth) {
    put(0x80030000, {0x8FFE7F80, 0x44332211, 0x88776655});
    cpu.gpr[kA0] = 0x80030000;
    struct Case {
        const char* name;
        u32 word;
        u32 old_t2;
        u32 expect;
    } loads[] = {
        {"lb", I(0x20, kA0, kT2, 0), 0, 0xFFFFFF80},
        {"lbu", I(0x24, kA0, kT2, 0), 0, 0x80},
        {"lh", I(0x21, kA0, kT2, 2), 0, 0xFFFF8FFE},
        {"lhu", I(0x25, kA0, kT2, 2), 0, 0x8FFE},
        {"lw", I(0x23, kA0, kT2, 4), 0, 0x44332211},
        {"lwl at +5", I(0x22, kA0, kT2, 5), 0xAABBCCDD, 0x2211CCDD},
        {"lwr at +5", I(0x26, kA0, kT2, 5), 0xAABBCCDD, 0xAA443322},
        {"lwl at +7", I(0x22, kA0, kT2, 7), 0xAABBCCDD, 0x44332211},
        {"lwr at +4", I(0x26, kA0, kT2, 4), 0xAABBCCDD, 0x44332211},
    };
    for (const auto& c : loads) {
        cpu.gpr[kT2] = c.old_t2;
        EXPECT_EQ(run1(c.word, kT2), c.expect) << c.name;
    }
    cpu.gpr[kT0] = 0xA1B2C3D4;
    struct Store {
        const char* name;
        u32 word;
        u32 expect0, expect1;
    } stores[] = {
        {"sb", I(0x28, kA0, kT0, 1), 0x1111D411, 0x11111111},
        {"sh", I(0x29, kA0, kT0, 2), 0xC3D41111, 0x11111111},
        {"sw", I(0x2B, kA0, kT0, 4), 0x11111111, 0xA1B2C3D4},
        {"swl at +1", I(0x2A, kA0, kT0, 1), 0x1111A1B2, 0x11111111},
        {"swr at +2", I(0x2E, kA0, kT0, 2), 0xC3D41111, 0x11111111},
        {"swl at +7", I(0x2A, kA0, kT0, 7), 0x11111111, 0xA1B2C3D4},
    };
    for (const auto& c : stores) {
        psx_write_word(0x80030000, 0x11111111);
        psx_write_word(0x80030004, 0x11111111);
        run1(c.word, 0);
        EXPECT_EQ(psx_read_word(0x80030000), c.expect0) << c.name;
        EXPECT_EQ(psx_read_word(0x80030004), c.expect1) << c.name;
        EXPECT_EQ(g_debug_last_store_pc, kCode) << c.name;
    }
}

TEST_F(Interp, BranchesJumpsAndLinks) {
    struct Case {
        const char* name;
        u32 word;
        u32 t0;
        bool taken;
        bool links;
    } cases[] = {
        {"beq taken", I(0x04, kT0, 0, 3), 0, true, false},
        {"beq not taken", I(0x04, kT0, 0, 3), 1, false, false},
        {"bne", I(0x05, kT0, 0, 3), 1, true, false},
        {"blez of zero", I(0x06, kT0, 0, 3), 0, true, false},
        {"bgtz of negative", I(0x07, kT0, 0, 3), 0x80000000, false, false},
        {"bltz", I(0x01, kT0, 0x00, 3), 0xFFFFFFFF, true, false},
        {"bgez", I(0x01, kT0, 0x01, 3), 0, true, false},
        {"bltzal not taken still links", I(0x01, kT0, 0x10, 3), 1, false, true},
        {"bgezal", I(0x01, kT0, 0x11, 3), 1, true, true},
    };
    for (const auto& c : cases) {
        cpu.gpr[kT0] = c.t0;
        cpu.gpr[kRegRa] = 0;
        cpu.gpr[kT2] = 0;
        put(kCode, {c.word, I(0x09, 0, kT2, 77)});  // the delay slot always runs
        u32 pc = kCode;
        EXPECT_EQ(step(pc), 1) << c.name;
        EXPECT_EQ(pc, c.taken ? kCode + 16 : kCode + 8) << c.name;
        EXPECT_EQ(cpu.gpr[kT2], 77u) << c.name;
        EXPECT_EQ(cpu.gpr[kRegRa], c.links ? kCode + 8 : 0u) << c.name;
    }
    // J and JR.
    put(kCode, {Jt(0x02, 0x80024000), 0});
    u32 pc = kCode;
    EXPECT_EQ(step(pc), 1);
    EXPECT_EQ(pc, 0x80024000u);
    cpu.gpr[kT0] = 0x80025000;
    put(kCode, {R(0x08, kT0, 0, 0), 0});
    pc = kCode;
    EXPECT_EQ(step(pc), 1);
    EXPECT_EQ(pc, 0x80025000u);
}

TEST_F(Interp, CallsToDirtyCodeLeaveWithTheTargetAndTheLink) {
    // Above the region floor everything is dirty: the interpreter goes on there through the dispatcher.
    const u32 target = 0x800A0000;
    put(target, {0});
    put(kCode, {Jt(0x03, target), 0});
    u32 pc = kCode;
    EXPECT_EQ(step(pc), 1);
    EXPECT_EQ(pc, target);
    EXPECT_EQ(cpu.gpr[kRegRa], kCode + 8);
    // JALR with rd = 0 links into r31; with another rd into that register.
    cpu.gpr[25] = target;
    cpu.gpr[kRegRa] = 0;
    put(kCode, {R(0x09, 25, 0, 0), 0});
    pc = kCode;
    EXPECT_EQ(step(pc), 1);
    EXPECT_EQ(pc, target);
    EXPECT_EQ(cpu.gpr[kRegRa], kCode + 8);
    put(kCode, {R(0x09, 25, 0, kT2), 0});
    pc = kCode;
    step(pc);
    EXPECT_EQ(cpu.gpr[kT2], kCode + 8);
}

TEST_F(Interp, ControlTransferInADelaySlotIsRecordedNotRun) {
    cpu.gpr[kT0] = 0x80026000;
    put(kCode, {I(0x04, 0, 0, 7), R(0x08, kT0, 0, 0)});  // beq zero, zero; jr t0 in the slot
    u32 pc = kCode;
    EXPECT_EQ(step(pc), 1);
    EXPECT_EQ(pc, kCode + 32);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_unsupported_pc, kCode + 4);
    EXPECT_EQ(g_unsupported_seen, 0);
}

TEST_F(Interp, AddressErrorsEnterTheExceptionVector) {
    struct Case {
        const char* name;
        u32 word;
        u32 base;
        u32 code;
        u32 bad;
    } cases[] = {
        {"lw with bit 1 set", I(0x23, kA0, kT2, 0), 0x80030002, 4, 0x80030002},
        {"lh odd", I(0x21, kA0, kT2, 1), 0x80030000, 4, 0x80030001},
        {"lhu odd", I(0x25, kA0, kT2, 3), 0x80030000, 4, 0x80030003},
        {"sw misaligned", I(0x2B, kA0, kT2, 1), 0x80030000, 5, 0x80030001},
        {"sh odd", I(0x29, kA0, kT2, 1), 0x80030000, 5, 0x80030001},
        {"jr misaligned", R(0x08, kA0, 0, 0), 0x80030002, 4, 0x80030002},
        {"jalr misaligned keeps the link", R(0x09, kA0, 0, kT1), 0x80030001, 4, 0x80030001},
    };
    for (const auto& c : cases) {
        cpu.gpr[kA0] = c.base;
        cpu.gpr[kT1] = 0x5555;
        cpu.gpr[kT2] = 0x1234;
        cpu.cop0[kCop0Sr] = 0x0000040D;  // IEc, KUc... and IM2
        cpu.cop0[kCop0Cause] = 0x80000400 | (9 << 2);
        put(kCode, {c.word, 0});
        u32 pc = kCode;
        EXPECT_EQ(step(pc), 1) << c.name;
        EXPECT_EQ(pc, 0x80000080u) << c.name;
        EXPECT_EQ(cpu.cop0[kCop0Epc], kCode) << c.name;
        EXPECT_EQ(cpu.cop0[8], c.bad) << c.name;
        EXPECT_EQ(cpu.cop0[kCop0Cause], 0x00000400u | (c.code << 2)) << c.name;  // branch-delay bit cleared
        EXPECT_EQ(cpu.cop0[kCop0Sr], 0x00000434u) << c.name;                   // mode stack pushed
        EXPECT_EQ(cpu.gpr[kT2], 0x1234u) << c.name;
        EXPECT_EQ(cpu.gpr[kT1], 0x5555u) << c.name;
    }
    // With BEV set the ROM vector is used.
    cpu.cop0[kCop0Sr] = 1u << 22;
    cpu.gpr[kA0] = 0x80030002;
    put(kCode, {I(0x23, kA0, kT2, 0), 0});
    u32 pc = kCode;
    step(pc);
    EXPECT_EQ(pc, 0xBFC00180u);
}

TEST_F(Interp, UnsupportedWordsAreReportedWithTheirReason) {
    struct Case {
        u32 word;
        const char* reason;
    } cases[] = {
        {R(0x01, 0, 0, 0), "SPECIAL funct"},
        {R(0x3F, kT0, kT1, kT2), "SPECIAL funct"},
        {I(0x01, kT0, 0x02, 0), "REGIMM rt"},
        {0x41000000, "COP0 op"},  // BC0F
        {0x42000002, "COP0 op"},  // TLBWI
        {0x49000000, "COP2 op"},  // BC2F
        {0x44000000, "primary opcode"},  // COP1
        {0xC4000000, "primary opcode"},  // LWC1
        {0xFC000000, "primary opcode"},
        {0x9C000000, "primary opcode"},  // opcode 39
    };
    for (const auto& c : cases) {
        g_unsupported_seen = 0;
        u64 aborts = g_dirty_ram_aborts;
        CPUState before = cpu;
        put(kCode, {c.word});
        u32 next = 0;
        EXPECT_EQ(exec_one_fetched(&cpu, kCode, c.word, &next), 1) << c.reason;
        EXPECT_EQ(g_unsupported_seen, 1) << std::hex << c.word;
        EXPECT_STREQ(g_unsupported_reason, c.reason) << std::hex << c.word;
        EXPECT_EQ(g_unsupported_insn, c.word);
        EXPECT_EQ(g_unsupported_pc, kCode);
        EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
        EXPECT_EQ(std::memcmp(before.gpr, cpu.gpr, sizeof cpu.gpr), 0);
        // The decodability test looks at coprocessor words by their opcode only.
        bool coprocessor = (c.word >> 26) == 0x10 || (c.word >> 26) == 0x12;
        EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), coprocessor ? 1 : 0) << std::hex << c.word;
    }
}

TEST_F(Interp, DecodableSetMatchesWhatTheInterpreterRuns) {
    // Every SPECIAL funct and primary opcode: the decodability test and execution agree (opcodes 48
    // and 56 count as decodable words for call targets but are not run).
    for (u32 fn = 0; fn < 64; ++fn) {
        if (fn == 0x08 || fn == 0x09 || fn == 0x0C || fn == 0x0D) continue;  // transfers and traps
        u32 w = R(fn, kT0, kT1, kT2);
        cpu.gpr[kT1] = 1;
        g_unsupported_seen = 0;
        u32 next = 0;
        exec_one_fetched(&cpu, kCode, w, &next);
        bool ran = g_unsupported_seen == 0;
        EXPECT_EQ(ran, dirty_ram_word_looks_decodable(w) != 0 || fn == 0x0F) << "funct " << fn;
    }
    for (u32 op = 2; op < 64; ++op) {
        if (op <= 7 || op == 0x10 || op == 0x12) continue;
        u32 w = I(op, 0, kT2, 0);
        cpu.gpr[0] = 0;
        g_unsupported_seen = 0;
        u32 next = 0;
        exec_one_fetched(&cpu, kCode, w, &next);
        bool ran = g_unsupported_seen == 0;
        bool decodable = dirty_ram_word_looks_decodable(w) != 0;
        EXPECT_EQ(ran, decodable && op != 48 && op != 56) << "opcode " << op;
    }
}

TEST_F(Interp, KernelAreaLoadsAreDelayedByOneInstruction) {
    psx_write_word(0x80030000, 0xCAFEF00D);
    const u32 kernel = 0x80001000, game = 0x80020000;
    for (u32 base : {kernel, game}) {
        dirty_ram_ld_delay_discard();
        cpu.gpr[kA0] = 0x80030000;
        cpu.gpr[kT0] = 0x1111;
        put(base, {I(0x23, kA0, kT0, 0), R(0x21, kT0, 0, kT1), R(0x21, kT0, 0, kT2)});
        u32 pc = base;
        for (int i = 0; i < 3; ++i) step(pc);
        EXPECT_EQ(cpu.gpr[kT1], base == kernel ? 0x1111u : 0xCAFEF00Du) << std::hex << base;
        EXPECT_EQ(cpu.gpr[kT2], 0xCAFEF00Du) << std::hex << base;
    }
    // An LWL/LWR pair into one register merges with the loaded value even in the kernel area.
    dirty_ram_ld_delay_discard();
    psx_write_word(0x80030004, 0x44332211);
    cpu.gpr[kT0] = 0xAAAAAAAA;
    put(kernel, {I(0x26, kA0, kT0, 1), I(0x22, kA0, kT0, 4), R(0x21, kT0, 0, kT1), R(0x21, kT0, 0, kT2)});
    u32 pc = kernel;
    for (int i = 0; i < 4; ++i) step(pc);
    EXPECT_EQ(cpu.gpr[kT2], 0x11CAFEF0u);
    // The dispatcher commits a pending load when a run ends.
    dirty_ram_ld_delay_discard();
    put(kernel, {I(0x23, kA0, kT0, 0)});
    cpu.gpr[kT0] = 0;
    pc = kernel;
    step(pc);
    EXPECT_EQ(cpu.gpr[kT0], 0u);
    EXPECT_EQ(dirty_ram_ld_delay_pending(), 1);
    dirty_ram_ld_delay_commit(&cpu);
    EXPECT_EQ(cpu.gpr[kT0], 0xCAFEF00Du);
}

TEST_F(Interp, Cop0MovesAndReturnFromException) {
    cpu.gpr[kT0] = 0xFFFFFFFF;
    cpu.cop0[kCop0Cause] = 0x80000010;
    put(kCode, {0x40886800});  // mtc0 t0, Cause
    u32 pc = kCode;
    step(pc);
    EXPECT_EQ(cpu.cop0[kCop0Cause], 0x80000310u);  // only bits 8 and 9 change
    cpu.cop0[kCop0Sr] = 0x0000003C;
    put(kCode, {0x42000010});  // rfe
    pc = kCode;
    step(pc);
    EXPECT_EQ(cpu.cop0[kCop0Sr], 0x0000000Fu);  // bits 4 and 5 cleared
    cpu.cop0[kCop0Epc] = 0x80012345;
    put(kCode, {0x400A7000});  // mfc0 t2, EPC
    pc = kCode;
    step(pc);
    EXPECT_EQ(cpu.gpr[kT2], 0x80012345u);
    EXPECT_EQ(cpu.pending_load_dest, kT2);  // entered in the scoreboard like a load
    EXPECT_EQ(cpu.pending_load_latency, 0u);
}

TEST_F(Interp, GteMovesAndCommandsGoThroughTheGteFunctions) {
    CPUState ref = cpu;
    cpu.gpr[kT0] = 0x00200010;
    put(kCode, {0x48880000, 0x48C80000, 0x48090000, 0x48490000});  // mtc2 t0,0; ctc2 t0,0; mfc2 t1,0; cfc2 t1,0
    u32 pc = kCode;
    step(pc);
    step(pc);
    gte_write_data(&ref, 0, 0x00200010);
    gte_write_ctrl(&ref, 0, 0x00200010);
    EXPECT_EQ(cpu.gte_data[0], ref.gte_data[0]);
    EXPECT_EQ(cpu.gte_ctrl[0], ref.gte_ctrl[0]);
    step(pc);
    EXPECT_EQ(cpu.gpr[kT1], gte_read_data(&ref, 0));
    step(pc);
    EXPECT_EQ(cpu.gpr[kT1], gte_read_ctrl(&ref, 0));
    // LWC2 and SWC2.
    psx_write_word(0x80030000, 0x00400030);
    cpu.gpr[kA0] = 0x80030000;
    put(kCode, {I(0x32, kA0, 0, 0), I(0x3A, kA0, 0, 4)});
    pc = kCode;
    step(pc);
    step(pc);
    EXPECT_EQ(psx_read_word(0x80030004), 0x00400030u);
    // A command: SQR with sf set squares IR1..IR3 into MAC1..MAC3.
    gte_write_data(&cpu, 9, 3);
    gte_write_data(&cpu, 10, 4);
    gte_write_data(&cpu, 11, 5);
    ref = cpu;
    put(kCode, {0x4AA80428});
    pc = kCode;
    step(pc);
    gte_execute(&ref, 0x4AA80428 & 0x1FFFFFF);
    EXPECT_EQ(std::memcmp(cpu.gte_data, ref.gte_data, sizeof cpu.gte_data), 0);
}

TEST_F(Interp, EachInstructionIsStepAndCacheTimedLikeTranslatedCode) {
    // Three straight ALU instructions on a cached line: one cycle each after the refill.
    put(kCode, {0, 0, 0, 0});
    u32 pc = kCode;
    step(pc);  // refill of the line
    u64 t0 = psx_get_cycle_count();
    step(pc);
    step(pc);
    step(pc);
    EXPECT_EQ(psx_get_cycle_count() - t0, 3u);
    // While a replay runs nothing is charged.
    g_ls_replay_active = 1;
    psx_cyc_batch_barred_update();
    put(kCode + 16, {0, 0});
    t0 = psx_get_cycle_count();
    step(pc);
    step(pc);
    g_ls_replay_active = 0;
    psx_cyc_batch_barred_update();
    EXPECT_EQ(psx_get_cycle_count(), t0);
}

// The executed marks are what the overlay capture keeps of running code: a word is marked once it has run
// since the last store into its page. Outside a unit every word goes the interpreter's general way; inside
// one a word whose mark a store cleared is marked again on its way to the common case.
TEST_F(Interp, ExecutedWordsAreMarkedInTheBitmaps) {
    auto marked = [](u32 addr) {
        const u32 word = (addr & 0x1FFFFF) >> 2;
        return (g_dirty_ram_exec_pc_bitmap[word >> 3] & (1u << (word & 7))) != 0;
    };
    const u32 page = (kCode & 0x1FFFFF) >> 12;
    g_psx_icache_active = 0;
    for (const s32 depth : {0, 1}) {
        g_psx_cyc_bb_defer = depth;
        put(kCode, {0, 0, 0});
        u32 pc = kCode;
        step(pc);
        step(pc);
        EXPECT_TRUE(marked(kCode) && marked(kCode + 4)) << depth;
        EXPECT_TRUE(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31))) << depth;
        psx_write_word(kCode + 8, 0);  // a store into the page forgets what ran there
        EXPECT_FALSE(marked(kCode) || marked(kCode + 4)) << depth;
        pc = kCode + 4;
        step(pc);  // runs again: marked, the word before it not
        EXPECT_FALSE(marked(kCode)) << depth;
        EXPECT_TRUE(marked(kCode + 4)) << depth;
        EXPECT_TRUE(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31))) << depth;
        psx_write_word(kCode + 0x800, 0);  // and the mark made again is forgotten at the next store as well
        EXPECT_FALSE(marked(kCode + 4)) << depth;
    }
    g_psx_cyc_bb_defer = 0;
    psx_icache_reset();
}

// The interpreter's general way and its common case (inside a unit, the cache off), where a word runs in its
// opcode's own function with its step's named registers known in advance, leave the same machine:
// registers, scoreboard, delayed load, clock and answer, with a load in flight into the register each field
// names in turn; so does a word run the first time, before it is marked (it is marked on its way).
TEST_F(Interp, AWordRunsAlikeTheFirstTimeAndOnceMarked) {
    constexpr u32 kX = 5;  // the register a load is in flight into
    const u32 mfc0 = (0x10u << 26) | (kX << 16) | (12u << 11);
    constexpr u32 kKernel = 0x80001000u;  // loads of the kernel area's code are held back
    const struct {
        const char* what;
        u32 word;
        u32 at = kCode;
    } cases[] = {
        {"ADDU rs", R(0x21, kX, kT0, kT1)},       {"ADDU rt", R(0x21, kT0, kX, kT1)},
        {"ADDU rd", R(0x21, kT0, kT1, kX)},       {"SLT rd", R(0x2A, kT0, kT1, kX)},
        {"SLL rs field", R(0x00, kX, kT0, kT1, 3)}, {"SLL rt", R(0x00, 0, kX, kT1, 3)},
        {"SRAV rs", R(0x07, kX, kT0, kT1)},       {"MFHI rd", R(0x10, 0, 0, kX)},
        {"MTLO rs", R(0x13, kX, 0, 0)},           {"MULT rt", R(0x18, kT0, kX, 0)},
        {"DIVU rs", R(0x1B, kX, kT0, 0)},         {"JR rs", R(0x08, kX, 0, 0)},
        {"ADDIU rs", I(0x09, kX, kT0, 5)},        {"ADDIU rt", I(0x09, kT0, kX, 5)},
        {"SLTIU rt", I(0x0B, kT0, kX, 7)},        {"ORI rs", I(0x0D, kX, kT0, 7)},
        {"LUI rs field", I(0x0F, kX, kT0, 1)},    {"LUI rt", I(0x0F, 0, kX, 1)},
        {"BEQ rt", I(0x04, kT0, kX, 4)},          {"BLEZ rs", I(0x06, kX, 0, 4)},
        {"BLTZ rs", I(0x01, kX, 0x00, 4)},        {"BGEZAL rs", I(0x01, kX, 0x11, 4)},
        {"LW base", I(0x23, kX, kT0, 0)},         {"LW into", I(0x23, kT1, kX, 0)},
        {"LBU into", I(0x24, kT1, kX, 1)},        {"SW value", I(0x2B, kT1, kX, 0)},
        {"MFC0 into", mfc0},                      {"an unsupported funct", R(0x01, kX, kX, kX)},
        {"LW into, kernel area", I(0x23, kT1, kX, 0), kKernel},
        {"LH into, kernel area", I(0x21, kT1, kT0, 0), kKernel},
        {"ADDU rd, kernel area", R(0x21, kT0, kT1, kX), kKernel},
    };
    struct Outcome {
        CPUState cpu;
        u64 cycles;
        int answer;
        u32 next;
        DirtyRamLoadDelay held;
    };
    g_psx_icache_active = 0;
    for (const auto& c : cases) {
        psx_write_word(0x80030000u + 16 * kT1, 0xCAFEF00Du);  // what the loads load (the SW case stores there)
        put(c.at, {c.word, 0});  // the store forgets the page's marks
        CPUState start = cpu;
        for (u32 r = 1; r < 32; ++r) start.gpr[r] = 0x80030000u + 16 * r;
        start.load_countdown[kX] = 3;
        start.load_check_slot = static_cast<LoadDelayByte>(kX);
        start.pending_load_dest = static_cast<LoadDelayByte>(kT2);
        start.pending_load_latency = 4;
        auto run = [&](auto exec) {
            psx_cycles_reset_for_boot();
            g_psx_cyc_bb_defer = 1;
            g_unsupported_seen = 0;
            dirty_ram_ld_delay_discard();
            cpu = start;
            cpu.pc = 0;
            Outcome o{};
            o.answer = exec(&cpu, c.at, c.word, &o.next);
            o.cpu = cpu;
            o.cycles = psx_get_cycle_count();
            o.held = g_dirty_ram_ld;
            return o;
        };
        const u32 word_index = (c.at & 0x1FFFFF) >> 2;
        const Outcome general = run(exec_one_fetched_general);
        put(c.at, {c.word, 0});
        const Outcome unmarked = run(exec_one_fetched);
        ASSERT_TRUE(g_dirty_ram_exec_pc_bitmap[word_index >> 3] & (1u << (word_index & 7))) << c.what;
        const Outcome marked = run(exec_one_fetched);
        for (const Outcome* o : {&unmarked, &marked})
            EXPECT_TRUE(o->held.armed == general.held.armed && o->held.rt == general.held.rt &&
                        o->held.val == general.held.val && o->held.age == general.held.age)
                << c.what;
        for (const Outcome& first : {general, unmarked}) {
            EXPECT_EQ(marked.answer, first.answer) << c.what;
            EXPECT_EQ(marked.next, first.next) << c.what;
            EXPECT_EQ(marked.cycles, first.cycles) << c.what;
            EXPECT_EQ(marked.cpu.pc, first.cpu.pc) << c.what;
            EXPECT_EQ(0, std::memcmp(marked.cpu.gpr, first.cpu.gpr, sizeof first.cpu.gpr)) << c.what;
            EXPECT_EQ(marked.cpu.hi, first.cpu.hi) << c.what;
            EXPECT_EQ(marked.cpu.lo, first.cpu.lo) << c.what;
            EXPECT_EQ(0, std::memcmp(marked.cpu.load_countdown, first.cpu.load_countdown,
                                     sizeof first.cpu.load_countdown))
                << c.what;
            EXPECT_EQ(marked.cpu.load_check_slot, first.cpu.load_check_slot) << c.what;
            EXPECT_EQ(marked.cpu.last_load_dest, first.cpu.last_load_dest) << c.what;
            EXPECT_EQ(marked.cpu.pending_load_dest, first.cpu.pending_load_dest) << c.what;
            EXPECT_EQ(marked.cpu.pending_load_latency, first.cpu.pending_load_latency) << c.what;
            EXPECT_EQ(marked.cpu.muldiv_busy_until, first.cpu.muldiv_busy_until) << c.what;
        }
    }
    g_psx_cyc_bb_defer = 0;
    dirty_ram_ld_delay_discard();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
}

}  // namespace

namespace {

// A widescreen site is taken while its table holds it (the interpreter asks the widescreen layer only while
// some table holds a site), and the same word runs plain once the tables are empty again.
TEST_F(Interp, WidescreenSitesAreTakenWhileTheirTablesHoldThem) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_SQUASH);
    ASSERT_GT(psx_ws_x_margin(), 0);
    const u32 angle = I(0x09, 0, kT2, 0x0200), keep = I(0x0A, kT0, kT2, 320), bound = I(0x0F, 0, kT2, 0x0140);
    const u32 at[] = {kCode}, angle_word[] = {angle}, keep_word[] = {keep}, bound_word[] = {bound};
    const int forced[] = {1};
    const struct {
        const char* what;
        u32 word;
        void (*set)(const u32* at, const u32* word, const int* forced, int n);
        u32 site, plain;
    } cases[] = {
        {"angle widening at an ADDIU", angle,
         [](const u32* a, const u32* w, const int*, int n) { gpu_ws_set_angle_sites(a, w, n); }, 604, 0x200},
        {"a kept cull at an SLTI", keep,
         [](const u32* a, const u32* w, const int* f, int n) { gpu_ws_set_cull_keep_sites(a, w, f, n); }, 1, 0},
        {"a player bound at a LUI", bound,
         [](const u32* a, const u32* w, const int*, int n) { gpu_ws_set_signed_x_bound_sites(a, w, n); }, 0x01AA0000,
         0x01400000},
    };
    // Outside a unit the word goes the general way; inside one the common way, whose ALU functions have a
    // form without the hooks for while no site is held.
    g_psx_icache_active = 0;
    for (const s32 depth : {0, 1})
        for (const auto& c : cases) {
            g_psx_cyc_bb_defer = depth;
            const u32* word = c.word == angle ? angle_word : c.word == keep ? keep_word : bound_word;
            c.set(at, word, forced, 1);
            EXPECT_NE(g_ws_interp_sites, 0) << c.what;
            cpu.gpr[kT0] = 400;
            EXPECT_EQ(run1(c.word, kT2), c.site) << c.what << " in units " << depth;
            c.set(nullptr, nullptr, nullptr, 0);
            EXPECT_EQ(g_ws_interp_sites, 0) << c.what;
            EXPECT_EQ(run1(c.word, kT2), c.plain) << c.what << " with no site, in units " << depth;
        }
    g_psx_cyc_bb_defer = 0;
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    gpu_ws_configure(4, 3, 0, 0, WS_OFF);
    gpu_ws_set_full_2d(0);
}

// Precision tracking follows a vertex through the interpreter's load, move and store, outside a unit (the
// general way) and inside one (the common way, where the move's function has a form without the hooks for
// while tracking is off): the stored word is found precise only if the move's hook ran.
TEST_F(Interp, APreciseVertexMovedByAnInterpretedWordStaysPrecise) {
    constexpr u32 kRaw = 0x007A00A5u, kFrom = 0x80050000u, kTo = 0x80050010u;  // (122 << 16) | 165
    constexpr s32 kPreciseX = 0x00A54000, kPreciseY = 0x007A8000;                 // 165.25, 122.5
    g_psx_icache_active = 0;
    pgxp_reset();
    pgxp_set_enabled(1);
    for (const s32 depth : {0, 1}) {
        // The vertex as SWC2 of a projected SXY2 leaves it (what the last round tracked is forgotten).
        pgxp_invalidate_all();
        pgxp_test_seed_gte_sxy(2, kRaw, kPreciseX, kPreciseY, 0x100, 1);
        cpu.gte_data[14] = kRaw;
        psx_write_word(kFrom, kRaw);
        gte_precision_store_word(kFrom, 14);
        cpu.gpr[kA0] = kFrom;
        put(kCode, {I(0x23, kA0, kT0, 0), 0, R(0x21, kT0, 0, kT1), I(0x2B, kA0, kT1, 0x10)});
        g_psx_cyc_bb_defer = depth;
        u32 pc = kCode;
        for (int i = 0; i < 4; ++i) step(pc);
        g_psx_cyc_bb_defer = 0;
        ASSERT_EQ(psx_read_word(kTo), kRaw) << depth;
        s32 x = 0, y = 0;
        u16 z = 0;
        EXPECT_EQ(pgxp_get_precise_vertex(kTo, kRaw, 165, 122, &x, &y, &z), 2) << "in units " << depth;
        EXPECT_EQ(x, kPreciseX) << depth;
        EXPECT_EQ(y, kPreciseY) << depth;
    }
    pgxp_reset();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
}

TEST(InterpBackdropScan, RecognisesTheDivisionByEightyIdiom) {
    const u32 base = 0x80040000u;
    u32 words[] = {
        0x3C036666u,  // lui   v1, 0x6666
        0x34636667u,  // ori   v1, v1, 0x6667
        0x86040176u,  // lh    a0, 0x176(s0)
        0x00830018u,  // mult  a0, v1
        0x00000000u,  // nop
        0x00004010u,  // mfhi  t0
        0x00084943u,  // sra   t1, t0, 5
        0x00095023u,  // subu  t2, zero, t1
        0x01515821u,  // addu  t3, t2, s1
        0x256BFFD8u,  // addiu t3, t3, -40
    };
    const int n = static_cast<int>(sizeof words / sizeof words[0]);
    int mag = -1;
    EXPECT_EQ(psx_ws_backdrop_kind_at(words, n, base, base + 32, &mag), 2);
    EXPECT_EQ(mag, 40);
    EXPECT_EQ(psx_ws_backdrop_kind_at(words, n, base, base + 36, &mag), 1);
    EXPECT_EQ(psx_ws_backdrop_kind_at(words, n, base, base + 12, &mag), 0);
    EXPECT_EQ(mag, 0);
    words[9] = 0x256B0028u;  // addiu t3, t3, 40: the kinds swap
    EXPECT_EQ(psx_ws_backdrop_kind_at(words, n, base, base + 32, &mag), 1);
    EXPECT_EQ(psx_ws_backdrop_kind_at(words, n, base, base + 36, &mag), 2);
    words[0] = 0x3C036667u;  // another constant: no idiom
    EXPECT_EQ(psx_ws_backdrop_kind_at(words, n, base, base + 32, &mag), 0);
    words[0] = 0x3C036666u;
    words[7] = 0x10000000u;  // a branch before the combination ends the search
    EXPECT_EQ(psx_ws_backdrop_kind_at(words, n, base, base + 32, &mag), 0);
}

}  // namespace

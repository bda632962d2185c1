// The translator's forms for the instructions that leave straight-line code, over its output for the
// contract programs: the game's reserved-instruction exception and SYSCALL, the BIOS-only overflow,
// alignment and BREAK traps and SYSCALL with its answer, the exit of a saved-state restore, and code
// addresses found in ROM data.
#include <gtest/gtest.h>

#include <cstring>

#include "contract_probe.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/psx_generated.h"

namespace {

using contract_test::probe;
using contract_test::Trap;

constexpr u32 kStop = 0x80007F00u;
constexpr u32 kStack = 0x801FFF00u;

class ToolTraps : public ::testing::Test {
protected:
    void SetUp() override {
        const contract_test::Images& img = contract_test::images();
        memory_reset();
        psx_cycles_reset_for_boot();
        psx_dispatch_reset();
        dirty_ram_reset_for_boot();
        psx_icache_reset();
        std::memcpy(memory_get_bios_ptr(), img.rom.data(), img.rom.size());
        std::memcpy(memory_get_ram_ptr() + (img.game_load & kRamOffsetMask), img.game_text.data(), img.game_text.size());
        dirty_ram_register_text_image(img.game_load & kRamOffsetMask, img.game_text.data(),
                                      static_cast<u32>(img.game_text.size()));
        ASSERT_EQ(psx_bios_activate(psx_bios_find("OPENBIOS")), 1);
        cpu_state_init(&cpu_);
        cpu_.gpr[kRegSp] = kStack;
        cpu_.gpr[kRegRa] = kStop;
        probe().clear();
        probe().record_traps = true;
    }
    void TearDown() override { probe().clear(); }

    void run_bios(u32 rom_phys) {
        const BiosDispatchEntry* e = psx_bios_table_find(rom_phys);
        ASSERT_NE(e, nullptr) << std::hex << rom_phys;
        e->fn(&cpu_);
    }

    CPUState cpu_{};
};

TEST_F(ToolTraps, ReservedInstructionEntersTheExceptionVector) {
    struct Case {
        u32 sr;
        u32 sr_after;
        u32 vector;
    };
    for (Case c : {Case{0x00000005u, 0x00000014u, 0x80000080u}, Case{0x0040003Du, 0x00400034u, 0xBFC00180u}}) {
        SetUp();
        cpu_.cop0[kCop0Sr] = c.sr;
        cpu_.cop0[kCop0Cause] = 0x8000007Cu;
        psx_game_table_find(0x800100B4u)->fn(&cpu_);
        EXPECT_EQ(cpu_.gpr[kRegV0], 1u);  // the instruction before ran, the one after did not
        EXPECT_EQ(cpu_.cop0[kCop0Epc], 0x800100B8u);
        EXPECT_EQ(cpu_.cop0[kCop0Sr], c.sr_after);
        EXPECT_EQ(cpu_.cop0[kCop0Cause], 0x28u);
        EXPECT_EQ(cpu_.pc, c.vector);
        EXPECT_TRUE(probe().checks.empty());  // no interrupt check on the way out
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    }
}

TEST_F(ToolTraps, GameSyscallEndsItsBlockAndGoesOn) {
    g_psx_precise_slice = 1;
    probe().slice_passthrough = false;
    psx_game_table_find(0x800100C8u)->fn(&cpu_);
    g_psx_precise_slice = 0;
    ASSERT_EQ(probe().traps.size(), 1u);
    EXPECT_EQ(probe().traps[0].kind, Trap::Syscall);
    EXPECT_EQ(probe().traps[0].a, 0x800100CCu);  // the call sees its own address in pc
    EXPECT_EQ(cpu_.gpr[kRegV0], 3u);
    EXPECT_EQ(cpu_.pc, kStop);
    // The instruction after the SYSCALL starts a block of its own.
    ASSERT_EQ(probe().slices.size(), 2u);
    EXPECT_EQ(probe().slices[0].block_pc, 0x800100C8u);
    EXPECT_EQ(probe().slices[0].insn_count, 2u);
    EXPECT_EQ(probe().slices[1].block_pc, 0x800100D0u);
    EXPECT_EQ(probe().slices[1].insn_count, 3u);
}

TEST_F(ToolTraps, BiosOverflowAlignmentAndBreakTrapAndLeave) {
    cpu_.gpr[kRegA0] = 0x7FFFFFFFu;
    cpu_.gpr[9] = 0x55u;
    run_bios(0x1FC000D0u);
    ASSERT_EQ(probe().traps.size(), 1u);
    EXPECT_EQ(probe().traps[0].kind, Trap::Overflow);
    EXPECT_EQ(cpu_.gpr[9], 0x55u);  // the destination is not written
    EXPECT_EQ(cpu_.gpr[kRegV0], 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);

    probe().traps.clear();
    cpu_.gpr[kRegA0] = 0x80001000u;
    run_bios(0x1FC000E4u);
    ASSERT_EQ(probe().traps.size(), 1u);
    EXPECT_EQ(probe().traps[0].kind, Trap::Unaligned);
    EXPECT_EQ(probe().traps[0].a, 0x80001002u);
    EXPECT_EQ(probe().traps[0].pc, 0xBFC000E8u);
    EXPECT_EQ(cpu_.gpr[kRegV0], 0u);

    probe().traps.clear();
    run_bios(0x1FC000F8u);
    ASSERT_EQ(probe().traps.size(), 1u);
    EXPECT_EQ(probe().traps[0].kind, Trap::Break);
    EXPECT_EQ(probe().traps[0].a, (psx_read_word(0xBFC000FCu) >> 6) & 0xFFFFFu);
    EXPECT_EQ(probe().traps[0].pc, 0xBFC000FCu);
    EXPECT_EQ(cpu_.gpr[kRegV0], 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(ToolTraps, BiosSyscallContinuesOnZeroAndLeavesOnNonzero) {
    run_bios(0x1FC0010Cu);
    ASSERT_EQ(probe().traps.size(), 1u);
    EXPECT_EQ(probe().traps[0].a, 0xBFC00110u);
    EXPECT_EQ(cpu_.gpr[kRegV0], 1u);
    EXPECT_EQ(cpu_.pc, kStop);

    probe().traps.clear();
    probe().syscall_answer = 1;
    probe().syscall_resume_pc = 0x80012340u;
    cpu_.gpr[kRegV0] = 9;
    run_bios(0x1FC0010Cu);
    EXPECT_EQ(cpu_.gpr[kRegV0], 0u);
    EXPECT_EQ(cpu_.pc, 0x80012340u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(ToolTraps, TranslationCarriesAnIdentity) {
    EXPECT_NE(k_psx_game_codegen_hash, 0u);
    EXPECT_NE(k_psx_bios_codegen_hash, 0u);
    EXPECT_NE(k_psx_game_codegen_hash, k_psx_bios_codegen_hash);
    EXPECT_NE(psx_translation_codegen_hash(), 0u);
}

TEST_F(ToolTraps, JumpTableInRomDataReachesACaseInsideABlock) {
    for (u32 k : {0u, 1u}) {
        cpu_.gpr[kRegA0] = k;
        cpu_.gpr[kRegRa] = kStop;
        psx_dispatch_call(&cpu_, 0xBFC00120u, kStop);
        EXPECT_EQ(cpu_.gpr[kRegV0], k == 0 ? 15u : 5u);
        EXPECT_EQ(cpu_.pc, 0u);
    }
    EXPECT_NE(psx_bios_table_find(0x1FC00148u), nullptr);  // the case reached only through the table
}

TEST_F(ToolTraps, SavedStateRestoreLeavesThroughTheEscapeAfterSettingPc) {
    psx_write_word(0x80001000u, kStop);
    cpu_.gpr[kRegA0] = 0x80001000u;
    cpu_.gpr[kRegRa] = 0;
    probe().cpu = &cpu_;
    run_bios(0x1FC00154u);
    EXPECT_EQ(cpu_.pc, kStop);
    EXPECT_EQ(probe().restore_escapes, std::vector<u32>{kStop});
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

}  // namespace

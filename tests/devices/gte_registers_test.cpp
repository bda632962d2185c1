// GTE register moves: canonical forms of reads and writes, derived registers, the record-level moves,
// the undefined-command halt and the replay sandbox.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu_state.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gte_test_fixture.h"

using Tessaly::GTE::GTEState;

namespace {

struct MoveCase {
    uint32_t reg;
    uint32_t written;
    uint32_t read_back;
};

}  // namespace
using GteRegisters = GteFresh;

TEST_F(GteRegisters, DataWritesReadBackInCanonicalForm) {
    const MoveCase cases[] = {
        {1, 0x12345678, 0x00005678},   // VZ0 zero-extended
        {3, 0xFFFF8001, 0x00008001},   // VZ1
        {7, 0xABCDEF01, 0x0000EF01},   // OTZ
        {8, 0x00008000, 0xFFFF8000},   // IR0 sign-extended
        {9, 0x00008000, 0xFFFF8000},   // IR1
        {11, 0xFFFF7FFF, 0x00007FFF},  // IR3
        {17, 0x0001FFFF, 0x0000FFFF},  // SZ1
        {0, 0x80017FFF, 0x80017FFF},   // VXY0 whole
        {6, 0xDEADBEEF, 0xDEADBEEF},   // RGBC whole
        {25, 0x80000000, 0x80000000},  // MAC1 whole
        {23, 0x12345678, 0},           // RES1 stays 0
        {40, 0x12345678, 0},           // beyond the register file
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.reg);
        CPUState cpu{};
        gte_write_data(&cpu, c.reg, c.written);
        EXPECT_EQ(gte_read_data(&cpu, c.reg), c.read_back);
    }
}

TEST_F(GteRegisters, ControlWritesReadBackInCanonicalForm) {
    const MoveCase cases[] = {
        {26, 0x00008001, 0x00008001},  // H zero-extended
        {27, 0x00008000, 0xFFFF8000},  // DQA sign-extended
        {4, 0xFFFF8000, 0x00008000},   // RT33 zero-extended in storage
        {29, 0x0000FFFF, 0xFFFFFFFF},  // ZSF3
        {30, 0x12347FFF, 0x00007FFF},  // ZSF4
        {31, 0xFFFFFFFF, 0x7FFFF000},  // FLAG: bit 31 and bits 0-11 cannot be written
        {24, 0x80000001, 0x80000001},  // OFX whole
        {0, 0xFFFF0001, 0xFFFF0001},   // RT11RT12 whole
        {32 + 256, 0x1, 0},            // beyond the register file (numbers taken modulo 256)
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.reg);
        CPUState cpu{};
        gte_write_ctrl(&cpu, c.reg, c.written);
        EXPECT_EQ(gte_read_ctrl(&cpu, c.reg), c.read_back);
    }
    // Register numbers are taken modulo 256: 256 + 26 is H.
    CPUState cpu{};
    gte_write_ctrl(&cpu, 256 + 26, 0x155);
    EXPECT_EQ(gte_read_ctrl(&cpu, 26), 0x155u);
}

TEST_F(GteRegisters, ScreenFifoWrites) {
    CPUState cpu{};
    gte_write_data(&cpu, 12, 0xA);
    gte_write_data(&cpu, 13, 0xB);
    gte_write_data(&cpu, 14, 0xC);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0xCu);
    // SXYP pushes the FIFO.
    gte_write_data(&cpu, 15, 0xD);
    EXPECT_EQ(gte_read_data(&cpu, 12), 0xBu);
    EXPECT_EQ(gte_read_data(&cpu, 13), 0xCu);
    EXPECT_EQ(gte_read_data(&cpu, 14), 0xDu);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0xDu);
    // SXY2 does not.
    gte_write_data(&cpu, 14, 0xE);
    EXPECT_EQ(gte_read_data(&cpu, 12), 0xBu);
    EXPECT_EQ(gte_read_data(&cpu, 13), 0xCu);
    EXPECT_EQ(cpu.gte_data[15], 0xEu);
}

TEST_F(GteRegisters, LeadingCount) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x7FFFFFFF, 1}, {0x00F00000, 8}, {0xFF0FFFFF, 8},
    };
    for (auto [lzcs, lzcr] : cases) {
        CPUState cpu{};
        gte_write_data(&cpu, 30, lzcs);
        EXPECT_EQ(gte_read_data(&cpu, 31), lzcr) << std::hex << lzcs;
        EXPECT_EQ(cpu.gte_data[31], lzcr);
        gte_write_data(&cpu, 31, 5);  // LZCR is derived: the write is dropped
        EXPECT_EQ(gte_read_data(&cpu, 31), lzcr);
    }
}

TEST_F(GteRegisters, ColourConversionRegisters) {
    CPUState cpu{};
    gte_write_data(&cpu, 28, 0xFFFF);
    for (int r = 9; r <= 11; ++r) EXPECT_EQ(gte_read_data(&cpu, r), 0xF80u);
    EXPECT_EQ(gte_read_data(&cpu, 28), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&cpu, 29), 0x7FFFu);
    // IR1 = -5 reads as R = 0; IR2 = 0x1000 as 31; IR3 = 0x2A0 as 5.
    gte_write_data(&cpu, 9, static_cast<uint32_t>(-5));
    gte_write_data(&cpu, 10, 0x1000);
    gte_write_data(&cpu, 11, 0x2A0);
    EXPECT_EQ(gte_read_data(&cpu, 29), (5u << 10) | (31u << 5));
    EXPECT_EQ(cpu.gte_data[28], (5u << 10) | (31u << 5));
    // A word not yet in canonical form counts by its low half: 0x00008000 is IR1 = -0x8000.
    CPUState raw{};
    raw.gte_data[9] = 0x00008000;
    raw.gte_data[10] = 0xFFFF0100;
    EXPECT_EQ(gte_read_data(&raw, 28), 2u << 5);
    // ORGB is derived: the write is dropped.
    gte_write_data(&cpu, 29, 0x1234);
    EXPECT_EQ(gte_read_data(&cpu, 29), (5u << 10) | (31u << 5));
}

TEST_F(GteRegisters, WriteCanonicalisesWholeFile) {
    CPUState cpu{};
    // Words left non-canonical by a snapshot or a direct store are corrected by the next move.
    cpu.gte_data[1] = 0xFFFF1234;
    cpu.gte_data[9] = 0x00008000;
    cpu.gte_data[23] = 7;
    cpu.gte_data[14] = 0x00050006;
    cpu.gte_ctrl[27] = 0x0000FFFF;
    cpu.gte_ctrl[4] = 0xFFFF0001;
    gte_write_data(&cpu, 0, 0);
    EXPECT_EQ(cpu.gte_data[1], 0x1234u);
    EXPECT_EQ(cpu.gte_data[9], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_data[23], 0u);
    EXPECT_EQ(cpu.gte_data[15], 0x00050006u);
    EXPECT_EQ(cpu.gte_data[31], 32u);
    EXPECT_EQ(cpu.gte_ctrl[27], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_ctrl[4], 0x0001u);
}

// A load brings a snapshot's words into canonical form but keeps the LZCR word, which nothing reads: the
// register file of a machine that never used the GTE (LZCR's word still 0) loads as it was saved.
TEST_F(GteRegisters, LoadedStateKeepsTheResetRegisterFile) {
    CPUState reset{};
    CPUState loaded = reset;
    gte_canonicalize_cpu_state(&loaded);
    EXPECT_EQ(std::memcmp(loaded.gte_data, reset.gte_data, sizeof reset.gte_data), 0);
    EXPECT_EQ(gte_read_data(&loaded, 31), 32u);
    CPUState raw{};
    raw.gte_data[23] = 7;
    raw.gte_data[9] = 0x00008000;
    gte_canonicalize_cpu_state(&raw);
    EXPECT_EQ(raw.gte_data[23], 0u);
    EXPECT_EQ(raw.gte_data[9], 0xFFFF8000u);
}

TEST_F(GteRegisters, CommandWritesBackCanonicalForm) {
    CPUState cpu{};
    cpu.gte_ctrl[4] = 0xFFFF8000;   // RT33 in a non-canonical word
    cpu.gte_ctrl[31] = 0xFFFFFFFF;  // stale FLAG
    cpu.gte_data[30] = 0x0000FFFF;
    gte_execute(&cpu, 0x28);  // SQR of zero IR
    EXPECT_EQ(cpu.gte_ctrl[4], 0x8000u);
    EXPECT_EQ(cpu.gte_ctrl[31], 0u);
    EXPECT_EQ(cpu.gte_data[31], 16u);
}

TEST_F(GteRegisters, RecordLevelMoves) {
    GTEState g{};
    Tessaly::GTE::gte_mtc2(g, 1, 0x12345678);
    EXPECT_EQ(Tessaly::GTE::gte_mfc2(g, 1), 0x5678u);
    Tessaly::GTE::gte_mtc2(g, 9, 0x8000);
    EXPECT_EQ(Tessaly::GTE::gte_mfc2(g, 9), 0xFFFF8000u);
    Tessaly::GTE::gte_mtc2(g, 28, 0x7C00);
    EXPECT_EQ(g.ir[1], 0);
    EXPECT_EQ(g.ir[3], 0xF80);
    EXPECT_EQ(Tessaly::GTE::gte_mfc2(g, 29), 0x7C00u);
    Tessaly::GTE::gte_mtc2(g, 14, 0xC);
    Tessaly::GTE::gte_mtc2(g, 15, 0xD);
    EXPECT_EQ(Tessaly::GTE::gte_mfc2(g, 13), 0xCu);
    EXPECT_EQ(Tessaly::GTE::gte_mfc2(g, 15), 0xDu);
    Tessaly::GTE::gte_mtc2(g, 30, 1);
    EXPECT_EQ(Tessaly::GTE::gte_mfc2(g, 31), 31u);
    Tessaly::GTE::gte_ctc2(g, 26, 0xFFFF8001);
    EXPECT_EQ(Tessaly::GTE::gte_cfc2(g, 26), 0x8001u);
    Tessaly::GTE::gte_ctc2(g, 27, 0x8000);
    EXPECT_EQ(Tessaly::GTE::gte_cfc2(g, 27), 0xFFFF8000u);
    Tessaly::GTE::gte_ctc2(g, 1, 0x00020003);  // RT13, RT21
    EXPECT_EQ(g.rt[0][2], 3);
    EXPECT_EQ(g.rt[1][0], 2);
    Tessaly::GTE::gte_ctc2(g, 31, 0xFFFFFFFF);
    EXPECT_EQ(Tessaly::GTE::gte_cfc2(g, 31), 0x7FFFF000u);
    EXPECT_EQ(Tessaly::GTE::gte_mfc2(g, 99), 0u);
}

TEST(GteRegistersDeathTest, UndefinedCommandHalts) {
    for (uint32_t command : {0x00u, 0x1Au, 0x3Cu}) {
        CPUState cpu{};
        EXPECT_EXIT(gte_execute(&cpu, 0x4A000000u | command), testing::ExitedWithCode(1),
                    "tessaly runtime: FATAL: undefined GTE command");
    }
}

TEST_F(GteRegisters, SandboxDoesNotNestAndKeepsShadows) {
    pgxp_set_enabled(1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    CPUState cpu{};
    cpu.gte_ctrl[7] = 0x100;  // TRZ
    cpu.gte_ctrl[26] = 0x80;  // H
    cpu.gte_ctrl[5] = 0x10;   // TRX
    gte_execute(&cpu, 0x00080001);
    // The registers are written as usual ...
    EXPECT_EQ(cpu.gte_data[19], 0x100u);
    EXPECT_EQ(cpu.gte_data[14], 8u);  // SX = 0x10 * 0x8000 >> 16
    // ... but no precision shadow was pushed, and screen writes leave the shadows alone.
    int32_t x = 0, y = 0;
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 0);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_replay_sandbox_active(), 0);
    gte_execute(&cpu, 0x00080001);
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 1);
    EXPECT_EQ(x, 8 << 16);
    gte_replay_side_effects_begin();
    gte_write_data(&cpu, 14, 0x1234);
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 1);
    gte_replay_side_effects_end();
    gte_write_data(&cpu, 14, 0x1234);
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 0);
}

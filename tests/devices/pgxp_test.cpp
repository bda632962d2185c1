// Precision geometry tracking: the precise-vertex path from projection through guest memory to the
// GPU's query, shadows through loads, stores, ALU instructions and GTE moves, and the control rules.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "devices/gte.h"
#include "devices/pgxp.h"

namespace {

constexpr uint32_t kRtpsSf = 0x00080001;
constexpr uint32_t kVertexAddr = 0x80010000;
// The projection below: X = 165.25, Y = 122.5 in 16.16, SZ3 = 0x100, SXY2 = (122 << 16) | 165.
constexpr uint32_t kVertexWord = 0x007A00A5;
constexpr int32_t kPreciseX = 0x00A54000;
constexpr int32_t kPreciseY = 0x007A8000;

constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t funct) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (shamt << 6) | funct;
}
constexpr uint32_t cop2_move(uint32_t kind, uint32_t rt, uint32_t rd) {
    return (0x12u << 26) | (kind << 21) | (rt << 16) | (rd << 11);
}

constexpr uint32_t kLw = 0x23, kLh = 0x21, kLhu = 0x25, kLb = 0x20, kSw = 0x2B, kSh = 0x29, kSb = 0x28,
                   kSwl = 0x2A, kLwc2 = 0x32, kSwc2 = 0x3A, kAddiu = 0x09, kOri = 0x0D, kLui = 0x0F;
constexpr uint32_t kMfc2 = 0, kCfc2 = 2, kMtc2 = 4;

class PgxpTest : public testing::Test {
protected:
    void SetUp() override {
        gte_reset();
        pgxp_reset();
        pgxp_set_enabled(1);
        ASSERT_EQ(pgxp_test_active(), 1);
    }

    // RTPS with zero rotation: IR1 = 11 and IR2 = 5, n = 0x8000 (SZ3 = 0x100, H = 0x80).
    void project() {
        cpu.gte_ctrl[5] = 11;
        cpu.gte_ctrl[6] = 5;
        cpu.gte_ctrl[7] = 0x100;
        cpu.gte_ctrl[24] = (160u << 16) - 0x4000;
        cpu.gte_ctrl[25] = 120u << 16;
        cpu.gte_ctrl[26] = 0x80;
        gte_execute(&cpu, kRtpsSf);
        ASSERT_EQ(cpu.gte_data[14], kVertexWord);
    }

    // SWC2 of SXY2 as translated code does it.
    void store_sxy2(uint32_t address) {
        ASSERT_EQ(gte_read_data(&cpu, 14), kVertexWord);
        gte_precision_store_word(address, 14);
    }

    int query(uint32_t address, uint32_t word = kVertexWord) {
        return pgxp_get_precise_vertex(address, word, static_cast<int16_t>(word & 0xFFFF),
                                       static_cast<int16_t>(word >> 16), &x, &y, &z);
    }

    // A register with the tracked vertex (LW from the stored word).
    void load_vertex(uint32_t reg) {
        project();
        store_sxy2(kVertexAddr);
        psx_pgxp_load(&cpu, i_type(kLw, 0, reg, 0), kVertexAddr, kVertexWord);
    }

    CPUState cpu{};
    int32_t x = 0, y = 0;
    uint16_t z = 0;
};

uint64_t stat(PgxpStat s) {
    uint64_t stats[kPgxpStatCount] = {};
    pgxp_get_stats(stats);
    return stats[s];
}

}  // namespace

TEST_F(PgxpTest, ProjectedVertexReachesTheGpuThroughRam) {
    project();
    store_sxy2(kVertexAddr);
    EXPECT_EQ(stat(kPgxpStatPushes), 1u);
    EXPECT_EQ(stat(kPgxpStatRegisterStores), 1u);
    ASSERT_EQ(query(kVertexAddr), 2);
    EXPECT_EQ(x, kPreciseX);
    EXPECT_EQ(y, kPreciseY);
    EXPECT_EQ(z, 0x100);
    // Any RAM mirror finds the same shadow.
    ASSERT_EQ(query(0xA0210000), 2);
    EXPECT_EQ(stat(kPgxpStatWordAnswers), 2u);
    EXPECT_EQ(stat(kPgxpStatDepthAnswers), 2u);
    // Perspective texturing reads the same word with its depth.
    EXPECT_EQ(gte_precision_load_word(kVertexAddr & 0x1FFFFC, kVertexWord, &x, &y, &z), 1);
    EXPECT_EQ(z, 0x100);
    EXPECT_EQ(gte_precision_load_word(kVertexAddr, kVertexWord + 1, &x, &y, &z), 0);
}

TEST_F(PgxpTest, InterpreterSwc2CarriesTheShadow) {
    project();
    psx_pgxp_cop2(&cpu, i_type(kSwc2, 0, 14, 0), kVertexWord, 0x1F800040);  // scratchpad
    EXPECT_EQ(query(0x1F800040), 2);
    // A word that is not the stored one is stale.
    EXPECT_EQ(query(0x1F800040, 0x007A00A6), 0);
    EXPECT_EQ(stat(kPgxpStatStale), 1u);
    // Addresses without a shadow (I/O ports, the address of none) fall back.
    gte_precision_store_word(0x1F801810, 14);
    EXPECT_EQ(query(0x1F801810), 0);
    EXPECT_EQ(query(0xFFFFFFFF), 0);
    EXPECT_EQ(x, 165 << 16);
    EXPECT_EQ(y, 122 << 16);
    EXPECT_EQ(z, 0);
}

TEST_F(PgxpTest, HalfwordOverwriteFallsBackOrUsesTheCache) {
    project();
    store_sxy2(kVertexAddr);
    // SH of an untracked register over the low half (same integer value): x is no longer trusted.
    psx_pgxp_store(&cpu, i_type(kSh, 0, 9, 0), kVertexAddr, 0x00A5);
    EXPECT_EQ(query(kVertexAddr), 0);
    EXPECT_EQ(stat(kPgxpStatStale), 1u);
    // With geometry correction on, the same position is answered from the cache (without depth).
    gte_geometry_correction_set(1);
    gte_execute(&cpu, kRtpsSf);
    ASSERT_EQ(query(kVertexAddr), 1);
    EXPECT_EQ(x, kPreciseX);
    EXPECT_EQ(y, kPreciseY);
    EXPECT_EQ(z, 0);
    EXPECT_EQ(stat(kPgxpStatCacheAnswers), 1u);
}

TEST_F(PgxpTest, ToleranceAndIntegerChecks) {
    // A seeded word shadow at 5.75, 7.0.
    const uint32_t word = (7u << 16) | 5u;
    pgxp_test_seed_gte_sxy(2, word, (5 << 16) + 0xC000, 7 << 16, 0, 1);
    gte_precision_store_word(kVertexAddr, 14);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    EXPECT_EQ(query(kVertexAddr, word), 0);
    EXPECT_EQ(stat(kPgxpStatToleranceRejects), 1u);
    pgxp_set_tolerance(-1.0f);
    EXPECT_EQ(query(kVertexAddr, word), 2);
    EXPECT_EQ(x, (5 << 16) + 0xC000);
    // The decoded integers must match the shadow's integer parts.
    EXPECT_EQ(pgxp_get_precise_vertex(kVertexAddr, word, 6, 7, &x, &y, &z), 0);
    EXPECT_EQ(stat(kPgxpStatIntegerMismatch), 1u);
    EXPECT_EQ(stat(kPgxpStatQueries), 3u);
    EXPECT_EQ(stat(kPgxpStatUnanswered), 2u);
}

TEST_F(PgxpTest, LoadsCarryShadowsIntoRegisters) {
    project();
    store_sxy2(kVertexAddr);
    // LW, then SW elsewhere: the shadow follows.
    psx_pgxp_load(&cpu, i_type(kLw, 0, 8, 0), kVertexAddr, kVertexWord);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 8, 0), 0x80020000, kVertexWord);
    EXPECT_EQ(query(0x80020000), 2);
    // LH of the low half: x precise, y the exact upper half of the loaded (sign-extended) value.
    psx_pgxp_load(&cpu, i_type(kLh, 0, 9, 0), kVertexAddr, 0x000000A5);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 9, 0), 0x80020004, 0x000000A5);
    EXPECT_EQ(pgxp_load_precise_word(0x80020004, 0x000000A5, &x, &y, &z), 0);  // no depth
    EXPECT_EQ(x, kPreciseX);
    EXPECT_EQ(y, 0);
    // LHU of the high half gives x = the precise SY.
    psx_pgxp_load(&cpu, i_type(kLhu, 0, 10, 2), kVertexAddr + 2, 0x0000007A);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 10, 0), 0x80020008, 0x0000007A);
    pgxp_load_precise_word(0x80020008, 0x0000007A, &x, &y, &z);
    EXPECT_EQ(x, kPreciseY);
    // A byte load carries nothing; neither does a load into r0.
    psx_pgxp_load(&cpu, i_type(kLb, 0, 11, 0), kVertexAddr, 0xA5);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 11, 0), 0x8002000C, 0xA5);
    EXPECT_EQ(query(0x8002000C, 0xA5), 0);
}

TEST_F(PgxpTest, StoresUpdateMemoryShadows) {
    project();
    store_sxy2(kVertexAddr);
    psx_pgxp_load(&cpu, i_type(kLw, 0, 8, 0), kVertexAddr, kVertexWord);
    // SH of the tracked register's low half into both halves of another word: each half takes its x.
    psx_pgxp_store(&cpu, i_type(kSh, 0, 8, 0), 0x80030002, 0x00A5);
    psx_pgxp_store(&cpu, i_type(kSh, 0, 8, 0), 0x80030000, 0x00A5);
    ASSERT_EQ(query(0x80030000, 0x00A500A5), 2);
    EXPECT_EQ(x, kPreciseX);
    EXPECT_EQ(y, kPreciseX);
    EXPECT_EQ(z, 0);
    // SB into the tracked word drops the half it touches.
    psx_pgxp_store(&cpu, i_type(kSb, 0, 0, 0), kVertexAddr + 2, 0x7A);
    EXPECT_EQ(query(kVertexAddr), 0);
    // SWL leaves the word's shadow stale; SW of an untracked register invalidates.
    store_sxy2(kVertexAddr);
    psx_pgxp_store(&cpu, i_type(kSwl, 0, 8, 3), kVertexAddr + 3, kVertexWord);
    EXPECT_EQ(query(kVertexAddr), 0);
    store_sxy2(kVertexAddr);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 0, 0), kVertexAddr, kVertexWord);
    EXPECT_EQ(query(kVertexAddr), 0);
}

TEST_F(PgxpTest, GteMovesCarryShadows) {
    project();
    // MFC2 SXY2 -> r8, MTC2 r8 -> SXY0, SWC2 SXY0: still precise.
    psx_pgxp_cop2(&cpu, cop2_move(kMfc2, 8, 14), kVertexWord, 0);
    gte_write_data(&cpu, 12, kVertexWord);  // reports the write first ...
    psx_pgxp_cop2(&cpu, cop2_move(kMtc2, 8, 12), kVertexWord, 0);  // ... then the move copies the shadow
    psx_pgxp_cop2(&cpu, i_type(kSwc2, 0, 12, 0), kVertexWord, 0x80040000);
    EXPECT_EQ(query(0x80040000), 2);
    // LWC2 into SXY1 from that word, then read back through the GTE side.
    psx_pgxp_cop2(&cpu, i_type(kLwc2, 0, 13, 0), kVertexWord, 0x80040000);
    EXPECT_EQ(pgxp_get_gte_sxy(1, &x, &y), 1);
    EXPECT_EQ(x, kPreciseX);
    // CFC2 makes the register untracked.
    psx_pgxp_cop2(&cpu, cop2_move(kCfc2, 8, 31), 0, 0);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 8, 0), 0x80040004, 0);
    EXPECT_EQ(query(0x80040004, 0), 0);
}

TEST_F(PgxpTest, RegisterWriteInvalidatesGteShadow) {
    project();
    ASSERT_EQ(pgxp_get_gte_sxy(2, &x, &y), 1);
    gte_write_data(&cpu, 14, kVertexWord);
    EXPECT_EQ(pgxp_get_gte_sxy(2, &x, &y), 0);
    EXPECT_EQ(pgxp_get_gte_sxy(3, &x, &y), 0);
    // While disabled the notification still acts; while suppressed it does not.
    pgxp_test_seed_gte_sxy(0, 1, 2, 3, 0, 1);
    pgxp_set_enabled(0);
    pgxp_test_seed_gte_sxy(0, 1, 2, 3, 0, 1);
    pgxp_gte_reg_written(12, 5);
    EXPECT_EQ(pgxp_get_gte_sxy(0, &x, &y), 0);
    pgxp_test_seed_gte_sxy(0, 1, 2, 3, 0, 1);
    pgxp_suppress_begin();
    pgxp_gte_reg_written(12, 5);
    pgxp_suppress_end();
    uint32_t raw;
    int valid;
    pgxp_test_get_gte_sxy(0, &raw, &x, &y, &z, &valid);
    EXPECT_EQ(raw, 1u);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(pgxp_get_gte_sxy(4, &x, &y), 0);
}

TEST_F(PgxpTest, AluWithoutCpuModeCarriesOnlyMoves) {
    load_vertex(8);
    struct Case {
        const char* name;
        uint32_t instruction;
        uint32_t result;
        bool tracked;
    };
    const Case cases[] = {
        {"addu rd, rs, r0", r_type(8, 0, 9, 0, 0x21), kVertexWord, true},
        {"or rd, r0, rt", r_type(0, 8, 9, 0, 0x25), kVertexWord, true},
        {"addiu rt, rs, 0", i_type(kAddiu, 8, 9, 0), kVertexWord, true},
        {"ori rt, rs, 0", i_type(kOri, 8, 9, 0), kVertexWord, true},
        {"addiu rt, rs, 8", i_type(kAddiu, 8, 9, 8), kVertexWord + 8, false},
        {"sll rd, rt, 16", r_type(0, 8, 9, 16, 0x00), kVertexWord << 16, false},
        {"and rd, rs, rt", r_type(8, 8, 9, 0, 0x24), kVertexWord, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_pgxp_alu(&cpu, c.instruction, c.result, kVertexWord, kVertexWord);
        psx_pgxp_store(&cpu, i_type(kSw, 0, 9, 0), 0x80050000, c.result);
        EXPECT_EQ(query(0x80050000, c.result), c.tracked ? 2 : 0);
    }
}

TEST_F(PgxpTest, AluWithCpuModeFollowsArithmetic) {
    pgxp_set_cpu_mode(1);
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    load_vertex(8);
    pgxp_set_tolerance(-1.0f);
    // ADDIU +8 without a carry across bit 16: x + 8.0, y unchanged.
    psx_pgxp_alu(&cpu, i_type(kAddiu, 8, 9, 8), kVertexWord + 8, kVertexWord, 0);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 9, 0), 0x80050000, kVertexWord + 8);
    ASSERT_EQ(query(0x80050000, kVertexWord + 8), 2);
    EXPECT_EQ(x, kPreciseX + (8 << 16));
    EXPECT_EQ(y, kPreciseY);
    // SRL by 16 moves the precise y into x; SLL by 16 moves x into y.
    psx_pgxp_alu(&cpu, r_type(0, 8, 10, 16, 0x02), kVertexWord >> 16, kVertexWord, 16);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 10, 0), 0x80050004, kVertexWord >> 16);
    ASSERT_EQ(query(0x80050004, kVertexWord >> 16), 2);
    EXPECT_EQ(x, kPreciseY);
    EXPECT_EQ(y, 0);
    psx_pgxp_alu(&cpu, r_type(0, 8, 11, 16, 0x00), kVertexWord << 16, kVertexWord, 16);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 11, 0), 0x80050008, kVertexWord << 16);
    ASSERT_EQ(query(0x80050008, kVertexWord << 16), 2);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, kPreciseX);
    // SUBU of an exact small value: no borrow across bit 16.
    cpu.gpr[12] = 5;
    psx_pgxp_alu(&cpu, r_type(8, 12, 13, 0, 0x23), kVertexWord - 5, kVertexWord, 5);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 13, 0), 0x8005000C, kVertexWord - 5);
    ASSERT_EQ(query(0x8005000C, kVertexWord - 5), 2);
    EXPECT_EQ(x, kPreciseX - (5 << 16));
    // ADDIU with a borrow across bit 16 (0xA5 - 0xA6) loses the shadow.
    psx_pgxp_alu(&cpu, i_type(kAddiu, 8, 14, 0xFF5A), kVertexWord - 0xA6, kVertexWord, 0);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 14, 0), 0x80050010, kVertexWord - 0xA6);
    EXPECT_EQ(query(0x80050010, kVertexWord - 0xA6), 0);
}

TEST_F(PgxpTest, LuiOriAndHiLo) {
    pgxp_set_cpu_mode(1);
    // LUI 0x007A then ORI 0x00A5: both halves exact integers.
    psx_pgxp_alu(&cpu, i_type(kLui, 0, 8, 0x007A), 0x007A0000, 0, 0);
    psx_pgxp_alu(&cpu, i_type(kOri, 8, 8, 0x00A5), kVertexWord, 0x007A0000, 0);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 8, 0), 0x80060000, kVertexWord);
    ASSERT_EQ(query(0x80060000), 2);
    EXPECT_EQ(x, 165 << 16);
    EXPECT_EQ(y, 122 << 16);
    // MTHI then MFHI carries the shadow; a multiply drops it.
    psx_pgxp_alu(&cpu, r_type(8, 0, 0, 0, 0x11), kVertexWord, kVertexWord, 0);
    psx_pgxp_alu(&cpu, r_type(0, 0, 9, 0, 0x10), kVertexWord, 0, 0);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 9, 0), 0x80060004, kVertexWord);
    EXPECT_EQ(query(0x80060004), 2);
    psx_pgxp_muldiv(&cpu, r_type(8, 8, 0, 0, 0x18), 0, 1);
    psx_pgxp_alu(&cpu, r_type(0, 0, 9, 0, 0x10), kVertexWord, 0, 0);
    psx_pgxp_store(&cpu, i_type(kSw, 0, 9, 0), 0x80060004, kVertexWord);
    EXPECT_EQ(query(0x80060004), 0);
}

TEST_F(PgxpTest, EnableWhileSuppressedWaitsForTheSection) {
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    const uint32_t generation = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_test_generation(), generation);
    EXPECT_EQ(pgxp_invalidate_all(), 1);
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_test_generation(), generation + 1);
    EXPECT_EQ(pgxp_suppress_end(), 1);  // nothing open: unchanged
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
}

TEST_F(PgxpTest, GenerationWrapClearsEveryShadow) {
    project();
    store_sxy2(kVertexAddr);
    pgxp_test_set_generation(0xFFFFFFFF);
    pgxp_test_seed_gte_sxy(1, 9, 9 << 16, 9 << 16, 0, 1);
    EXPECT_EQ(pgxp_invalidate_all(), 0);
    EXPECT_EQ(pgxp_test_generation(), 1u);
    uint32_t raw = 1;
    int valid = 1;
    pgxp_test_get_gte_sxy(1, &raw, &x, &y, &z, &valid);
    EXPECT_EQ(raw, 0u);
    EXPECT_EQ(valid, 0);
    // The RAM shadow of the old generation 1 was cleared too, so it cannot come back as current.
    EXPECT_EQ(query(kVertexAddr), 0);
}

TEST_F(PgxpTest, InactiveTrackingRecordsNothing) {
    pgxp_set_enabled(0);
    project();
    EXPECT_EQ(stat(kPgxpStatPushes), 0u);
    store_sxy2(kVertexAddr);
    EXPECT_EQ(query(kVertexAddr), 0);
    EXPECT_EQ(pgxp_load_precise_word(kVertexAddr, kVertexWord, &x, &y, &z), 0);
}

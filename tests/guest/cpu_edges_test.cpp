// Instruction edge cases run translated: division edges, unaligned loads and stores at every offset,
// sign extension, immediates, HI/LO moves, linking branches, JALR and RFE.
#include <gtest/gtest.h>

#include "guest_runner.h"

TEST(GuestCpuEdges, TranslatedRunGivesTheHardwareResults) {
    guest_test::RunResult r = guest_test::run_guest_program(GUEST_EXE_PATH);
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(r.block_valid);
    std::vector<u32> expect = {
        // 0x80000000 / -1, -7 / 0, 7 / 0, 7 / 0 unsigned: lo, hi
        0x80000000u, 0u, 1u, 0xFFFFFFF9u, 0xFFFFFFFFu, 7u, 0xFFFFFFFFu, 7u,
    };
    // LWL+LWR pair, single LWL at +1, single LWR at +1, for offsets 0..3 of 10 21 32 43 54 65 76 87.
    const u8 src[] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB};
    auto word_at = [&](u32 off) {
        return u32(src[off]) | (u32(src[off + 1]) << 8) | (u32(src[off + 2]) << 16) | (u32(src[off + 3]) << 24);
    };
    for (u32 k = 0; k < 4; ++k) {
        expect.push_back(word_at(k));
        u32 lwl_addr = k + 1, w = word_at(lwl_addr & ~3u), sh = 8 * (3 - (lwl_addr & 3));
        expect.push_back((w << sh) | (0x66666666u & (sh == 0 ? 0u : (0xFFFFFFFFu >> (32 - sh)))));
        u32 lwr_addr = k + 1, w2 = word_at(lwr_addr & ~3u), sr = 8 * (lwr_addr & 3);
        expect.push_back((w2 >> sr) | (0x77777777u & (sr == 0 ? 0u : ~(0xFFFFFFFFu >> sr))));
    }
    // SWL+SWR pair at offsets 0..3 over two words of 0x11111111, single SWL at 1 and SWR at 2.
    const u32 v = 0xA1B2C3D4u;
    for (u32 k = 0; k < 4; ++k) {
        u8 mem[8];
        for (u8& b : mem) b = 0x11;
        for (u32 i = 0; i < 4; ++i) mem[k + i] = u8(v >> (8 * i));
        expect.push_back(u32(mem[0]) | (u32(mem[1]) << 8) | (u32(mem[2]) << 16) | (u32(mem[3]) << 24));
        expect.push_back(u32(mem[4]) | (u32(mem[5]) << 8) | (u32(mem[6]) << 16) | (u32(mem[7]) << 24));
        expect.push_back(0x2222A1B2u);
        expect.push_back(0xC3D43333u);
    }
    // lb, lbu of 0x80; lh, lhu of 0x8FFE; slti, sltiu, sltiu, addiu.
    for (u32 x : {0xFFFFFF80u, 0x80u, 0xFFFF8FFEu, 0x8FFEu, 1u, 1u, 1u, 0xFFFF7FFBu}) expect.push_back(x);
    // mthi/mtlo read back; -3 * 0x40000000 signed lo, hi; unsigned lo, hi.
    for (u32 x : {0x12345678u, 0x9ABCDEF0u, 0x40000000u, 0xFFFFFFFFu, 0x40000000u, 0x3FFFFFFFu}) expect.push_back(x);
    // bltzal taken (+1), jalr target (+16); link register check.
    expect.push_back(17u);
    expect.push_back(0u);
    // RFE from SR 0x3C: bits 0-3 take bits 2-5, bits 4-5 become 0.
    expect.push_back(0x0000000Fu);
    ASSERT_EQ(r.values.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(r.values[i], expect[i]) << "value " << i;
}

// GPU command history: the GP0 ring, transfer histories, the shaded-quad capture and the split-screen trace.
#include "gpu/gpu_history.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/host_hooks.h"
#include "ws_fixture.h"

namespace {

using ws_test::kPacketAddr;

// The debug server is listening: the GP0 ring records.
class GpuHistory : public ws_test::WsTest {
protected:
    void SetUp() override {
        ws_test::WsTest::SetUp();
        // Follows the base SetUp, and TearDown disarms before the base class ends, so the ring is
        // armed only while the fixture stands.
        host_arm(kHostArmedDebugRings, true);
    }
    void TearDown() override {
        host_arm(kHostArmedDebugRings, false);
        ws_test::WsTest::TearDown();
    }
    // Asks for up to 64 records and cuts the vector to the number the dump returns, so a test
    // using this should keep to 64 packets a frame.
    std::vector<Gp0RingRecord> frame_records(uint32_t frame) {
        std::vector<Gp0RingRecord> out(64);
        out.resize(size_t(gpu_gp0_ring_dump_frame(frame, out.data(), int(out.size()))));
        return out;
    }
};

TEST_F(GpuHistory, RingKeepsUpToTwelveWordsOfEachPacket) {
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12);
    to_frame(3);
    // A shaded, textured quad has four corners of three words each, colour, position and texture,
    // so it fills a record of 12 words exactly.
    packet(kPacketAddr, {0x3C000000, 0, 0, 0, 0x00000010, 0, 0, 0x00100000, 0, 0, 0x00100010, 0xABCD});
    packet(kPacketAddr + 0x40, {0x40FFFFFF, 0x00000000, 0x00100010});
    packet(kPacketAddr + 0x80, {0x48FFFFFF});  // polyline start: the command word alone
    const auto recs = frame_records(3);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].opcode, 0x3C);
    EXPECT_EQ(recs[0].word_count, 12);
    EXPECT_EQ(recs[0].words[11], 0xABCDu);
    EXPECT_EQ(recs[0].source_addr, kPacketAddr);
    EXPECT_EQ(recs[0].ot_rank, 0xFFFF);
    EXPECT_EQ(recs[1].word_count, 3);
    EXPECT_EQ(recs[1].words[2], 0x00100010u);
    // The unused words must read 0, or remains of a longer packet could be taken for part of this
    // one.
    for (int i = 3; i < 12; ++i) EXPECT_EQ(recs[1].words[i], 0u) << i;
    EXPECT_EQ(recs[2].word_count, 1);
    EXPECT_EQ(recs[2].seq, 2u);
    // No room in the buffer gives 0 records, with or without a pointer, and so does a frame that
    // had no packets.
    EXPECT_EQ(gpu_gp0_ring_dump_frame(3, nullptr, 0), 0);
    Gp0RingRecord one{};
    EXPECT_EQ(gpu_gp0_ring_dump_frame(3, &one, 0), 0);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(4, &one, 1), 0);
}

TEST_F(GpuHistory, RingWrapsAndKeepsTheNewestRecords) {
    // Starting from 1 shows that an empty ring really writes 0 to both.
    uint32_t first = 1, last = 1;
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0u);
    const uint32_t nop = 0;
    const uint64_t capacity = uint64_t(gpu_gp0_ring_capacity());
    // Records 0 to 5 fall one each in frames 1 to 6 and the rest in frame 7. That makes 6 +
    // (capacity - 1) = capacity + 5 records, so the five of frames 1 to 5 are overwritten and the
    // oldest one left is number 5, in frame 6.
    for (int i = 0; i < 6; ++i) {
        next_frame();
        gp0_ring_record(&nop, 1);
    }
    next_frame();
    for (uint64_t i = 6; i < capacity + 5; ++i) gp0_ring_record(&nop, 1);
    EXPECT_EQ(gpu_gp0_ring_total(), capacity + 5);
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first, 6u) << "the oldest record held is the sixth packet";
    EXPECT_EQ(last, 7u);
    Gp0RingRecord rec{};
    ASSERT_EQ(gpu_gp0_ring_dump_frame(6, &rec, 1), 1);
    EXPECT_EQ(rec.seq, 5u);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(5, &rec, 1), 0);
}

TEST_F(GpuHistory, VramCopyRecordsReturnAddressesFromTheGuestStack) {
    CPUState cpu{};
    cpu.gpr[kRegSp] = 0x801FFF00u;
    fake_host::set_cpu(&cpu);
    ram_word(0x801FFF00u, 0x80010300u);  // in range, but not after a call
    ram_word(0x801FFF04u, 0x12345678u);
    // A MIPS call returns to 8 bytes past itself, behind the delay slot. A stack word therefore
    // counts as a return address when a call stands 8 bytes before it: 0x80010108 - 8 =
    // 0x80010100, which holds the jal below.
    ram_word(0x801FFF08u, 0x80010108u);
    ram_word(0x80010100u, 0x0C004000u);  // jal
    ram_word(0x801FFF0Cu, 0x80010208u);
    ram_word(0x80010200u, 0x0040F809u);  // jalr ra, v0
    packet(kPacketAddr, {0x80000000, 0, 0x00000100, 0x00010001});
    Gp0RingRecord rec{};
    ASSERT_EQ(gpu_gp0_ring_dump_frame(0, &rec, 1), 1);
    EXPECT_EQ(rec.sp, 0x801FFF00u);
    EXPECT_EQ(rec.stack_returns[0], 0x80010108u);
    EXPECT_EQ(rec.stack_returns[1], 0x80010208u);
    EXPECT_EQ(rec.stack_returns[2], 0u);

    // Without any call return on the stack the first plausible code addresses are kept.
    ram_word(0x801FFF08u, 0);
    ram_word(0x801FFF0Cu, 0);
    packet(kPacketAddr, {0x80000000, 0, 0x00000100, 0x00010001});
    std::vector<Gp0RingRecord> recs(2);
    ASSERT_EQ(gpu_gp0_ring_dump_frame(0, recs.data(), 2), 2);
    EXPECT_EQ(recs[1].stack_returns[0], 0x80010300u);
    // The record is a local variable, so the pointer to it is withdrawn before the test returns.
    fake_host::set_cpu(nullptr);
}

TEST_F(GpuHistory, TransferHistoriesKeepTheFirstWords) {
    CPUState cpu{};
    cpu.gpr[kRegSp] = 0x801FFF00u;
    cpu.gpr[17] = 0x1111;
    cpu.gpr[kRegA1] = 0x2222;
    fake_host::set_cpu(&cpu);
    ram_word(0x801FFF04u, 0x55AA55AAu);
    to_frame(9);
    // Position and size hold the vertical value in the upper half: 0x00020010 is x 16, y 2, and
    // 0x00020005 is 5 wide, 2 high. Ten 16-bit pixels fill exactly the five data words.
    packet(kPacketAddr, {0xA0000000, 0x00020010, 0x00020005, 1, 2, 3, 4, 5});
    ASSERT_EQ(gpu_get_a0_count(), 1);
    uint16_t x, y, w, h;
    uint32_t w0, w1, words, fn, sp, ra, s1, stack[kA0StackWords], s2, a0, a1, frame;
    ASSERT_TRUE(gpu_get_a0_history(0, &x, &y, &w, &h, &w0, &w1, &words));
    EXPECT_EQ(x, 0x10);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(w0, 1u);
    EXPECT_EQ(w1, 2u);
    EXPECT_EQ(words, 5u);
    ASSERT_TRUE(gpu_get_a0_extra(0, &fn, &sp, &ra, &s1, stack));
    EXPECT_EQ(sp, 0x801FFF00u);
    EXPECT_EQ(s1, 0x1111u);
    // Entry 1 is the word at sp + 4, which was written above.
    EXPECT_EQ(stack[1], 0x55AA55AAu);
    ASSERT_TRUE(gpu_get_a0_src(0, &s2, &a0, &a1, &frame));
    EXPECT_EQ(a1, 0x2222u);
    EXPECT_EQ(frame, 9u);
    EXPECT_FALSE(gpu_get_a0_history(1, &x, &y, &w, &h, &w0, &w1, &words));

    packet(kPacketAddr, {0xC0000000, 0x00020010, 0x00010003});
    for (int i = 0; i < 3; ++i) gpu_read_gpuread();  // two words end the transfer; the third is the latch
    ASSERT_EQ(gpu_get_c0_count(), 1);
    ASSERT_TRUE(gpu_get_c0_history(0, &x, &y, &w, &h, &fn, &sp, &s1, &w0, &w1, &words));
    // Three 16-bit pixels need a word and a half, rounded up to two. The low half comes first, so
    // pixels 1 and 0 read as 0x00000001, and the third pixel, 2, reads as 0x00000002.
    EXPECT_EQ(w, 3);
    EXPECT_EQ(w0, 0x00000001u) << "the uploaded row reads 1, 0, 2, 0, 3";
    EXPECT_EQ(w1, 0x00000002u);
    EXPECT_EQ(words, 2u);
    EXPECT_FALSE(gpu_get_c0_history(-1, &x, &y, &w, &h, &fn, &sp, &s1, &w0, &w1, &words));
    fake_host::set_cpu(nullptr);
}

TEST_F(GpuHistory, A0HistoryStopsAfter128Transfers) {
    // The x position carries the transfer's number, so entry 127 shows that the first 128 were
    // kept and the last two dropped. Two pixels make one data word each time.
    for (int i = 0; i < 130; ++i) packet(kPacketAddr, {0xA0000000, uint32_t(i), 0x00010002, 7});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    uint16_t x;
    uint32_t words;
    ASSERT_TRUE(gpu_get_a0_history(127, &x, nullptr, nullptr, nullptr, nullptr, nullptr, &words));
    EXPECT_EQ(x, 127);
    EXPECT_EQ(words, 1u) << "words of later transfers are not added to the last entry";
}

TEST_F(GpuHistory, ShadedQuadCapture) {
    // Puts the lower right corner of the drawing area at (319, 239), y starting at bit 10, so that
    // the quad lies inside.
    gpu_write_gp0(0xE4000000 | 239u << 10 | 319u);
    const GpuShadedQuad* quads = nullptr;
    packet(kPacketAddr, {0x38000010, 0x00000000, 0x00000020, 0x00000040, 0x00000030, 0x00400000, 0x00000040, 0x00400040});
    EXPECT_EQ(gpu_get_shaded_quad_capture(&quads), 0) << "not armed";
    gpu_arm_shaded_quad_capture();
    // Colours and positions alternate, and the first colour shares its word with the command:
    // 0x38000010 must be captured as colour 0x10.
    packet(kPacketAddr, {0x38000010, 0x00000000, 0x00000020, 0x00000040, 0x00000030, 0x00400000, 0x00000040, 0x00400040});
    ASSERT_EQ(gpu_get_shaded_quad_capture(&quads), 1);
    EXPECT_EQ(quads[0].x[1], 0x40);
    EXPECT_EQ(quads[0].y[2], 0x40);
    EXPECT_EQ(quads[0].rgb[0], 0x10u);
    EXPECT_EQ(quads[0].rgb[3], 0x40u);
    packet(kPacketAddr, {0x38000010, 0x00000000, 0x00000020, 0x00000040, 0x00000030, 0x00400000, 0x00000040, 0x00400040});
    EXPECT_EQ(gpu_get_shaded_quad_capture(&quads), 1) << "reading disarms";
}

// An age is the number of vblanks since a drawing area last covered just that half of the display;
// 255 stands for a half that has not been seen.
class SplitTrace : public GpuHistory {
protected:
    void SetUp() override {
        GpuHistory::SetUp();
        set_width_code(3);  // 640 wide
    }
    static void area(int l, int r) {
        gpu_write_gp0(0xE3000000 | uint32_t(l));
        gpu_write_gp0(0xE4000000 | 239u << 10 | uint32_t(r));
    }
    // Each call counts as one vblank, so the order of calls in a test decides the ages.
    static std::pair<int, int> ages_after_roll() {
        split_trace_vblank_roll();
        uint8_t l, r;
        split_trace_ages(&l, &r);
        return {l, r};
    }
};

TEST_F(SplitTrace, HalvesOfTheDisplayAreSeen) {
    EXPECT_EQ(ages_after_roll(), std::make_pair(255, 255));
    area(0, 319);
    EXPECT_EQ(ages_after_roll(), std::make_pair(0, 255));
    // The left half is not drawn this time and ages from 0 to 1, while the right one starts at 0.
    area(320, 639);
    EXPECT_EQ(ages_after_roll(), std::make_pair(1, 0));
    area(0, 639);
    EXPECT_EQ(ages_after_roll(), std::make_pair(2, 1)) << "the whole screen is neither half";
}

TEST_F(SplitTrace, OnlyWideFifteenBitDisplaysCount) {
    gpu_write_gp1(0x08000013);  // 24-bit
    area(0, 319);
    EXPECT_EQ(ages_after_roll(), std::make_pair(255, 255));
    gpu_write_gp1(0x08000003);
    // The vertical range runs from 0x10 to 0x50, 64 lines, too low to count; 0x100 further down
    // gives 240 lines.
    gpu_write_gp1(0x07000000 | (0x50u << 10) | 0x10);  // 64 lines
    area(0, 319);
    EXPECT_EQ(ages_after_roll(), std::make_pair(255, 255));
    gpu_write_gp1(0x07000000 | (0x100u << 10) | 0x10);
    area(0, 319);
    EXPECT_EQ(ages_after_roll(), std::make_pair(0, 255));
    gpu_write_gp1(0x08000001);  // a new display size forgets what was seen
    // Width code 1 is 320 pixels, so the left half now ends at 159.
    area(0, 159);
    EXPECT_EQ(ages_after_roll(), std::make_pair(0, 255)) << "a new display size restarts the ages";
    // GP1 command 0 resets the GPU, and the ages are forgotten with the display settings.
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(ages_after_roll(), std::make_pair(255, 255));
}

}  // namespace

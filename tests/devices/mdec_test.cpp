// MDEC: decoder stages on hand-built bitstreams, the command protocol and status word, the DMA word
// paths, activity queries and the snapshot section.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "devices/mdec.h"
#include "devices/mdec_internal.h"

namespace {

// Drives the decoder in two ways: fixture cases write command and parameter words and drain the
// output, while the plain cases call the run-length, transform and colour stages on their own
// arrays. A command fixes how many parameter words follow, the decode runs when the last one
// arrives, and pending output holds back further DMA writes. Expected pixels come from flat blocks
// worked out by hand or from the single-pixel function. Decoder state and the cycle counter are
// global, so the fixture sets both before each of its cases.
constexpr uint32_t kCmdDecode = 0x20000000;
constexpr uint32_t kCmdQuant = 0x40000000;
constexpr uint32_t kCmdScale = 0x60000000;
// Depth sits in bits 27 and 28 of the command: 0 is 4-bit, 1 is 8-bit, 2 is 24-bit and 3 is
// 15-bit. The status word shows depth, signed and bit-15 settings two bits lower, so depth appears
// there at bits 25 and 26.
constexpr uint32_t kDepth24 = 2u << 27;
constexpr uint32_t kDepth15 = 3u << 27;
constexpr uint32_t kDepth8 = 1u << 27;
constexpr uint32_t kSigned = 1u << 26;
constexpr uint32_t kBit15 = 1u << 25;

class Mdec : public ::testing::Test {
protected:
    void SetUp() override {
        // Activity ages are measured against this counter. A start well above zero lets a case
        // step the clock back behind a decode without wrapping.
        psx_cycle_count = 1000000;
        mdec_init();
    }
    static void data(uint32_t w) { mdec_write(kMdecDataPort, w); }
    static uint32_t status() { return mdec_read(kMdecStatusPort); }
    // Sends halfwords as parameter words (low halfword first), padding an odd count with 0xFE00.
    static void halfwords(std::vector<uint16_t> h) {
        // Padding with 0xFE00 is harmless in a decode stream: after a block it is skipped in the
        // search for the next DC.
        if (h.size() % 2) h.push_back(0xFE00);
        for (size_t i = 0; i < h.size(); i += 2) data(h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
    }
    // Scale table whose only non-zero row is U[0][*] = 2048 (a flat basis function).
    static void upload_flat_scale() {
        data(kCmdScale);
        std::vector<uint16_t> h(64, 0);
        // The upload drops the low three bits, so 2048 is sent as 16384. The table is stored
        // transposed: halfwords 0 to 7 go to entries 0, 8, 16 up to 56.
        for (int c = 0; c < 8; ++c) h[c] = 2048 << 3;
        halfwords(h);
    }
    static void decode(uint32_t flags, const std::vector<uint16_t>& h) {
        // The count is in words and rounds up to cover the padding that halfwords() adds: 3
        // halfwords make 2 words. An empty list gives a count of 0, which starts no decode.
        data(kCmdDecode | flags | static_cast<uint32_t>((h.size() + 1) / 2));
        halfwords(h);
    }
    static std::vector<uint8_t> read_output() {
        std::vector<uint8_t> out;
        // Draining to the end also frees the decoder for the next DMA write. Bytes come out lowest
        // first; a final partial word would be filled up with zeros.
        while (mdec_dma_read_ready()) {
            uint32_t w = mdec_dma_read_word();
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
        return out;
    }
};

// One DC-only block: v = 64 with Q[0] = 1 gives the coefficient 1016 and, with the flat table, sample 4.
std::vector<uint16_t> dc_block(uint16_t dc) { return {dc, 0xFE00}; }

TEST_F(Mdec, StatusAfterInitAndThroughACommand) {
    // Low halfword: parameter words still to come minus one, so 0xFFFF means none. Above it come 4
    // in the block field, depth 3 at bit 25 and bit 31 for an empty output.
    EXPECT_EQ(status(), 0x8604FFFFu);
    EXPECT_EQ(mdec_debug_get_state(nullptr), nullptr);

    data(kCmdDecode | kDepth15 | 2);  // two parameter words
    EXPECT_EQ(status() & 0xFFFF, 1u);
    EXPECT_TRUE(status() & (1u << 29));  // busy collecting
    data(0xFE00FE00);
    EXPECT_EQ(status() & 0xFFFF, 0u);
    data(0xFE00FE00);  // the decode runs here
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.receiving, 0u);
    // Input is counted in halfwords: two words give 4. All are padding, so the decode counts but
    // leaves no output, and bit 31 stays set.
    EXPECT_EQ(st.decode_input, 4u);
    EXPECT_EQ(g_mdec_decode_count, 1u);
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);

    // DMA enables show as data-in request while idle, data-out request while output is pending.
    mdec_write(kMdecStatusPort, 0x60000000);
    // This write turns on both DMA directions. With nothing pending, the data-in request shows at
    // bit 28.
    EXPECT_TRUE(status() & (1u << 28));
    // An undefined command takes no parameters; the output settings still come from it.
    data(0x00000000 | kDepth24 | kSigned | kBit15);
    EXPECT_EQ(status(), 0x80000000u | (1u << 28) | 0xFFFF | (4u << 16) | (1u << 23) | (1u << 24) | (2u << 25));
    EXPECT_EQ(mdec_debug_get_state(&st)->last_status, status());
}

TEST_F(Mdec, QuantisationAndScaleTables) {
    data(kCmdQuant);  // luma only: both tables get the 64 luma bytes
    // 64 bytes are 16 words, shown as 15 or 0xF. Bit 29 is busy, and the depth field drops from 3
    // to the 0 in this command.
    EXPECT_EQ(status(), 0xA004000Fu);  // 16 parameter words to come, busy, depth taken from the command
    std::vector<uint16_t> q(32);
    // The low byte is the earlier entry, so k = 1 sends 0x0302 and the table ends up counting 0 to
    // 63.
    for (int k = 0; k < 32; ++k) q[k] = static_cast<uint16_t>((2 * k) | (2 * k + 1) << 8);
    halfwords(q);
    EXPECT_EQ(status(), 0x8004FFFFu);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(mdec.quant_luma[i], i);
        EXPECT_EQ(mdec.quant_chroma[i], i);
    }
    // Bit 0 asks for a chroma table as well, doubling the parameters to 32 words: the first 32
    // halfwords fill luma, the rest chroma.
    data(kCmdQuant | 1);
    std::vector<uint16_t> q2(64, 0x0303);
    for (int k = 32; k < 64; ++k) q2[k] = 0x0707;
    halfwords(q2);
    EXPECT_EQ(mdec.quant_luma[5], 3);
    EXPECT_EQ(mdec.quant_chroma[5], 7);

    data(kCmdScale | kDepth15);
    EXPECT_EQ(status(), 0xA604001Fu);
    std::vector<uint16_t> s(64);
    // Each value is stored shifted right by three: i = 0 sends -256 and stores -32. Entry i lands
    // at row i % 8, column i / 8, so i = 1 stores -31 at index 8, which is read again after the
    // reset below.
    for (int i = 0; i < 64; ++i) s[i] = static_cast<uint16_t>(i * 8 - 256);  // negative values shift arithmetically
    halfwords(s);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(mdec.idct_table[(i % 8) * 8 + i / 8], static_cast<int16_t>(i - 32));

    // A control reset keeps the tables.
    mdec_write(kMdecStatusPort, 0x80000000);
    EXPECT_EQ(mdec.quant_chroma[5], 7);
    EXPECT_EQ(mdec.idct_table[8], -31);
    // The reset does clear the command settings: the status is back to its value after init.
    EXPECT_EQ(status(), 0x8604FFFFu);
}

TEST(MdecRle, CoefficientStage) {
    uint8_t q[64];
    // A different factor at each position makes a coefficient scaled with the wrong one stand out.
    for (int i = 0; i < 64; ++i) q[i] = static_cast<uint8_t>(i + 1);
    int16_t b[64];
    struct Case {
        std::vector<uint16_t> in;
        // Replaces q[0], the factor that the DC uses; the factors for positions 1 to 63 stay at 2
        // to 64.
        uint8_t q0;
        uint32_t consumed;
        std::vector<std::pair<int, int>> coefs;  // index, value; all others 0
    };
    // A halfword has six high bits (scale in the DC, run in an AC) and a signed ten-bit value. The
    // last but two traces as follows: run 0 moves to p = 1, q[1] is 2, (1 * 2) >> 3 = 0, then 0 *
    // 16 - 8 = -8. For 0x0C02, run 3 moves to p = 4, where q[4] = 5 and (2 * 5) >> 3 = 1 gives 8.
    // Lists without a final 0xFE00 show that the end of input also closes a block.
    const Case cases[] = {
        {{0x0400, 0xFE00}, 2, 2, {}},                           // v = 0: no rounding adjustment
        {{0x03FF, 0xFE00}, 1, 2, {{0, -8}}},                    // v = -1: -16 + 8
        {{0x0001, 0xFE00}, 0, 2, {{0, 32}}},                    // Q[0] = 0: v << 5
        {{0x0401, 0xFC00, 0xFE00}, 1, 2, {{0, 8}}},             // run 63 after the DC: p = 64, consumed
        {{0xFE00, 0xFE00, 0x0005, 0xFE00}, 1, 4, {{0, 72}}},    // padding skipped before the DC
        {{0x0800, 0x0003}, 1, 2, {{0, 0}, {8, 3 * 2 * 2 / 8 * 16 - 8}}},  // scale 2, p = 1 -> index 8
        {{0x0000, 0x0003}, 1, 2, {{8, 96}}},                     // scale 0: AC is v << 5
        {{0x0400, 0x0C02, 0xFE00}, 1, 3, {{zigzag_to_linear[4], ((2 * 5) >> 3) * 16 - 8}}},  // run 3
        {{0x0400, 0x0001}, 1, 2, {{8, ((1 * 2) >> 3) * 16 - 8}}},  // (v*q)>>3 = 0 still gets the -8
        {{0x01FF, 0xFE00}, 255, 2, {{0, 0x3FFF}}},                // clamped
        {{0x0200, 0xFE00}, 255, 2, {{0, -0x4000}}},
    };
    for (const Case& c : cases) {
        q[0] = c.q0;
        uint32_t pos = 0;
        // The position is advanced in place, which is how consecutive blocks are read from one
        // stream. It must stop at the next block's first halfword.
        decode_rle_coefficients(b, q, c.in.data(), pos, static_cast<uint32_t>(c.in.size()));
        EXPECT_EQ(pos, c.consumed) << "first word " << c.in[0];
        int16_t want[64] = {};
        for (auto [i, v] : c.coefs) want[i] = static_cast<int16_t>(v);
        for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], want[i]) << "index " << i << " first word " << c.in[0];
    }
    // A block that reaches p = 63 ends without consuming the 0xFE00 that follows it.
    std::vector<uint16_t> full = {0x0400};
    // With run 0 each halfword moves one position, so 63 of them after the DC fill the block
    // exactly; 1 + 63 = 64 halfwords are consumed.
    for (int i = 0; i < 63; ++i) full.push_back(0x0001);
    full.push_back(0xFE00);
    uint32_t pos = 0;
    decode_rle_coefficients(b, q, full.data(), pos, static_cast<uint32_t>(full.size()));
    EXPECT_EQ(pos, 64u);
    // At p = 63 the factor is 64: 64 >> 3 = 8, and 8 * 16 - 8 = 120.
    EXPECT_EQ(b[63], ((1 * 64) >> 3) * 16 - 8);
}

TEST(MdecRle, ZigzagIsTheTransposedJpegOrder) {
    // JPEG's scan starts 0, 1, 8, 16, 9, 2; with rows and columns swapped that becomes 0, 8, 1, 2,
    // 9, 16. The table follows the transposed layout of the blocks and the scale table.
    const uint8_t start[] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zigzag_to_linear[i], start[i]);
    EXPECT_EQ(zigzag_to_linear[61], 62);
    EXPECT_EQ(zigzag_to_linear[62], 55);
    EXPECT_EQ(zigzag_to_linear[63], 63);
}

TEST(MdecIdct, HandComputedAndFormsAgree) {
    int16_t table[64] = {};
    // Filling column 0 of every row makes the DC contribute equally to all 64 samples.
    for (int y = 0; y < 8; ++y) table[y * 8] = 2048;  // U[0][y]
    int16_t b[64] = {};
    b[0] = 1016;  // first pass (1016*2048 + 0x4000) >> 15 = 64, second (64*2048 + 0x4000) >> 15 = 4
    int16_t r[64], d[64];
    std::memcpy(r, b, sizeof(b));
    std::memcpy(d, b, sizeof(b));
    idct_block_reference(r, table);
    // This form reads the DC as the block's sole coefficient, so it may be compared with the
    // others just where the remaining 63 are zero.
    idct_block_dc_only(d, table);
    idct_block_sse2(b, table);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(r[i], 4);
        EXPECT_EQ(d[i], 4);
        EXPECT_EQ(b[i], 4);
    }

    // Random tables and coefficients over the whole 16-bit range, including the sums that wrap.
    uint32_t a = 12345;
    auto rnd = [&] { return a = a * 1103515245u + 12345u; };
    for (int round = 0; round < 200; ++round) {
        for (auto& t : table) t = static_cast<int16_t>(rnd() >> 16);
        int16_t x[64], y[64];
        // Every third round keeps nothing but the DC, so blocks of that shape are compared as well
        // as full ones.
        for (int i = 0; i < 64; ++i) x[i] = static_cast<int16_t>(round % 3 == 0 ? (i == 0 ? rnd() >> 16 : 0) : rnd() >> 16);
        std::memcpy(y, x, sizeof(x));
        idct_block_reference(x, table);
        idct_block_sse2(y, table);
        ASSERT_EQ(std::memcmp(x, y, sizeof(x)), 0) << "round " << round;
    }
    // Samples are the low 9 bits of the sum clamped, not the saturated sum: a large sum wraps first.
    int16_t w[64] = {};
    int16_t t2[64] = {};
    t2[0] = 0x7FFF;
    for (int x = 0; x < 8; ++x) t2[x * 8] = 0x7FFF;
    // The passes give 32766 and then 32765. The low nine bits of that are 509, read as -3;
    // saturating first would give 127 instead.
    w[0] = 0x7FFF;
    int16_t ref[64];
    std::memcpy(ref, w, sizeof(w));
    idct_block_reference(ref, t2);
    idct_block_dc_only(w, t2);
    EXPECT_EQ(std::memcmp(ref, w, sizeof(w)), 0);
}

TEST(MdecIdct, SelfTestPasses) { EXPECT_EQ(mdec_self_test(), nullptr); }

TEST(MdecColour, PixelFormats) {
    MdecPixelFormat f24{kMdecDepth24, 0, 0}, f15{kMdecDepth15, 0, 0};
    uint8_t px[3];
    // Arguments after the buffer are luma, Cr, Cb. The sum 305 exceeds nine signed bits and
    // becomes 305 - 512 = -207; adding the unsigned offset 128 to the clamped -128 stores 0.
    emit_rgb_pixel(px, 127, 127, 0, f24);  // R: 127 + 178 wraps to -207, clamps to -128
    EXPECT_EQ(px[0], 0);
    // Each channel then gets the 128 offset: 10 + 6 + 128 = 144, 10 - 3 + 128 = 135 and 10 + 0 +
    // 128 = 138.
    emit_rgb_pixel(px, 10, 4, 0, f24);  // R +6, G -3, B +0
    EXPECT_EQ(px[0], 144);
    EXPECT_EQ(px[1], 135);
    EXPECT_EQ(px[2], 138);
    // Signed output leaves the 128 offset out, so -20 is stored as its two's complement byte.
    f24.is_signed = 1;
    emit_rgb_pixel(px, -20, 0, 0, f24);
    EXPECT_EQ(px[0], static_cast<uint8_t>(-20));

    struct Case {
        int y;
        MdecPixelFormat f;
        uint16_t want;
    };
    // Each unsigned channel u is rounded as (u + 4) >> 3 and held at 31: 252 would otherwise give
    // 32 and spill into the next field. Signed output flips the top bit of every five-bit field,
    // hence the XOR with 0x4210. The last flag sets bit 15 and leaves the colour alone.
    const Case cases[] = {
        {124, f15, 0x7FFF},                      // u = 252 -> 31
        {123, f15, 0x7FFF},                      // u = 251 -> (251 + 4) >> 3 = 31
        {-125, f15, 0x0000},                     // u = 3 -> 0
        {4, f15, 17 | 17 << 5 | 17 << 10},       // u = 132 -> 17
        {4, {kMdecDepth15, 1, 0}, (17 | 17 << 5 | 17 << 10) ^ 0x4210},
        {-125, {kMdecDepth15, 0, 1}, 0x8000},
    };
    for (const Case& c : cases) {
        uint8_t o[2];
        // The returned pointer is one past the pixel, which lets callers chain calls along a row.
        EXPECT_EQ(emit_rgb_pixel(o, c.y, 0, 0, c.f), o + 2);
        EXPECT_EQ(o[0] | o[1] << 8, c.want) << "y " << c.y;
    }

    // The extremes make channels wrap or clamp, so the row encoder has to agree with the
    // single-pixel function there too. One chroma pair serves two neighbouring lumas.
    int16_t ys[8] = {-128, -1, 0, 1, 50, 100, 126, 127}, cr[4] = {-128, 0, 60, 127}, cb[4] = {127, -5, -60, -128};
    for (int s = 0; s < 2; ++s) {
        uint8_t row[24], plain[24];
        mdec_encode_row24(row, ys, cr, cb, s != 0);
        uint8_t* o = plain;
        for (int i = 0; i < 8; ++i) o = emit_rgb_pixel(o, ys[i], cr[i >> 1], cb[i >> 1], {kMdecDepth24, static_cast<uint8_t>(s), 0});
        EXPECT_EQ(std::memcmp(row, plain, 24), 0);
    }
}

TEST_F(Mdec, ColourDecodePlacesTheFourLumaBlocks) {
    upload_flat_scale();
    // Cr DC 4, Cb 0; luma DC samples 4, 8, 0, -4 for Y1..Y4.
    std::vector<uint16_t> mb;
    // The order in the stream is Cr, Cb, Y1 to Y4. 0x03C0 is -64 in ten bits: the coefficient is
    // -1016, the first pass gives -63 and the second -4, because the shifts round down.
    for (uint16_t dc : {0x0040, 0x0000, 0x0040, 0x0080, 0x0000, 0x03C0})
        for (uint16_t h : dc_block(dc)) mb.push_back(h);
    decode(kDepth24, mb);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.decode_units, 1u);
    EXPECT_EQ(st.decode_blocks, 6u);
    // End code 1 is seen here, where the input runs out after a whole macroblock; input that stops
    // inside one gives 4 in IncompleteMacroblockAndMonochrome.
    EXPECT_EQ(st.decode_end, 1u);
    EXPECT_EQ(st.decode_consumed, 12u);
    // The clock has not moved since the decode, so the age is 0, which differs from the -1 for no
    // colour decode.
    EXPECT_EQ(mdec_color_age_cycles(), 0);
    std::vector<uint8_t> out = read_output();
    ASSERT_EQ(out.size(), 768u);
    const int quadrant_y[4] = {4, 8, 0, -4};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Y1 to Y4 cover top left, top right, bottom left and bottom right: x = 9, y = 3 picks
            // index 1, the sample 8.
            int yv = quadrant_y[(y >= 8) * 2 + (x >= 8)];
            const uint8_t* p = &out[(y * 16 + x) * 3];
            // Cr 4 adds 6 to red (1.402 * 4 rounded) and takes 3 from green; with Cb 0, blue is
            // luma plus the offset.
            ASSERT_EQ(p[0], yv + 6 + 128) << x << "," << y;
            ASSERT_EQ(p[1], yv - 3 + 128);
            ASSERT_EQ(p[2], yv + 128);
        }
    EXPECT_EQ(status() & (1u << 31), 1u << 31);  // all read

    // 15-bit with bit 15 set, two macroblocks.
    std::vector<uint16_t> two;
    for (int k = 0; k < 2; ++k)
        for (uint16_t dc : {0x0000, 0x0000, 0x0040, 0x0040, 0x0040, 0x0040})
            for (uint16_t h : dc_block(dc)) two.push_back(h);
    decode(kDepth15 | kBit15, two);
    out = read_output();
    ASSERT_EQ(out.size(), 1024u);
    // Luma 4 becomes 132 unsigned, and (132 + 4) >> 3 = 17 in all three fields, with bit 15 added.
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | out[i + 1] << 8, 0x8000 | 17 | 17 << 5 | 17 << 10);
}

TEST_F(Mdec, ChromaIsSharedByEachTwoByTwoPixels) {
    // A random scale table and blocks with AC coefficients, so that every chroma sample differs.
    data(kCmdScale);
    std::vector<uint16_t> table(64);
    uint32_t a = 7;
    // The shift leaves 14 bits, so uploaded entries are non-negative and at most 2047 once stored.
    for (auto& t : table) t = static_cast<uint16_t>((a = a * 1664525u + 1013904223u) >> 18);
    halfwords(table);
    std::vector<std::vector<uint16_t>> blocks;
    for (int b = 0; b < 6; ++b) {
        std::vector<uint16_t> blk = {static_cast<uint16_t>((4u << 10) | (b * 37 % 200))};
        // Runs of 0 to 2 keep five coefficients within position 15, while the ten-bit value may be
        // negative.
        for (int k = 0; k < 5; ++k) blk.push_back(static_cast<uint16_t>(((b + k) % 3) << 10 | ((b * 13 + k * 29) & 0x3FF)));
        blk.push_back(0xFE00);
        blocks.push_back(blk);
    }
    // The samples each block decodes to, block by block.
    int16_t samples[6][64];
    for (int b = 0; b < 6; ++b) {
        uint32_t pos = 0;
        // Decoding the blocks singly uses the scale table uploaded above, so this must follow the
        // upload. Blocks 0 and 1 are chroma and take the chroma quantisation table.
        decode_rle_block(samples[b], b < 2 ? mdec.quant_chroma : mdec.quant_luma, blocks[b].data(), pos,
                         static_cast<uint32_t>(blocks[b].size()));
    }
    int distinct_chroma = 0;
    for (int i = 1; i < 64; ++i) distinct_chroma += samples[0][i] != samples[0][i - 1];
    // Guards the test itself: if neighbouring chroma samples were mostly equal, a wrong chroma
    // index would go unnoticed below.
    ASSERT_GT(distinct_chroma, 20);
    std::vector<uint16_t> mb;
    for (const auto& blk : blocks) mb.insert(mb.end(), blk.begin(), blk.end());
    for (uint32_t flags : {kDepth24, kDepth15 | kSigned}) {
        decode(flags, mb);
        std::vector<uint8_t> out = read_output();
        const MdecPixelFormat fmt{static_cast<uint8_t>((flags >> 27) & 3), static_cast<uint8_t>((flags >> 26) & 1), 0};
        const size_t bpp = fmt.depth == kMdecDepth24 ? 3 : 2;
        ASSERT_EQ(out.size(), 256 * bpp);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Example for x = 9, y = 3: luma comes from block 3, sample 3 * 8 + 1 = 25, and
                // chroma from sample 1 * 8 + 4 = 12. Pixels (8, 2), (9, 2) and (8, 3) share that
                // chroma sample.
                const int luma = samples[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
                const int c = (y >> 1) * 8 + (x >> 1);
                uint8_t want[3];
                emit_rgb_pixel(want, luma, samples[0][c], samples[1][c], fmt);
                ASSERT_EQ(std::memcmp(&out[(y * 16 + x) * bpp], want, bpp), 0) << x << "," << y;
            }
    }
}

TEST_F(Mdec, IncompleteMacroblockAndMonochrome) {
    upload_flat_scale();
    decode(kDepth15, {0x0040, 0xFE00, 0x0040, 0xFE00});  // only Cr and Cb
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.decode_end, 4u);
    EXPECT_EQ(st.decode_units, 0u);
    // Pixels are emitted for whole macroblocks, so two chroma blocks alone leave the output empty.
    EXPECT_EQ(st.out_len, 0u);
    EXPECT_EQ(mdec_recently_active(0), 1);  // a colour decode even without pixels

    // 4-bit and 8-bit depths give the same bytes, one per sample.
    std::vector<uint16_t> mono = {0x0040, 0xFE00, 0x03C0, 0xFE00};
    decode(kDepth8, mono);
    std::vector<uint8_t> out8 = read_output();
    decode(0, mono);
    std::vector<uint8_t> out4 = read_output();
    ASSERT_EQ(out8.size(), 128u);
    EXPECT_EQ(out8, out4);
    // Each block yields 64 bytes, one after the other: 4 + 128 = 132 fills the first and -4 + 128
    // = 124 starts at byte 64.
    EXPECT_EQ(out8[0], 132);
    EXPECT_EQ(out8[64], 124);
    decode(kDepth8 | kSigned, mono);
    EXPECT_EQ(read_output()[64], static_cast<uint8_t>(-4));
    mdec_debug_get_state(&st);
    // In monochrome a unit is one block. Units describe the last decode, whereas the decode count
    // below runs on since init and includes the incomplete one.
    EXPECT_EQ(st.decode_units, 2u);
    EXPECT_EQ(g_mdec_decode_count, 4u);

    // A zero scale table makes every sample 0.
    data(kCmdScale);
    halfwords(std::vector<uint16_t>(64, 0));
    decode(kDepth8, mono);
    for (uint8_t b : read_output()) ASSERT_EQ(b, 128);
}

TEST_F(Mdec, DecodeWithControlResetKeepsUploadedTables) {
    upload_flat_scale();
    mdec_write(kMdecStatusPort, 0x80000000);
    // A sample of 4 proves that the table outlived the reset; a zeroed one would give 128, as the
    // second half shows.
    decode(kDepth8, {0x0040, 0xFE00});
    EXPECT_EQ(read_output()[0], 132);
    // Without an uploaded table (after init) every sample is 0.
    mdec_init();
    decode(kDepth8, {0x0040, 0xFE00});
    EXPECT_EQ(read_output()[0], 128);
}

TEST_F(Mdec, OutputReadsAndUnderruns) {
    upload_flat_scale();
    decode(kDepth8, {0x0040, 0xFE00});
    mdec_write(kMdecStatusPort, 0x20000000);
    // The mask also covers bits 31 and 29, so the output must not read as empty nor the decoder as
    // busy.
    EXPECT_EQ(status() & 0xE8000000u, (1u << 30) | (1u << 27));  // output pending, data-out request
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    uint32_t words[16];
    // One block is 64 bytes, exactly 16 words, so this read empties the output.
    EXPECT_EQ(mdec_dma_read_words(words, 16), 16u);
    EXPECT_EQ(words[0], 0x84848484u);
    EXPECT_EQ(mdec_read(kMdecDataPort), 0u);  // past the end
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.out_underruns, 1u);
    // The word read past the end counts as read and as an underrun. The block read below stops at
    // the end instead, returning 0 and adding no underrun.
    EXPECT_EQ(st.out_words_read, 17u);
    EXPECT_EQ(mdec_dma_read_words(words, 4), 0u);
    EXPECT_EQ(mdec_debug_get_state(&st)->out_underruns, 1u);
}

TEST_F(Mdec, BlockWritesMatchWordWrites) {
    upload_flat_scale();
    // Each parameter word is a complete block: DC in the low halfword, end mark in the high one.
    // The first command decodes two blocks, the second one.
    std::vector<uint32_t> stream = {kCmdDecode | kDepth8 | 2, 0xFE000040, 0xFE000040, kCmdDecode | kDepth8 | 1, 0xFE000080};
    // The run stops at the first word while output is pending.
    EXPECT_EQ(mdec_dma_write_words(stream.data(), 5), 3u);
    std::vector<uint8_t> first = read_output();
    EXPECT_EQ(first.size(), 128u);
    // The return value tells the caller where to resume: three words were taken, so the rest
    // starts at index 3 once the output is drained.
    EXPECT_EQ(mdec_dma_write_words(stream.data() + 3, 2), 2u);
    std::vector<uint8_t> second = read_output();
    ASSERT_EQ(second.size(), 64u);
    EXPECT_EQ(second[0], 136);
    mdec_dma_write_word(stream[0]);
    mdec_dma_write_word(stream[1]);
    mdec_dma_write_word(stream[2]);
    EXPECT_EQ(read_output(), first);
}

TEST_F(Mdec, RecentlyActiveWindow) {
    EXPECT_EQ(mdec_recently_active(100), 0);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    // Neither the decode count nor the activity record may change here, as the age checks below
    // are measured from the decode that follows.
    decode(kDepth15, {});  // a word count of 0 ends the command without a decode
    EXPECT_EQ(g_mdec_decode_count, 0u);
    data(kCmdDecode | kDepth15 | 1);
    data(0xFE00FE00);
    const uint64_t t = psx_cycle_count;
    psx_cycle_count = t + 169344;
    // With argument 0 the window includes an age of 169344 cycles and excludes 169345; argument 1
    // widens it enough to take that in.
    EXPECT_EQ(mdec_recently_active(0), 1);
    psx_cycle_count = t + 169345;
    EXPECT_EQ(mdec_recently_active(0), 0);
    EXPECT_EQ(mdec_recently_active(1), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 169345);
    // A clock behind the last decode counts as no activity. A plain unsigned difference would wrap
    // to a huge age.
    psx_cycle_count = t - 1;
    EXPECT_EQ(mdec_recently_active(5), 0);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
}

// The size depends on the current state: 340 fixed bytes, then the parameters collected so far and
// the pending output. It has to be asked for right before writing, with no decoder call in
// between.
std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

// Writes lowest byte first, the order of the snapshot's fields, without relying on the host's byte
// order.
void put32(std::vector<uint8_t>& s, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(Mdec, SnapshotRoundTripWithHalfReadOutput) {
    upload_flat_scale();
    decode(kDepth24, {0x0040, 0xFE00, 0x0000, 0xFE00, 0x0040, 0xFE00, 0x0040, 0xFE00, 0x0040, 0xFE00, 0x0040, 0xFE00});
    // 100 words take 400 of the 768 bytes and leave 92 words. The snapshot still stores the whole
    // output along with the read position.
    for (int i = 0; i < 100; ++i) mdec_dma_read_word();
    data(kCmdDecode | 3);  // now collecting: the second decode waits while output is pending
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    // The 500 cycles give the decode an age that must survive the load, although the clock reads
    // something quite different by then.
    psx_cycle_count += 500;
    std::vector<uint8_t> s = snapshot();
    ASSERT_EQ(s.size(), 340u + 768u);
    std::vector<uint8_t> rest;
    for (int i = 0; i < 92; ++i) rest.push_back(static_cast<uint8_t>(mdec_dma_read_word()));

    mdec_init();
    // Age is restored relative to the current clock, so a load at 5000000 still reports 500.
    psx_cycle_count = 5000000;
    ASSERT_EQ(mdec_snapshot_read(s.data(), s.size()), 1);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.out_pos, 400u);
    EXPECT_EQ(st.out_len, 768u);
    // Expected parameters are counted in halfwords: 3 words are 6.
    EXPECT_EQ(st.param_expected, 6u);
    EXPECT_EQ(st.receiving, 1u);
    EXPECT_EQ(mdec_color_age_cycles(), 500);
    EXPECT_EQ(mdec.idct_table[0], 2048);
    for (int i = 0; i < 92; ++i) ASSERT_EQ(static_cast<uint8_t>(mdec_dma_read_word()), rest[i]);
    // Reading the last word drops the output, so the payload is gone, while the command is still
    // collecting with nothing received.
    EXPECT_EQ(snapshot().size(), 340u);
    // The restored command goes on collecting into a buffer large enough for it.
    halfwords({0x0040, 0xFE00, 0x0040, 0xFE00, 0x0040, 0xFE00});
    EXPECT_EQ(mdec_debug_get_state(&st)->decode_blocks, 3u);
}

TEST_F(Mdec, SnapshotSixByteOutputReadByWords) {
    std::vector<uint8_t> s = snapshot();
    ASSERT_EQ(s.size(), 340u);
    // Offset 328 holds the output length in bytes; the payload appended next must match it.
    put32(s, 328, 6);
    for (uint8_t b : {1, 2, 3, 4, 5, 6}) s.push_back(b);
    ASSERT_EQ(mdec_snapshot_read(s.data(), s.size()), 1);
    EXPECT_EQ(mdec_dma_read_word(), 0x04030201u);
    // Two bytes are left for the second word, and its upper half is filled with zeros instead of
    // reading past the output.
    EXPECT_EQ(mdec_dma_read_word(), 0x00000605u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    MdecDebugState st{};
    EXPECT_EQ(mdec_debug_get_state(&st)->out_len, 0u);
}

// A loaded machine that never decoded stays one: no movie seems to play after the load, and the next
// snapshot is the one it was loaded from.
TEST_F(Mdec, SnapshotBeforeAnyColourDecodeRestoresNoDecode) {
    std::vector<uint8_t> s = snapshot();
    psx_cycle_count = 77777;
    ASSERT_EQ(mdec_snapshot_read(s.data(), s.size()), 1);
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_EQ(mdec_recently_active(8), 0);
    psx_cycle_count += 5000;
    // Without a decode there is no age to store, so the clock's advance leaves the bytes
    // unchanged.
    EXPECT_EQ(snapshot(), s);
}

TEST_F(Mdec, BadSnapshotsAreRefusedAndChangeNothing) {
    upload_flat_scale();
    // Four words are expected and one arrives, so the valid snapshot is 340 + 4 bytes, in the
    // middle of a command.
    data(kCmdDecode | 4);
    data(0x11112222);
    const std::vector<uint8_t> good = snapshot();
    ASSERT_EQ(good.size(), 344u);
    // Describes one damage to the valid snapshot: a 32-bit value, or a single byte when the flag
    // is set, written at an offset, followed by a cut to the given size.
    struct Bad {
        const char* what;
        size_t off;
        uint32_t value;
        size_t size;
        bool byte = false;
    };
    // The size rows write the valid version 1 again, so the cut is their one fault. N at 324 and L
    // at 328 are the stored parameter and output lengths; N is 2 halfwords here, so an expected
    // count of 1 contradicts it.
    const Bad bad[] = {
        {"version", 0, 2, 344},
        {"short", 0, 1, 339},
        {"payload missing", 0, 1, 343},
        {"N above param_expected", 8, 1, 344},
        {"param_expected beyond any command", 8, 0x20000, 344},
        {"L below out_pos", 48, 8, 344},
        {"N too large", 324, 0x400001, 344},
        {"L too large", 328, 0x800001, 344},
        {"depth", 60 + 2, 0x04, 344, true},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> s = good;
        if (b.byte) s[b.off] = static_cast<uint8_t>(b.value);
        else put32(s, b.off, b.value);
        s.resize(b.size);
        mdec_init();
        // Puts the decoder into a state unlike the snapshot's, so that even a partly applied load
        // would show in the comparison.
        data(kCmdDecode | kDepth24 | 9);
        const std::vector<uint8_t> before = snapshot();
        EXPECT_EQ(mdec_snapshot_read(s.data(), s.size()), 0) << b.what;
        EXPECT_EQ(snapshot(), before) << b.what;
    }
    // The undamaged bytes still load over the same state, so the refusals above come from the
    // damage alone.
    EXPECT_EQ(mdec_snapshot_read(good.data(), good.size()), 1);
    EXPECT_EQ(snapshot(), good);
}

}  // namespace

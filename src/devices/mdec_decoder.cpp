// MDEC decoder: run-length coded, quantised DCT blocks -> IDCT with the game's table -> YCbCr to RGB.
// The whole input of one decode command is decoded in one call.
#include "devices/mdec_internal.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>


namespace {

// Decodes the parameters of one command into pixels: run-length words become dequantised 8x8
// blocks, an inverse DCT turns those into samples, and the samples are written to the output as
// mono bytes or as RGB. execute_decode drives this and shares the global mdec record with the port
// code, reading its input, tables and format and leaving the output and counters there. The IDCT
// and the 24-bit row writer each have a fast form and a plain one; mdec_self_test compares them at
// start-up, so both must change together and stay bit-exact.
constexpr uint16_t kEndOfBlock = 0xFE00;
constexpr int kCoefMin = -0x4000;
constexpr int kCoefMax = 0x3FFF;
constexpr uint32_t kColorUnitBytes24 = 16 * 16 * 3;
constexpr uint32_t kColorUnitBytes15 = 16 * 16 * 2;
constexpr uint32_t kMonoUnitBytes = 64;

constexpr uint8_t kJpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Flipping the sign bit and subtracting its weight extends the sign: 0x3FF becomes 0x1FF - 0x200 =
// -1.
inline int sext10(uint32_t v) { return static_cast<int>((v & 0x3FF) ^ 0x200) - 0x200; }
// Keeps nine bits, so large values wrap instead of saturating: 300 becomes -212, which
// clamp_sample then turns into -128, while 200 passes through and is clamped to 127.
inline int wrap9(int v) { return static_cast<int>((static_cast<uint32_t>(v) & 0x1FF) ^ 0x100) - 0x100; }
inline int clamp_sample(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
inline int clamp_coef(int v) { return v < kCoefMin ? kCoefMin : (v > kCoefMax ? kCoefMax : v); }

// Dequantised coefficient: the hardware rounds every non-zero value half a step towards zero.
inline int dequant(int v, int q, bool is_dc) {
    int c;
    // A zero step, which a zero scale in the DC word also produces, passes the value on without
    // rounding. The ten-bit range times 32 is -16384 to 16352, within the clamp.
    if (q == 0) {
        c = v * 32;
    } else {
        // For AC the step already includes the block's scale and the product is divided by 8: v =
        // 3 and q = 16 give (48 >> 3) * 16 = 96, then 88 after the half step.
        c = is_dc ? v * q * 16 : ((v * q) >> 3) * 16;
        if (v > 0) c -= 8;
        else if (v < 0) c += 8;
    }
    return clamp_coef(c);
}

// Sample from the second pass's 32-bit sum: bits 15..23 as a signed 9-bit number, clamped.
inline int16_t pass2_sample(int32_t t) {
    return static_cast<int16_t>(clamp_sample(wrap9(static_cast<int>(static_cast<uint32_t>(t) >> 15))));
}

// First-pass value: (sum + 0x4000) >> 15 in 32-bit arithmetic, truncated to its low 16 bits.
inline int16_t pass1_value(int32_t sum) {
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(sum) + 0x4000u) >> 15);
}

// Skips entry 0, the DC term; it decides whether the short IDCT may stand in for the full one.
bool ac_all_zero(const int16_t block[64]) {
    for (int i = 1; i < 64; ++i)
        if (block[i] != 0) return false;
    return true;
}

bool grow_output(uint32_t need) {
    return mdec_grow_buffer(mdec.out_buf, mdec.out_capacity, need, kMdecOutInitialBytes);
}

inline uint8_t sample_byte(int c, bool is_signed) {
    return static_cast<uint8_t>(is_signed ? c : c + 128);
}

// Rounds to the nearest of 32 levels. From 252 up, u + 4 would reach 256 and give 32, which spills
// into the next colour field, so those values are held at 31.
inline uint32_t comp5(int c) {
    int u = c + 128;
    return u > 251 ? 31u : static_cast<uint32_t>(u + 4) >> 3;
}

struct Rgb {
    int r, g, b;
};

// Fixed-point YCbCr factors in 1/256 steps, rounded by the added 128: 359/256 is about 1.402, so
// cr = 100 adds 140 to red.
inline int chroma_r(int cr) { return (359 * cr + 128) >> 8; }
// Each product is cut down to a multiple of 32 or 8 before the sum, which differs slightly from
// exact arithmetic. For cr = cb = 10: -880 becomes -896, -1830 becomes -1832, and (-2728 + 128) >>
// 8 is -11.
inline int chroma_g(int cr, int cb) { return ((((-88 * cb) & ~0x1F) + ((-183 * cr) & ~0x07)) + 128) >> 8; }
inline int chroma_b(int cb) { return (454 * cb + 128) >> 8; }

// The sum wraps at nine bits before it is clamped, so extreme colours flip: y = 127 and cr = 127
// give 127 + 178 = 305, which wraps to -207 and ends as -128.
inline Rgb to_rgb(int y, int dr, int dg, int db) {
    return {clamp_sample(wrap9(y + dr)), clamp_sample(wrap9(y + dg)), clamp_sample(wrap9(y + db))};
}

// The interleaved columns of the table for the vector IDCT's second pass, rebuilt when the table changes.
struct IdctColumns {
    int16_t table[64];
    bool valid;
    __m128i lo[4], hi[4];
};
IdctColumns s_idct_cols;

// Compares the table's contents on every call, so a new table from a command, a restored snapshot
// or the self-test is noticed without any explicit invalidation. The result is one shared static,
// so decodes must not run in parallel.
const IdctColumns& idct_columns(const int16_t table[64]) {
    if (!s_idct_cols.valid || std::memcmp(s_idct_cols.table, table, sizeof(s_idct_cols.table)) != 0) {
        std::memcpy(s_idct_cols.table, table, sizeof(s_idct_cols.table));
        // Column v of the stored table is U[v][0..7].
        int16_t col[8][8];
        for (int v = 0; v < 8; ++v)
            for (int x = 0; x < 8; ++x) col[v][x] = table[x * 8 + v];
        for (int j = 0; j < 4; ++j) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col[2 * j]));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col[2 * j + 1]));
            // Neighbouring columns are interleaved in pairs because _mm_madd_epi16 multiplies and
            // adds adjacent 16-bit values; one instruction then covers two terms of the sum.
            s_idct_cols.lo[j] = _mm_unpacklo_epi16(a, b);
            s_idct_cols.hi[j] = _mm_unpackhi_epi16(a, b);
        }
        s_idct_cols.valid = true;
    }
    return s_idct_cols;
}

// Row a of L times the matrix whose rows are interleaved in lo/hi: out = sum_k L[a][k] * R_k[0..7],
// as two vectors of four 32-bit sums (wrapping exactly like 32-bit integer arithmetic).
inline void row_times(__m128i l, const __m128i lo[4], const __m128i hi[4], __m128i& s0, __m128i& s1) {
    // Each shuffle repeats one pair of coefficients over the register: p0 holds l[0], l[1] four
    // times, p1 holds l[2], l[3], and so on, matching the pairs in lo and hi.
    __m128i p0 = _mm_shuffle_epi32(l, 0x00), p1 = _mm_shuffle_epi32(l, 0x55);
    __m128i p2 = _mm_shuffle_epi32(l, 0xAA), p3 = _mm_shuffle_epi32(l, 0xFF);
    s0 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p0, lo[0]), _mm_madd_epi16(p1, lo[1])),
                       _mm_add_epi32(_mm_madd_epi16(p2, lo[2]), _mm_madd_epi16(p3, lo[3])));
    s1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p0, hi[0]), _mm_madd_epi16(p1, hi[1])),
                       _mm_add_epi32(_mm_madd_epi16(p2, hi[2]), _mm_madd_epi16(p3, hi[3])));
}

// Interleaves by 16, then 32, then 64 bits, which moves element j of r[i] to element i of r[j].
inline void transpose8(__m128i r[8]) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Low 16 bits of each 32-bit lane, packed without saturation.
inline __m128i pack_low16(__m128i a, __m128i b) {
    // _mm_packs_epi32 saturates, so each lane is first reduced to its sign-extended low half.
    // 0x18000 thus packs to -32768, as pass1_value truncates it, and not to 32767.
    a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    return _mm_packs_epi32(a, b);
}

uint32_t s_self_test_lcg;
uint32_t lcg_next() {
    s_self_test_lcg = s_self_test_lcg * 1664525u + 1013904223u;
    return s_self_test_lcg;
}

}  // namespace

// Maps a position in the coded stream to a block index with row and column swapped: position 1 is
// 1 in the usual zigzag and becomes 8, position 2 is 8 and becomes 1. Both IDCT forms expect this
// transposed layout.
const uint8_t zigzag_to_linear[64] = {
#define T(k) static_cast<uint8_t>((kJpegZigzag[k] & 7) * 8 + (kJpegZigzag[k] >> 3))
    T(0),  T(1),  T(2),  T(3),  T(4),  T(5),  T(6),  T(7),  T(8),  T(9),  T(10), T(11), T(12),
    T(13), T(14), T(15), T(16), T(17), T(18), T(19), T(20), T(21), T(22), T(23), T(24), T(25),
    T(26), T(27), T(28), T(29), T(30), T(31), T(32), T(33), T(34), T(35), T(36), T(37), T(38),
    T(39), T(40), T(41), T(42), T(43), T(44), T(45), T(46), T(47), T(48), T(49), T(50), T(51),
    T(52), T(53), T(54), T(55), T(56), T(57), T(58), T(59), T(60), T(61), T(62), T(63)
#undef T
};

// Reads one block and leaves pos behind the last word used. While input remains it consumes at
// least one word, which is what lets the loops in execute_decode end. Missing input leaves the
// remaining coefficients zero.
void decode_rle_coefficients(int16_t block[64], const uint8_t q[64], const uint16_t* in, uint32_t& pos,
                             uint32_t n) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    // Padding between blocks; a padding word that is the last one queued is taken as the DC word.
    while (pos + 1 < n && in[pos] == kEndOfBlock) ++pos;
    if (pos >= n) return;
    uint32_t dc = in[pos++];
    // The upper six bits of the DC word scale the AC steps of this block; the DC term itself uses
    // q[0] alone.
    uint32_t scale = dc >> 10;
    block[0] = static_cast<int16_t>(dequant(sext10(dc), q[0], true));
    uint32_t p = 0;
    // A block that fills position 63 ends without an end marker; a marker that follows is skipped
    // as padding by the next call.
    while (p != 63 && pos < n) {
        uint32_t h = in[pos++];
        if (h == kEndOfBlock) break;
        // The upper six bits are the number of zeros to skip. From p = 0, the word 0x0405 skips
        // one and puts the value 5 at p = 2, block index 1; with a step of 16 and scale 1 it is
        // stored as 152.
        p += (h >> 10) + 1;
        // A run past the last position ends the block; the word stays consumed but stores nothing,
        // so the index never leaves the tables.
        if (p > 63) break;
        block[zigzag_to_linear[p]] = static_cast<int16_t>(dequant(sext10(h), static_cast<int>(q[p] * scale), false));
    }
}

void decode_rle_block(int16_t block[64], const uint8_t q[64], const uint16_t* in, uint32_t& pos, uint32_t n) {
    decode_rle_coefficients(block, q, in, pos, n);
    if (ac_all_zero(block)) idct_block_dc_only(block, mdec.idct_table);
    else idct_block_sse2(block, mdec.idct_table);
}

// The plain double sum that the fast forms are checked against. Sums are unsigned so that overflow
// wraps in a defined way, just as the vector additions do.
void idct_block_reference(int16_t block[64], const int16_t table[64]) {
    // U[r][c] = table[c*8 + r]; B[v][u] = block[v*8 + u].
    int16_t inter[8][8];  // inter[y][v]
    for (int v = 0; v < 8; ++v)
        for (int y = 0; y < 8; ++y) {
            uint32_t sum = 0;
            for (int u = 0; u < 8; ++u)
                sum += static_cast<uint32_t>(block[v * 8 + u] * table[y * 8 + u]);
            inter[y][v] = pass1_value(static_cast<int32_t>(sum));
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t t = 0x4000;
            for (int v = 0; v < 8; ++v) t += static_cast<uint32_t>(inter[y][v] * table[x * 8 + v]);
            block[y * 8 + x] = pass2_sample(static_cast<int32_t>(t));
        }
}

void idct_block_sse2(int16_t block[64], const int16_t table[64]) {
    const IdctColumns& cols = idct_columns(table);
    // First pass: row y of the intermediate is sum_u U[u][y] * column u of B, so B goes in transposed.
    __m128i bt[8];
    for (int i = 0; i < 8; ++i) bt[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
    transpose8(bt);
    __m128i lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
        // Rows of the transposed block are paired up like the cached columns, so that both passes
        // can use row_times.
        lo[j] = _mm_unpacklo_epi16(bt[2 * j], bt[2 * j + 1]);
        hi[j] = _mm_unpackhi_epi16(bt[2 * j], bt[2 * j + 1]);
    }
    const __m128i round = _mm_set1_epi32(0x4000);
    __m128i inter[8];
    for (int y = 0; y < 8; ++y) {
        __m128i trow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + y * 8));  // U[0..7][y]
        __m128i s0, s1;
        row_times(trow, lo, hi, s0, s1);
        s0 = _mm_srai_epi32(_mm_add_epi32(s0, round), 15);
        s1 = _mm_srai_epi32(_mm_add_epi32(s1, round), 15);
        inter[y] = pack_low16(s0, s1);
    }
    // Second pass: row y of the samples is sum_v I[y][v] * U[v][0..7].
    const __m128i lo_clamp = _mm_set1_epi16(-128), hi_clamp = _mm_set1_epi16(127);
    for (int y = 0; y < 8; ++y) {
        __m128i s0, s1;
        row_times(inter[y], cols.lo, cols.hi, s0, s1);
        // Bits 15..23 as a signed 9-bit value.
        s0 = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(s0, round), 8), 23);
        s1 = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(s1, round), 8), 23);
        // The values fit in nine bits here, so the pack cannot saturate and the limits come from
        // the clamp alone.
        __m128i r = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(s0, s1), lo_clamp), hi_clamp);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + y * 8), r);
    }
}

// Must match the full IDCT bit for bit, hence the same two rounding helpers. Skipping the other
// columns is exact because a zero sum also rounds to 0: 0x4000 >> 15. The DC value is read before
// the loop, which overwrites block[0].
void idct_block_dc_only(int16_t block[64], const int16_t table[64]) {
    // Only B[0][0] is non-zero: the first pass leaves column 0 of the intermediate, everything else 0.
    const int dc = block[0];
    for (int y = 0; y < 8; ++y) {
        int16_t iy = pass1_value(static_cast<int32_t>(static_cast<uint32_t>(dc * table[y * 8])));
        for (int x = 0; x < 8; ++x)
            block[y * 8 + x] = pass2_sample(static_cast<int32_t>(0x4000u + static_cast<uint32_t>(iy * table[x * 8])));
    }
}

uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, const MdecPixelFormat& fmt) {
    Rgb c = to_rgb(y, chroma_r(cr), chroma_g(cr, cb), chroma_b(cb));
    if (fmt.depth == kMdecDepth24) {
        out[0] = sample_byte(c.r, fmt.is_signed);
        out[1] = sample_byte(c.g, fmt.is_signed);
        out[2] = sample_byte(c.b, fmt.is_signed);
        return out + 3;
    }
    // Red sits in the low five bits: r = 127, g = 0, b = -128 give 31, 16 and 0, packed as 0x021F.
    uint32_t px = comp5(c.r) | comp5(c.g) << 5 | comp5(c.b) << 10;
    // Flips the top bit of each five-bit field (bits 4, 9 and 14), which turns the offset values
    // into signed ones: 0x021F becomes 0x400F.
    if (fmt.is_signed) px ^= 0x4210;
    if (fmt.bit15) px |= 0x8000;
    out[0] = static_cast<uint8_t>(px);
    out[1] = static_cast<uint8_t>(px >> 8);
    return out + 2;
}

// Writes eight pixels, 24 bytes, and must give the same bytes as eight calls of emit_rgb_pixel.
// The caller passes the four chroma samples that lie under this half of the row.
void mdec_encode_row24(uint8_t* out, const int16_t y[8], const int16_t cr[4], const int16_t cb[4],
                       bool is_signed) {
    // Each chroma pair is shared by two neighbouring pixels: its terms are computed once.
    const int bias = is_signed ? 0 : 128;
    for (int i = 0; i < 4; ++i) {
        const int dr = chroma_r(cr[i]), dg = chroma_g(cr[i], cb[i]), db = chroma_b(cb[i]);
        for (int k = 0; k < 2; ++k) {
            Rgb c = to_rgb(y[2 * i + k], dr, dg, db);
            out[0] = static_cast<uint8_t>(c.r + bias);
            out[1] = static_cast<uint8_t>(c.g + bias);
            out[2] = static_cast<uint8_t>(c.b + bias);
            out += 3;
        }
    }
}

// Runs while the command's parameters are still in in_buf, before end_command clears their count.
// Any unread output of an earlier decode is discarded at the start.
uint64_t execute_decode() {
    MdecState& m = mdec;
    ++g_mdec_decode_count;
    const uint32_t n = m.param_received;
    const uint16_t* in = m.in_buf;
    m.decode_input = n;
    m.out_len = m.out_pos = 0;
    m.decode_units = m.decode_blocks = m.decode_end = m.decode_consumed = 0;
    m.out_words_read = m.out_underruns = 0;
    uint32_t pos = 0;
    alignas(16) int16_t blk[6][64];

    if (m.out_depth == kMdecDepth4 || m.out_depth == kMdecDepth8) {
        while (pos < n) {
            decode_rle_block(blk[0], m.quant_luma, in, pos, n);
            ++m.decode_blocks;
            // If the buffer cannot grow, the block's samples are dropped but decoding goes on, so
            // pos still advances and the loop still ends.
            if (grow_output(m.out_len + kMonoUnitBytes)) {
                uint8_t* o = m.out_buf + m.out_len;
                for (int i = 0; i < 64; ++i) o[i] = sample_byte(blk[0][i], m.out_signed);
                m.out_len += kMonoUnitBytes;
            }
            ++m.decode_units;
        }
        m.decode_end = 1;
        m.decode_consumed = pos;
        return m.out_len;
    }

    const MdecPixelFormat fmt{m.out_depth, m.out_signed, m.out_bit15};
    const uint32_t unit = m.out_depth == kMdecDepth24 ? kColorUnitBytes24 : kColorUnitBytes15;
    m.decode_end = 1;
    while (pos < n) {
        // Cr, Cb, then the four luma blocks; the input is checked only between blocks.
        int b = 0;
        for (; b < 6; ++b) {
            // The first block needs no check, as the outer loop has just made it.
            if (b > 0 && pos >= n) break;
            decode_rle_block(blk[b], b < 2 ? m.quant_chroma : m.quant_luma, in, pos, n);
            ++m.decode_blocks;
        }
        // Input ran out inside a unit: its blocks are dropped and earlier units stay. decode_end
        // is then 3 to 7, for one to five blocks decoded. A command ending in padding gets 3,
        // since its last 0xFE00 is decoded as a lone Cr block.
        if (b < 6) {
            m.decode_end = static_cast<uint32_t>(b + 2);
            break;
        }
        ++m.decode_units;
        if (!grow_output(m.out_len + unit)) continue;
        // Taken after the growth call, which may have replaced out_buf.
        uint8_t* o = m.out_buf + m.out_len;
        const int16_t* cr = blk[0];
        const int16_t* cb = blk[1];
        for (int yy = 0; yy < 16; ++yy) {
            // Chroma has half the resolution both ways, so each of its rows serves two pixel rows.
            const int16_t* crow = cr + (yy >> 1) * 8;
            const int16_t* brow = cb + (yy >> 1) * 8;
            for (int half = 0; half < 2; ++half) {
                // Luma blocks 2 and 3 form the upper half, 4 and 5 the lower. For yy = 9 and half
                // = 1 this is block 5, row 1, used with chroma row 4, columns 4 to 7.
                const int16_t* ys = blk[2 + (yy >> 3) * 2 + half] + (yy & 7) * 8;
                if (m.out_depth == kMdecDepth24) {
                    mdec_encode_row24(o, ys, crow + half * 4, brow + half * 4, m.out_signed != 0);
                    o += 24;
                } else {
                    for (int x = 0; x < 8; ++x)
                        o = emit_rgb_pixel(o, ys[x], crow[half * 4 + (x >> 1)], brow[half * 4 + (x >> 1)], fmt);
                }
            }
        }
        m.out_len += unit;
    }
    m.decode_consumed = pos;
    // Mono decodes returned earlier, so only colour output counts as movie activity.
    mdec_last_color_decode_cycle = psx_cycle_count;
    return m.out_len;
}

// Works on the live tables and format registers and leaves them at start-up values, so it must not
// run once the guest has loaded its own. Returns null on success, else the first failure's text;
// the clean-up is done either way.
const char* mdec_self_test() {
    MdecState& m = mdec;
    std::memset(m.quant_luma, 1, sizeof(m.quant_luma));
    std::memset(m.quant_chroma, 1, sizeof(m.quant_chroma));
    // The pattern is asymmetric, so swapped rows and columns show up: r = 0, c = 1 gives -768 and
    // r = 1, c = 0 gives 1024. The second modulo keeps negative differences in 0 to 8.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) m.idct_table[r * 8 + c] = static_cast<int16_t>((((c - r) % 9 + 9) % 9 - 4) * 256);

    const char* failure = nullptr;
    s_self_test_lcg = 0xC0FFEE;
    for (int b = 0; b < 512 && !failure; ++b) {
        alignas(16) int16_t ref[64], prod[64];
        for (int i = 0; i < 64; ++i) {
            uint32_t a = lcg_next();
            // The first eight blocks have only a DC term, 0 to 700, and exercise the short IDCT.
            // The others use the full 16-bit range, wider than dequant can produce, to exercise
            // the wrapping too.
            ref[i] = b < 8 ? static_cast<int16_t>(i == 0 ? b * 100 : 0)
                           : static_cast<int16_t>(static_cast<int>(a >> 16) - 0x8000);
        }
        std::memcpy(prod, ref, sizeof(ref));
        idct_block_reference(ref, m.idct_table);
        if (ac_all_zero(prod)) idct_block_dc_only(prod, m.idct_table);
        else idct_block_sse2(prod, m.idct_table);
        if (std::memcmp(ref, prod, sizeof(ref)) != 0) failure = "MDEC self-test failed: IDCT mismatch";
    }
    std::memset(m.idct_table, 0, sizeof(m.idct_table));

    s_self_test_lcg = 0xBADC0DEE;
    // 256 rows with unsigned output, then 64 with signed; fixed seeds make every run use the same
    // data.
    for (int row = 0; row < 256 + 64 && !failure; ++row) {
        const bool is_signed = row >= 256;
        int16_t ys[8], cr[4], cb[4];
        auto sample = [] { return static_cast<int16_t>(static_cast<int>(lcg_next() % 255) - 128); };
        for (int i = 0; i < 8; ++i) ys[i] = sample();
        for (int i = 0; i < 4; ++i) {
            cr[i] = sample();
            cb[i] = sample();
        }
        uint8_t fast[24], plain[24];
        mdec_encode_row24(fast, ys, cr, cb, is_signed);
        const MdecPixelFormat fmt{kMdecDepth24, static_cast<uint8_t>(is_signed), 0};
        uint8_t* o = plain;
        for (int i = 0; i < 8; ++i) o = emit_rgb_pixel(o, ys[i], cr[i >> 1], cb[i >> 1], fmt);
        if (std::memcmp(fast, plain, sizeof(fast)) != 0) failure = "MDEC self-test failed: 24-bit row mismatch";
    }
    m.out_depth = kMdecDepth15;
    m.out_signed = 0;
    m.out_bit15 = 0;
    return failure;
}

// The MDEC's working record and the decoder stages, shared by the port side (mdec.cpp) and the decoder
// (mdec_decoder.cpp). Only the MDEC's own sources and its tests include this header.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/clock.h"

struct MdecState {
    uint32_t command_word;
    uint32_t param_expected;   // parameter halfwords the current command takes
    uint32_t param_received;   // parameter halfwords received so far
    uint16_t* in_buf;          // parameter halfwords (owned, grown, never shrunk)
    uint32_t in_capacity;      // halfwords allocated in in_buf
    uint8_t* out_buf;          // decoded output (owned, grown, never shrunk)
    uint32_t out_len;          // bytes produced by the last decode
    uint32_t out_pos;          // bytes of it already read
    uint32_t out_capacity;     // bytes allocated in out_buf
    uint8_t quant_luma[64];
    uint8_t quant_chroma[64];
    int16_t idct_table[64];    // U[r][c] kept at index c*8 + r
    uint8_t out_bit15;
    uint8_t out_signed;
    uint8_t out_depth;         // 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
    uint8_t current_block;
    uint8_t receiving;         // 1 while parameters are being collected
    uint8_t flag_reserved;
    uint8_t dma_in_enable;
    uint8_t dma_out_enable;
    uint32_t last_status;
    uint32_t decode_units;
    uint32_t decode_blocks;
    uint32_t decode_end;
    uint32_t decode_consumed;
    uint32_t decode_input;
    uint32_t dma_in_words;
    uint32_t out_words_read;
    uint32_t out_underruns;
};

extern MdecState mdec;
extern uint32_t g_mdec_decode_count;
extern uint64_t mdec_last_color_decode_cycle;

inline constexpr uint64_t kMdecNeverDecodedCycle = static_cast<uint64_t>(-1000);
inline constexpr uint32_t kMdecDepth4 = 0;
inline constexpr uint32_t kMdecDepth8 = 1;
inline constexpr uint32_t kMdecDepth24 = 2;
inline constexpr uint32_t kMdecDepth15 = 3;

// Grows an owned buffer by doubling from its capacity (or from initial when it has none) until it holds need
// elements. False, with the buffer unchanged, when that cannot be allocated.
template <class T>
bool mdec_grow_buffer(T*& buf, uint32_t& capacity, uint32_t need, uint32_t initial) {
    if (capacity >= need) return true;
    uint64_t cap = capacity ? capacity : initial;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFull) return false;
    void* p = std::realloc(buf, static_cast<size_t>(cap) * sizeof(T));
    if (!p) return false;
    buf = static_cast<T*>(p);
    capacity = static_cast<uint32_t>(cap);
    return true;
}

inline constexpr uint32_t kMdecInInitialHalfwords = 256;
inline constexpr uint32_t kMdecOutInitialBytes = 4096;

// Scan position -> index into an 8x8 coefficient block (the JPEG zigzag with rows and columns exchanged).
extern const uint8_t zigzag_to_linear[64];

// Output format of the colour stages.
struct MdecPixelFormat {
    uint8_t depth;   // kMdecDepth24 or kMdecDepth15
    uint8_t is_signed;
    uint8_t bit15;
};

// Decodes one run-length coded block from in[pos..n) with quantisation table q into a zero-filled
// coefficient block, then transforms it in place into 64 samples (-128..127, row-major). pos advances
// past the halfwords consumed.
void decode_rle_block(int16_t block[64], const uint8_t q[64], const uint16_t* in, uint32_t& pos, uint32_t n);

// Only the run-length and dequantisation stage of decode_rle_block (coefficients, no transform).
void decode_rle_coefficients(int16_t block[64], const uint8_t q[64], const uint16_t* in, uint32_t& pos,
                             uint32_t n);

// The IDCT with the table in mdec.idct_table: the plain two-pass definition, the vector form and the
// shortcut for blocks whose AC coefficients are all zero. All three give identical samples.
void idct_block_reference(int16_t block[64], const int16_t table[64]);
void idct_block_sse2(int16_t block[64], const int16_t table[64]);
void idct_block_dc_only(int16_t block[64], const int16_t table[64]);

// Writes one pixel in the 15- or 24-bit format; returns the next output position.
uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, const MdecPixelFormat& fmt);

// Eight pixels of 24-bit output (24 bytes) from 8 luma samples and the 4 chroma pairs they share.
void mdec_encode_row24(uint8_t* out, const int16_t y[8], const int16_t cr[4], const int16_t cb[4],
                       bool is_signed);

// Decodes the queued input of the current decode command into mdec.out_buf; returns the output bytes.
uint64_t execute_decode();

// Runs the start-up comparison of the vector IDCT and row converter against the plain definitions.
// Returns null when everything matched, else a description of the first mismatch.
const char* mdec_self_test();

/* Loads and stores of every width and signedness, unaligned words through packed records (the
   compiler uses LWL/LWR and SWL/SWR for them), byte-wise copies and a checksum over mixed views. */
#include "../common/guest.h"

struct __attribute__((packed)) Packed {
    u8 tag;
    u32 word;
    u16 half;
    u32 word2;
};

static u8 s_bytes[64];
static u16 s_halves[16];
static u32 s_words[16];
static struct Packed s_packed[4];
static volatile u32 s_seed = 0x89ABCDEFu;

u32 guest_compute(u32* out) {
    u32 n = 0;
    u32 x = s_seed;
    for (u32 i = 0; i < 64; ++i) {
        x = x * 1103515245u + 12345u;
        s_bytes[i] = (u8)(x >> 16);
    }
    for (u32 i = 0; i < 16; ++i) {
        s_halves[i] = (u16)(s_bytes[2 * i] | (s_bytes[2 * i + 1] << 8)) ^ (u16)(i * 0x1111u);
        s_words[i] = (u32)s_bytes[4 * i] | ((u32)s_bytes[4 * i + 1] << 8) | ((u32)s_bytes[4 * i + 2] << 16) |
                     ((u32)s_bytes[4 * i + 3] << 24);
    }
    u32 sum_u8 = 0, sum_s8 = 0, sum_u16 = 0, sum_s16 = 0, sum_w = 0;
    for (u32 i = 0; i < 64; ++i) {
        sum_u8 = sum_u8 * 31u + s_bytes[i];
        sum_s8 = sum_s8 * 31u + (u32)(s32)(s8)s_bytes[i];
    }
    for (u32 i = 0; i < 16; ++i) {
        sum_u16 = sum_u16 * 131u + s_halves[i];
        sum_s16 = sum_s16 * 131u + (u32)(s32)(s16)s_halves[i];
        sum_w = sum_w * 0x01000193u ^ s_words[i];
    }
    out[n++] = sum_u8;
    out[n++] = sum_s8;
    out[n++] = sum_u16;
    out[n++] = sum_s16;
    out[n++] = sum_w;

    /* Unaligned records: every field written and read back. */
    for (u32 i = 0; i < 4; ++i) {
        s_packed[i].tag = (u8)(0xA0 + i);
        s_packed[i].word = s_words[i] ^ 0x5A5A5A5Au;
        s_packed[i].half = (u16)(s_halves[i] + 7u);
        s_packed[i].word2 = s_words[15 - i] + i;
    }
    u32 h = 0;
    for (u32 i = 0; i < 4; ++i) {
        h = h * 0x01000193u ^ s_packed[i].tag;
        h = h * 0x01000193u ^ s_packed[i].word;
        h = h * 0x01000193u ^ s_packed[i].half;
        h = h * 0x01000193u ^ s_packed[i].word2;
    }
    out[n++] = h;
    out[n++] = s_packed[1].word;
    out[n++] = s_packed[2].word2;

    /* Stores of narrow widths into words, read back whole. */
    static volatile union {
        u32 w;
        u16 h[2];
        u8 b[4];
    } s_lanes;
    s_lanes.w = 0x11223344u;
    s_lanes.b[1] = 0xEE;
    s_lanes.h[1] = 0xBEEF;
    out[n++] = s_lanes.w;

    /* Overlapping byte copy, forward. */
    for (u32 i = 0; i < 32; ++i) s_bytes[i + 3] = s_bytes[i];
    u32 c = 0;
    for (u32 i = 0; i < 64; ++i) c = c * 33u + s_bytes[i];
    out[n++] = c;
    return n;
}

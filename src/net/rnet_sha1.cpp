/*
 * Hashes a byte buffer with SHA-1 and encodes bytes as padded base64. The one-shot hash sets up a
 * five-word state, folds in the full 64-byte blocks, then the padded tail, and writes the words
 * out big-endian. The state must be initialised before the first block, because the block step
 * only adds to it. The encoder shares no state with the hash.
 */
#include "net/rnet_sha1.h"

#include <cstring>

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; the calls here use 1, 5 and 30.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void rnet_sha1_init(RNetSha1State* state) {
    state->h[0] = 0x67452301u;
    state->h[1] = 0xEFCDAB89u;
    state->h[2] = 0x98BADCFEu;
    state->h[3] = 0x10325476u;
    state->h[4] = 0xC3D2E1F0u;
}

void sha1_process(RNetSha1State* state, const uint8_t block[64]) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3], e = state->h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t next = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = next;
    }
    // Adding to the old words instead of replacing them chains this block to the earlier ones, so
    // blocks must arrive in message order.
    state->h[0] += a;
    state->h[1] += b;
    state->h[2] += c;
    state->h[3] += d;
    state->h[4] += e;
}

void rnet_sha1(const void* data, size_t len, uint8_t digest[kRNetSha1DigestBytes]) {
    RNetSha1State st;
    rnet_sha1_init(&st);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = len;
    for (; left >= 64; left -= 64, p += 64) sha1_process(&st, p);
    // The tail, the 0x80 marker and the 64-bit bit count take one or two final blocks.
    uint8_t tail[128] = {};
    if (left) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // Marker and count need 9 bytes: 55 left over makes 64 and fits one block, 56 makes 65 and
    // spills into a second.
    const size_t tail_len = left + 1 + 8 <= 64 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(len) * 8u;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t off = 0; off < tail_len; off += 64) sha1_process(&st, tail + off);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(st.h[i] >> (24 - 8 * j));
}

int rnet_base64_encode(const uint8_t* data, size_t len, char* out, size_t cap) {
    // Each started group of 3 bytes becomes 4 characters: 20 bytes give 22 / 3 * 4 = 28, so cap
    // must be at least 29.
    const size_t need = (len + 2) / 3 * 4;
    if (!out || cap < need + 1 || (len && !data)) return -1;
    size_t o = 0;
    for (size_t i = 0; i < len; i += 3) {
        const size_t n = len - i < 3 ? len - i : 3;
        // Absent bytes count as zero bits: a lone 0x4D gives indexes 19 and 16, hence TQ==.
        uint32_t group = uint32_t{data[i]} << 16;
        if (n > 1) group |= uint32_t{data[i + 1]} << 8;
        if (n > 2) group |= data[i + 2];
        out[o++] = kBase64Alphabet[(group >> 18) & 63];
        out[o++] = kBase64Alphabet[(group >> 12) & 63];
        out[o++] = n > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        out[o++] = n > 2 ? kBase64Alphabet[group & 63] : '=';
    }
    out[o] = '\0';
    return static_cast<int>(o);
}

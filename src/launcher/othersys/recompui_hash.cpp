// SHA-1 (FIPS 180-4) and the launcher's wrappers of the disc subsystem's CRC-32 and SHA-256.
#include "launcher/othersys/recompui_hash.h"

#include "cdrom/crc32.h"
#include "cdrom/psx_sha256.h"

#include <cstring>

namespace {

// Computes digests of buffers held whole in memory and finds how many leading bytes of a cartridge
// image to leave out. SHA-1 is worked out here: full 64-byte blocks are compressed straight from
// the input, then a padded copy of the remainder finishes the state. Nothing is kept between
// calls.
constexpr size_t kBlockBytes = 64;
constexpr uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr uint32_t kSha1RoundConst[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

constexpr size_t kInesHeaderBytes = 16;
constexpr size_t kCopierHeaderBytes = 512;
constexpr size_t kCopierUnitBytes = 1024;

// n must stay within 1 to 31, since a shift by 32 is undefined; the callers pass 1, 5 and 30.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Compresses one 64-byte block into the running state.
void sha1_block(uint32_t state[5], const uint8_t block[kBlockBytes]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    // Each later word mixes four earlier ones, so the loop has to run upwards from the 16 loaded
    // words.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f;
        if (i < 20) {
            f = (b & c) | (~b & d);
        } else if (i < 40 || i >= 60) {
            f = b ^ c ^ d;
        } else {
            // Rounds 40 to 59 take the majority of the three bits; i / 20 below picks the matching
            // constant, index 2 for round 45.
            f = (b & c) | (b & d) | (c & d);
        }
        const uint32_t t = rotl(a, 5) + f + e + kSha1RoundConst[i / 20] + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

// An empty buffer never reaches crc32_compute, so data may be null when len is 0.
uint32_t recompui_crc32_compute(const void* data, size_t len) { return len ? crc32_compute(data, len) : 0; }

void recompui_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
    static const uint8_t kNothing = 0;
    psx_sha256_compute(len ? data : &kNothing, len, out);
}

void recompui_sha1_compute(const void* data, size_t len, uint8_t out[20]) {
    uint32_t state[5];
    std::memcpy(state, kSha1Init, sizeof state);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t whole = len - len % kBlockBytes;
    for (size_t at = 0; at < whole; at += kBlockBytes) sha1_block(state, bytes + at);

    // Padding: 0x80, zeros, and the message length in bits, big-endian, in one or two final blocks.
    uint8_t tail[2 * kBlockBytes] = {};
    const size_t rest = len - whole;
    if (rest) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length must fit behind the leftover bytes: 55 of them still fit
    // one block, 56 need two.
    const size_t tail_len = rest + 1 + 8 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
    const uint64_t bits = static_cast<uint64_t>(len) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t at = 0; at < tail_len; at += kBlockBytes) sha1_block(state, tail + at);

    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<uint8_t>(state[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(state[i]);
    }
}

void recompui_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < kSha1Bytes; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    out[kSha1HexChars] = '\0';
}

size_t cart_hash_header_bytes(const uint8_t* data, size_t size) {
    // Tested first, so an iNES file gives 16 even when its size would also match the copier rule.
    if (data && size > kInesHeaderBytes && std::memcmp(data, "NES\x1A", 4) == 0) return kInesHeaderBytes;
    // A size of 524800 leaves 512 and counts as having a header; 524288 leaves 0.
    if (size % kCopierUnitBytes == kCopierHeaderBytes) return kCopierHeaderBytes;
    return 0;
}

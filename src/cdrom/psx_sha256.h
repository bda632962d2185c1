// SHA-256 (FIPS 180-4) with an incremental context and a one-shot form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct psx_sha256_ctx {
    uint32_t state[8];     // hash words H0..H7
    uint64_t total_bytes;  // bytes fed so far
    uint8_t block[64];     // the partial block
    uint64_t buffered;     // bytes held in block, 0..63
};

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t len);
// Pads, compresses and writes the digest; the context is not reset.
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);

// The digest as 64 lowercase hexadecimal digits, two per byte in digest order.
std::string psx_sha256_hex(const uint8_t digest[32]);

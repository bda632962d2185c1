/*
 * Checks the CRC-32 and SHA-256 routines against well-known test vectors, then against themselves:
 * data fed in pieces has to give the same result as data fed at once. The split tests run on a
 * generated byte pattern and carry the running CRC value or the hash context from one update to
 * the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/crc32.h"
#include "cdrom/psx_sha256.h"

namespace {

// A linear congruential generator with a fixed seed, so each run sees the same bytes. Bits 16 to
// 23 are taken because the lowest bits of such a generator repeat after very few steps.
std::vector<uint8_t> pattern_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

std::string sha_hex(const std::string& s) {
    uint8_t d[32];
    psx_sha256_compute(s.data(), s.size(), d);
    return psx_sha256_hex(d);
}

}  // namespace

TEST(Crc32, StandardVectorAndEmpty) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_update(0xDEADBEEFu, "", 0), 0xDEADBEEFu);
    EXPECT_EQ(crc32_compute("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(Crc32, PiecewiseUpdateEqualsWholeForEverySplitSize) {
    const auto data = pattern_bytes(1000);
    // crc32_update works on the bare running value: the caller passes in the all-ones start and
    // inverts the end result, which crc32_compute does by itself.
    const uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
    EXPECT_EQ(~whole, crc32_compute(data.data(), data.size()));
    for (size_t piece : {1u, 7u, 8u, 9u, 13u, 64u}) {
        uint32_t c = 0xFFFFFFFFu;
        // The last piece may be short: with pieces of 13, 76 of them cover 988 bytes and 12
        // remain.
        for (size_t off = 0; off < data.size(); off += piece)
            c = crc32_update(c, data.data() + off, std::min(piece, data.size() - off));
        EXPECT_EQ(c, whole) << "piece " << piece;
    }
    // Unaligned starts take the same path as aligned ones.
    EXPECT_EQ(crc32_compute(data.data() + 3, 500), ~crc32_update(0xFFFFFFFFu, data.data() + 3, 500));
}

TEST(Sha256, StandardVectors) {
    EXPECT_EQ(sha_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 55 bytes pad into one block, 56 bytes into two.
    EXPECT_EQ(sha_hex(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(sha_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, SplitUpdatesMatchOneShotAndFinalLeavesContext) {
    const auto data = pattern_bytes(300);
    uint8_t want[32];
    psx_sha256_compute(data.data(), data.size(), want);
    // Splits 0 and 300 make one of the two updates empty.
    for (size_t split = 0; split <= data.size(); ++split) {
        psx_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        psx_sha256_update(&ctx, data.data(), split);
        psx_sha256_update(&ctx, data.data() + split, data.size() - split);
        uint8_t got[32];
        psx_sha256_final(&ctx, got);
        ASSERT_EQ(0, std::memcmp(got, want, 32)) << "split " << split;
        // A second final must give the same digest, so the first may not leave its padding in the
        // context.
        uint8_t again[32];
        psx_sha256_final(&ctx, again);
        ASSERT_EQ(0, std::memcmp(again, want, 32));
    }
}

#include "cdrom/crc32.h"

namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;

struct Crc32Tables {
    uint32_t s_table[256];
    bool s_table_ready = false;
    uint32_t s_table8[8][256];
    bool s_table8_ready = false;
};

Crc32Tables s_crc32;

// Built on first use. Two threads racing here write identical values, so no lock is needed.
void crc32_build_tables() {
    if (!s_crc32.s_table_ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? kCrc32Polynomial : 0u);
            s_crc32.s_table[i] = c;
        }
        s_crc32.s_table_ready = true;
    }
    if (!s_crc32.s_table8_ready) {
        for (int i = 0; i < 256; ++i) s_crc32.s_table8[0][i] = s_crc32.s_table[i];
        for (int k = 1; k < 8; ++k) {
            for (int i = 0; i < 256; ++i) {
                const uint32_t prev = s_crc32.s_table8[k - 1][i];
                s_crc32.s_table8[k][i] = (prev >> 8) ^ s_crc32.s_table[prev & 0xFFu];
            }
        }
        s_crc32.s_table8_ready = true;
    }
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    crc32_build_tables();
    const auto* p = static_cast<const uint8_t*>(data);
    const auto& t = s_crc32.s_table8;
    uint32_t c = crc;
    // Slice-by-8: eight table lookups per eight bytes; whole-image CRCs and state digests run through here.
    while (len >= 8) {
        c = t[7][p[0] ^ (c & 0xFFu)] ^ t[6][p[1] ^ ((c >> 8) & 0xFFu)] ^ t[5][p[2] ^ ((c >> 16) & 0xFFu)] ^
            t[4][p[3] ^ (c >> 24)] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len > 0) {
        c = (c >> 8) ^ s_crc32.s_table[(c ^ *p) & 0xFFu];
        ++p;
        --len;
    }
    return c;
}

uint32_t crc32_compute(const void* data, size_t len) { return ~crc32_update(0xFFFFFFFFu, data, len); }

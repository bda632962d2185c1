#include "cdrom/cd_ecc.h"

namespace PS1 {

const uint8_t kCdSyncPattern[kCdSyncBytes] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr size_t kCdHeaderOffset = 12;
constexpr uint32_t kPCodewords = 86, kPDataBytes = 24;
constexpr uint32_t kQCodewords = 52, kQDataBytes = 43;
constexpr uint32_t kQSpanBytes = 2236;  // header .. end of P parity
constexpr uint32_t kEdcPolynomialReflected = 0xD8018001u;

struct Gf256 {
    uint8_t exp[512];
    uint8_t log[256];
    uint32_t edc[256];
    Gf256() {
        // GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1, generator 2: the field of the CD's RSPC code.
        uint32_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = uint8_t(x);
            log[x] = uint8_t(i);
            x <<= 1;
            if (x & 0x100) x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
        log[0] = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? kEdcPolynomialReflected : 0u);
            edc[i] = c;
        }
    }
    uint8_t mul_alpha_pow(uint8_t v, uint32_t power) const {
        return v == 0 ? 0 : exp[log[v] + power % 255];
    }
    uint8_t div(uint8_t a, uint8_t b) const { return a == 0 ? 0 : exp[log[a] + 255 - log[b]]; }
};

const Gf256& gf() {
    static const Gf256 g;
    return g;
}

// Two parity bytes p0, p1 that make sum(c_i) = 0 and sum(c_i * a^(n-1-i)) = 0 over the n-byte codeword
// (data bytes followed by p0, p1).
void rspc_parity(const uint8_t* data_bytes, uint32_t count, uint8_t* p0, uint8_t* p1) {
    const Gf256& g = gf();
    const uint32_t n = count + 2;
    uint8_t s0 = 0, s1 = 0;
    for (uint32_t i = 0; i < count; ++i) {
        s0 ^= data_bytes[i];
        s1 ^= g.mul_alpha_pow(data_bytes[i], n - 1 - i);
    }
    // p0 + p1 = s0 and a*p0 + p1 = s1  =>  p0 = (s0 + s1) / (a + 1).
    *p0 = g.div(uint8_t(s0 ^ s1), 3);
    *p1 = uint8_t(s0 ^ *p0);
}

}  // namespace

void cd_ecc_generate(uint8_t* frame) {
    uint8_t* base = frame + kCdHeaderOffset;
    uint8_t column[kQDataBytes];
    for (uint32_t cw = 0; cw < kPCodewords; ++cw) {
        for (uint32_t i = 0; i < kPDataBytes; ++i) column[i] = base[cw + kPCodewords * i];
        rspc_parity(column, kPDataBytes, &frame[kCdEccPOffset + cw], &frame[kCdEccPOffset + kPCodewords + cw]);
    }
    for (uint32_t cw = 0; cw < kQCodewords; ++cw) {
        const uint32_t diagonal = cw / 2, plane = cw % 2;
        for (uint32_t i = 0; i < kQDataBytes; ++i)
            column[i] = base[(diagonal * 86 + i * 88) % kQSpanBytes + plane];
        rspc_parity(column, kQDataBytes, &frame[kCdEccQOffset + cw], &frame[kCdEccQOffset + kQCodewords + cw]);
    }
}

uint32_t cd_edc_compute(const uint8_t* data, size_t len) {
    const Gf256& g = gf();
    uint32_t c = 0;
    for (size_t i = 0; i < len; ++i) c = (c >> 8) ^ g.edc[(c ^ data[i]) & 0xFFu];
    return c;
}

}  // namespace PS1

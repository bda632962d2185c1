/*
 * Builds and reads a table that recolours 15-bit pixels. color_lut_create either widens each 5-bit
 * channel directly and sets the pass-through flag, or linearises it with the screen's gamma and
 * gain, converts between primaries through XYZ, lifts black and encodes to bytes. All the
 * floating-point work happens once there, so color_lut_map555 is only an indexed read. The table
 * is a single calloc block owned by the caller, which must hand it back to color_lut_destroy.
 */
#include "gpu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
constexpr double kDisplayP3[8] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};
constexpr double kCrtPrimaries[8] = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329};
constexpr double kTrinitronPrimaries[8] = {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329};
constexpr int kFlagOffset = kColorLutEntries * 3;

// out must not be the same array as a or b, because elements are stored while their row and column
// are still being read.
void mat_mul(const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// Rounds to nearest after clamping, so 0.5 gives int(127.5 + 0.5) = 128.
uint8_t to_byte(double v) {
    if (v < 0) return 0;
    return uint8_t(int(std::min(v, 1.0) * 255.0 + 0.5));
}
}  // namespace

int screen_kind_from_name(const char* name, int* out_kind) {
    if (!name || !out_kind) return 0;
    // The position in this list is the stored ScreenKind, so the order must match the enum. On no
    // match *out_kind keeps its old value.
    static const char* const kNames[] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, kNames[i]) == 0) {
            *out_kind = i;
            return 1;
        }
    }
    return 0;
}

// Each column of P is one primary at luminance 1. Solving P * S = W finds the scales that make
// equal full red, green and blue add up to the white point. Every y coordinate must be non-zero.
void rgb_to_xyz(const double p[8], double out[3][3]) {
    double P[3][3];
    for (int k = 0; k < 3; ++k) {
        const double x = p[2 * k], y = p[2 * k + 1];
        P[0][k] = x / y;
        P[1][k] = 1.0;
        P[2][k] = (1.0 - x - y) / y;
    }
    const double xw = p[6], yw = p[7];
    const double W[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    double Pi[3][3];
    mat_inverse(P, Pi);
    double S[3];
    for (int i = 0; i < 3; ++i) S[i] = Pi[i][0] * W[0] + Pi[i][1] * W[1] + Pi[i][2] * W[2];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) out[i][k] = P[i][k] * S[k];
}

// Cofactors divided by the determinant, so the matrix must not be singular. Every input is copied
// to a local first, so out may be m itself.
void mat_inverse(const double m[3][3], double out[3][3]) {
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    out[0][0] = A / det;
    out[0][1] = -(b * i - c * h) / det;
    out[0][2] = (b * f - c * e) / det;
    out[1][0] = B / det;
    out[1][1] = (a * i - c * g) / det;
    out[1][2] = -(a * f - c * d) / det;
    out[2][0] = C / det;
    out[2][1] = -(a * h - b * g) / det;
    out[2][2] = (a * e - b * d) / det;
}

ColorLut* color_lut_create(const ColorLutParams* params) {
    auto* lut = static_cast<ColorLut*>(std::calloc(1, sizeof(ColorLut)));
    if (!lut) return nullptr;
    uint8_t* t = lut->bytes;
    const int kind = params ? params->kind : kScreenRaw;
    if (kind < kScreenCrt || kind > kScreenTrinitron) {
        for (int i = 0; i < kColorLutEntries; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                const int c = (i >> (5 * ch)) & 31;
                // Repeating the top bits fills the whole byte range: 31 gives 248 | 7 = 255, and
                // 16 gives 128 | 4 = 132.
                t[3 * i + ch] = uint8_t((c << 3) | (c >> 2));
            }
        }
        t[kFlagOffset] = 1;
        return lut;
    }
    double gain, gamma, black;
    // params cannot be null here, since null selects the raw kind and has already returned.
    const double strength = params->strength;
    switch (kind) {
        case kScreenCrt:
            gain = 0.92;
            gamma = 2.4 + 0.4 * std::min(strength < 0 ? 0.0 : strength, 1.0);
            black = 0.004;
            break;
        case kScreenComposite:
            gain = 0.9;
            // A negative strength means 0.25 here, hence gamma 2.5, but 0 for the CRT kind. The
            // Trinitron kind ignores strength.
            gamma = 2.4 + 0.4 * std::min(strength < 0 ? 0.25 : strength, 1.0);
            black = 0.012;
            break;
        default:
            gain = 0.95;
            gamma = 2.35;
            black = 0.002;
            break;
    }
    const double* source = kind == kScreenTrinitron ? kTrinitronPrimaries : kCrtPrimaries;
    const double* target = params->gamut == kGamutDisplayP3 ? kDisplayP3 : kSrgb;
    double src_xyz[3][3], dst_xyz[3][3], dst_inv[3][3], M[3][3];
    rgb_to_xyz(source, src_xyz);
    rgb_to_xyz(target, dst_xyz);
    mat_inverse(dst_xyz, dst_inv);
    // Read right to left: screen RGB to XYZ, then XYZ to the target's linear RGB.
    mat_mul(dst_inv, src_xyz, M);
    // The per-channel linearisation only depends on the 5-bit value.
    double lin[32];
    for (int c = 0; c < 32; ++c) lin[c] = std::min(std::pow(c / 31.0, gamma) * gain, 1.0);
    for (int i = 0; i < kColorLutEntries; ++i) {
        const double l[3] = {lin[i & 31], lin[(i >> 5) & 31], lin[(i >> 10) & 31]};
        for (int ch = 0; ch < 3; ++ch) {
            const double o = M[ch][0] * l[0] + M[ch][1] * l[1] + M[ch][2] * l[2];
            // Clamping removes out-of-gamut results before black is lifted. For Trinitron, pixel 0
            // becomes 0.002, which encodes to byte 7.
            const double v = std::clamp(o, 0.0, 1.0) * (1.0 - black) + black;
            t[3 * i + ch] = to_byte(srgb_encode(v));
        }
    }
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->bytes[kFlagOffset] : 0; }

void color_lut_map555(const ColorLut* lut, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Bit 15, the mask bit, is dropped to keep the index inside the table. lut must not be null,
    // but any output pointer may be.
    const uint8_t* e = lut->bytes + 3 * (pixel & 0x7FFF);
    if (r) *r = e[0];
    if (g) *g = e[1];
    if (b) *b = e[2];
}

// Display colour table: turns each 15-bit display colour into the 8-bit sRGB (or Display-P3) colour a
// chosen kind of period television would have shown (its primaries, gamma, gain and black level).
#pragma once

#include <cstdint>

enum ScreenKind : int { kScreenRaw = 0, kScreenCrt = 1, kScreenComposite = 2, kScreenTrinitron = 3 };
enum TargetGamut : int { kGamutSrgb = 0, kGamutDisplayP3 = 1 };

struct ColorLutParams {
    int kind;         // ScreenKind
    double strength;  // negative: the kind's default
    int gamut;        // 1 Display-P3, anything else sRGB
};

// 32,768 RGB triples (index = 15-bit colour) followed by a pass-through flag byte.
constexpr int kColorLutEntries = 32768;
constexpr int kColorLutBytes = kColorLutEntries * 3 + 1;
struct ColorLut {
    uint8_t bytes[kColorLutBytes];
};

// "raw", "crt", "composite", "trinitron" (exact case); returns 1 and stores the kind, else 0.
int screen_kind_from_name(const char* name, int* out_kind);
// A new table, or null when the allocation fails. Null params or kind 0 give the pass-through table.
ColorLut* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);

// Colour-space helpers: primaries are red x, red y, green x, green y, blue x, blue y, white x, white y.
void rgb_to_xyz(const double primaries[8], double out[3][3]);
void mat_inverse(const double m[3][3], double out[3][3]);

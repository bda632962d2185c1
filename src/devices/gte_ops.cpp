// Arithmetic of the GTE commands on the working record: projection, normal clipping, lighting, colour
// and depth cueing, matrix-vector products and depth averages, each with its FLAG bits.
#include <array>

#include "devices/gte.h"
#include "devices/gte_internal.h"
#include "devices/pgxp.h"
#include "gpu/widescreen.h"

namespace Tessaly::GTE {
namespace {

constexpr int64_t kMac0Max = 0x7FFFFFFFLL;
constexpr int64_t kMac0Min = -0x80000000LL;
constexpr int64_t kMacWideMax = (1LL << 35) - 1;
constexpr int64_t kMacWideMin = -(1LL << 35);
constexpr int32_t kIrMax = 0x7FFF;
constexpr int32_t kIrMinSigned = -0x8000;
// IR0 is a blend factor with 12 fraction bits, so 0x1000 stands for 1.0.
constexpr int32_t kIr0Max = 0x1000;
constexpr int32_t kScreenMin = -0x400;
constexpr int32_t kScreenMax = 0x3FF;
constexpr int64_t kDepthMax = 0xFFFF;
// The largest quotient, just under 2.0 with 16 fraction bits.
constexpr uint32_t kDivideOverflow = 0x1FFFF;
// divide normalises SZ3 to 0x8000..0xFFFF, and (d - 0x7FC0) >> 7 then runs from 0 to 256, which
// needs 257 entries.
constexpr int kUnrEntries = 257;

constexpr uint32_t kIrFlag[3] = {kGteFlagIr1, kGteFlagIr2, kGteFlagIr3};
constexpr uint32_t kColourFlag[3] = {kGteFlagColR, kGteFlagColG, kGteFlagColB};
constexpr uint32_t kMacPosFlag[3] = {kGteFlagMac1Pos, kGteFlagMac2Pos, kGteFlagMac3Pos};
constexpr uint32_t kMacNegFlag[3] = {kGteFlagMac1Neg, kGteFlagMac2Neg, kGteFlagMac3Neg};

// Decoded fields of one command word.
struct Command {
    int sh;        // 12 with sf set, else 0
    bool lm;       // IR lower limit 0 instead of -0x8000
    int ir_low() const { return lm ? 0 : kIrMinSigned; }
};

struct UnrTable {
    std::array<uint8_t, kUnrEntries> entries{};
    UnrTable() {
        for (int i = 0; i < kUnrEntries; ++i) {
            // Entry 0 is 1025 / 2 - 257 = 255. Entry 256 comes out as 256 - 257 = -1, which is why
            // the value is limited at 0 before the cast.
            const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
            entries[static_cast<size_t>(i)] = static_cast<uint8_t>(v > 0 ? v : 0);
        }
    }
};

// v limited to low..high; a limit sets the given FLAG bit.
inline int64_t clamp_flag(int64_t v, int64_t low, int64_t high, uint32_t bit, uint32_t& flag) {
    // Bits are ORed in, so a flag raised by an earlier stage of the same command survives. A value
    // equal to a limit raises none.
    if (v < low) { flag |= bit; return low; }
    if (v > high) { flag |= bit; return high; }
    return v;
}

// IR1..IR3 from the stored MAC1..MAC3.
void ir_limit(GTEState& g, const Command& c) {
    for (int i = 0; i < 3; ++i) {
        // The limit acts on the 32-bit MAC after truncation, not on the wide sum. With lm set, -5
        // becomes 0 and raises the flag.
        g.ir[i + 1] = static_cast<int16_t>(clamp_flag(g.mac[i + 1], c.ir_low(), kIrMax, kIrFlag[i], g.flag));
    }
}

// Keeps the low 32 bits and raises no flag; a caller that reports overflow has to test the wide
// value itself.
inline void set_mac(GTEState& g, int i, int64_t v) { g.mac[i] = static_cast<int32_t>(v); }

void colour_push(GTEState& g) {
    // The CODE byte of RGBC passes unchanged into the top byte of the new FIFO entry.
    uint32_t out = g.rgbc & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        // MAC colours carry 4 fraction bits: 0xFF0 gives 255, while 0x1000 gives 256, which is
        // limited to 255 and flagged.
        const int64_t c = static_cast<int64_t>(g.mac[i + 1] >> 4);
        const uint32_t byte = static_cast<uint8_t>(clamp_flag(c, 0, 255, kColourFlag[i], g.flag));
        out |= byte << (8 * i);
    }
    g.rgb[0] = g.rgb[1];
    g.rgb[1] = g.rgb[2];
    g.rgb[2] = out;
}

inline uint32_t colour_byte(uint32_t rgbc, int i) { return (rgbc >> (8 * i)) & 0xFF; }

// Lighting stages always shift by 12, whatever sf says.
void light_transform(GTEState& g, const Command& c, const GteVector& v) {
    for (int i = 0; i < 3; ++i) {
        // Widening each matrix element first makes the products and their sum 64-bit, so three
        // full-scale terms cannot overflow.
        const int64_t s = int64_t{g.l[i][0]} * v.x + int64_t{g.l[i][1]} * v.y + int64_t{g.l[i][2]} * v.z;
        set_mac(g, i + 1, s >> 12);
    }
    ir_limit(g, c);
}

void light_colour(GTEState& g, const Command& c) {
    int64_t s[3];
    for (int i = 0; i < 3; ++i) {
        // The factor 0x1000 gives the background colour the 12 fraction bits of the matrix
        // products. With no light at all, a background of 0x100 therefore leaves MAC at 0x100.
        s[i] = int64_t{g.bk[i]} * 0x1000 + int64_t{g.lcm[i][0]} * g.ir[1] + int64_t{g.lcm[i][1]} * g.ir[2] +
               int64_t{g.lcm[i][2]} * g.ir[3];
    }
    for (int i = 0; i < 3; ++i) set_mac(g, i + 1, s[i] >> 12);
    ir_limit(g, c);
}

// Interpolates base (per component, already << 12 or << 16 scaled) towards the far colour by IR0.
void interpolate_to_far(GTEState& g, const Command& c, const int64_t base[3]) {
    for (int i = 0; i < 3; ++i) {
        // With sf set, colour byte 0x80 has base 0x800000. A far colour of 0xFF0 gives a
        // difference of 0x7F0; IR0 = 0x800 (one half) adds 0x3F8000, so MAC becomes 0xBF8, and
        // colour_push turns that into 191, midway between 128 and 255.
        const int64_t t = ((int64_t{g.fc[i]} << 12) - base[i]) >> c.sh;
        // The difference keeps its signed range even with lm set, since the far colour may be
        // darker than the base.
        const int64_t tc = clamp_flag(t, kIrMinSigned, kIrMax, kIrFlag[i], g.flag);
        set_mac(g, i + 1, (base[i] + tc * g.ir[0]) >> c.sh);
    }
    ir_limit(g, c);
}

void depth_cue_ir(GTEState& g, const Command& c) {
    // The shift by 12 puts IR on the scale of the far colour inside interpolate_to_far. With sf
    // set and IR0 = 0, IR passes through unchanged.
    const int64_t base[3] = {int64_t{g.ir[1]} << 12, int64_t{g.ir[2]} << 12, int64_t{g.ir[3]} << 12};
    interpolate_to_far(g, c, base);
}

void colour_output(GTEState& g, const Command& c) {
    for (int i = 0; i < 3; ++i) {
        // Light of 0x1000 is 1.0: byte 0x80 gives 0x80000 >> 8 = 0x800, and colour_push brings it
        // back to 0x80.
        const int64_t m = (int64_t(colour_byte(g.rgbc, i)) * g.ir[i + 1]) >> 8;
        set_mac(g, i + 1, m);
        int32_t ir = static_cast<int32_t>(m);
        // No upper test is needed, as 255 * 0x7FFF >> 8 is 32639 and fits IR. MAC keeps the
        // negative value even when IR is raised to 0.
        if (c.lm && ir < 0) {
            ir = 0;
            g.flag |= kIrFlag[i];
        }
        g.ir[i + 1] = static_cast<int16_t>(ir);
    }
    colour_push(g);
}

// Perspective division of H by SZ3 through the reciprocal table; sets FLAG bit 17 on overflow.
uint32_t divide(GTEState& g) {
    const uint32_t sz3 = g.sz[3];
    // Also catches SZ3 = 0, for which __builtin_clz below would be undefined. Past this test the
    // quotient is below 2.0.
    if (g.h >= 2 * sz3) {
        g.flag |= kGteFlagDivide;
        return kDivideOverflow;
    }
    // Shifts SZ3 until bit 15 is set; H gets the same shift below, so the ratio is unchanged. For
    // H = 0x100 and SZ3 = 0x200: k is 6, d is 0x8000, u is 0x200, e is 0x10000, f is 0x20000 and n
    // is 0x8000, which is 0.5.
    const int k = __builtin_clz(sz3) - 16;
    const int64_t d = int64_t{sz3} << k;
    const int64_t u = int64_t{unr_table()[(d - 0x7FC0) >> 7]} + 0x101;
    const int64_t e = 0x20000 + ((0x80 - d * u) >> 8);
    const int64_t f = (e * u + 0x80) >> 8;
    const int64_t n = ((int64_t{g.h} << k) * f + 0x8000) >> 16;
    // The rounded reciprocal can push the result past the limit, so it is capped here without
    // raising the divide flag.
    return n > kDivideOverflow ? kDivideOverflow : static_cast<uint32_t>(n);
}

// Transforms one vertex, pushes its depth and screen position into the FIFOs, and with last set
// also derives the depth-cue factor. The vertices of a triangle must come in order, because each
// call shifts both FIFOs by one.
void project(GTEState& g, const Command& c, const GteVector& v, bool last) {
    int64_t s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = int64_t{g.tr[i]} * 0x1000 + int64_t{g.rt[i][0]} * v.x + int64_t{g.rt[i][1]} * v.y +
               int64_t{g.rt[i][2]} * v.z;
        set_mac(g, i + 1, s[i] >> c.sh);
    }
    // Depth is always taken with a shift by 12, so SZ3 does not depend on sf as MAC3 does.
    const int32_t z = static_cast<int32_t>(s[2] >> 12);
    g.ir[1] = static_cast<int16_t>(clamp_flag(g.mac[1], c.ir_low(), kIrMax, kGteFlagIr1, g.flag));
    g.ir[2] = static_cast<int16_t>(clamp_flag(g.mac[2], c.ir_low(), kIrMax, kGteFlagIr2, g.flag));
    // IR3 saturates silently; its flag reports the depth leaving the signed 16-bit range instead.
    uint32_t ignored = 0;
    g.ir[3] = static_cast<int16_t>(clamp_flag(g.mac[3], c.ir_low(), kIrMax, 0, ignored));
    if (z < kIrMinSigned || z > kIrMax) g.flag |= kGteFlagIr3;

    // The depth FIFO must move before divide runs, because divide takes its depth from SZ3.
    g.sz[0] = g.sz[1];
    g.sz[1] = g.sz[2];
    g.sz[2] = g.sz[3];
    g.sz[3] = static_cast<uint16_t>(clamp_flag(z, 0, kDepthMax, kGteFlagSz3Otz, g.flag));

    const uint32_t n = divide(g);
    // The widescreen adjustment acts on the distance from OFX, before OFX is added, so the
    // projection centre stays where it is.
    const int64_t p = ws_adjust_projection(int64_t{g.ir[1]} * n, g.sz[3]);
    const int64_t x = int64_t{g.ofx} + p;
    const int64_t y = int64_t{g.ofy} + int64_t{g.ir[2]} * n;
    const int64_t sx = clamp_flag(x >> 16, kScreenMin, kScreenMax, kGteFlagSx2, g.flag);
    const int64_t sy = clamp_flag(y >> 16, kScreenMin, kScreenMax, kGteFlagSy2, g.flag);
    // The mask stops a negative X from filling the Y half: X = -1 and Y = 2 give 0x0002FFFF.
    const uint32_t sxy = (static_cast<uint32_t>(sx) & 0xFFFF) | (static_cast<uint32_t>(sy) << 16);
    g.sxy[0] = g.sxy[1];
    g.sxy[1] = g.sxy[2];
    g.sxy[2] = g.sxyp = sxy;

    if (!gte_replay_sandbox_active()) {
        // The precise positions keep their 16 fraction bits and are taken before the screen limit;
        // going through uint32_t keeps just the low 32 bits.
        const int32_t px = static_cast<int32_t>(static_cast<uint32_t>(x));
        const int32_t py = static_cast<int32_t>(static_cast<uint32_t>(y));
        pgxp_gte_push_sxy(px, py, g.sz[3], sxy);
        geometry_correction_store(sxy, px, py);
    }

    if (last) {
        // The quotient of the last vertex alone sets MAC0 and IR0. With DQA = 0 and DQB =
        // 0x800000, IR0 is 0x800.
        const int64_t m = int64_t{g.dqa} * n + g.dqb;
        g.mac[0] = static_cast<int32_t>(m);
        // Tested on the 64-bit value: MAC0 wraps when it is stored, and a wrapped sign would send
        // IR0 to the wrong end of its range.
        if (m > kMac0Max) {
            g.flag |= kGteFlagMac0Pos | kGteFlagIr0;
            g.ir[0] = kIr0Max;
        } else if (m < kMac0Min) {
            g.flag |= kGteFlagMac0Neg | kGteFlagIr0;
            g.ir[0] = 0;
        } else {
            g.ir[0] = static_cast<int16_t>(clamp_flag(m >> 12, 0, kIr0Max, kGteFlagIr0, g.flag));
        }
    }
}

// MAC0 from a sum wider than 32 bits, with its overflow bits.
void set_mac0_checked(GTEState& g, int64_t v) {
    if (v > kMac0Max) g.flag |= kGteFlagMac0Pos;
    else if (v < kMac0Min) g.flag |= kGteFlagMac0Neg;
    g.mac[0] = static_cast<int32_t>(v);
}

void op_nclip(GTEState& g) {
    int64_t sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = static_cast<int16_t>(g.sxy[i] & 0xFFFF);
        sy[i] = static_cast<int16_t>(g.sxy[i] >> 16);
    }
    if (gpu_ws_precise_nclip_enabled()) {
        int32_t px[3], py[3];
        bool all = true;
        // Precise positions are used when all three vertices have one. Mixing them with rounded
        // ones could flip the sign of a thin triangle.
        for (int i = 0; i < 3 && all; ++i) all = pgxp_get_gte_sxy(i, &px[i], &py[i]) != 0;
        if (all) {
            for (int i = 0; i < 3; ++i) {
                sx[i] = px[i] >> 16;
                sy[i] = py[i] >> 16;
            }
        }
    }
    // Twice the signed area; the sign gives the winding. The points (0,0), (10,0), (0,10) give
    // 100, and swapping the last two gives -100.
    set_mac0_checked(g, sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]));
}

void op_op(GTEState& g, const Command& c) {
    const int64_t d1 = g.rt[0][0], d2 = g.rt[1][1], d3 = g.rt[2][2];
    // Cross product of the matrix diagonal with IR1..IR3. IR is overwritten in ir_limit, after all
    // three lines have read it.
    set_mac(g, 1, (d2 * g.ir[3] - d3 * g.ir[2]) >> c.sh);
    set_mac(g, 2, (d3 * g.ir[1] - d1 * g.ir[3]) >> c.sh);
    set_mac(g, 3, (d1 * g.ir[2] - d2 * g.ir[1]) >> c.sh);
    ir_limit(g, c);
}

void depth_cue_colour(GTEState& g, const Command& c, uint32_t colour) {
    // A shift by 16 is 12 bits for the interpolation plus the 4 fraction bits that colour_push
    // removes.
    const int64_t base[3] = {int64_t(colour_byte(colour, 0)) << 16, int64_t(colour_byte(colour, 1)) << 16,
                             int64_t(colour_byte(colour, 2)) << 16};
    interpolate_to_far(g, c, base);
    colour_push(g);
}

void op_dpct(GTEState& g, const Command& c) {
    // Copied first because each colour_push shifts the FIFO the colours come from. Afterwards the
    // FIFO holds the three results in their old order.
    const uint32_t held[3] = {g.rgb[0], g.rgb[1], g.rgb[2]};
    for (uint32_t colour : held) depth_cue_colour(g, c, colour);
}

void op_dpcl(GTEState& g, const Command& c) {
    int64_t base[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t prod = int64_t(colour_byte(g.rgbc, i)) * g.ir[i + 1];
        // With lm set, a negative product is replaced by 0 before blending, and the IR flag
        // records it.
        if (c.lm && prod < 0) {
            base[i] = 0;
            g.flag |= kIrFlag[i];
        } else {
            // The low 8 product bits are dropped before scaling. Byte 0x80 under light 0x1000
            // gives 0x800 << 12 = 0x800000, the same base that depth_cue_colour uses for 0x80.
            base[i] = (prod >> 8) << 12;
        }
    }
    interpolate_to_far(g, c, base);
    colour_push(g);
}

void op_intpl(GTEState& g, const Command& c) {
    depth_cue_ir(g, c);
    colour_push(g);
}

void op_mvmva(GTEState& g, const Command& c, uint32_t instruction) {
    static const int16_t kZeroMatrix[3][3] = {};
    static const int32_t kZeroVector[3] = {};
    // Selector value 3 means a zero matrix or a zero translation, but for the vector it means
    // IR1..IR3.
    const uint32_t msel = (instruction >> 17) & 3;
    const uint32_t vsel = (instruction >> 15) & 3;
    const uint32_t tsel = (instruction >> 13) & 3;
    const int16_t(*m)[3] = msel == 0 ? g.rt : msel == 1 ? g.l : msel == 2 ? g.lcm : kZeroMatrix;
    const int32_t* t = tsel == 0 ? g.tr : tsel == 1 ? g.bk : tsel == 2 ? g.fc : kZeroVector;
    int64_t vx, vy, vz;
    if (vsel == 3) {
        vx = g.ir[1]; vy = g.ir[2]; vz = g.ir[3];
    } else {
        vx = g.v[vsel].x; vy = g.v[vsel].y; vz = g.v[vsel].z;
    }
    for (int i = 0; i < 3; ++i) {
        const int64_t s =
            int64_t{t[i]} * 0x1000 + int64_t{m[i][0]} * vx + int64_t{m[i][1]} * vy + int64_t{m[i][2]} * vz;
        if (c.sh) {
            set_mac(g, i + 1, s >> 12);
        } else {
            if (s > kMacWideMax) g.flag |= kMacPosFlag[i];
            else if (s < kMacWideMin) g.flag |= kMacNegFlag[i];
            set_mac(g, i + 1, s);
        }
    }
    ir_limit(g, c);
}

void op_sqr(GTEState& g, const Command& c) {
    // Squares cannot be negative, so the lower limit never applies. IR = -0x8000 with sf set gives
    // 0x40000, which IR holds as 0x7FFF with its flag raised.
    for (int i = 1; i <= 3; ++i) set_mac(g, i, (int64_t{g.ir[i]} * g.ir[i]) >> c.sh);
    ir_limit(g, c);
}

void op_gpf(GTEState& g, const Command& c) {
    for (int i = 1; i <= 3; ++i) set_mac(g, i, (int64_t{g.ir[0]} * g.ir[i]) >> c.sh);
    ir_limit(g, c);
    colour_push(g);
}

void op_gpl(GTEState& g, const Command& c) {
    for (int i = 1; i <= 3; ++i) {
        // The old MAC is scaled up to match the product before the sum. With sf set, MAC 0x100,
        // IR0 0x800 and IR 0x200 give 0x200000 >> 12 = 0x200.
        set_mac(g, i, ((int64_t{g.mac[i]} << c.sh) + int64_t{g.ir[0]} * g.ir[i]) >> c.sh);
    }
    ir_limit(g, c);
    colour_push(g);
}

void average_depth(GTEState& g, int64_t zsf, int64_t sum) {
    // The factor has 12 fraction bits: 0x555 is about one third, so three depths of 300 give
    // 1228500 >> 12 = 299.
    const int64_t m = zsf * sum;
    g.mac[0] = static_cast<int32_t>(m);
    // OTZ is limited from the 64-bit product, as MAC0 has already lost the upper bits.
    if (m > kMac0Max) {
        g.flag |= kGteFlagSz3Otz | kGteFlagMac0Pos;
        g.otz = 0xFFFF;
    } else if (m < kMac0Min) {
        g.flag |= kGteFlagSz3Otz | kGteFlagMac0Neg;
        g.otz = 0;
    } else {
        g.otz = static_cast<uint16_t>(clamp_flag(m >> 12, 0, kDepthMax, kGteFlagSz3Otz, g.flag));
    }
}

// Normal-colour family: light transform of one vector, light colour, then the tail the command asks for.
enum class LightTail { Push, Colour, DepthColour };

void normal_colour(GTEState& g, const Command& c, const GteVector& v, LightTail tail) {
    // The stages hand over through IR1..IR3: the first leaves light intensities there, the second
    // turns them into a colour, and the tail reads that colour. They cannot be reordered.
    light_transform(g, c, v);
    light_colour(g, c);
    switch (tail) {
    case LightTail::Push: colour_push(g); break;
    case LightTail::Colour: colour_output(g, c); break;
    case LightTail::DepthColour:
        depth_cue_ir(g, c);
        colour_output(g, c);
        break;
    }
}

void normal_colour_triple(GTEState& g, const Command& c, LightTail tail) {
    // Each pass pushes one colour, so RGB0..RGB2 end up holding the results for V0, V1 and V2.
    for (const GteVector& v : g.v) normal_colour(g, c, v, tail);
}

}  // namespace

const uint8_t* unr_table() {
    // A function-local static is initialised once, even with several threads, and the returned
    // pointer stays valid until the program ends.
    static const UnrTable table;
    return table.entries.data();
}

bool run_command(GTEState& g, uint32_t instruction) {
    const Command c{(instruction & (1u << 19)) ? 12 : 0, (instruction & (1u << 10)) != 0};
    // Kept so that an undefined command can put FLAG back and leave the record as it was.
    const uint32_t flag_in = g.flag;
    g.flag = 0;
    switch (instruction & 0x3F) {
    case 0x01: project(g, c, g.v[0], true); break;                        // RTPS
    case 0x06: op_nclip(g); break;                                          // NCLIP
    case 0x0C: op_op(g, c); break;                                          // OP
    case 0x10: depth_cue_colour(g, c, g.rgbc); break;                       // DPCS
    case 0x11: op_intpl(g, c); break;                                       // INTPL
    case 0x12: op_mvmva(g, c, instruction); break;                          // MVMVA
    case 0x13: normal_colour(g, c, g.v[0], LightTail::DepthColour); break;  // NCDS
    case 0x14:                                                              // CDP
        // Takes its light intensities from the IR1..IR3 an earlier command left, as CC below does;
        // no vertex normal is read.
        light_colour(g, c);
        depth_cue_ir(g, c);
        colour_output(g, c);
        break;
    case 0x16: normal_colour_triple(g, c, LightTail::DepthColour); break;   // NCDT
    case 0x1B: normal_colour(g, c, g.v[0], LightTail::Colour); break;       // NCCS
    case 0x1C:                                                              // CC
        light_colour(g, c);
        colour_output(g, c);
        break;
    case 0x1E: normal_colour(g, c, g.v[0], LightTail::Push); break;         // NCS
    case 0x20: normal_colour_triple(g, c, LightTail::Push); break;          // NCT
    case 0x28: op_sqr(g, c); break;                                         // SQR
    case 0x29: op_dpcl(g, c); break;                                        // DPCL
    case 0x2A: op_dpct(g, c); break;                                        // DPCT
    case 0x2D: average_depth(g, g.zsf3, int64_t{g.sz[1]} + g.sz[2] + g.sz[3]); break;             // AVSZ3
    case 0x2E: average_depth(g, g.zsf4, int64_t{g.sz[0]} + g.sz[1] + g.sz[2] + g.sz[3]); break;  // AVSZ4
    case 0x30:                                                              // RTPT
        // Three pushes replace all of SXY0..SXY2, while SZ0 ends up with the depth that was in SZ3
        // before the command.
        project(g, c, g.v[0], false);
        project(g, c, g.v[1], false);
        project(g, c, g.v[2], true);
        break;
    case 0x3D: op_gpf(g, c); break;                                         // GPF
    case 0x3E: op_gpl(g, c); break;                                         // GPL
    case 0x3F: normal_colour_triple(g, c, LightTail::Colour); break;        // NCCT
    default:
        g.flag = flag_in;
        return false;
    }
    // Runs after all stages, since any of them may raise bits. The mask leaves out IR3, the three
    // colour bits and IR0, so saturation in those alone does not set bit 31.
    if (g.flag & kGteFlagErrorMask) g.flag |= kGteFlagError;
    return true;
}

}  // namespace Tessaly::GTE

// GTE register file in CPUState, register moves, command entry and the replay sandbox.
#include "devices/gte.h"

#include "base/fatal.h"
#include "core/cpu_state.h"
#include "core/muldiv_timing.h"
#include "devices/gte_internal.h"
#include "devices/pgxp.h"
#include "gpu/widescreen.h"

namespace Tessaly::GTE {
namespace {

// Data register numbers.
enum : uint32_t {
    // VXYn sits at register 2n and VZn at 2n+1, so the moves find the vector as reg / 2: registers
    // 2 and 3 both give V1.
    kVxy0 = 0, kVz0 = 1, kVxy1 = 2, kVz1 = 3, kVxy2 = 4, kVz2 = 5, kRgbc = 6, kOtz = 7,
    kIr0 = 8, kIr1 = 9, kIr2 = 10, kIr3 = 11, kSxy0 = 12, kSxy1 = 13, kSxy2 = 14, kSxyp = 15,
    kSz0 = 16, kSz3 = 19, kRgb0 = 20, kRgb2 = 22, kRes1 = 23, kMac0 = 24, kMac3 = 27,
    kIrgb = 28, kOrgb = 29, kLzcs = 30, kLzcr = 31,
};
// Control register numbers.
enum : uint32_t {
    // The three control matrices start at words 0, 8 and 16; RT33, L33 and LB3 are the fifth word
    // of each and hold a single element.
    kRt33 = 4, kTrx = 5, kL33 = 12, kRbk = 13, kLb3 = 20, kRfc = 21, kOfx = 24, kOfy = 25,
    kH = 26, kDqa = 27, kDqb = 28, kZsf3 = 29, kZsf4 = 30, kFlag = 31,
};

constexpr uint32_t kRtpsCommand = 0x01;
constexpr uint32_t kRtptCommand = 0x30;
constexpr uint32_t kRegisterCount = 32;

// One instance serves all CPU contexts, so a sandbox opened for one context silences the side
// effects of commands run on any other.
struct GteModuleState {
    int s_gte_replay_sandbox = 0;
    uint32_t s_gte_caller_ra = 0;
    uint32_t s_gte_replay_saved_caller_ra = 0;
};
GteModuleState s_gte;

inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }
// Copies bit 15 into the upper half: 0x8000 becomes 0xFFFF8000, and 0x7FFF stays as it is.
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
// Each half goes through uint16_t first, because sign extension of a negative low half would
// overwrite the high one. pack16(-1, 2) gives 0x0002FFFF.
inline uint32_t pack16(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}
inline int16_t lo16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
inline int16_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// These four predicates decide how a 16-bit register fills its 32-bit word. Reads, writes and
// canonicalize_backing share them, so a change here reaches all of them at once.
bool data_zero_extended(uint32_t r) {
    return r == kVz0 || r == kVz1 || r == kVz2 || r == kOtz || (r >= kSz0 && r <= kSz3);
}
bool data_sign_extended(uint32_t r) { return r >= kIr0 && r <= kIr3; }
bool ctrl_zero_extended(uint32_t r) { return r == kRt33 || r == kL33 || r == kLb3 || r == kH; }
bool ctrl_sign_extended(uint32_t r) { return r == kDqa || r == kZsf3 || r == kZsf4; }

// IR1..IR3 are 16-bit registers: only the low halves count, even in a word not yet canonical.
uint32_t rgb15_of_data(const uint32_t* d) { return gte_ir_to_rgb15(lo16(d[kIr1]), lo16(d[kIr2]), lo16(d[kIr3])); }

// Rewrites the words in place so that each 16-bit register has its proper upper half and each
// derived word agrees with its source. SXY2, IR1..IR3 and LZCS are the sources; SXYP, IRGB, ORGB
// and LZCR are recomputed from them. Running it twice changes nothing more.
void canonicalize_backing(CPUState* ctx) {
    uint32_t* d = ctx->gte_data;
    uint32_t* c = ctx->gte_ctrl;
    for (uint32_t r = 0; r < kRegisterCount; ++r) {
        if (data_zero_extended(r)) d[r] = zext16(d[r]);
        else if (data_sign_extended(r)) d[r] = sext16(d[r]);
        if (ctrl_zero_extended(r)) c[r] = zext16(c[r]);
        else if (ctrl_sign_extended(r)) c[r] = sext16(c[r]);
    }
    d[kSxyp] = d[kSxy2];
    d[kRes1] = 0;
    d[kIrgb] = d[kOrgb] = rgb15_of_data(d);
    d[kLzcr] = gte_leading_count(d[kLzcs]);
    // Clears the low 12 bits but keeps bit 31, the error summary of the last command.
    // kGteFlagWritableMask would drop it: 0x80000123 must become 0x80000000, not 0.
    c[kFlag] &= 0xFFFFF000u;
}

void notify_screen_write(uint32_t reg, uint32_t value) {
    // A replayed write must not disturb the precision shadows that belong to the real run.
    if (s_gte.s_gte_replay_sandbox) return;
    pgxp_gte_reg_written(reg, value);
}

// Nine halves are packed row by row into five words, so words 1 and 3 straddle two rows. The high
// half of the fifth word is ignored.
void load_matrix(int16_t m[3][3], const uint32_t* c) {
    m[0][0] = lo16(c[0]); m[0][1] = hi16(c[0]);
    m[0][2] = lo16(c[1]); m[1][0] = hi16(c[1]);
    m[1][1] = lo16(c[2]); m[1][2] = hi16(c[2]);
    m[2][0] = lo16(c[3]); m[2][1] = hi16(c[3]);
    m[2][2] = lo16(c[4]);
}

void store_matrix(const int16_t m[3][3], uint32_t* c) {
    c[0] = pack16(m[0][0], m[0][1]);
    c[1] = pack16(m[0][2], m[1][0]);
    c[2] = pack16(m[1][1], m[1][2]);
    c[3] = pack16(m[2][0], m[2][1]);
    // The cast leaves the unused high half zero: an element of -1 is stored as 0x0000FFFF, the
    // form ctrl_zero_extended asks for.
    c[4] = static_cast<uint16_t>(m[2][2]);
}

// Control words as the record holds them; register 31 (FLAG) is left to the caller.
void load_ctrl(GTEState& g, const uint32_t* c) {
    load_matrix(g.rt, c + 0);
    load_matrix(g.l, c + 8);
    load_matrix(g.lcm, c + 16);
    for (int i = 0; i < 3; ++i) {
        g.tr[i] = static_cast<int32_t>(c[kTrx + i]);
        g.bk[i] = static_cast<int32_t>(c[kRbk + i]);
        g.fc[i] = static_cast<int32_t>(c[kRfc + i]);
    }
    g.ofx = static_cast<int32_t>(c[kOfx]);
    g.ofy = static_cast<int32_t>(c[kOfy]);
    g.h = static_cast<uint16_t>(c[kH]);
    g.dqa = lo16(c[kDqa]);
    g.dqb = static_cast<int32_t>(c[kDqb]);
    g.zsf3 = lo16(c[kZsf3]);
    g.zsf4 = lo16(c[kZsf4]);
}

// Fills words 0 to 30 in canonical form. Word 31 stays unset, so a caller with an uninitialised
// array must fill it before reading it.
void store_ctrl(const GTEState& g, uint32_t* c) {
    store_matrix(g.rt, c + 0);
    store_matrix(g.l, c + 8);
    store_matrix(g.lcm, c + 16);
    for (int i = 0; i < 3; ++i) {
        c[kTrx + i] = static_cast<uint32_t>(g.tr[i]);
        c[kRbk + i] = static_cast<uint32_t>(g.bk[i]);
        c[kRfc + i] = static_cast<uint32_t>(g.fc[i]);
    }
    c[kOfx] = static_cast<uint32_t>(g.ofx);
    c[kOfy] = static_cast<uint32_t>(g.ofy);
    c[kH] = g.h;
    c[kDqa] = sext16(static_cast<uint16_t>(g.dqa));
    c[kDqb] = static_cast<uint32_t>(g.dqb);
    c[kZsf3] = sext16(static_cast<uint16_t>(g.zsf3));
    c[kZsf4] = sext16(static_cast<uint16_t>(g.zsf4));
}

// Accepts words that are not canonical: 16-bit fields take the low half, SXYP comes from SXY2 and
// LZCR is counted afresh. The record is cleared first, which also zeroes its pad fields. IRGB and
// ORGB have no field because IR1..IR3 determine them.
void load_record(GTEState& g, const CPUState* ctx) {
    g = GTEState{};
    const uint32_t* d = ctx->gte_data;
    for (int i = 0; i < 3; ++i) {
        g.v[i].x = lo16(d[2 * i]);
        g.v[i].y = hi16(d[2 * i]);
        g.v[i].z = lo16(d[2 * i + 1]);
        g.sxy[i] = d[kSxy0 + i];
        g.rgb[i] = d[kRgb0 + i];
    }
    g.sxyp = d[kSxy2];
    for (int i = 0; i < 4; ++i) {
        g.sz[i] = static_cast<uint16_t>(d[kSz0 + i]);
        g.ir[i] = lo16(d[kIr0 + i]);
        g.mac[i] = static_cast<int32_t>(d[kMac0 + i]);
    }
    g.rgbc = d[kRgbc];
    g.otz = static_cast<uint16_t>(d[kOtz]);
    g.lzcs = d[kLzcs];
    g.lzcr = gte_leading_count(g.lzcs);
    load_ctrl(g, ctx->gte_ctrl);
    g.flag = ctx->gte_ctrl[kFlag] & kGteFlagWritableMask;
}

// Writes all 32 data and all 32 control words, derived ones included, so the context is canonical
// after a command whatever it held before.
void store_record(const GTEState& g, CPUState* ctx) {
    uint32_t* d = ctx->gte_data;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack16(g.v[i].x, g.v[i].y);
        d[2 * i + 1] = static_cast<uint16_t>(g.v[i].z);
        d[kSxy0 + i] = g.sxy[i];
        d[kRgb0 + i] = g.rgb[i];
    }
    d[kSxyp] = g.sxyp;
    for (int i = 0; i < 4; ++i) {
        d[kSz0 + i] = g.sz[i];
        d[kIr0 + i] = sext16(static_cast<uint16_t>(g.ir[i]));
        d[kMac0 + i] = static_cast<uint32_t>(g.mac[i]);
    }
    d[kRgbc] = g.rgbc;
    d[kOtz] = g.otz;
    d[kRes1] = 0;
    d[kIrgb] = d[kOrgb] = gte_ir_to_rgb15(g.ir[1], g.ir[2], g.ir[3]);
    d[kLzcs] = g.lzcs;
    d[kLzcr] = gte_leading_count(g.lzcs);
    store_ctrl(g, ctx->gte_ctrl);
    // Stored without a mask, so that the summary bit 31 set by run_command stays visible to a
    // later FLAG read.
    ctx->gte_ctrl[kFlag] = g.flag;
}

}  // namespace

uint32_t gte_leading_count(uint32_t lzcs) {
    // Inverting a negative value turns its leading ones into leading zeros, so one count serves
    // both signs. 0xFFF00000 becomes 0x000FFFFF, which gives 12.
    uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    // __builtin_clz is undefined for 0, which arises here from both 0 and 0xFFFFFFFF.
    return v == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(v));
}

// Each component drops 7 bits and is limited to 0..31. For IR values 0x80, 0x100 and 0x1000 the
// components are 1, 2 and 31 (32 before the limit), which pack to 0x7C41.
uint32_t gte_ir_to_rgb15(int32_t ir1, int32_t ir2, int32_t ir3) {
    auto component = [](int32_t ir) -> uint32_t {
        if (ir <= 0) return 0;
        int32_t c = ir >> 7;
        return static_cast<uint32_t>(c > 31 ? 31 : c);
    };
    return component(ir1) | (component(ir2) << 5) | (component(ir3) << 10);
}

uint32_t caller_ra() { return s_gte.s_gte_caller_ra; }

// ---- Record-level moves ----

void gte_mtc2(GTEState& g, uint32_t reg, uint32_t value) {
    // Just the low 8 bits of the number count: 0x100 addresses register 0, while 32 to 255 reach
    // the default case.
    reg &= 0xFF;
    switch (reg) {
    case kVxy0: case kVxy1: case kVxy2:
        g.v[reg / 2].x = lo16(value);
        g.v[reg / 2].y = hi16(value);
        break;
    case kVz0: case kVz1: case kVz2: g.v[reg / 2].z = lo16(value); break;
    case kRgbc: g.rgbc = value; break;
    case kOtz: g.otz = static_cast<uint16_t>(value); break;
    case kIr0: case kIr1: case kIr2: case kIr3: g.ir[reg - kIr0] = lo16(value); break;
    case kSxy0: case kSxy1: g.sxy[reg - kSxy0] = value; break;
    case kSxy2: g.sxy[2] = g.sxyp = value; break;
    // A write to SXYP pushes the screen FIFO. The oldest entry must be overwritten first: A, B, C
    // with D written becomes B, C, D.
    case kSxyp:
        g.sxy[0] = g.sxy[1];
        g.sxy[1] = g.sxy[2];
        g.sxy[2] = g.sxyp = value;
        break;
    case 16: case 17: case 18: case 19: g.sz[reg - kSz0] = static_cast<uint16_t>(value); break;
    case 20: case 21: case 22: g.rgb[reg - kRgb0] = value; break;
    case 24: case 25: case 26: case 27: g.mac[reg - kMac0] = static_cast<int32_t>(value); break;
    // Each 5-bit field moves up by 7, the inverse of the shift in gte_ir_to_rgb15, so the colour
    // reads back unchanged. A field of 31 becomes 0xF80.
    case kIrgb:
        g.ir[1] = static_cast<int16_t>((value & 0x1F) << 7);
        g.ir[2] = static_cast<int16_t>(((value >> 5) & 0x1F) << 7);
        g.ir[3] = static_cast<int16_t>(((value >> 10) & 0x1F) << 7);
        break;
    case kLzcs:
        g.lzcs = value;
        g.lzcr = gte_leading_count(value);
        break;
    default: break;  // RES1, ORGB, LZCR and numbers above 31 take nothing
    }
}

uint32_t gte_mfc2(const GTEState& g, uint32_t reg) {
    reg &= 0xFF;
    switch (reg) {
    case kVxy0: case kVxy1: case kVxy2: return pack16(g.v[reg / 2].x, g.v[reg / 2].y);
    case kVz0: case kVz1: case kVz2: return static_cast<uint16_t>(g.v[reg / 2].z);
    case kRgbc: return g.rgbc;
    case kOtz: return g.otz;
    case kIr0: case kIr1: case kIr2: case kIr3: return sext16(static_cast<uint16_t>(g.ir[reg - kIr0]));
    case kSxy0: case kSxy1: case kSxy2: return g.sxy[reg - kSxy0];
    case kSxyp: return g.sxyp;
    case 16: case 17: case 18: case 19: return g.sz[reg - kSz0];
    case 20: case 21: case 22: return g.rgb[reg - kRgb0];
    case 24: case 25: case 26: case 27: return static_cast<uint32_t>(g.mac[reg - kMac0]);
    case kIrgb: case kOrgb: return gte_ir_to_rgb15(g.ir[1], g.ir[2], g.ir[3]);
    case kLzcs: return g.lzcs;
    case kLzcr: return gte_leading_count(g.lzcs);
    default: return 0;
    }
}

void gte_ctc2(GTEState& g, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= kRegisterCount) return;
    // Matrix elements share words, so the record is expanded to its word image, one word is
    // replaced, and the image is loaded back. This keeps the packing rules in store_ctrl and
    // load_ctrl alone.
    uint32_t c[kRegisterCount];
    store_ctrl(g, c);
    // store_ctrl leaves word 31 unset. Without this line, a write to another register would copy
    // an uninitialised value into FLAG below.
    c[kFlag] = g.flag;
    if (reg == kFlag) c[reg] = value & kGteFlagWritableMask;
    else if (ctrl_zero_extended(reg)) c[reg] = zext16(value);
    else if (ctrl_sign_extended(reg)) c[reg] = sext16(value);
    else c[reg] = value;
    load_ctrl(g, c);
    g.flag = c[kFlag];
}

uint32_t gte_cfc2(const GTEState& g, uint32_t reg) {
    reg &= 0xFF;
    if (reg >= kRegisterCount) return 0;
    uint32_t c[kRegisterCount];
    store_ctrl(g, c);
    c[kFlag] = g.flag;
    return c[reg];
}

}  // namespace Tessaly::GTE

using namespace Tessaly::GTE;

// ---- Moves on the CPU context ----

uint32_t gte_read_data(CPUState* ctx, uint32_t reg) {
    // Reads leave the context unmodified and do not depend on canonical words: extension is
    // applied here, and the derived registers are computed from their sources.
    reg &= 0xFF;
    if (reg >= kRegisterCount) return 0;
    const uint32_t* d = ctx->gte_data;
    if (data_zero_extended(reg)) return zext16(d[reg]);
    if (data_sign_extended(reg)) return sext16(d[reg]);
    switch (reg) {
    case kSxyp: return d[kSxy2];
    case kRes1: return 0;
    case kIrgb: case kOrgb: return rgb15_of_data(d);
    case kLzcr: return gte_leading_count(d[kLzcs]);
    default: return d[reg];
    }
}

void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= kRegisterCount) return;
    // Runs before the new value goes in, so the cases below need to refresh just the words that
    // depend on this register.
    canonicalize_backing(ctx);
    uint32_t* d = ctx->gte_data;
    switch (reg) {
    case kIr0: d[reg] = sext16(value); break;
    case kIr1: case kIr2: case kIr3:
        d[reg] = sext16(value);
        d[kIrgb] = d[kOrgb] = rgb15_of_data(d);
        break;
    case kSxy0: case kSxy1:
        d[reg] = value;
        notify_screen_write(reg, value);
        break;
    // SXY2 and SXYP name the same FIFO entry, so both words are set and both numbers are reported
    // to the precision side.
    case kSxy2:
        d[kSxy2] = d[kSxyp] = value;
        notify_screen_write(kSxy2, value);
        notify_screen_write(kSxyp, value);
        break;
    case kSxyp:
        d[kSxy0] = d[kSxy1];
        d[kSxy1] = d[kSxy2];
        d[kSxy2] = d[kSxyp] = value;
        notify_screen_write(kSxy2, value);
        notify_screen_write(kSxyp, value);
        break;
    case kRes1: d[kRes1] = 0; break;
    // Bit 15 is dropped: 0x8421 sets IR1..IR3 to 0x80 each and leaves 0x0421 in IRGB and ORGB, the
    // same value rgb15_of_data would compute.
    case kIrgb:
        d[kIr1] = (value & 0x1F) << 7;
        d[kIr2] = ((value >> 5) & 0x1F) << 7;
        d[kIr3] = ((value >> 10) & 0x1F) << 7;
        d[kIrgb] = d[kOrgb] = value & 0x7FFF;
        break;
    // ORGB cannot be written: the value is ignored and the colour is derived from IR1..IR3 again.
    // LZCR below follows the same rule with LZCS.
    case kOrgb: d[kIrgb] = d[kOrgb] = rgb15_of_data(d); break;
    case kLzcs:
        d[kLzcs] = value;
        d[kLzcr] = gte_leading_count(value);
        break;
    case kLzcr: d[kLzcr] = gte_leading_count(d[kLzcs]); break;
    default:
        d[reg] = data_zero_extended(reg) ? zext16(value) : value;
        break;
    }
}

uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg) {
    reg &= 0xFF;
    if (reg >= kRegisterCount) return 0;
    const uint32_t w = ctx->gte_ctrl[reg];
    if (ctrl_zero_extended(reg)) return zext16(w);
    if (ctrl_sign_extended(reg)) return sext16(w);
    return w;
}

void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= kRegisterCount) return;
    canonicalize_backing(ctx);
    uint32_t& w = ctx->gte_ctrl[reg];
    // Bit 31 and the low 12 bits cannot be set from here: 0xFFFFFFFF is stored as 0x7FFFF000.
    if (reg == kFlag) w = value & kGteFlagWritableMask;
    else if (ctrl_zero_extended(reg)) w = zext16(value);
    else if (ctrl_sign_extended(reg)) w = sext16(value);
    else w = value;
}

// Loads a record from the context, runs the command on it and stores the whole record back.
// Nothing reaches the context's registers before the command has finished.
void gte_execute(CPUState* ctx, uint32_t instruction) {
    GTEState g;
    load_record(g, ctx);
    const uint32_t command = instruction & 0x3F;
    // Counts projected vertices for the widescreen side: one for RTPS, three for RTPT. A sandboxed
    // replay would count the same vertices twice.
    if (!s_gte.s_gte_replay_sandbox) {
        if (command == kRtpsCommand) psx_ws_note_gte_project(1);
        else if (command == kRtptCommand) psx_ws_note_gte_project(3);
    }
    if (!run_command(g, instruction)) {
        psx_fatal_halt_fmt("undefined GTE command 0x%02X (instruction 0x%08X)", command, instruction);
    }
    store_record(g, ctx);
    // Follows the store, and the latency comes from the instruction word alone, not from the
    // operands.
    psx_gte_set(ctx, psx_gte_cmd_latency(instruction));
}

void gte_canonicalize_cpu_state(CPUState* ctx) {
    // LZCR is never read from its word (a read counts LZCS) and the first write or command stores it again,
    // so the loaded word is kept: the reset state, whose word is 0 until then, loads as it was saved.
    const uint32_t lzcr_word = ctx->gte_data[kLzcr];
    canonicalize_backing(ctx);
    ctx->gte_data[kLzcr] = lzcr_word;
    // Precision data gathered before the load describes register contents that have just been
    // replaced.
    gte_precision_timeline_invalidate();
}

int gte_replay_side_effects_begin() {
    // The result tells the caller whether it owns the sandbox. A caller that got 0 must not call
    // the end function, because that would close the sandbox of the outer caller.
    if (s_gte.s_gte_replay_sandbox) return 0;
    s_gte.s_gte_replay_sandbox = 1;
    s_gte.s_gte_replay_saved_caller_ra = s_gte.s_gte_caller_ra;
    return 1;
}

void gte_replay_side_effects_end() {
    // Without an open sandbox the saved caller address is stale, so an unmatched end must not
    // restore it.
    if (!s_gte.s_gte_replay_sandbox) return;
    s_gte.s_gte_replay_sandbox = 0;
    s_gte.s_gte_caller_ra = s_gte.s_gte_replay_saved_caller_ra;
}

int gte_replay_sandbox_active() { return s_gte.s_gte_replay_sandbox; }

// No count of executed commands is kept, so the result is a constant.
uint64_t gte_get_exec_count() { return 0; }

// Also closes an open sandbox without restoring the saved caller address. The register words in
// CPUState are not touched.
void gte_reset() {
    s_gte = GteModuleState{};
    reset_precision_state();
}

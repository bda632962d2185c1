// Precision shadows of CPU registers, GTE data registers, scratchpad and RAM words. A shadow counts only
// while its generation is the current one, so invalidating everything is one increment.
#include "devices/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "devices/gte.h"

// Follows 16.16 screen coordinates alongside the guest's integer words, so that the GPU side can
// recover the fractions the guest rounds away. pgxp_gte_push_sxy creates the precise values, the
// CPU hooks carry them through registers and memory, and pgxp_get_precise_vertex looks them up by
// address. Each shadow keeps the integer word it was recorded for, and comparing that word with
// the real one detects values changed elsewhere. Tracking needs pgxp_set_enabled to succeed first;
// suppression pauses the hooks and holds back invalidation until the outermost pgxp_suppress_end.
int g_pgxp_active = 0;

namespace {

constexpr int kGprShadows = 34;  // r0..r31, HI, LO
constexpr int kHiShadow = 32;
constexpr int kLoShadow = 33;
constexpr int kGteShadows = 32;
constexpr int kScratchShadows = 256;
constexpr size_t kRamShadows = 524288;  // one per word of the 2 MiB RAM
// Data registers 12 to 14 are the screen coordinate queue, oldest first, and 15 mirrors the newest
// entry.
constexpr int kGteSxy0 = 12;
constexpr float kDefaultTolerance = 0.5f;
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr uint16_t kValidXY = kPgxpValidX | kPgxpValidY;

// MIPS opcodes and function codes the tracking follows.
enum : uint32_t {
    kOpSpecial = 0x00, kOpAddi = 0x08, kOpAddiu = 0x09, kOpOri = 0x0D, kOpLui = 0x0F, kOpCop2 = 0x12,
    kOpLh = 0x21, kOpLw = 0x23, kOpLhu = 0x25, kOpSb = 0x28, kOpSh = 0x29, kOpSwl = 0x2A, kOpSw = 0x2B,
    kOpSwr = 0x2E, kOpLwc2 = 0x32, kOpSwc2 = 0x3A,
};
enum : uint32_t {
    kFnSll = 0x00, kFnSrl = 0x02, kFnSra = 0x03, kFnSllv = 0x04, kFnSrlv = 0x06, kFnSrav = 0x07,
    kFnMfhi = 0x10, kFnMthi = 0x11, kFnMflo = 0x12, kFnMtlo = 0x13,
    kFnAdd = 0x20, kFnAddu = 0x21, kFnSub = 0x22, kFnSubu = 0x23, kFnOr = 0x25,
};
enum : uint32_t { kCopMf = 0x00, kCopCf = 0x02, kCopMt = 0x04, kCopCt = 0x06 };

struct Instr {
    uint32_t word;
    uint32_t op() const { return word >> 26; }
    uint32_t rs() const { return (word >> 21) & 31; }
    uint32_t rt() const { return (word >> 16) & 31; }
    uint32_t rd() const { return (word >> 11) & 31; }
    uint32_t shamt() const { return (word >> 6) & 31; }
    uint32_t funct() const { return word & 63; }
    // Sign-extended through int16_t, so 0xFFFC gives -4.
    int32_t simm() const { return static_cast<int16_t>(word & 0xFFFF); }
    uint32_t uimm() const { return word & 0xFFFF; }
};

struct PgxpState {
    PGXPValue s_gpr[kGprShadows] = {};
    PGXPValue s_gte[kGteShadows] = {};
    PGXPValue s_scratch[kScratchShadows] = {};
    // Starts at 1 so that zero-filled shadows, whose generation is 0, are stale from the
    // beginning.
    uint32_t s_gen = 1;
    int s_enabled = 0;
    int s_suppress = 0;
    // Set when an invalidation is asked for during suppression; the outermost pgxp_suppress_end
    // carries it out.
    int s_deferred_invalidate = 0;
    int s_cpu_mode = 0;
    float s_tolerance = kDefaultTolerance;
    uint64_t s_stats[kPgxpStatCount] = {};
};
PgxpState s_pgxp;
// Allocated on the first enable and kept (10 MiB).
PGXPValue* s_ram = nullptr;

inline uint32_t lo_half(uint32_t v) { return v & 0xFFFF; }
inline uint32_t hi_half(uint32_t v) { return v >> 16; }
// The 16.16 value of a halfword taken as an exact integer.
inline int32_t exact(uint32_t half) { return static_cast<int32_t>(half << 16); }
inline void count(PgxpStat s) { ++s_pgxp.s_stats[s]; }

inline bool current(const PGXPValue& v) { return v.generation == s_pgxp.s_gen; }

// Current but without any valid half, which differs from stale: the word is known, so later
// halfword and byte stores can patch it.
inline void set_invalid(PGXPValue& v, uint32_t raw) { v = PGXPValue{0, 0, 0, 0, raw, s_pgxp.s_gen}; }

inline PGXPValue exact_value(uint32_t raw) {
    return PGXPValue{exact(lo_half(raw)), exact(hi_half(raw)), 0, kValidXY, raw, s_pgxp.s_gen};
}

// A shadow carried over to a concrete value keeps only the halves that still match.
void validate(PGXPValue& v, uint32_t value) {
    // Each half is judged alone, but depth belongs to the whole point and goes with either. If raw
    // is 0x00640032 and the value 0x00650032, x survives while y and z are dropped.
    if ((v.flags & kPgxpValidX) && lo_half(v.raw) != lo_half(value)) {
        v.flags &= static_cast<uint16_t>(~(kPgxpValidX | kPgxpValidZ));
    }
    if ((v.flags & kPgxpValidY) && hi_half(v.raw) != hi_half(value)) {
        v.flags &= static_cast<uint16_t>(~(kPgxpValidY | kPgxpValidZ));
    }
    v.raw = value;
}

// dst becomes a validated copy of src when src is current, else invalid with the value.
void copy_validated(PGXPValue& dst, const PGXPValue& src, uint32_t value) {
    if (current(src)) {
        // Works on a copy, which leaves the source shadow as it was and allows dst and src to be
        // the same register.
        PGXPValue v = src;
        validate(v, value);
        dst = v;
    } else {
        set_invalid(dst, value);
    }
}

PGXPValue* memory_shadow(uint32_t address) {
    // Ignoring the top three bits makes the cached and uncached segments share shadows, and the
    // index mask folds the mirrors of RAM in the first 8 MiB. Both 0x80200010 and 0x00000010 give
    // index 4. Null before the first enable.
    if (((address >> 23) & 0x3F) == 0) return s_ram ? &s_ram[(address >> 2) & 0x7FFFF] : nullptr;
    // The 1 KiB scratchpad, as 256 words. Other addresses, such as I/O registers, have no shadow,
    // so callers must handle null.
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return &s_pgxp.s_scratch[(address >> 2) & 0xFF];
    return nullptr;
}

void new_generation() {
    // When the counter would wrap, old entries could match a reused number. All shadows are
    // therefore cleared to generation 0 and counting restarts at 1, so 0 never becomes current
    // here.
    if (s_pgxp.s_gen == 0xFFFFFFFFu) {
        std::memset(s_pgxp.s_gpr, 0, sizeof s_pgxp.s_gpr);
        std::memset(s_pgxp.s_gte, 0, sizeof s_pgxp.s_gte);
        std::memset(s_pgxp.s_scratch, 0, sizeof s_pgxp.s_scratch);
        if (s_ram) std::memset(s_ram, 0, kRamShadows * sizeof(PGXPValue));
        s_pgxp.s_gen = 1;
    } else {
        ++s_pgxp.s_gen;
    }
}

// Coordinate of one half of a shadow (x for the low half, y for the high half).
inline int32_t half_coord(const PGXPValue& v, bool high) { return high ? v.y : v.x; }
inline uint16_t half_flag(bool high) { return high ? kPgxpValidY : kPgxpValidX; }
inline uint32_t half_of(uint32_t v, bool high) { return high ? hi_half(v) : lo_half(v); }

// A half of an operand shadow that may be used for the operand's value.
bool half_usable(const PGXPValue& v, uint32_t value, bool high) {
    // Only the requested half has to match, so a change in the other half does not cost this one
    // its precision.
    return current(v) && (v.flags & half_flag(high)) && half_of(v.raw, high) == half_of(value, high);
}

int32_t half_or_exact(const PGXPValue& v, uint32_t value, bool high) {
    // Without a usable shadow the integer itself serves, with a zero fraction: 0x0032 becomes
    // 0x00320000, which is 50.0.
    return half_usable(v, value, high) ? half_coord(v, high) : exact(half_of(value, high));
}

void alu_cpu_mode_add(PGXPValue& dst, const Instr& in, uint32_t result, uint32_t a, uint32_t b, bool subtract) {
    const PGXPValue sa = s_pgxp.s_gpr[in.rs()];  // copies: dst may be one of the operands
    const PGXPValue sb = s_pgxp.s_gpr[in.rt()];
    // The halves are combined separately, which matches the 32-bit result only if nothing crosses
    // between them. 0x0001FFFF + 1 carries into the high half, so its result stays invalid; a
    // borrow does the same for subtraction.
    const bool no_carry = subtract ? lo_half(a) >= lo_half(b) : lo_half(a) + lo_half(b) <= 0xFFFF;
    // If neither operand has a precise half, the sum could hold only plain integers, so it is not
    // marked valid.
    const bool any_precise = half_usable(sa, a, false) || half_usable(sa, a, true) ||
                             half_usable(sb, b, false) || half_usable(sb, b, true);
    set_invalid(dst, result);
    if (!no_carry || !any_precise) return;
    const int32_t ax = half_or_exact(sa, a, false), ay = half_or_exact(sa, a, true);
    const int32_t bx = half_or_exact(sb, b, false), by = half_or_exact(sb, b, true);
    const auto combine = [subtract](int32_t p, int32_t q) {
        // Unsigned arithmetic lets the coordinates wrap where signed overflow would be undefined.
        const uint32_t up = static_cast<uint32_t>(p), uq = static_cast<uint32_t>(q);
        return static_cast<int32_t>(subtract ? up - uq : up + uq);
    };
    dst.x = combine(ax, bx);
    dst.y = combine(ay, by);
    dst.flags = kValidXY;
}

void alu_cpu_mode_or(PGXPValue& dst, const Instr& in, uint32_t result, uint32_t a, uint32_t b) {
    const PGXPValue sa = s_pgxp.s_gpr[in.rs()];  // copies: dst may be one of the operands
    const PGXPValue sb = s_pgxp.s_gpr[in.rt()];
    set_invalid(dst, result);
    // Packing relies on operands that share no set bits. For 0x00000032 | 0x00640000, x comes from
    // the first operand and y from the second.
    if (a & b) return;
    // Low half from the operand that has one; high half likewise.
    const bool low_from_b = lo_half(a) == 0;
    const PGXPValue& lsrc = low_from_b ? sb : sa;
    const uint32_t lval = low_from_b ? b : a;
    if (half_usable(lsrc, lval, false)) {
        dst.x = lsrc.x;
        dst.flags |= kPgxpValidX;
    } else if (lo_half(result) == 0) {
        dst.x = 0;
        dst.flags |= kPgxpValidX;
    }
    const bool high_from_b = a < 0x10000;
    const PGXPValue& hsrc = high_from_b ? sb : sa;
    const uint32_t hval = high_from_b ? b : a;
    if (half_usable(hsrc, hval, true)) {
        dst.y = hsrc.y;
        dst.flags |= kPgxpValidY;
    } else if (hi_half(result) == 0) {
        dst.y = 0;
        dst.flags |= kPgxpValidY;
    }
}

void alu_shift16(PGXPValue& dst, uint32_t rt, uint32_t result, uint32_t rt_value, bool right) {
    PGXPValue& src = s_pgxp.s_gpr[rt];
    if (!current(src)) {
        set_invalid(dst, result);
        return;
    }
    // Trims the source register's own shadow to the halves that match its real value before either
    // one is moved.
    validate(src, rt_value);
    const PGXPValue s = src;
    // Assembled aside and stored last, so the destination may be the source register. Depth is not
    // carried over.
    PGXPValue v{0, 0, 0, 0, result, s_pgxp.s_gen};
    if (right) {
        v.x = s.y;
        if (s.flags & kPgxpValidY) v.flags |= kPgxpValidX;
        // After a right shift the high half is pure sign or zero fill, hence exact. Shifting
        // 0xFFF60005 right arithmetically gives 0xFFFFFFF6: the old y becomes x, and the new y is
        // 0xFFFF0000, or -1.0.
        v.y = exact(hi_half(result));
        v.flags |= kPgxpValidY;
    } else {
        v.y = s.x;
        if (s.flags & kPgxpValidX) v.flags |= kPgxpValidY;
        v.x = 0;
        v.flags |= kPgxpValidX;
    }
    dst = v;
}

void alu_special(const Instr& in, uint32_t result, uint32_t op1, uint32_t op2) {
    const uint32_t fn = in.funct();
    const bool cpu = s_pgxp.s_cpu_mode != 0;
    // Handled ahead of the rd test because these write HI or LO and have no rd destination, so
    // that field is normally 0.
    if (fn == kFnMthi || fn == kFnMtlo) {
        PGXPValue& dst = s_pgxp.s_gpr[fn == kFnMthi ? kHiShadow : kLoShadow];
        if (cpu && in.rs() != 0) copy_validated(dst, s_pgxp.s_gpr[in.rs()], result);
        else set_invalid(dst, result);
        return;
    }
    const uint32_t rd = in.rd();
    // Writes to r0 are discarded, so its shadow is never set and stays stale.
    if (rd == 0) return;
    PGXPValue& dst = s_pgxp.s_gpr[rd];
    switch (fn) {
    case kFnAdd: case kFnAddu: case kFnOr:
        // Adding or OR-ing with r0 is the usual register move, so it is followed even with CPU
        // mode off.
        if (in.rt() == 0) { copy_validated(dst, s_pgxp.s_gpr[in.rs()], result); return; }
        if (in.rs() == 0) { copy_validated(dst, s_pgxp.s_gpr[in.rt()], result); return; }
        if (!cpu) break;
        if (fn == kFnOr) alu_cpu_mode_or(dst, in, result, op1, op2);
        else alu_cpu_mode_add(dst, in, result, op1, op2, false);
        return;
    case kFnSub: case kFnSubu:
        if (!cpu || in.rs() == 0 || in.rt() == 0) break;
        alu_cpu_mode_add(dst, in, result, op1, op2, true);
        return;
    case kFnSll: case kFnSrl: case kFnSra: case kFnSllv: case kFnSrlv: case kFnSrav: {
        if (!cpu) break;
        const bool variable = fn >= kFnSllv;
        // For shifts, op1 holds the value of rt and op2 the variable amount, unlike the additions,
        // where op1 is rs and op2 is rt. Only the low five bits of the amount count.
        const uint32_t amount = variable ? (op2 & 0x1F) : in.shamt();
        // Only a shift by 16 moves one whole half into the other; other amounts mix them.
        if (amount != 16) break;
        const bool right = fn != kFnSll && fn != kFnSllv;
        alu_shift16(dst, in.rt(), result, op1, right);
        return;
    }
    case kFnMfhi: case kFnMflo:
        if (!cpu) break;
        copy_validated(dst, s_pgxp.s_gpr[fn == kFnMfhi ? kHiShadow : kLoShadow], result);
        return;
    default: break;
    }
    // Anything not followed still has to overwrite the destination's shadow, or the register would
    // keep coordinates from its earlier contents.
    set_invalid(dst, result);
}

void alu_immediate(const Instr& in, uint32_t result, uint32_t rs_value) {
    const uint32_t rt = in.rt();
    if (rt == 0) return;
    PGXPValue& dst = s_pgxp.s_gpr[rt];
    const PGXPValue src = s_pgxp.s_gpr[in.rs()];  // a copy: rt may equal rs
    const bool cpu = s_pgxp.s_cpu_mode != 0;
    switch (in.op()) {
    case kOpLui:
        // Both halves are known exactly: lui with 0x0064 gives y = 100.0 and x = 0.
        dst = PGXPValue{0, static_cast<int32_t>(result & 0xFFFF0000u), 0, kValidXY, result, s_pgxp.s_gen};
        return;
    case kOpAddi: case kOpAddiu: {
        // Adding zero is another form of register move, followed regardless of CPU mode.
        if (in.simm() == 0) {
            if (in.rs() != 0) copy_validated(dst, src, result);
            else set_invalid(dst, result);
            return;
        }
        // The signed sum must stay within the low half, since a carry or borrow would alter y. A
        // low half of 5 with an immediate of -8 gives -3 and is rejected.
        const int64_t low_sum = int64_t{lo_half(rs_value)} + in.simm();
        const bool usable = half_usable(src, rs_value, false) || half_usable(src, rs_value, true);
        if (!cpu || low_sum < 0 || low_sum > 0xFFFF || !usable) break;
        const PGXPValue& s = src;
        // The immediate as a 16.16 step, shifted unsigned because it may be negative. With -4 the
        // step is 0xFFFC0000, so an x of 50.25 (0x00324000) becomes 46.25 (0x002E4000).
        const uint32_t step = static_cast<uint32_t>(in.simm()) << 16;
        dst = PGXPValue{static_cast<int32_t>(static_cast<uint32_t>(half_or_exact(s, rs_value, false)) + step),
                        half_or_exact(s, rs_value, true), 0, kValidXY, result, s_pgxp.s_gen};
        return;
    }
    case kOpOri: {
        if (in.uimm() == 0) {
            set_invalid(dst, result);
            if (in.rs() == 0 || !current(src)) return;
            const PGXPValue& s = src;
            if (half_usable(s, rs_value, true)) { dst.y = s.y; dst.flags |= kPgxpValidY; }
            if (half_usable(s, rs_value, false)) { dst.x = s.x; dst.flags |= kPgxpValidX; }
            return;
        }
        // With an empty low half, the OR simply writes the immediate there, as in the usual lui
        // and ori pair. The new x is exact and y is carried over from the source.
        if (!cpu || lo_half(rs_value) != 0) break;
        const PGXPValue& s = src;
        set_invalid(dst, result);
        dst.x = exact(in.uimm());
        dst.flags = kPgxpValidX;
        if (half_usable(s, rs_value, true)) { dst.y = s.y; dst.flags |= kPgxpValidY; }
        return;
    }
    default: break;
    }
    set_invalid(dst, result);
}

}  // namespace

// ---- CPU hooks ----

void psx_pgxp_load(CPUState*, uint32_t instruction, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const Instr in{instruction};
    const uint32_t rt = in.rt();
    if (rt == 0) return;
    PGXPValue& dst = s_pgxp.s_gpr[rt];
    PGXPValue* mem = memory_shadow(address);
    switch (in.op()) {
    case kOpLw:
        if (mem && current(*mem)) {
            // Memory may have changed since its shadow was written, so the entry is first trimmed
            // to the word actually loaded.
            validate(*mem, value);
            dst = *mem;
        } else {
            set_invalid(dst, value);
        }
        return;
    case kOpLh: case kOpLhu: {
        // The upper half of the register is sign or zero extension and thus exact: loading -10
        // gives 0xFFFFFFF6 and y = -1.0. x becomes valid only if the matching half in memory is.
        dst = PGXPValue{0, static_cast<int32_t>(value & 0xFFFF0000u), 0, kPgxpValidY, value, s_pgxp.s_gen};
        const bool high = (address & 2) != 0;
        if (mem && current(*mem) && (mem->flags & half_flag(high)) && half_of(mem->raw, high) == lo_half(value)) {
            dst.x = half_coord(*mem, high);
            dst.flags = kValidXY;
        }
        return;
    }
    // Other loads, such as byte loads, cannot carry a whole coordinate.
    default: set_invalid(dst, value); return;
    }
}

void psx_pgxp_store(CPUState*, uint32_t instruction, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    PGXPValue* mem = memory_shadow(address);
    if (!mem) return;
    const Instr in{instruction};
    const uint32_t rt = in.rt();
    const bool high = (address & 2) != 0;
    switch (in.op()) {
    case kOpSw:
        if (rt != 0 && current(s_pgxp.s_gpr[rt])) {
            validate(s_pgxp.s_gpr[rt], value);
            *mem = s_pgxp.s_gpr[rt];
        } else {
            set_invalid(*mem, value);
        }
        return;
    case kOpSh: {
        const uint32_t half = lo_half(value);
        if (!current(*mem)) {
            // The other half of the word is unknown here. It is recorded as zero with no valid
            // flag, so it cannot be used until a store fills it. Two halfword stores, to offsets 0
            // and 2, thus build a complete vertex word.
            set_invalid(*mem, high ? half << 16 : half);
        } else {
            mem->raw = high ? (mem->raw & 0x0000FFFFu) | (half << 16) : (mem->raw & 0xFFFF0000u) | half;
            // The overwritten half loses its flag before the source is examined, so an untracked
            // store cannot leave an old coordinate behind.
            mem->flags &= static_cast<uint16_t>(~(half_flag(high) | kPgxpValidZ));
        }
        mem->z = 0;
        const PGXPValue& src = s_pgxp.s_gpr[rt];
        if (rt != 0 && current(src) && (src.flags & kPgxpValidX) && lo_half(src.raw) == half) {
            // The stored value is the register's low half, so it is always the source's x, even
            // when it lands in the high half and becomes y.
            if (high) mem->y = src.x;
            else mem->x = src.x;
            mem->flags |= half_flag(high);
        }
        return;
    }
    case kOpSb: {
        if (!current(*mem)) return;
        const uint32_t shift = (address & 3) * 8;
        mem->raw = (mem->raw & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
        // A byte spoils only the half that contains it. A store to offset 3 patches bits 24 to 31
        // and drops y, while x stays usable.
        mem->flags &= static_cast<uint16_t>(~(half_flag((address & 2) != 0) | kPgxpValidZ));
        mem->z = 0;
        return;
    }
    // Unaligned stores write part of a word, so the entry is made stale; generation 0 is the stale
    // mark.
    case kOpSwl: case kOpSwr: mem->generation = 0; return;
    default: return;
    }
}

void psx_pgxp_alu(CPUState*, uint32_t instruction, uint32_t result, uint32_t op1, uint32_t op2) {
    if (!g_pgxp_active) return;
    const Instr in{instruction};
    if (in.op() == kOpSpecial) alu_special(in, result, op1, op2);
    else alu_immediate(in, result, op1);
}

void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t hi, uint32_t lo) {
    if (!g_pgxp_active) return;
    // Products and quotients carry no coordinates, so HI and LO only remember their new integers.
    set_invalid(s_pgxp.s_gpr[kHiShadow], hi);
    set_invalid(s_pgxp.s_gpr[kLoShadow], lo);
}

void psx_pgxp_cop2(CPUState*, uint32_t instruction, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    const Instr in{instruction};
    const uint32_t rt = in.rt();
    switch (in.op()) {
    case kOpLwc2: {
        const PGXPValue* mem = memory_shadow(address);
        // GTE loads, stores and moves are followed whether or not CPU mode is on; they are the
        // basic route from the GTE to memory.
        if (mem) copy_validated(s_pgxp.s_gte[rt], *mem, value);
        else set_invalid(s_pgxp.s_gte[rt], value);
        return;
    }
    case kOpSwc2: {
        PGXPValue* mem = memory_shadow(address);
        if (mem) copy_validated(*mem, s_pgxp.s_gte[rt], value);
        return;
    }
    case kOpCop2: break;
    default: return;
    }
    const uint32_t rd = in.rd();
    switch (in.rs()) {
    case kCopMf:
        if (rt != 0) copy_validated(s_pgxp.s_gpr[rt], s_pgxp.s_gte[rd], value);
        return;
    case kCopCf:
        if (rt != 0) set_invalid(s_pgxp.s_gpr[rt], value);
        return;
    case kCopMt:
        // r0 has no shadow, so moving it to the GTE records a plain integer.
        if (rt != 0) copy_validated(s_pgxp.s_gte[rd], s_pgxp.s_gpr[rt], value);
        else set_invalid(s_pgxp.s_gte[rd], value);
        return;
    default: return;  // CTC2 and the commands carry nothing
    }
}

// Initialised by position, so the order here has to follow the members of PgxpHooksTable.
const PgxpHooksTable pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                                         psx_pgxp_cop2};

// ---- GTE side ----

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t sz, uint32_t sxy) {
    if (!g_pgxp_active) return;
    count(kPgxpStatPushes);
    PGXPValue* f = &s_pgxp.s_gte[kGteSxy0];
    // The queue must shift before the new entry is written, or the middle one would be lost. A
    // depth of 0 means none is known, and the flag is left off.
    f[0] = f[1];
    f[1] = f[2];
    f[2] = PGXPValue{x, y, sz, static_cast<uint16_t>(sz != 0 ? kValidXY | kPgxpValidZ : kValidXY), sxy, s_pgxp.s_gen};
    f[3] = f[2];
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
    // Not tied to g_pgxp_active, unlike the hooks. Writes made during suppression leave the shadow
    // as it was.
    if (s_pgxp.s_suppress > 0 || reg >= static_cast<uint32_t>(kGteShadows)) return;
    set_invalid(s_pgxp.s_gte[reg], value);
}

int pgxp_get_gte_sxy(int index, int32_t* out_x, int32_t* out_y) {
    if (index < 0 || index > 3) return 0;
    const PGXPValue& v = s_pgxp.s_gte[kGteSxy0 + index];
    if (!current(v) || (v.flags & kValidXY) != kValidXY) return 0;
    if (out_x) *out_x = v.x;
    if (out_y) *out_y = v.y;
    return 1;
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_pgxp_active || reg >= static_cast<uint32_t>(kGteShadows)) return;
    PGXPValue* mem = memory_shadow(address);
    // A stale register leaves the memory entry untouched instead of invalidating it.
    if (!mem || !current(s_pgxp.s_gte[reg])) return;
    *mem = s_pgxp.s_gte[reg];
    count(kPgxpStatRegisterStores);
}

// ---- GPU side ----

int pgxp_get_precise_vertex(uint32_t address, uint32_t raw, int32_t x, int32_t y, int32_t* out_x,
                            int32_t* out_y, uint16_t* out_z) {
    count(kPgxpStatQueries);
    int result = 0;
    int32_t cx = 0, cy = 0;
    uint16_t cz = 0;
    // With tracking off or no known address the search still goes on to the GTE's value cache
    // below. The result is 2 for an answer from the shadowed word, 1 for one from that cache and 0
    // for plain integers.
    const PGXPValue* mem = (s_pgxp.s_enabled && address != kNoAddress) ? memory_shadow(address) : nullptr;
    if (mem && current(*mem) && (mem->flags & kValidXY)) {
        // Here the entire word must match, since one good half would pair a precise coordinate
        // with a rounded one.
        if (mem->raw == raw && (mem->flags & kValidXY) == kValidXY) {
            cx = mem->x;
            cy = mem->y;
            cz = (mem->flags & kPgxpValidZ) ? mem->z : 0;
            result = 2;
        } else {
            count(kPgxpStatStale);
        }
    }
    if (result == 0 && gte_geometry_correction_lookup(raw, &cx, &cy)) {
        cz = 0;
        result = 1;
    }
    // The integer parts must equal the coordinates the caller already has, so an answer can only
    // add a fraction. The shift rounds down: 50.25 matches 50, and -0.25 matches -1.
    if (result != 0 && ((cx >> 16) != x || (cy >> 16) != y)) {
        count(kPgxpStatIntegerMismatch);
        result = 0;
    }
    // A negative tolerance turns the check off. The test above leaves differences from 0 up to
    // just below 1, so only the upper side needs comparing. At the default 0.5, a fraction of 0.25
    // passes and 0.75 is rejected.
    if (result != 0 && s_pgxp.s_tolerance >= 0.0f) {
        const float fx = static_cast<float>(cx - static_cast<int32_t>(static_cast<uint32_t>(x) << 16)) / 65536.0f;
        const float fy = static_cast<float>(cy - static_cast<int32_t>(static_cast<uint32_t>(y) << 16)) / 65536.0f;
        if (fx > s_pgxp.s_tolerance || fy > s_pgxp.s_tolerance) {
            count(kPgxpStatToleranceRejects);
            result = 0;
        }
    }
    if (result == 0) {
        count(kPgxpStatUnanswered);
        // Failed lookups return the integer position with no depth, so the outputs are filled
        // whatever the result.
        cx = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
        cy = static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
        cz = 0;
    } else {
        count(result == 2 ? kPgxpStatWordAnswers : kPgxpStatCacheAnswers);
        if (cz != 0) count(kPgxpStatDepthAnswers);
    }
    if (out_x) *out_x = cx;
    if (out_y) *out_y = cy;
    if (out_z) *out_z = cz;
    return result;
}

int pgxp_load_precise_word(uint32_t address, uint32_t raw, int32_t* out_x, int32_t* out_y, uint16_t* out_z) {
    if (!s_pgxp.s_enabled) return 0;
    const PGXPValue* mem = memory_shadow(address);
    if (!mem || !current(*mem) || mem->raw != raw || (mem->flags & kValidXY) != kValidXY) return 0;
    const bool has_z = (mem->flags & kPgxpValidZ) != 0;
    if (out_x) *out_x = mem->x;
    if (out_y) *out_y = mem->y;
    if (out_z) *out_z = has_z ? mem->z : 0;
    // Returns 1 only when a nonzero depth is known. A word without depth still fills the outputs
    // but returns 0, so 0 alone does not mean they were left untouched.
    return has_z && mem->z != 0 ? 1 : 0;
}

// ---- Control ----

void pgxp_set_enabled(int on) {
    // calloc leaves each entry at generation 0, hence stale. If the allocation fails, tracking
    // stays disabled.
    if (on && !s_ram) s_ram = static_cast<PGXPValue*>(std::calloc(kRamShadows, sizeof(PGXPValue)));
    s_pgxp.s_enabled = (on && s_ram) ? 1 : 0;
    // While suppressed, only the wish is recorded; the outermost pgxp_suppress_end applies it and
    // does the invalidation.
    if (s_pgxp.s_suppress > 0) {
        s_pgxp.s_deferred_invalidate = 1;
        g_pgxp_active = 0;
        psx_interp_hooks_changed();
        return;
    }
    // Whatever was recorded before the switch is dropped, since the guest may have changed
    // registers and memory while the hooks were off.
    new_generation();
    g_pgxp_active = s_pgxp.s_enabled;
    psx_interp_hooks_changed();
}

int pgxp_enabled() { return s_pgxp.s_enabled; }
void pgxp_set_cpu_mode(int on) { s_pgxp.s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode() { return s_pgxp.s_cpu_mode; }
void pgxp_set_tolerance(float tolerance) { s_pgxp.s_tolerance = tolerance; }
float pgxp_tolerance() { return s_pgxp.s_tolerance; }

// Returns the suppression depth, so a nonzero result means the invalidation has been postponed.
int pgxp_invalidate_all() {
    if (s_pgxp.s_suppress > 0) s_pgxp.s_deferred_invalidate = 1;
    else new_generation();
    return s_pgxp.s_suppress;
}

int pgxp_suppress_begin() {
    // Calls nest: the hooks stay off until each begin has been matched by an end.
    ++s_pgxp.s_suppress;
    g_pgxp_active = 0;
    psx_interp_hooks_changed();
    return g_pgxp_active;
}

int pgxp_suppress_end() {
    // An end without a begin changes nothing, which keeps the depth from going negative.
    if (s_pgxp.s_suppress == 0) return g_pgxp_active;
    if (--s_pgxp.s_suppress == 0) {
        if (s_pgxp.s_deferred_invalidate) {
            // Invalidate before the hooks resume. If nothing was deferred, earlier shadows stay
            // current and the comparison of raw words has to filter out values that changed
            // meanwhile.
            new_generation();
            s_pgxp.s_deferred_invalidate = 0;
        }
        g_pgxp_active = s_pgxp.s_enabled;
        psx_interp_hooks_changed();
    }
    return g_pgxp_active;
}

void pgxp_get_stats(uint64_t* destination) {
    // The destination needs room for kPgxpStatCount counters.
    if (destination) std::memcpy(destination, s_pgxp.s_stats, sizeof s_pgxp.s_stats);
}

void pgxp_reset() {
    // The generation keeps counting so that entries left in the kept RAM shadow stay stale.
    const uint32_t generation = s_pgxp.s_gen;
    // Also clears the enabled flag, suppression depth, CPU mode and statistics and restores the
    // default tolerance, so tracking has to be enabled again afterwards.
    s_pgxp = PgxpState{};
    s_pgxp.s_gen = generation;
    new_generation();
    g_pgxp_active = 0;
    psx_interp_hooks_changed();
}

// ---- Test and diagnostic hooks ----

void pgxp_test_seed_gte_sxy(int index, uint32_t raw, int32_t x, int32_t y, uint16_t z, int current_flag) {
    if (index < 0 || index > 3) return;
    // Writes one entry directly, without shifting the queue or updating the mirror. A zero
    // current_flag stores generation 0, which makes the entry stale.
    s_pgxp.s_gte[kGteSxy0 + index] = PGXPValue{x, y, z, static_cast<uint16_t>(z != 0 ? 7 : 3), raw,
                                               current_flag ? s_pgxp.s_gen : 0u};
}

int pgxp_test_get_gte_sxy(int index, uint32_t* raw, int32_t* x, int32_t* y, uint16_t* z, int* valid) {
    if (index < 0 || index > 3) return 0;
    const PGXPValue& v = s_pgxp.s_gte[kGteSxy0 + index];
    if (raw) *raw = v.raw;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (z) *z = v.z;
    // One valid half is enough here, whereas pgxp_get_gte_sxy demands both; the other outputs are
    // filled even for stale entries.
    if (valid) *valid = current(v) && (v.flags & kValidXY) ? 1 : 0;
    return 1;
}

uint32_t pgxp_test_generation() { return s_pgxp.s_gen; }
// Lets a test reach the wrap in new_generation without billions of invalidations. Entries that
// already hold the chosen number become current again.
void pgxp_test_set_generation(uint32_t value) { s_pgxp.s_gen = value; }
int pgxp_test_suppress_depth() { return s_pgxp.s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }

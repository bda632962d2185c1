#include "core/handoff.h"

#include "core/dirty_ram.h"
#include "core/interp.h"

namespace {

constexpr u32 kRegRaBit = 1u << kRegRa;
// Longest path the stretch may have, and most branch ends on one path.
constexpr u32 kMaxPathSteps = 64;
constexpr u32 kMaxPathBlocks = 16;
constexpr u32 kRegionSlots = 64;

enum class Kind : u8 { Plain, Branch, Jump, Call, CallReg, Refused };

struct Insn {
    Kind kind = Kind::Refused;
    u32 writes = 0;  // general registers written, as a mask (register 0 left out)
    u32 target = 0;  // a branch's, jump's or call's static target
    u32 reg = 0;     // a register call's target register
};

// What the stretch takes: register arithmetic that cannot trap, multiplies and divides, loads,
// conditional branches without a link, jumps, and calls that link ra. Stores, traps, system calls,
// coprocessor moves and returns end the look.
Insn classify(u32 pc, u32 w) {
    const u32 op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
    const u32 branch_target = pc + 4 + (static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xFFFF))) << 2);
    Insn i;
    switch (op) {
        case 0x00:
            switch (w & 63) {
                case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
                case 0x21: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
                case 0x10: case 0x12:
                    i = {Kind::Plain, 1u << rd, 0, 0};
                    break;
                case 0x11: case 0x13: case 0x18: case 0x19: case 0x1A: case 0x1B:
                    i = {Kind::Plain, 0, 0, 0};
                    break;
                case 0x09:
                    if (rd == kRegRa && rs != kRegRa && rs != 0) i = {Kind::CallReg, kRegRaBit, 0, rs};
                    break;
                default: break;
            }
            break;
        case 0x01:
            if (rt == 0 || rt == 1) i = {Kind::Branch, 0, branch_target, 0};
            break;
        case 0x02: i = {Kind::Jump, 0, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), 0}; break;
        case 0x03: i = {Kind::Call, kRegRaBit, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), 0}; break;
        case 0x04: case 0x05: case 0x06: case 0x07: i = {Kind::Branch, 0, branch_target, 0}; break;
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
            i = {Kind::Plain, 1u << rt, 0, 0};
            break;
        default: break;
    }
    i.writes &= ~1u;
    return i;
}

struct Look {
    const GameDispatchEntry* e = nullptr;
    const GameCodeRange* ranges = nullptr;
    u32 range_count = 0;
    HandoffRegion* r = nullptr;
    u32 path[kMaxPathBlocks] = {};  // the blocks on the path explored now
    u32 depth = 0;
};

// An address of the function's own code, in a page the interpreter treats as marked.
bool in_function(const Look& l, u32 a) {
    if (!is_ram_word_address(a) || !dirty_ram_is_dirty(a & kRamOffsetMax)) return false;
    for (u32 k = 0; k < l.range_count; ++k) {
        const u32 start = l.ranges[k].start & kPhysMask;
        if ((a & kPhysMask) >= start && (a & kPhysMask) - start < l.ranges[k].length) return true;
    }
    return false;
}

// A place the translation jumps to inside the function: its start or one of its resume points.
bool is_label(const Look& l, u32 a) {
    const GameDispatchEntry* t = psx_game_table_find(a);
    return t && t->fn == l.e->fn && in_function(l, a);
}

struct PathCounts {
    u32 steps = 0;
    u32 insns = 0;
    u32 last_edge = 0;
    u32 written = 0;
};

bool add_exit(HandoffRegion& r, const HandoffExit& x) {
    for (u32 k = 0; k < r.exit_count; ++k) {
        const HandoffExit& o = r.exits[k];
        if (o.pc == x.pc) return o.steps == x.steps && o.insns == x.insns && o.insns_to_last_edge == x.insns_to_last_edge;
        // Told apart by where they went: no two calls to the same place, at most one through a register.
        if ((x.reg == 0 && o.reg == 0 && o.target == x.target) || (x.reg != 0 && o.reg != 0)) return false;
    }
    if (r.exit_count == kHandoffMaxExits) return false;
    r.exits[r.exit_count++] = x;
    if (x.steps > r.max_steps) r.max_steps = x.steps;
    if (x.insns > r.max_insns) r.max_insns = x.insns;
    return true;
}

// Every path from the block at pc on, with the counts of the path up to it.
bool explore(Look& l, u32 pc, PathCounts n) {
    for (u32 k = 0; k < l.depth; ++k)
        if (l.path[k] == pc) return false;  // a loop
    if (l.depth == kMaxPathBlocks) return false;
    l.path[l.depth++] = pc;
    bool ok = false;
    for (;;) {
        if (n.steps >= kMaxPathSteps || !in_function(l, pc)) break;
        const Insn i = classify(pc, fetch_word(pc & kRamOffsetMax));
        if (i.kind == Kind::Refused) break;
        if (i.kind == Kind::Plain) {
            ++n.steps;
            ++n.insns;
            n.written |= i.writes;
            pc += 4;
            continue;
        }
        if (!in_function(l, pc + 4)) break;
        const Insn slot = classify(pc + 4, fetch_word((pc + 4) & kRamOffsetMax));
        if (slot.kind != Kind::Plain) break;
        if (i.kind == Kind::CallReg && (n.written & (1u << i.reg))) break;
        ++n.steps;
        n.insns += 2;
        n.written |= i.writes | slot.writes;
        if (i.kind == Kind::Call || i.kind == Kind::CallReg) {
            ok = add_exit(*l.r, HandoffExit{pc, i.target, i.reg, n.steps, n.insns, n.last_edge});
            break;
        }
        n.last_edge = n.insns;
        if (i.kind == Kind::Jump) {
            ok = is_label(l, i.target) && explore(l, i.target, n);
            break;
        }
        ok = is_label(l, i.target) && is_label(l, pc + 8) && explore(l, i.target, n) && explore(l, pc + 8, n);
        break;
    }
    --l.depth;
    return ok;
}

HandoffRegion s_regions[kRegionSlots];

}  // namespace

u64 g_interp_handoffs = 0;

HandoffRegion* psx_handoff_region(u32 at, const GameDispatchEntry* e) {
    HandoffRegion& r = s_regions[(at >> 2) & (kRegionSlots - 1)];
    if (r.at == at && r.entry == e && r.text_count == g_text_change_count && r.code_gen == g_dirty_ram_code_gen)
        return r.ok ? &r : nullptr;
    r = HandoffRegion{};
    r.at = at;
    r.entry = e;
    r.text_count = g_text_change_count;
    r.code_gen = g_dirty_ram_code_gen;
    u32 count = 0;
    const GameCodeRange* all = psx_game_code_ranges(&count);
    if (!all || e->range_index + e->range_count > count || e->range_count == 0) return nullptr;
    Look l;
    l.e = e;
    l.ranges = all + e->range_index;
    l.range_count = e->range_count;
    l.r = &r;
    // The translation runs the image's words: the function's bytes must be the image's everywhere the
    // stretch may go, before as well as after at.
    if (!dirty_ram_text_native_ok_ranges(l.ranges, l.range_count)) return nullptr;
    r.ok = explore(l, at, PathCounts{}) && r.exit_count != 0;
    return r.ok ? &r : nullptr;
}

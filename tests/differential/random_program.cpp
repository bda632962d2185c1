#include "random_program.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace random_program {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// splitmix64: the same numbers on every host and compiler, unlike the standard distributions.
class Rng {
public:
    explicit Rng(u64 seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    u64 next() {
        u64 z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    u32 below(u32 n) { return static_cast<u32>(next() % n); }
    u32 range(u32 lo, u32 hi) { return lo + below(hi - lo + 1); }
    bool chance(u32 percent) { return below(100) < percent; }

private:
    u64 state_;
};

// Register roles. The scratch bases and the loop counters are never written by random instructions;
// sp only by the routine's own frame.
constexpr u32 kScratchBase = 30;  // $fp = the scratch buffer
constexpr u32 kScratchMid = 28;   // $gp = the scratch buffer + 512
constexpr u32 kLoopCounter[2] = {24, 25};
constexpr u32 kAddrTemp = 26;   // $k0: computed addresses and jump-table indices
constexpr u32 kAddrTemp2 = 27;  // $k1: jump targets
constexpr u32 kRa = 31;
// Return registers of leaf functions called through JALR with another link register.
constexpr u32 kOtherLinks[2] = {22, 23};
constexpr u32 kWritable[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 26, 27};
constexpr u32 kWritableCount = sizeof kWritable / sizeof kWritable[0];

const u32 kEdgeValues[] = {0u,          1u,          2u,          0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu,
                           0x80000001u, 0x00008000u, 0x00007FFFu, 0x0000FFFFu, 0xFFFF8000u, 0x00010000u, 31u,
                           32u,         0x55555555u, 0xAAAAAAAAu, 0x000000FFu, 0x00000080u};

std::string reg(u32 r) { return "$" + std::to_string(r); }
std::string hex(u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

struct Leaf {
    std::string name;
    u32 ret;  // the register it returns through
};

// What the code being generated may do.
struct Context {
    u32 forbidden = 0;       // registers it must not write
    u32 depth = 0;           // nesting of loops and jump tables
    u32 counters_used = 0;   // loop counters of the enclosing loops (bit k: kLoopCounter[k])
    bool in_leaf = false;    // leaf functions make no calls and have no loops
};

class Generator {
public:
    explicit Generator(u32 seed) : rng_(seed), seed_(seed) {}

    std::string source() {
        const std::string name = routine_name(seed_);
        const u32 leaf_count = rng_.range(1, 3);
        for (u32 k = 0; k < leaf_count; ++k) {
            u32 ret = rng_.chance(70) ? kRa : kOtherLinks[rng_.below(2)];
            leaves_.push_back({name + "_f" + std::to_string(k), ret});
        }
        out_ += "    .text\n    .globl " + name + "\n" + name + ":\n";
        emit("addiu $29, $29, -16");
        emit("sw $31, 12($29)");
        emit("lui " + reg(kScratchBase) + ", " + hex(kScratchAddr >> 16));
        emit("addiu " + reg(kScratchMid) + ", " + reg(kScratchBase) + ", 512");
        load_value(1, edge_or_random());
        emit("mthi $1");
        load_value(1, edge_or_random());
        emit("mtlo $1");
        for (u32 r = 1; r < 32; ++r) {
            if (r == kScratchBase || r == kScratchMid || r == 29) continue;
            load_value(r, edge_or_random());
        }
        Context main;
        out_ += sequence(rng_.range(16, 40), main);
        emit("lw $31, 12($29)");
        emit("sll $0, $0, 0");
        emit("jr $31");
        emit("addiu $29, $29, 16");
        // Leaf functions follow one another; one may leave its return's delay slot to the first word of
        // the next, which the processor runs all the same.
        std::string next_first;
        std::vector<std::string> bodies(leaves_.size());
        for (size_t k = leaves_.size(); k-- > 0;) {
            Context c;
            c.in_leaf = true;
            c.forbidden = 1u << leaves_[k].ret;
            std::string first = plain(c);
            std::string body = "    " + first + "\n" + sequence(rng_.range(0, 4), c);
            body += "    jr " + reg(leaves_[k].ret) + "\n";
            if (k + 1 < leaves_.size() && rng_.chance(30)) {
                body += "    # the delay slot is the next function's first word\n";
            } else {
                body += "    " + plain(c) + "\n";
            }
            bodies[k] = leaves_[k].name + ":\n" + body;
        }
        for (const std::string& b : bodies) out_ += b;
        if (!data_.empty()) out_ += "    .data\n    .align 2\n" + data_ + "    .text\n";
        return out_;
    }

private:
    Rng rng_;
    u32 seed_;
    std::string out_;
    std::string data_;
    std::vector<Leaf> leaves_;
    u32 labels_ = 0;

    void emit(const std::string& insn) { out_ += "    " + insn + "\n"; }
    std::string label() { return ".Lr" + std::to_string(seed_) + "_" + std::to_string(labels_++); }

    u32 edge_or_random() {
        if (rng_.chance(65)) return kEdgeValues[rng_.below(sizeof kEdgeValues / sizeof kEdgeValues[0])];
        return static_cast<u32>(rng_.next());
    }
    void load_value(u32 r, u32 v) {
        emit("lui " + reg(r) + ", " + hex(v >> 16));
        emit("ori " + reg(r) + ", " + reg(r) + ", " + hex(v & 0xFFFF));
    }

    // A register random code may write: mostly the general ones, now and then $ra or $zero.
    u32 dest(const Context& c) {
        for (;;) {
            u32 roll = rng_.below(100);
            u32 r = roll < 3 ? kRa : roll < 5 ? 0 : kWritable[rng_.below(kWritableCount)];
            if (!((c.forbidden >> r) & 1u)) return r;
        }
    }
    // Any register may be read.
    u32 src() { return rng_.chance(85) ? kWritable[rng_.below(kWritableCount)] : rng_.below(32); }
    u32 src_except(u32 r) {
        for (;;) {
            u32 v = src();
            if (v != r) return v;
        }
    }
    std::string simm() {
        static const int edges[] = {0, 1, -1, 0x7FFF, -0x8000, 2, -2, 31, 32, 255, -256};
        int v = rng_.chance(60) ? edges[rng_.below(sizeof edges / sizeof edges[0])]
                                : static_cast<int>(rng_.below(0x10000)) - 0x8000;
        return std::to_string(v);
    }
    std::string uimm() {
        static const u32 edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0xFF, 0xFF00, 0x1F};
        return hex(rng_.chance(60) ? edges[rng_.below(sizeof edges / sizeof edges[0])] : rng_.below(0x10000));
    }
    // A base register and an in-bounds offset for an access of `width` bytes (aligned unless `any`).
    std::string mem_operand(u32 width, bool any) {
        u32 step = any ? 1 : width;
        u32 off = step * rng_.below((kScratchBytes - (any ? 3 : width - 1) + step - 1) / step);
        if (off + width > kScratchBytes) off = kScratchBytes - width;
        if (rng_.chance(50)) return std::to_string(off) + "(" + reg(kScratchBase) + ")";
        return std::to_string(static_cast<int>(off) - 512) + "(" + reg(kScratchMid) + ")";
    }

    std::string load(u32 rt) {
        static const char* ops[] = {"lb", "lbu", "lh", "lhu", "lw", "lwl", "lwr"};
        static const u32 widths[] = {1, 1, 2, 2, 4, 4, 4};
        u32 k = rng_.below(7);
        return std::string(ops[k]) + " " + reg(rt) + ", " + mem_operand(widths[k], k >= 5);
    }
    std::string store() {
        static const char* ops[] = {"sb", "sh", "sw", "swl", "swr"};
        static const u32 widths[] = {1, 2, 4, 4, 4};
        u32 k = rng_.below(5);
        return std::string(ops[k]) + " " + reg(src()) + ", " + mem_operand(widths[k], k >= 3);
    }

    // One instruction that is not a transfer.
    std::string plain(const Context& c) {
        u32 roll = rng_.below(100);
        if (roll < 20) {
            static const char* ops[] = {"addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "add", "sub"};
            return std::string(ops[rng_.below(10)]) + " " + reg(dest(c)) + ", " + reg(src()) + ", " + reg(src());
        }
        if (roll < 28) {
            static const char* ops[] = {"sll", "srl", "sra"};
            return std::string(ops[rng_.below(3)]) + " " + reg(dest(c)) + ", " + reg(src()) + ", " +
                   std::to_string(rng_.below(32));
        }
        if (roll < 33) {
            static const char* ops[] = {"sllv", "srlv", "srav"};
            return std::string(ops[rng_.below(3)]) + " " + reg(dest(c)) + ", " + reg(src()) + ", " + reg(src());
        }
        if (roll < 42) {
            static const char* ops[] = {"addiu", "addi", "slti", "sltiu"};
            return std::string(ops[rng_.below(4)]) + " " + reg(dest(c)) + ", " + reg(src()) + ", " + simm();
        }
        if (roll < 48) {
            static const char* ops[] = {"andi", "ori", "xori"};
            return std::string(ops[rng_.below(3)]) + " " + reg(dest(c)) + ", " + reg(src()) + ", " + uimm();
        }
        if (roll < 50) return "lui " + reg(dest(c)) + ", " + uimm();
        if (roll < 66) return load(dest(c));
        if (roll < 78) return store();
        if (roll < 84) {
            static const char* ops[] = {"mult ", "multu ", "div $0, ", "divu $0, "};
            return std::string(ops[rng_.below(4)]) + reg(src()) + ", " + reg(src());
        }
        if (roll < 91) return std::string(rng_.chance(50) ? "mfhi " : "mflo ") + reg(dest(c));
        if (roll < 94) return std::string(rng_.chance(50) ? "mthi " : "mtlo ") + reg(src());
        return "sll $0, $0, 0";
    }

    // A run of items; a forward branch may go to the start of any later item of the same run or to its
    // end, never into or out of a loop.
    std::string sequence(u32 count, const Context& c) {
        std::vector<std::string> items(count);
        std::vector<std::string> labels(count + 1);
        for (u32 i = 0; i < count; ++i) {
            if (rng_.chance(12)) {
                u32 to = rng_.range(i + 1, std::min(count, i + 4));
                if (labels[to].empty()) labels[to] = label();
                items[i] = forward_branch(labels[to], c);
            } else {
                items[i] = item(c);
            }
        }
        std::string s;
        for (u32 i = 0; i <= count; ++i) {
            if (!labels[i].empty()) s += labels[i] + ":\n";
            if (i < count) s += items[i];
        }
        return s;
    }

    std::string line(const std::string& insn) { return "    " + insn + "\n"; }

    std::string forward_branch(const std::string& target, const Context& c) {
        std::string s;
        switch (rng_.below(7)) {
            case 0: s = line("beq " + reg(src()) + ", " + reg(src()) + ", " + target); break;
            case 1: s = line("bne " + reg(src()) + ", " + reg(src()) + ", " + target); break;
            case 2: s = line("blez " + reg(src()) + ", " + target); break;
            case 3: s = line("bgtz " + reg(src()) + ", " + target); break;
            case 4: s = line("bltz " + reg(src()) + ", " + target); break;
            case 5: s = line("bgez " + reg(src()) + ", " + target); break;
            default: s = line("j " + target); break;
        }
        return s + line(plain(c));
    }

    std::string item(const Context& c) {
        u32 roll = rng_.below(100);
        if (roll < 40) {
            std::string s;
            for (u32 n = rng_.range(1, 3); n > 0; --n) s += line(plain(c));
            return s;
        }
        if (roll < 50) {
            // A load and, at once or one instruction later, a use of its register.
            u32 rt = dest(c);
            std::string s = line(load(rt));
            if (rng_.chance(40)) s += line(plain(c));
            if (rng_.chance(50)) return s + line("addu " + reg(dest(c)) + ", " + reg(rt) + ", " + reg(src()));
            return s + line("sw " + reg(rt) + ", " + mem_operand(4, false));
        }
        if (roll < 58) {
            // Multiply or divide and an early read of HI or LO.
            static const char* ops[] = {"mult ", "multu ", "div $0, ", "divu $0, "};
            std::string s = line(std::string(ops[rng_.below(4)]) + reg(src()) + ", " + reg(src()));
            for (u32 n = rng_.below(3); n > 0; --n) s += line(plain(c));
            return s + line(std::string(rng_.chance(50) ? "mfhi " : "mflo ") + reg(dest(c)));
        }
        if (roll < 62) return division_edge(c);
        if (roll < 68) return computed_access(c);
        if (roll < 76 && !c.in_leaf && c.depth < 2 && c.counters_used != 3) return loop(c);
        if (roll < 88 && !c.in_leaf) return call(c);
        if (roll < 92 && c.depth < 2) return jump_table(c);
        return line(plain(c));
    }

    // 0x80000000 / -1 and a division by zero, signed or unsigned, with both results read.
    std::string division_edge(const Context& c) {
        Context k = c;
        u32 a = dest(k);
        k.forbidden |= 1u << a;
        u32 b = dest(k);
        std::string s;
        if (rng_.chance(50)) {
            s += line("lui " + reg(a) + ", 0x8000");
        } else {
            s += line("addiu " + reg(a) + ", $0, " + (rng_.chance(50) ? "-7" : "7"));
        }
        s += line(rng_.chance(50) ? "addiu " + reg(b) + ", $0, -1" : "addu " + reg(b) + ", $0, $0");
        s += line(std::string(rng_.chance(70) ? "div" : "divu") + " $0, " + reg(a) + ", " + reg(b));
        s += line("mflo " + reg(dest(c)));
        return s + line("mfhi " + reg(dest(c)));
    }

    // An address computed from a register's value, inside the scratch buffer.
    std::string computed_access(const Context& c) {
        static const u32 masks[] = {0x3FF, 0x3FE, 0x3FC};
        static const char* loads[] = {"lbu", "lh", "lw"};
        static const char* stores[] = {"sb", "sh", "sw"};
        u32 k = rng_.below(3);
        std::string s = line("andi " + reg(kAddrTemp) + ", " + reg(src()) + ", " + hex(masks[k]));
        s += line("addu " + reg(kAddrTemp) + ", " + reg(kAddrTemp) + ", " + reg(kScratchBase));
        if (rng_.chance(50)) return s + line(std::string(loads[k]) + " " + reg(dest(c)) + ", 0(" + reg(kAddrTemp) + ")");
        return s + line(std::string(stores[k]) + " " + reg(src()) + ", 0(" + reg(kAddrTemp) + ")");
    }

    // A counted loop: the counter is set before the head and counted down at the tail, before the
    // branch or in its delay slot.
    std::string loop(const Context& c) {
        u32 which = (c.counters_used & 1) ? 1 : (c.counters_used & 2) ? 0 : rng_.below(2);
        u32 ctr = kLoopCounter[which];
        Context inner = c;
        inner.depth++;
        inner.counters_used |= 1u << which;
        std::string head = label();
        std::string s = line("addiu " + reg(ctr) + ", $0, " + std::to_string(rng_.range(1, 4)));
        s += head + ":\n";
        s += sequence(rng_.range(1, 5), inner);
        std::string dec = "addiu " + reg(ctr) + ", " + reg(ctr) + ", -1";
        switch (rng_.below(3)) {
            case 0: s += line(dec) + line("bne " + reg(ctr) + ", $0, " + head) + line(plain(c)); break;
            case 1: s += line(dec) + line("bgtz " + reg(ctr) + ", " + head) + line(plain(c)); break;
            default: {
                std::string br = rng_.chance(50) ? "bgtz " + reg(ctr) + ", " + head : "bne " + reg(ctr) + ", $0, " + head;
                s += line(br) + line(dec);
                break;
            }
        }
        return s;
    }

    // A call into a leaf function: JAL, JALR or a linking branch, sometimes right after a load into the
    // link register. The delay slot must leave the link register alone.
    std::string call(const Context& c) {
        const Leaf& leaf = leaves_[rng_.below(static_cast<u32>(leaves_.size()))];
        std::string s;
        Context slot = c;
        slot.forbidden |= 1u << leaf.ret;
        if (rng_.chance(30)) {
            s += line(load(leaf.ret));
            if (rng_.chance(50)) s += line(plain(slot));
        }
        u32 kind = leaf.ret == kRa ? rng_.below(4) : 1;
        switch (kind) {
            case 0: s += line("jal " + leaf.name); break;
            case 1:
                s += line("lui " + reg(kAddrTemp) + ", %hi(" + leaf.name + ")");
                s += line("addiu " + reg(kAddrTemp) + ", " + reg(kAddrTemp) + ", %lo(" + leaf.name + ")");
                s += line("jalr " + reg(leaf.ret) + ", " + reg(kAddrTemp));
                break;
            // The linking branches must not test the register they link into.
            case 2: s += line("bltzal " + reg(src_except(kRa)) + ", " + leaf.name); break;
            default: s += line("bgezal " + reg(src_except(kRa)) + ", " + leaf.name); break;
        }
        return s + line(plain(slot));
    }

    // A computed jump through a table in the data: JR to one of two or four cases, which meet again.
    std::string jump_table(const Context& c) {
        Context inner = c;
        inner.depth++;
        u32 cases = rng_.chance(50) ? 2 : 4;
        std::string table = label(), end = label();
        std::vector<std::string> targets;
        for (u32 k = 0; k < cases; ++k) targets.push_back(label());
        std::string s = line("andi " + reg(kAddrTemp) + ", " + reg(src()) + ", " + std::to_string(cases - 1));
        s += line("sll " + reg(kAddrTemp) + ", " + reg(kAddrTemp) + ", 2");
        s += line("lui " + reg(kAddrTemp2) + ", %hi(" + table + ")");
        s += line("addu " + reg(kAddrTemp2) + ", " + reg(kAddrTemp2) + ", " + reg(kAddrTemp));
        s += line("lw " + reg(kAddrTemp2) + ", %lo(" + table + ")(" + reg(kAddrTemp2) + ")");
        s += line("jr " + reg(kAddrTemp2));
        s += line(plain(c));
        for (u32 k = 0; k < cases; ++k) {
            s += targets[k] + ":\n";
            s += sequence(rng_.range(1, 2), inner);
            if (k + 1 < cases) s += line("j " + end) + line(plain(c));
        }
        // After the cases: a table inside one of them has added its own words by now.
        data_ += table + ":\n";
        for (const std::string& t : targets) data_ += "    .word " + t + "\n";
        return s + end + ":\n";
    }
};

}  // namespace

std::string routine_name(std::uint32_t seed) { return "rand_" + std::to_string(seed); }

std::string program_source(std::uint32_t seed) { return Generator(seed).source(); }

std::string file_source(const std::vector<std::uint32_t>& seeds) {
    std::string s =
        "# Random programs of the differential test, made by random_program_gen; one routine per seed.\n"
        "    .set noreorder\n    .set noat\n    .set nomacro\n"
        "    .text\n"
        "# The program as a whole does nothing: the test calls the routines one by one.\n"
        "    .globl main\nmain:\n    jr $31\n    sll $0, $0, 0\n";
    for (std::uint32_t seed : seeds) s += "\n# seed " + std::to_string(seed) + "\n" + program_source(seed);
    return s;
}

std::vector<std::uint8_t> scratch_contents(std::uint32_t seed) {
    Rng rng(~u64{seed});
    std::vector<std::uint8_t> b(kScratchBytes);
    for (u32 i = 0; i < kScratchBytes; i += 4) {
        u32 v = rng.chance(30) ? kEdgeValues[rng.below(sizeof kEdgeValues / sizeof kEdgeValues[0])]
                               : static_cast<u32>(rng.next());
        for (u32 k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return b;
}

}  // namespace random_program

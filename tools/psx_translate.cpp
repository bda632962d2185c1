// Ahead-of-time translator from MIPS I (R3000A) code to host C++ for the runtime's generated-code
// contract, and a PS-X EXE packer.
//
//   psx_translate game --exe PROG.exe --symbols PROG.syms --out DIR [--name NAME] [--parts N]
//       Translates a game executable: one unit per function named by the symbol list (lines of
//       "ADDRESS TYPE NAME" as nm prints them; text symbols only), secondary entries with their alias
//       bodies, unknown stubs for jump targets without code, and the game dispatch table with its code
//       ranges. Writes NAME_full_00.cpp .. NAME_full_<N-1>.cpp and NAME_dispatch.cpp.
//   psx_translate pack-exe --bin PROG.bin --load ADDR --entry ADDR --stack ADDR [--gp ADDR] --out PROG.exe
//       Wraps a flat binary (the bytes loaded at ADDR) in a PS-X EXE header, padded to 2048 bytes.
//
// Exit status 0 on success; 1 with one "psx_translate: ..." line on standard error otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "psx_translate: %s\n", msg.c_str());
    std::exit(1);
}

std::string hex8(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}
std::string lit(u32 v) { return "0x" + hex8(v) + "u"; }

std::vector<u8> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) die("cannot open " + path);
    return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) die("cannot write " + tmp);
        f << text;
        if (!f) die("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) die("cannot rename " + tmp + " to " + path);
}

u32 rd32(const std::vector<u8>& b, size_t off) {
    return u32(b[off]) | (u32(b[off + 1]) << 8) | (u32(b[off + 2]) << 16) | (u32(b[off + 3]) << 24);
}
void wr32(std::vector<u8>& b, size_t off, u32 v) {
    for (int i = 0; i < 4; ++i) b[off + i] = u8(v >> (8 * i));
}

std::optional<u32> parse_u32(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (!end || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return u32(v);
}

// ---- PS-X EXE ----------------------------------------------------------------------------------------

constexpr size_t kExeHeaderBytes = 2048;

struct Exe {
    u32 entry = 0, load = 0, size = 0;
    std::vector<u8> payload;
};

Exe read_exe(const std::string& path) {
    std::vector<u8> f = read_file(path);
    if (f.size() < kExeHeaderBytes || std::memcmp(f.data(), "PS-X EXE", 8) != 0) die(path + ": not a PS-X EXE");
    Exe e;
    e.entry = rd32(f, 0x10);
    e.load = rd32(f, 0x18);
    e.size = rd32(f, 0x1C);
    if (e.size == 0 || e.size > 0x200000 || e.size > f.size() - kExeHeaderBytes) die(path + ": bad payload size");
    if ((e.load & 3) != 0 || e.load < 0x80000000u || e.load + e.size > 0x80200000u) die(path + ": bad load address");
    e.payload.assign(f.begin() + kExeHeaderBytes, f.begin() + kExeHeaderBytes + e.size);
    return e;
}

int pack_exe(const std::map<std::string, std::string>& opt) {
    auto need = [&](const char* k) {
        auto it = opt.find(k);
        if (it == opt.end()) die(std::string("pack-exe needs --") + k);
        return it->second;
    };
    std::vector<u8> bin = read_file(need("bin"));
    auto load = parse_u32(need("load")), entry = parse_u32(need("entry")), stack = parse_u32(need("stack"));
    if (!load || !entry || !stack) die("pack-exe: bad address");
    u32 gp = 0;
    if (opt.count("gp")) {
        auto g = parse_u32(opt.at("gp"));
        if (!g) die("pack-exe: bad gp");
        gp = *g;
    }
    size_t padded = (bin.size() + 2047) / 2048 * 2048;
    if (padded == 0) padded = 2048;
    std::vector<u8> out(kExeHeaderBytes + padded, 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    wr32(out, 0x10, *entry);
    wr32(out, 0x14, gp);
    wr32(out, 0x18, *load);
    wr32(out, 0x1C, u32(padded));
    wr32(out, 0x30, *stack);
    const char* marker = "Sony Computer Entertainment Inc. for North America area";
    std::memcpy(out.data() + 0x4C, marker, std::strlen(marker));
    std::memcpy(out.data() + kExeHeaderBytes, bin.data(), bin.size());
    std::string s(out.begin(), out.end());
    write_file(need("out"), s);
    return 0;
}

// ---- MIPS I decoding ---------------------------------------------------------------------------------

struct Insn {
    u32 w;
    u32 op() const { return w >> 26; }
    u32 rs() const { return (w >> 21) & 31; }
    u32 rt() const { return (w >> 16) & 31; }
    u32 rd() const { return (w >> 11) & 31; }
    u32 sa() const { return (w >> 6) & 31; }
    u32 fn() const { return w & 63; }
    u32 imm() const { return w & 0xFFFF; }
    u32 simm() const { return u32(int32_t(int16_t(w & 0xFFFF))); }
};

enum class Flow { None, CondBranch, Jump, JumpLink, JumpReg, JumpRegLink, Syscall, Break, Reserved };

struct Decoded {
    Flow flow = Flow::None;
    u32 target = 0;     // static target of branches and J/JAL
    bool links = false;  // writes a return address
};

Decoded classify(u32 pc, Insn i) {
    Decoded d;
    switch (i.op()) {
        case 0x00:
            switch (i.fn()) {
                case 0x08: d.flow = Flow::JumpReg; break;
                case 0x09: d.flow = Flow::JumpRegLink; d.links = true; break;
                case 0x0C: d.flow = Flow::Syscall; break;
                case 0x0D: d.flow = Flow::Break; break;
                case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: case 0x10: case 0x11:
                case 0x12: case 0x13: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x20: case 0x21:
                case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
                    break;
                default: d.flow = Flow::Reserved; break;
            }
            break;
        case 0x01: {
            u32 rt = i.rt();
            if (rt != 0x00 && rt != 0x01 && rt != 0x10 && rt != 0x11) {
                d.flow = Flow::Reserved;
                break;
            }
            d.flow = Flow::CondBranch;
            d.target = pc + 4 + (i.simm() << 2);
            d.links = (rt & 0x10) != 0;
            break;
        }
        case 0x02: d.flow = Flow::Jump; d.target = ((pc + 4) & 0xF0000000u) | ((i.w & 0x03FFFFFFu) << 2); break;
        case 0x03: d.flow = Flow::JumpLink; d.links = true; d.target = ((pc + 4) & 0xF0000000u) | ((i.w & 0x03FFFFFFu) << 2); break;
        case 0x04: case 0x05: case 0x06: case 0x07:
            d.flow = Flow::CondBranch;
            d.target = pc + 4 + (i.simm() << 2);
            break;
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
        case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: case 0x32: case 0x3A:
            break;
        case 0x10:  // COP0: MFC0, MTC0, RFE
            if (i.rs() == 0x00 || i.rs() == 0x04) break;
            if (i.rs() == 0x10 && i.fn() == 0x10) break;
            d.flow = Flow::Reserved;
            break;
        case 0x12:  // COP2: moves and commands
            if ((i.w >> 25) & 1) break;
            if (i.rs() == 0x00 || i.rs() == 0x02 || i.rs() == 0x04 || i.rs() == 0x06) break;
            d.flow = Flow::Reserved;
            break;
        default: d.flow = Flow::Reserved; break;
    }
    return d;
}

bool is_block_end(Flow f) {
    return f == Flow::CondBranch || f == Flow::Jump || f == Flow::JumpLink || f == Flow::JumpReg ||
           f == Flow::JumpRegLink;
}

// Step mask: every general register the instruction's register fields name.
u32 step_mask(Insn i) {
    auto bit = [](u32 r) { return 1u << r; };
    switch (i.op()) {
        case 0x00:
            if (i.fn() == 0x0C || i.fn() == 0x0D) return 0;
            return bit(i.rs()) | bit(i.rt()) | bit(i.rd());
        case 0x01: return bit(i.rs()) | 1u;
        case 0x02: case 0x03: return 0;
        case 0x10: case 0x12: case 0x32: case 0x3A: return 0;
        default: return bit(i.rs()) | bit(i.rt());
    }
}

// ---- Program model -----------------------------------------------------------------------------------

struct Function {
    u32 start = 0, end = 0;  // [start, end)
    std::set<u32> labels;    // every block start and branch target (the start included)
    std::set<u32> block_starts;
    std::set<u32> secondary;  // entries from calls into the body
    u32 range_index = 0;
};

struct Program {
    Exe exe;
    u32 text_end = 0;
    std::vector<Function> funcs;  // sorted by start
    std::set<u32> unknown_targets;
    bool in_text(u32 a) const { return a >= exe.load && a < text_end; }
    u32 word(u32 a) const { return rd32(exe.payload, a - exe.load); }
    Function* owner(u32 a) {
        auto it = std::upper_bound(funcs.begin(), funcs.end(), a, [](u32 v, const Function& f) { return v < f.start; });
        if (it == funcs.begin()) return nullptr;
        --it;
        return (a >= it->start && a < it->end) ? &*it : nullptr;
    }
};

void read_symbols(const std::string& path, Program& p) {
    std::ifstream f(path);
    if (!f) die("cannot open " + path);
    std::set<u32> starts;
    std::string line;
    u32 text_end = 0;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string addr, type, name;
        if (!(ls >> addr >> type >> name)) continue;
        // nm prints 32-bit addresses sign-extended to 64 bits.
        char* end = nullptr;
        unsigned long long v = std::strtoull(addr.c_str(), &end, 16);
        if (!end || *end != '\0' || addr.empty()) continue;
        if ((v >> 32) != 0 && (v >> 32) != 0xFFFFFFFFull) continue;
        std::optional<u32> a = u32(v);
        if (name == "__text_end") {
            text_end = *a;
            continue;
        }
        if (type != "T" && type != "t") continue;
        if ((*a & 3) != 0) continue;
        starts.insert(*a);
    }
    p.text_end = text_end ? text_end : p.exe.load + p.exe.size;
    if (p.text_end > p.exe.load + p.exe.size || p.text_end <= p.exe.load) die(path + ": text end outside the payload");
    std::vector<u32> v;
    for (u32 a : starts)
        if (p.in_text(a)) v.push_back(a);
    if (v.empty()) die(path + ": no function symbols inside the text");
    for (size_t k = 0; k < v.size(); ++k) {
        Function fn;
        fn.start = v[k];
        fn.end = (k + 1 < v.size()) ? v[k + 1] : p.text_end;
        p.funcs.push_back(fn);
    }
}

void analyse(Program& p) {
    // Labels inside each function: block starts after delay slots and SYSCALLs, static branch targets.
    std::vector<std::pair<u32, Decoded>> transfers;
    for (Function& f : p.funcs) {
        f.labels.insert(f.start);
        f.block_starts.insert(f.start);
        for (u32 pc = f.start; pc < f.end; pc += 4) {
            Decoded d = classify(pc, Insn{p.word(pc)});
            if (is_block_end(d.flow)) {
                if (pc + 8 < f.end) {
                    f.labels.insert(pc + 8);
                    f.block_starts.insert(pc + 8);
                }
                if (d.flow == Flow::CondBranch || d.flow == Flow::Jump || d.flow == Flow::JumpLink)
                    transfers.push_back({pc, d});
                pc += 4;  // the delay slot belongs to this block
            } else if (d.flow == Flow::Syscall && pc + 4 < f.end) {
                f.labels.insert(pc + 4);
                f.block_starts.insert(pc + 4);
            }
        }
    }
    for (auto& [pc, d] : transfers) {
        Function* t = p.owner(d.target);
        if (!t || (d.target & 3) != 0) {
            if (!p.owner(d.target)) p.unknown_targets.insert(d.target);
            continue;
        }
        if (d.target == t->start) continue;
        if (d.flow == Flow::JumpLink || (d.flow == Flow::CondBranch && d.links)) {
            t->secondary.insert(d.target);
        }
        t->labels.insert(d.target);
    }
    // Code addresses stored in the data after the text (jump tables, function pointers) can be reached
    // by computed jumps: each becomes an interior point of the function that holds it.
    for (u32 a = p.text_end; a + 4 <= p.exe.load + p.exe.size; a += 4) {
        u32 v = p.word(a);
        if ((v & 3) != 0 || !p.in_text(v)) continue;
        Function* t = p.owner(v);
        if (!t || v == t->start) continue;
        if (is_block_end(classify(v - 4, Insn{p.word(v - 4)}).flow)) continue;  // a delay slot
        t->labels.insert(v);
    }
    for (u32 a : std::set<u32>(p.unknown_targets))
        if (p.owner(a)) p.unknown_targets.erase(a);
}

// ---- Emission ----------------------------------------------------------------------------------------

std::string R(u32 r) { return "ctx->gpr[" + std::to_string(r) + "]"; }

struct Emitter {
    const Program& p;
    const Function& f;
    std::string out;

    void line(const std::string& s) { out += "    " + s + "\n"; }

    bool is_label(u32 a) const { return a != 0 && f.labels.count(a) && a >= f.start && a < f.end; }

    // Block-end sequence after the batch flush: interrupt check, then continue or leave.
    void block_end_tail(const std::string& next_expr, std::optional<u32> next_static, const std::string& indent,
                        bool may_goto) {
        out += indent + "psx_check_interrupts_at(ctx, " + next_expr + ");\n";
        if (may_goto && next_static && is_label(*next_static)) {
            out += indent + "goto L_" + hex8(*next_static) + ";\n";
        } else {
            out += indent + "ctx->pc = " + next_expr + ";\n";
            out += indent + "psx_cyc_bb_defer_end();\n";
            out += indent + "return;\n";
        }
    }

    void leave() {
        line("psx_cyc_bb_defer_end();");
        line("return;");
    }

    std::string addr_expr(Insn i) const { return "(" + R(i.rs()) + " + " + lit(i.simm()) + ")"; }

    // Emits one non-transfer instruction (its step included).
    void emit_plain(u32 pc, Insn i) {
        std::string m = lit(step_mask(i));
        auto step = [&] { line("psx_cyc_step(ctx, " + m + ");"); };
        auto set = [&](u32 r, const std::string& v) {
            if (r != 0) line(R(r) + " = " + v + ";");
        };
        u32 rs = i.rs(), rt = i.rt(), rd = i.rd();
        std::string S = R(rs), T = R(rt);
        std::string base_mask = lit(1u << rs);
        switch (i.op()) {
            case 0x00:
                switch (i.fn()) {
                    case 0x00: step(); set(rd, T + " << " + std::to_string(i.sa())); return;
                    case 0x02: step(); set(rd, T + " >> " + std::to_string(i.sa())); return;
                    case 0x03: step(); set(rd, "static_cast<u32>(static_cast<s32>(" + T + ") >> " + std::to_string(i.sa()) + ")"); return;
                    case 0x04: step(); set(rd, T + " << (" + S + " & 31u)"); return;
                    case 0x06: step(); set(rd, T + " >> (" + S + " & 31u)"); return;
                    case 0x07: step(); set(rd, "static_cast<u32>(static_cast<s32>(" + T + ") >> (" + S + " & 31u))"); return;
                    case 0x0C:
                        line("psx_cyc_step(ctx, 0x00000000u);");
                        line("psx_syscall(ctx, ctx->gpr[2]);");
                        return;
                    case 0x0D:
                        line("psx_cyc_step(ctx, 0x00000000u);");
                        line("psx_break(ctx, " + lit((i.w >> 6) & 0xFFFFF) + ", " + lit(pc) + ");");
                        leave();
                        return;
                    case 0x10: step(); set(rd, "ctx->hi"); line("psx_muldiv_stall(ctx);"); return;
                    case 0x11: step(); line("ctx->hi = " + S + ";"); return;
                    case 0x12: step(); set(rd, "ctx->lo"); line("psx_muldiv_stall(ctx);"); return;
                    case 0x13: step(); line("ctx->lo = " + S + ";"); return;
                    case 0x18:
                        step();
                        line("{ s64 prod = static_cast<s64>(static_cast<s32>(" + S + ")) * static_cast<s32>(" + T + "); u32 op = " + S + ";");
                        line("  ctx->lo = static_cast<u32>(prod); ctx->hi = static_cast<u32>(static_cast<u64>(prod) >> 32);");
                        line("  psx_muldiv_set(ctx, psx_mult_latency_s(static_cast<s32>(op))); }");
                        return;
                    case 0x19:
                        step();
                        line("{ u64 prod = static_cast<u64>(" + S + ") * " + T + "; u32 op = " + S + ";");
                        line("  ctx->lo = static_cast<u32>(prod); ctx->hi = static_cast<u32>(prod >> 32);");
                        line("  psx_muldiv_set(ctx, psx_mult_latency_u(op)); }");
                        return;
                    case 0x1A: step(); line("psx_div_s(ctx, " + S + ", " + T + ");"); line("psx_muldiv_set(ctx, 37u);"); return;
                    case 0x1B: step(); line("psx_div_u(ctx, " + S + ", " + T + ");"); line("psx_muldiv_set(ctx, 37u);"); return;
                    case 0x20: case 0x21: step(); set(rd, S + " + " + T); return;
                    case 0x22: case 0x23: step(); set(rd, S + " - " + T); return;
                    case 0x24: step(); set(rd, S + " & " + T); return;
                    case 0x25: step(); set(rd, S + " | " + T); return;
                    case 0x26: step(); set(rd, S + " ^ " + T); return;
                    case 0x27: step(); set(rd, "~(" + S + " | " + T + ")"); return;
                    case 0x2A: step(); set(rd, "(static_cast<s32>(" + S + ") < static_cast<s32>(" + T + ")) ? 1u : 0u"); return;
                    case 0x2B: step(); set(rd, "(" + S + " < " + T + ") ? 1u : 0u"); return;
                }
                break;
            case 0x08: case 0x09: step(); set(rt, S + " + " + lit(i.simm())); return;
            case 0x0A: step(); set(rt, "(static_cast<s32>(" + S + ") < static_cast<s32>(" + lit(i.simm()) + ")) ? 1u : 0u"); return;
            case 0x0B: step(); set(rt, "(" + S + " < " + lit(i.simm()) + ") ? 1u : 0u"); return;
            case 0x0C: step(); set(rt, S + " & " + lit(i.imm())); return;
            case 0x0D: step(); set(rt, S + " | " + lit(i.imm())); return;
            case 0x0E: step(); set(rt, S + " ^ " + lit(i.imm())); return;
            case 0x0F: step(); set(rt, lit(i.imm() << 16)); return;
            case 0x10:
                if (i.rs() == 0x00) { line("psx_cyc_step(ctx, 0x00000000u);"); set(rt, "ctx->cop0[" + std::to_string(rd) + "]"); return; }
                if (i.rs() == 0x04) { line("psx_cyc_step(ctx, 0x00000000u);"); line("ctx->cop0[" + std::to_string(rd) + "] = " + T + ";"); return; }
                line("psx_cyc_step(ctx, 0x00000000u);");
                line("psx_rfe_sr(ctx);");
                line("psx_rfe_mark_escape();");
                return;
            case 0x12: {
                line("psx_cyc_step(ctx, 0x00000000u);");
                if ((i.w >> 25) & 1) { line("gte_execute(ctx, " + lit(i.w) + ");"); return; }
                std::string r = std::to_string(rd);
                if (i.rs() == 0x00) {
                    line("psx_gte_read(ctx, " + std::to_string(rt) + ");");
                    bool rule = rd == 9 || rd == 10 || rd == 11 || rd == 31;
                    std::string v = rule ? "gte_read_data(ctx, " + r + "u)" : "ctx->gte_data[" + r + "]";
                    if (rt != 0) line(R(rt) + " = " + v + ";"); else if (rule) line("(void)" + v + ";");
                } else if (i.rs() == 0x02) {
                    line("psx_gte_read(ctx, " + std::to_string(rt) + ");");
                    set(rt, "ctx->gte_ctrl[" + r + "]");
                } else if (i.rs() == 0x04) {
                    line("psx_gte_stall(ctx);");
                    line("gte_write_data(ctx, " + r + "u, " + T + ");");
                } else {
                    line("psx_gte_stall(ctx);");
                    line("gte_write_ctrl(ctx, " + r + "u, " + T + ");");
                }
                return;
            }
            case 0x20: case 0x24: {
                std::string v = "psx_cyc_load_byte(ctx, " + addr_expr(i) + ", " + std::to_string(rt) + ", " + base_mask + ")";
                if (rt == 0) { line("(void)" + v + ";"); return; }
                line(R(rt) + " = " + (i.op() == 0x20 ? "static_cast<u32>(static_cast<s32>(static_cast<s8>(" + v + ")))" : v) + ";");
                return;
            }
            case 0x21: case 0x25: {
                std::string v = "psx_cyc_load_half(ctx, " + addr_expr(i) + ", " + std::to_string(rt) + ", " + base_mask + ")";
                if (rt == 0) { line("(void)" + v + ";"); return; }
                line(R(rt) + " = " + (i.op() == 0x21 ? "static_cast<u32>(static_cast<s32>(static_cast<s16>(" + v + ")))" : v) + ";");
                return;
            }
            case 0x23: {
                std::string v = "psx_cyc_load_word(ctx, " + addr_expr(i) + ", " + std::to_string(rt) + ", " + base_mask + ")";
                if (rt == 0) line("(void)" + v + ";"); else line(R(rt) + " = " + v + ";");
                return;
            }
            case 0x22: case 0x26: {
                std::string fnn = i.op() == 0x22 ? "psx_lwl" : "psx_lwr";
                std::string v = fnn + "(ctx, " + addr_expr(i) + ", " + T + ", " + std::to_string(rt) + ", " + base_mask + ")";
                if (rt == 0) line("(void)" + v + ";"); else line(R(rt) + " = " + v + ";");
                return;
            }
            case 0x28: case 0x29: case 0x2B: {
                step();
                line("g_debug_last_store_pc = " + lit(pc) + ";");
                const char* acc = i.op() == 0x28 ? "write_byte" : i.op() == 0x29 ? "write_half" : "write_word";
                line(std::string("ctx->") + acc + "(" + addr_expr(i) + ", " + T + ");");
                return;
            }
            case 0x2A: case 0x2E:
                step();
                line("g_debug_last_store_pc = " + lit(pc) + ";");
                line(std::string(i.op() == 0x2A ? "psx_swl" : "psx_swr") + "(ctx, " + addr_expr(i) + ", " + T + ");");
                return;
            case 0x32:
                line("psx_cyc_step(ctx, 0x00000000u);");
                line("psx_gte_stall(ctx);");
                line("gte_write_data(ctx, " + std::to_string(rt) + "u, psx_cyc_lwc2_read(ctx, " + addr_expr(i) + "));");
                return;
            case 0x3A: {
                line("psx_cyc_step(ctx, 0x00000000u);");
                line("psx_gte_stall(ctx);");
                bool rule = rt == 9 || rt == 10 || rt == 11 || rt == 31;
                std::string v = rule ? "gte_read_data(ctx, " + std::to_string(rt) + "u)" : "ctx->gte_data[" + std::to_string(rt) + "]";
                line("{ u32 addr = " + addr_expr(i) + "; u32 v = " + v + ";");
                line("  g_debug_last_store_pc = " + lit(pc) + ";");
                line("  ctx->write_word(addr, v);");
                line("  gte_precision_store_word(addr, " + std::to_string(rt) + "u); }");
                return;
            }
        }
        // Not an instruction of this processor.
        line("psx_reserved_instruction(ctx, " + lit(pc) + ");");
        leave();
    }

    void icache_line_fetch(u32 pc, u32 block_start) {
        if ((pc & 15) == 0 && pc != block_start) line("psx_icache_fetch(ctx, " + lit(pc) + ");");
    }

    u32 block_insn_count(u32 start) const {
        u32 n = 0;
        for (u32 pc = start; pc < f.end; pc += 4) {
            ++n;
            Decoded d = classify(pc, Insn{p.word(pc)});
            if (is_block_end(d.flow)) return n + (pc + 4 < f.end ? 1 : 0);
            if (d.flow == Flow::Syscall) return n;
        }
        return n;
    }

    void emit_body() {
        u32 block_start = f.start;
        for (u32 pc = f.start; pc < f.end; pc += 4) {
            if (f.labels.count(pc)) out += "L_" + hex8(pc) + ":\n";
            if (f.block_starts.count(pc)) {
                block_start = pc;
                line("if (g_psx_precise_slice && psx_slice_block_impl(ctx, " + lit(pc) + ", " +
                     std::to_string(block_insn_count(pc)) + "u, 0u)) {");
                line("    psx_cyc_bb_defer_end();");
                line("    return;");
                line("}");
                line("psx_icache_fetch(ctx, " + lit(pc) + ");");
            } else {
                icache_line_fetch(pc, block_start);
            }
            Insn i{p.word(pc)};
            Decoded d = classify(pc, i);
            if (!is_block_end(d.flow)) {
                emit_plain(pc, i);
                continue;
            }
            emit_transfer(pc, i, d, block_start);
            pc += 4;  // the delay slot was emitted with the transfer
        }
        // Running off the end: straight into the next function, or into code nobody translated.
        u32 next = f.end;
        bool last_is_transfer = false;
        if (f.end - f.start >= 8) {
            Decoded d = classify(f.end - 8, Insn{p.word(f.end - 8)});
            last_is_transfer = is_block_end(d.flow);
        }
        if (!last_is_transfer) {
            const Function* nf = nullptr;
            for (const Function& g : p.funcs)
                if (g.start == next) nf = &g;
            if (nf) {
                line("func_" + hex8(next) + "(ctx);");
            } else {
                line("psx_unknown_dispatch(ctx, " + lit(next) + ", " + lit(next & 0x1FFFFF) + ");");
            }
            leave();
        }
    }

    void emit_transfer(u32 pc, Insn i, const Decoded& d, u32 block_start) {
        u32 ds = pc + 4;
        bool has_ds = ds < f.end;
        line("psx_cyc_step(ctx, " + lit(step_mask(i)) + ");");
        std::string cond;
        switch (d.flow) {
            case Flow::CondBranch: {
                line("bc0 = " + R(i.rs()) + ";");
                switch (i.op()) {
                    case 0x04: line("bc1 = " + R(i.rt()) + ";"); cond = "bc0 == bc1"; break;
                    case 0x05: line("bc1 = " + R(i.rt()) + ";"); cond = "bc0 != bc1"; break;
                    case 0x06: cond = "static_cast<s32>(bc0) <= 0"; break;
                    case 0x07: cond = "static_cast<s32>(bc0) > 0"; break;
                    case 0x01: cond = (i.rt() & 1) ? "static_cast<s32>(bc0) >= 0" : "static_cast<s32>(bc0) < 0"; break;
                }
                if (d.links) line(R(31) + " = " + lit(pc + 8) + ";");
                break;
            }
            case Flow::Jump: break;
            case Flow::JumpLink: line(R(31) + " = " + lit(pc + 8) + ";"); break;
            case Flow::JumpReg: line("bc0 = " + R(i.rs()) + ";"); break;
            case Flow::JumpRegLink:
                line("bc0 = " + R(i.rs()) + ";");
                if (i.rd() != 0) line(R(i.rd()) + " = " + lit(pc + 8) + ";");
                break;
            default: break;
        }
        if (has_ds) {
            icache_line_fetch(ds, block_start);
            Insn di{p.word(ds)};
            Decoded dd = classify(ds, di);
            if (is_block_end(dd.flow)) {
                line("// a transfer in a delay slot is not followed");
                line("psx_cyc_step(ctx, " + lit(step_mask(di)) + ");");
            } else {
                emit_plain(ds, di);
            }
        }
        line("psx_cyc_batch_flush();");
        u32 fall = pc + 8;
        switch (d.flow) {
            case Flow::CondBranch: {
                bool call = d.links;
                line("if (" + cond + ") {");
                block_end_tail(lit(d.target), d.target, "        ", !call);
                line("}");
                block_end_tail(lit(fall), fall, "    ", true);
                break;
            }
            case Flow::Jump: block_end_tail(lit(d.target), d.target, "    ", true); break;
            case Flow::JumpLink: block_end_tail(lit(d.target), d.target, "    ", false); break;
            case Flow::JumpReg:
            case Flow::JumpRegLink: block_end_tail("bc0", std::nullopt, "    ", false); break;
            default: break;
        }
    }

    std::vector<u32> resume_points() const {
        std::vector<u32> v;
        for (u32 a : f.labels)
            if (a != f.start) v.push_back(a);
        return v;
    }

    void emit_resume_switch(const std::string& indent) {
        out += indent + "switch (resume & 0x1FFFFFFFu) {\n";
        for (u32 a : resume_points()) out += indent + "    case " + lit(a & 0x1FFFFFFF) + ": goto L_" + hex8(a) + ";\n";
        out += indent + "    default: break;\n";
        out += indent + "}\n";
    }

    std::string function_unit() {
        out.clear();
        bool interior = !resume_points().empty();
        out += "void func_" + hex8(f.start) + "(CPUState* ctx) {\n";
        line("u32 bc0 = 0, bc1 = 0;");
        line("(void)bc0;");
        line("(void)bc1;");
        if (interior) {
            line("u32 resume = ctx->pc;");
            line("++g_psx_cyc_bb_defer;");
            line("if (resume) {");
            line("    ctx->pc = 0;");
            emit_resume_switch("        ");
            line("}");
        } else {
            line("++g_psx_cyc_bb_defer;");
        }
        line("g_psx_last_fn_entry = " + lit(f.start) + ";");
        emit_body();
        out += "}\n\n";
        return out;
    }

    std::string alias_body() {
        out.clear();
        out += "void psx_alias_body_" + hex8(f.start) + "(CPUState* ctx, u32 entry) {\n";
        line("u32 bc0 = 0, bc1 = 0;");
        line("(void)bc0;");
        line("(void)bc1;");
        line("u32 resume = ctx->pc;");
        line("if (resume) {");
        line("    ctx->pc = 0;");
        emit_resume_switch("        ");
        line("}");
        line("switch (entry) {");
        for (u32 a : f.secondary) line("    case " + lit(a) + ": goto L_" + hex8(a) + ";");
        line("    default: return;");
        line("}");
        emit_body();
        out += "}\n\n";
        return out;
    }
};

std::string file_prologue(const Program& p) {
    std::string s = "// Translated guest code. Generated by psx_translate; do not edit.\n";
    s += "#include \"core/psx_generated.h\"\n\n";
    for (const Function& f : p.funcs) {
        s += "void func_" + hex8(f.start) + "(CPUState* ctx);\n";
        if (!f.secondary.empty()) s += "void psx_alias_body_" + hex8(f.start) + "(CPUState* ctx, u32 entry);\n";
        for (u32 a : f.secondary) s += "void func_" + hex8(a) + "(CPUState* ctx);\n";
    }
    for (u32 a : p.unknown_targets) s += "void func_" + hex8(a) + "(CPUState* ctx);\n";
    s += "\n";
    return s;
}

int translate_game(const std::map<std::string, std::string>& opt) {
    auto need = [&](const char* k) {
        auto it = opt.find(k);
        if (it == opt.end()) die(std::string("game needs --") + k);
        return it->second;
    };
    Program p;
    p.exe = read_exe(need("exe"));
    read_symbols(need("symbols"), p);
    std::string out_dir = need("out");
    std::string name = opt.count("name") ? opt.at("name") : "game";
    u32 parts = 1;
    if (opt.count("parts")) {
        auto n = parse_u32(opt.at("parts"));
        if (!n || *n == 0 || *n > 1000) die("bad --parts");
        parts = *n;
    }
    analyse(p);
    for (size_t k = 0; k < p.funcs.size(); ++k) p.funcs[k].range_index = u32(k);

    std::vector<std::string> files(parts, file_prologue(p));
    for (size_t k = 0; k < p.funcs.size(); ++k) {
        const Function& f = p.funcs[k];
        std::string& dst = files[k * parts / p.funcs.size()];
        Emitter e{p, f, {}};
        dst += e.function_unit();
        if (!f.secondary.empty()) {
            Emitter a{p, f, {}};
            dst += a.alias_body();
            for (u32 s : f.secondary) {
                dst += "void func_" + hex8(s) + "(CPUState* ctx) {\n";
                dst += "    g_psx_last_fn_entry = " + lit(s) + ";\n";
                dst += "    psx_alias_body_" + hex8(f.start) + "(ctx, " + lit(s) + ");\n";
                dst += "}\n\n";
            }
        }
    }
    for (u32 a : p.unknown_targets) {
        files[0] += "void func_" + hex8(a) + "(CPUState* ctx) {\n";
        files[0] += "    psx_unknown_dispatch(ctx, " + lit(a) + ", " + lit(a & 0x1FFFFF) + ");\n}\n\n";
    }
    for (u32 k = 0; k < parts; ++k) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_full_%02u.cpp", k);
        write_file(out_dir + "/" + name + suffix, files[k]);
    }

    // Dispatch table: function entries, secondary entries and every interior resume point.
    struct Row {
        u32 addr, resume, range;
        std::string fn;
    };
    std::vector<Row> rows;
    for (const Function& f : p.funcs) {
        rows.push_back({f.start, 0, f.range_index, "func_" + hex8(f.start)});
        for (u32 a : f.labels) {
            if (a == f.start) continue;
            if (f.secondary.count(a)) {
                rows.push_back({a, 0, f.range_index, "func_" + hex8(a)});
            } else {
                rows.push_back({a, a, f.range_index, "func_" + hex8(f.start)});
            }
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return (a.addr & 0x1FFFFFFF) < (b.addr & 0x1FFFFFFF); });
    std::string d = file_prologue(p);
    d += "extern const GameCodeRange k_psx_game_code_ranges[] = {\n";
    for (const Function& f : p.funcs) d += "    {" + lit(f.start) + ", " + lit(f.end - f.start) + "},\n";
    d += "};\n";
    d += "extern const u32 k_psx_game_code_range_count = " + std::to_string(p.funcs.size()) + "u;\n\n";
    d += "extern const GameDispatchEntry k_psx_game_dispatch[] = {\n";
    for (const Row& r : rows)
        d += "    {" + lit(r.addr) + ", " + lit(r.resume) + ", " + std::to_string(r.range) + "u, 1u, " + r.fn + "},\n";
    d += "    {0u, 0u, 0u, 0u, nullptr},\n};\n";
    d += "extern const u32 k_psx_game_dispatch_count = " + std::to_string(rows.size()) + "u;\n\n";
    d += "__attribute__((constructor)) static void psx_cps_mark_game_ctor() { g_psx_cps_mode = 1; }\n";
    write_file(out_dir + "/" + name + "_dispatch.cpp", d);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: psx_translate game|pack-exe --option value ...");
    std::string mode = argv[1];
    std::map<std::string, std::string> opt;
    for (int k = 2; k < argc; ++k) {
        std::string a = argv[k];
        if (a.rfind("--", 0) != 0 || k + 1 >= argc) die("bad argument " + a);
        opt[a.substr(2)] = argv[++k];
    }
    if (mode == "game") return translate_game(opt);
    if (mode == "pack-exe") return pack_exe(opt);
    die("unknown mode " + mode);
}

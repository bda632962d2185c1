// Ahead-of-time translator from MIPS I (R3000A, little-endian) code to host C++ for the runtime's
// generated-code contract (core/psx_generated.h, core/dispatch.h), and the packers for its inputs.
//
// Commands (every address may be decimal or 0x-prefixed hexadecimal):
//
//   psx_translate game --exe PROG.exe --symbols PROG.syms --out DIR [--name NAME] [--parts N]
//       Translates a game executable: one func_XXXXXXXX unit per function named by the symbol list,
//       secondary entries with their alias bodies, unknown stubs for jump targets without code, and the
//       game dispatch table with its code ranges and the CRC-32 of the bytes each range was translated from. Writes NAME_full_00.cpp .. NAME_full_<N-1>.cpp and
//       NAME_dispatch.cpp (NAME defaults to "game", N to 1).
//
//   psx_translate bios --rom BIOS.rom --symbols BIOS.syms --out DIR [--name NAME] [--id ID]
//                      [--shell-entry ADDR] [--deliver-event-ret ADDR]
//       Translates a 524,288-byte BIOS ROM into the built-in BIOS back end: OpenBIOS_func_XXXXXXXX units,
//       their OpenBIOS_func_XXXXXXXX_cont_YYYYYYYY continuations (forwarders, and code copies for short
//       blocks), unknown stubs, the BIOS dispatch table (ROM code in its ROM form, kernel code in its RAM
//       form), the kernel body table and the back end record OpenBIOS_psx_bios_backend with the image's
//       CRC-32, word sum and SHA-256. Writes NAME_full.cpp and NAME_dispatch.cpp (NAME defaults to
//       "OpenBIOS"). ID is the back end identifier ("OPENBIOS"); the shell entry defaults to 0x30000 and
//       the event-delivery return address to 0 (event emulation unavailable).
//       The ROM must follow the runtime's fixed layout:
//         - ROM code runs where it lies, at 0xBFC00000..0xBFC7FFFF; its symbols carry those addresses;
//         - the kernel lies at ROM offset 0x1E4D4 and runs in RAM at 0x500..0x4B9F (0x46A0 bytes);
//         - the shell lies at ROM offset 0xA500 and runs in RAM at 0x30000..0x43D43 (0x13D44 bytes).
//       Kernel and shell symbols carry the RAM address the code runs at (link them with that VMA and the
//       ROM place as LMA), in any segment (0x00000500, 0x80000500 and 0xA0000500 all name 0x500); the
//       segment is kept for the addresses the code leaves in pc. A ROM-address symbol inside one of the
//       two ROM copies is refused.
//
//   psx_translate pack-exe --bin PROG.bin --load ADDR --entry ADDR --stack ADDR [--gp ADDR] --out PROG.exe
//       Wraps a flat binary (the bytes loaded at ADDR) in a PS-X EXE header, padded to 2048 bytes.
//
//   psx_translate pack-rom --bin BIOS.bin --out BIOS.rom
//       Pads a flat binary of the ROM (its first byte at 0xBFC00000) with zero bytes to 524,288 bytes.
//
// Symbol lists are nm output ("ADDRESS TYPE NAME" lines; nm -n of the ELF the image was linked from).
// Every text symbol (type T or t) at a word-aligned address inside a code region starts a function; a
// function ends at the next function, at the end of its region, or at a symbol named "__text_end" or
// ending in "_text_end" (of any type), which marks where the code of a region stops and data begins
// (text symbols beyond it name data).
// A symbol whose name starts with "__psx_restore_state_" marks a JR that returns from a routine which
// restores a saved register state (an exception return); after setting pc at that block end the code
// calls psx_restore_state_escape. Words of the data (the game's after its text, every ROM word outside
// the code) that hold a code address inside a function make that address an interior resume point, so
// that jump tables and code pointers reach translated code.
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

#include "cdrom/crc32.h"
#include "cdrom/psx_sha256.h"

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

constexpr size_t kRomBytes = 0x80000;

int pack_rom(const std::map<std::string, std::string>& opt) {
    auto need = [&](const char* k) {
        auto it = opt.find(k);
        if (it == opt.end()) die(std::string("pack-rom needs --") + k);
        return it->second;
    };
    std::vector<u8> bin = read_file(need("bin"));
    if (bin.size() > kRomBytes) die("pack-rom: " + need("bin") + " is larger than 524288 bytes");
    bin.resize(kRomBytes, 0);
    write_file(need("out"), std::string(bin.begin(), bin.end()));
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

constexpr u32 kPhys = 0x1FFFFFFFu;
constexpr u32 phys(u32 a) { return a & kPhys; }

// The runtime's fixed BIOS layout (physical addresses).
constexpr u32 kRomPhys = 0x1FC00000u;
constexpr u32 kKernelRam = 0x500u, kKernelRamEnd = 0x4BA0u, kKernelRomOffset = 0x1E4D4u;
constexpr u32 kShellRam = 0x30000u, kShellBytes = 0x13D44u, kShellRomOffset = 0xA500u;

enum class Mode { Game, Bios };
enum class RegionKind { Game, Rom, Kernel, Shell };

// Code that runs at [phys_start, phys_end) and whose bytes lie at image_off in the input image.
struct Region {
    RegionKind kind;
    u32 phys_start, phys_end;
    size_t image_off;
    u32 rom_phys;  // BIOS: physical ROM address of phys_start
    bool contains(u32 a) const { return phys(a) >= phys_start && phys(a) < phys_end; }
};

struct Function {
    u32 start = 0, end = 0;  // run addresses [start, end), in the segment of the function's symbol
    const Region* region = nullptr;
    std::set<u32> labels;        // every block start and branch target (the start included)
    std::set<u32> block_starts;  // starts of blocks: the entry, after each delay slot and game SYSCALL
    std::set<u32> secondary;     // game: entries from calls into the body
    u32 range_index = 0;
};

struct Program {
    Mode mode = Mode::Game;
    std::vector<u8> image;
    std::vector<Region> regions;
    std::vector<Function> funcs;    // sorted by physical start
    std::set<u32> unknown_targets;  // run addresses of jump targets without code
    u32 load = 0;  // game: load address of the image
    // Image byte ranges of data whose words may hold code addresses (jump tables, function pointers).
    std::vector<std::pair<size_t, size_t>> data_ranges;
    std::set<u32> restore_state_sites;  // run addresses of JRs that end a saved-state restore
    std::vector<u32> code_stops;        // physical addresses no function runs past (the ROM copies)

    const Region* region_of(u32 a) const {
        for (const Region& r : regions)
            if (r.contains(a)) return &r;
        return nullptr;
    }
    u32 word(u32 a) const {
        const Region* r = region_of(a);
        if (!r) die("internal: no code at " + hex8(a));
        return rd32(image, r->image_off + (phys(a) - r->phys_start));
    }
    Function* owner(u32 a) {
        auto it = std::upper_bound(funcs.begin(), funcs.end(), phys(a),
                                   [](u32 v, const Function& f) { return v < phys(f.start); });
        if (it == funcs.begin()) return nullptr;
        --it;
        return (phys(a) >= phys(it->start) && phys(a) < phys(it->end)) ? &*it : nullptr;
    }
    const Function* function_at(u32 a) const {
        for (const Function& f : funcs)
            if (phys(f.start) == phys(a)) return &f;
        return nullptr;
    }
    // The ROM form (KSEG1) of the BIOS instruction at run address a; the game keeps a.
    u32 rom_form(u32 a) const {
        if (mode == Mode::Game) return a;
        const Region* r = region_of(a);
        if (!r) return a;
        return (r->rom_phys + (phys(a) - r->phys_start)) | 0xA0000000u;
    }
    // The address in a unit's name and its dispatch key: the game's KSEG0 form; for the BIOS the
    // physical RAM address of kernel code and the physical ROM address of everything else.
    u32 name_addr(u32 a) const {
        if (mode == Mode::Game) return a;
        const Region* r = region_of(a);
        if (r && r->kind == RegionKind::Kernel) return phys(a);
        return phys(rom_form(a));
    }
    // The value a resume switch compares (pc & 0x1FFFFFFF) with: the physical ROM form for the BIOS.
    u32 resume_key(u32 a) const { return phys(rom_form(a)); }
    std::string unit_prefix() const { return mode == Mode::Game ? "func_" : "OpenBIOS_func_"; }
    std::string unit_name(u32 a) const { return unit_prefix() + hex8(name_addr(a)); }
    // Label of a function address in the function's own segment.
    static u32 in_segment(const Function& f, u32 a) { return f.start + (phys(a) - phys(f.start)); }
};

bool is_end_marker(const std::string& name) {
    const std::string tail = "_text_end";
    return name == "__text_end" ||
           (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0);
}

constexpr const char* kRestoreStatePrefix = "__psx_restore_state_";

// Reads nm output: function starts (text symbols), end markers and restore-state sites, as run
// addresses.
void read_symbols(const std::string& path, std::set<u32>& starts, std::set<u32>& ends, std::set<u32>& restores) {
    std::ifstream f(path);
    if (!f) die("cannot open " + path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string addr, type, name;
        if (!(ls >> addr >> type >> name)) continue;
        char* end = nullptr;
        unsigned long long v = std::strtoull(addr.c_str(), &end, 16);
        if (addr.empty() || !end || *end != '\0') continue;
        // nm prints 32-bit addresses sign-extended to 64 bits.
        if ((v >> 32) != 0 && (v >> 32) != 0xFFFFFFFFull) continue;
        u32 a = u32(v);
        if (is_end_marker(name)) {
            ends.insert(a);
            continue;
        }
        if (name.rfind(kRestoreStatePrefix, 0) == 0) {
            restores.insert(a);
            continue;
        }
        if ((type == "T" || type == "t") && (a & 3) == 0) starts.insert(a);
    }
}

// Builds the functions from the symbol starts: each ends at the next start in its region, at an end
// marker or at the region's end.
void build_functions(Program& p, const std::set<u32>& starts, const std::set<u32>& ends, const std::string& what) {
    // A region's code stops at its first end marker: text symbols beyond it name data.
    auto code_end = [&](const Region* r) {
        u32 e = r->phys_end;
        for (u32 m : ends)
            if (r->contains(m)) e = std::min(e, phys(m));
        return e;
    };
    std::vector<u32> v;
    for (u32 a : starts) {
        const Region* r = p.region_of(a);
        if (!r || phys(a) >= code_end(r)) continue;
        v.push_back(a);
    }
    std::sort(v.begin(), v.end(), [](u32 a, u32 b) { return phys(a) < phys(b); });
    for (size_t k = 0; k < v.size(); ++k) {
        if (k > 0 && phys(v[k]) == phys(v[k - 1])) continue;  // the same code under two names
        Function fn;
        fn.start = v[k];
        fn.region = p.region_of(v[k]);
        u32 end_phys = fn.region->phys_end;
        if (k + 1 < v.size() && p.region_of(v[k + 1]) == fn.region) end_phys = std::min(end_phys, phys(v[k + 1]));
        for (u32 e : ends)
            if (phys(e) > phys(fn.start) && phys(e) < end_phys && fn.region->contains(e)) end_phys = phys(e);
        for (u32 stop : p.code_stops)
            if (stop > phys(fn.start) && stop < end_phys && fn.region->contains(stop)) end_phys = stop;
        fn.end = fn.start + (end_phys - phys(fn.start));
        p.funcs.push_back(fn);
    }
    if (p.funcs.empty()) die(what + ": no function symbols inside the code");
}

// The delay slot of a transfer at pc: the processor always runs the next word, also when it is the
// first word of the next function.
bool has_delay_slot(const Function& f, u32 pc) { return f.region->contains(pc + 4); }

void analyse(Program& p) {
    // Labels inside each function: block starts after delay slots (and game SYSCALLs), static targets.
    std::vector<std::pair<u32, Decoded>> transfers;
    // Addresses after a delay slot that lies at or past the end of its function: the not-taken side
    // of a branch or the return from a call goes on there, inside the next function.
    std::vector<u32> continuations;
    for (Function& f : p.funcs) {
        f.labels.insert(f.start);
        f.block_starts.insert(f.start);
        for (u32 pc = f.start; pc < f.end; pc += 4) {
            Decoded d = classify(pc, Insn{p.word(pc)});
            if (is_block_end(d.flow)) {
                if (pc + 8 < f.end) {
                    f.labels.insert(pc + 8);
                    f.block_starts.insert(pc + 8);
                } else if (d.flow == Flow::CondBranch || d.flow == Flow::JumpLink || d.flow == Flow::JumpRegLink) {
                    continuations.push_back(pc + 8);
                }
                if (d.flow == Flow::CondBranch || d.flow == Flow::Jump || d.flow == Flow::JumpLink)
                    transfers.push_back({pc, d});
                pc += 4;  // the delay slot belongs to this block
            } else if (p.mode == Mode::Game && d.flow == Flow::Syscall && pc + 4 < f.end) {
                f.labels.insert(pc + 4);
                f.block_starts.insert(pc + 4);
            }
        }
    }
    for (u32 a : continuations) {
        Function* t = p.owner(a);
        if (t && phys(a) != phys(t->start)) t->labels.insert(Program::in_segment(*t, a));
    }
    for (auto& [pc, d] : transfers) {
        Function* t = (d.target & 3) == 0 ? p.owner(d.target) : nullptr;
        if (!t) {
            // The game stubs every target without code; the BIOS only those inside its own code.
            if (p.mode == Mode::Game || p.region_of(d.target)) p.unknown_targets.insert(d.target);
            continue;
        }
        u32 target = Program::in_segment(*t, d.target);
        if (target == t->start) continue;
        if (p.mode == Mode::Game && (d.flow == Flow::JumpLink || (d.flow == Flow::CondBranch && d.links)))
            t->secondary.insert(target);
        t->labels.insert(target);
    }
    // Code addresses stored in data (jump tables, function pointers) can be reached by computed jumps:
    // each becomes an interior point of the function that holds it.
    for (auto [lo, hi] : p.data_ranges) {
        for (size_t off = lo; off + 4 <= hi; off += 4) {
            u32 v = rd32(p.image, off);
            if ((v & 3) != 0) continue;
            Function* t = p.owner(v);
            if (!t || phys(v) == phys(t->start)) continue;
            u32 target = Program::in_segment(*t, v);
            if (is_block_end(classify(target - 4, Insn{p.word(target - 4)}).flow)) continue;  // a delay slot
            t->labels.insert(target);
        }
    }
}

// ---- Emission ----------------------------------------------------------------------------------------

std::string R(u32 r) { return "ctx->gpr[" + std::to_string(r) + "]"; }

struct Emitter {
    const Program& p;
    const Function& f;
    std::string out;
    // A code-copy continuation: one block of its own, no labels to continue at.
    bool copy = false;

    bool bios() const { return p.mode == Mode::Bios; }

    void line(const std::string& s) { out += "    " + s + "\n"; }

    bool is_label(u32 a) const { return !copy && a != 0 && f.labels.count(a) && a >= f.start && a < f.end; }

    // A label entered by a jump in the middle of a block gets an instruction-cache fetch of its own,
    // which the code falling into it skips.
    bool needs_entry_fetch(u32 a) const { return !f.block_starts.count(a) && (a & 15) != 0; }
    std::string goto_label(u32 a) const { return (needs_entry_fetch(a) ? "E_" : "L_") + hex8(a); }

    void leave(const std::string& indent = "    ") {
        out += indent + "psx_cyc_bb_defer_end();\n";
        out += indent + "return;\n";
    }

    // Block-end sequence after the batch flush: interrupt check, then continue or leave.
    void block_end_tail(const std::string& next_expr, std::optional<u32> next_static, const std::string& indent,
                        bool may_goto, bool restores_state = false) {
        out += indent + "psx_check_interrupts_at(ctx, " + next_expr + ");\n";
        if (may_goto && next_static && is_label(*next_static)) {
            out += indent + "goto " + goto_label(*next_static) + ";\n";
        } else {
            out += indent + "ctx->pc = " + next_expr + ";\n";
            // The return of a saved-state restore leaves a nested exception when one is running.
            if (restores_state) out += indent + "psx_restore_state_escape();\n";
            leave(indent);
        }
    }

    std::string addr_expr(Insn i) const { return "(" + R(i.rs()) + " + " + lit(i.simm()) + ")"; }

    // BIOS code: the misaligned access traps; opens a scope holding the address as "ea".
    std::string aligned_addr(u32 pc, Insn i, u32 align_mask) {
        line("{");
        line("    u32 ea = " + addr_expr(i) + ";");
        line("    if (ea & " + lit(align_mask) + ") {");
        line("        psx_unaligned_access(ctx, ea, " + lit(pc) + ");");
        leave("            ");
        line("    }");
        return "ea";
    }
    void close_scope() { line("}"); }

    // BIOS code: ADD, ADDI and SUB trap on signed overflow and leave the destination unwritten.
    void overflow_checked(u32 dest, const std::string& a, const std::string& b, bool sub) {
        line("{");
        line("    u32 oa = " + a + ", ob = " + b + ", r = oa " + (sub ? "-" : "+") + " ob;");
        line(std::string("    if (") + (sub ? "(oa ^ ob)" : "~(oa ^ ob)") + " & (oa ^ r) & 0x80000000u) {");
        line("        psx_arith_overflow(ctx);");
        leave("            ");
        line("    }");
        if (dest != 0) line("    " + R(dest) + " = r;");
        line("}");
    }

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
                        if (bios()) {
                            // The system call leaves pc where execution resumes when it answers nonzero.
                            line("ctx->pc = " + lit(p.rom_form(pc)) + ";");
                            line("if (psx_syscall(ctx, ctx->gpr[2])) {");
                            line("    psx_cyc_bb_defer_end();");
                            line("    return;");
                            line("}");
                        } else {
                            // Everything the call does is finished when it returns; the code goes on.
                            line("ctx->pc = " + lit(pc) + ";");
                            line("psx_syscall(ctx, ctx->gpr[2]);");
                            line("ctx->pc = 0;");
                        }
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
                    case 0x20:
                        if (bios()) { step(); overflow_checked(rd, S, T, false); return; }
                        [[fallthrough]];
                    case 0x21: step(); set(rd, S + " + " + T); return;
                    case 0x22:
                        if (bios()) { step(); overflow_checked(rd, S, T, true); return; }
                        [[fallthrough]];
                    case 0x23: step(); set(rd, S + " - " + T); return;
                    case 0x24: step(); set(rd, S + " & " + T); return;
                    case 0x25: step(); set(rd, S + " | " + T); return;
                    case 0x26: step(); set(rd, S + " ^ " + T); return;
                    case 0x27: step(); set(rd, "~(" + S + " | " + T + ")"); return;
                    case 0x2A: step(); set(rd, "(static_cast<s32>(" + S + ") < static_cast<s32>(" + T + ")) ? 1u : 0u"); return;
                    case 0x2B: step(); set(rd, "(" + S + " < " + T + ") ? 1u : 0u"); return;
                }
                break;
            case 0x08:
                if (bios()) { step(); overflow_checked(rt, S, lit(i.simm()), false); return; }
                [[fallthrough]];
            case 0x09: step(); set(rt, S + " + " + lit(i.simm())); return;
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
                std::string ea = bios() ? aligned_addr(pc, i, 1) : addr_expr(i);
                std::string v = "psx_cyc_load_half(ctx, " + ea + ", " + std::to_string(rt) + ", " + base_mask + ")";
                if (rt == 0) line("(void)" + v + ";");
                else line(R(rt) + " = " + (i.op() == 0x21 ? "static_cast<u32>(static_cast<s32>(static_cast<s16>(" + v + ")))" : v) + ";");
                if (bios()) close_scope();
                return;
            }
            case 0x23: {
                std::string ea = bios() ? aligned_addr(pc, i, 3) : addr_expr(i);
                std::string v = "psx_cyc_load_word(ctx, " + ea + ", " + std::to_string(rt) + ", " + base_mask + ")";
                if (rt == 0) line("(void)" + v + ";"); else line(R(rt) + " = " + v + ";");
                if (bios()) close_scope();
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
                u32 align = i.op() == 0x28 ? 0 : i.op() == 0x29 ? 1 : 3;
                std::string ea = (bios() && align) ? aligned_addr(pc, i, align) : addr_expr(i);
                line("g_debug_last_store_pc = " + lit(p.rom_form(pc)) + ";");
                const char* acc = i.op() == 0x28 ? "write_byte" : i.op() == 0x29 ? "write_half" : "write_word";
                line(std::string("ctx->") + acc + "(" + ea + ", " + T + ");");
                if (bios() && align) close_scope();
                return;
            }
            case 0x2A: case 0x2E:
                step();
                line("g_debug_last_store_pc = " + lit(p.rom_form(pc)) + ";");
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
                line("  g_debug_last_store_pc = " + lit(p.rom_form(pc)) + ";");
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
            if (is_block_end(d.flow)) return n + (has_delay_slot(f, pc) ? 1 : 0);
            if (d.flow == Flow::Syscall && !bios()) return n;
        }
        return n;
    }

    // The code from `from` on: the whole function, or for a code copy its one block.
    void emit_body(u32 from) {
        u32 block_start = from;
        bool ended_by_transfer = false;
        for (u32 pc = from; pc < f.end; pc += 4) {
            ended_by_transfer = false;
            if (!copy && f.labels.count(pc)) {
                if (needs_entry_fetch(pc)) {
                    line("goto L_" + hex8(pc) + ";");
                    out += "E_" + hex8(pc) + ":\n";
                    line("psx_icache_fetch(ctx, " + lit(pc) + ");");
                }
                out += "L_" + hex8(pc) + ":\n";
            }
            if (pc == from || (!copy && f.block_starts.count(pc))) {
                block_start = pc;
                if (!bios()) {
                    line("if (g_psx_precise_slice && psx_slice_block_impl(ctx, " + lit(pc) + ", " +
                         std::to_string(block_insn_count(pc)) + "u, 0u)) {");
                    leave("        ");
                    line("}");
                }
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
            if (copy) return;
            pc += 4;  // the delay slot was emitted with the transfer
            ended_by_transfer = true;
        }
        // A transfer's block end has left or jumped already. Otherwise the code runs off the end:
        // straight into the next function, or into code nobody translated.
        if (ended_by_transfer) return;
        u32 next = f.end;
        if (p.function_at(next) && p.region_of(next) == f.region) {
            line(p.unit_name(next) + "(ctx);");
        } else if (bios()) {
            line("psx_unknown_dispatch(ctx, " + lit(p.rom_form(next)) + ", " + lit(p.name_addr(next)) + ");");
        } else {
            line("psx_unknown_dispatch(ctx, " + lit(next) + ", " + lit(next & 0x1FFFFF) + ");");
        }
        leave();
    }

    void emit_transfer(u32 pc, Insn i, const Decoded& d, u32 block_start) {
        u32 ds = pc + 4;
        bool has_ds = has_delay_slot(f, pc);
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
            case Flow::JumpRegLink:
                block_end_tail("bc0", std::nullopt, "    ", false, p.restore_state_sites.count(pc) != 0);
                break;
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
        for (u32 a : resume_points()) out += indent + "    case " + lit(p.resume_key(a)) + ": goto " + goto_label(a) + ";\n";
        out += indent + "    default: break;\n";
        out += indent + "}\n";
    }

    void locals() {
        line("u32 bc0 = 0, bc1 = 0;");
        line("(void)bc0;");
        line("(void)bc1;");
    }

    std::string function_unit() {
        out.clear();
        bool interior = !resume_points().empty();
        out += "void " + p.unit_name(f.start) + "(CPUState* ctx) {\n";
        locals();
        if (bios()) line("g_psx_last_fn_entry = " + lit(p.name_addr(f.start)) + ";");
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
        if (!bios()) line("g_psx_last_fn_entry = " + lit(f.start) + ";");
        emit_body(f.start);
        out += "}\n\n";
        return out;
    }

    std::string alias_body() {
        out.clear();
        out += "void psx_alias_body_" + hex8(f.start) + "(CPUState* ctx, u32 entry) {\n";
        locals();
        line("u32 resume = ctx->pc;");
        line("if (resume) {");
        line("    ctx->pc = 0;");
        emit_resume_switch("        ");
        line("}");
        line("switch (entry) {");
        for (u32 a : f.secondary) line("    case " + lit(a) + ": goto " + goto_label(a) + ";");
        line("    default: return;");
        line("}");
        emit_body(f.start);
        out += "}\n\n";
        return out;
    }

    // BIOS: the number of instructions from a to the end of its block (delay slot included), or 0 when
    // the block does not end with a transfer inside the function.
    u32 block_length_from(u32 a) const {
        u32 n = 0;
        for (u32 pc = a; pc < f.end; pc += 4) {
            ++n;
            if (is_block_end(classify(pc, Insn{p.word(pc)}).flow)) return has_delay_slot(f, pc) ? n + 1 : 0;
        }
        return 0;
    }

    static constexpr u32 kMaxCopiedBlock = 4;

    std::string continuation_name(u32 a) const { return p.unit_name(f.start) + "_cont_" + hex8(p.rom_form(a)); }

    // BIOS: the unit of an interior resume point. Short blocks get a copy of their code; every other
    // point is a forwarder that enters the owner with the point in pc.
    std::string continuation_unit(u32 a) {
        out.clear();
        out += "void " + continuation_name(a) + "(CPUState* ctx) {\n";
        u32 n = block_length_from(a);
        if (n == 0 || n > kMaxCopiedBlock) {
            line("ctx->pc = " + lit(p.rom_form(a)) + ";");
            line(p.unit_name(f.start) + "(ctx);");
        } else {
            copy = true;
            locals();
            line("++g_psx_cyc_bb_defer;");
            line("g_psx_last_fn_entry = " + lit(p.name_addr(f.start)) + ";");
            line("ctx->pc = 0;");
            emit_body(a);
            copy = false;
        }
        out += "}\n\n";
        return out;
    }
};

std::string file_prologue(const Program& p) {
    std::string s = "// Translated guest code. Generated by psx_translate; do not edit.\n";
    s += "#include \"core/psx_generated.h\"\n\n";
    for (const Function& f : p.funcs) {
        s += "void " + p.unit_name(f.start) + "(CPUState* ctx);\n";
        if (!f.secondary.empty()) s += "void psx_alias_body_" + hex8(f.start) + "(CPUState* ctx, u32 entry);\n";
        for (u32 a : f.secondary) s += "void " + p.unit_name(a) + "(CPUState* ctx);\n";
        if (p.mode == Mode::Bios) {
            Emitter e{p, f, {}};
            for (u32 a : e.resume_points()) s += "void " + e.continuation_name(a) + "(CPUState* ctx);\n";
        }
    }
    for (u32 a : p.unknown_targets) s += "void " + p.unit_name(a) + "(CPUState* ctx);\n";
    s += "\n";
    return s;
}

std::string unknown_stub(const Program& p, u32 a) {
    std::string s = "void " + p.unit_name(a) + "(CPUState* ctx) {\n";
    if (p.mode == Mode::Bios) {
        s += "    psx_unknown_dispatch(ctx, " + lit(p.rom_form(a)) + ", " + lit(p.name_addr(a)) + ");\n}\n\n";
    } else {
        s += "    psx_unknown_dispatch(ctx, " + lit(a) + ", " + lit(a & 0x1FFFFF) + ");\n}\n\n";
    }
    return s;
}

using Options = std::map<std::string, std::string>;

std::string need(const Options& opt, const char* mode, const char* k) {
    auto it = opt.find(k);
    if (it == opt.end()) die(std::string(mode) + " needs --" + k);
    return it->second;
}

u32 address_option(const Options& opt, const char* k, u32 fallback) {
    auto it = opt.find(k);
    if (it == opt.end()) return fallback;
    auto v = parse_u32(it->second);
    if (!v) die(std::string("bad --") + k + " " + it->second);
    return *v;
}

int translate_game(const Options& opt) {
    Program p;
    p.mode = Mode::Game;
    Exe exe = read_exe(need(opt, "game", "exe"));
    std::set<u32> starts, ends;
    std::string syms = need(opt, "game", "symbols");
    read_symbols(syms, starts, ends, p.restore_state_sites);
    u32 text_end = exe.load + exe.size;
    for (u32 e : ends)
        if (e > exe.load && e <= exe.load + exe.size) text_end = std::min(text_end, e);
    p.image = exe.payload;
    p.load = exe.load;
    p.regions.push_back({RegionKind::Game, phys(exe.load), phys(text_end), 0, 0});
    p.data_ranges.push_back({text_end - exe.load, exe.size});
    build_functions(p, starts, {}, syms);
    std::string out_dir = need(opt, "game", "out");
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
                dst += "void " + p.unit_name(s) + "(CPUState* ctx) {\n";
                dst += "    g_psx_last_fn_entry = " + lit(s) + ";\n";
                dst += "    psx_alias_body_" + hex8(f.start) + "(ctx, " + lit(s) + ");\n";
                dst += "}\n\n";
            }
        }
    }
    for (u32 a : p.unknown_targets) files[0] += unknown_stub(p, a);
    u32 identity = 0xFFFFFFFFu;
    for (u32 k = 0; k < parts; ++k) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_full_%02u.cpp", k);
        write_file(out_dir + "/" + name + suffix, files[k]);
        identity = crc32_update(identity, files[k].data(), files[k].size());
    }

    // Dispatch table: function entries, secondary entries and every interior resume point.
    struct Row {
        u32 addr, resume, range;
        std::string fn;
    };
    std::vector<Row> rows;
    for (const Function& f : p.funcs) {
        rows.push_back({f.start, 0, f.range_index, p.unit_name(f.start)});
        for (u32 a : f.labels) {
            if (a == f.start) continue;
            if (f.secondary.count(a)) {
                rows.push_back({a, 0, f.range_index, p.unit_name(a)});
            } else {
                rows.push_back({a, a, f.range_index, p.unit_name(f.start)});
            }
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return phys(a.addr) < phys(b.addr); });
    std::string d = file_prologue(p);
    d += "extern const GameCodeRange k_psx_game_code_ranges[] = {\n";
    for (const Function& f : p.funcs) d += "    {" + lit(f.start) + ", " + lit(f.end - f.start) + "},\n";
    d += "};\n";
    d += "extern const u32 k_psx_game_code_range_count = " + std::to_string(p.funcs.size()) + "u;\n";
    // What each range was translated from: the runtime runs a range of a loaded program whose bytes differ
    // (another release of the game at the same addresses) interpreted.
    d += "extern const u32 k_psx_game_code_range_crc32[] = {\n";
    for (const Function& f : p.funcs) {
        const Region* r = p.region_of(f.start);
        if (!r) die("internal: no code at " + hex8(f.start));
        d += "    " + lit(crc32_compute(p.image.data() + r->image_off + (phys(f.start) - r->phys_start), f.end - f.start)) +
             ",\n";
    }
    d += "};\n\n";
    d += "extern const GameDispatchEntry k_psx_game_dispatch[] = {\n";
    for (const Row& r : rows)
        d += "    {" + lit(r.addr) + ", " + lit(r.resume) + ", " + std::to_string(r.range) + "u, 1u, " + r.fn + "},\n";
    d += "    {0u, 0u, 0u, 0u, nullptr},\n};\n";
    d += "extern const u32 k_psx_game_dispatch_count = " + std::to_string(rows.size()) + "u;\n\n";
    identity = crc32_update(identity, d.data(), d.size());
    d += "// Identity of this translation (CRC-32 of the generated code and tables).\n";
    d += "extern const u32 k_psx_game_codegen_hash = " + lit(~identity) + ";\n\n";
    d += "__attribute__((constructor)) static void psx_cps_mark_game_ctor() { g_psx_cps_mode = 1; }\n";
    write_file(out_dir + "/" + name + "_dispatch.cpp", d);
    return 0;
}

std::string c_string(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) die("bad character in an identifier");
        o += c;
    }
    return o + "\"";
}

int translate_bios(const Options& opt) {
    Program p;
    p.mode = Mode::Bios;
    std::string rom_path = need(opt, "bios", "rom");
    p.image = read_file(rom_path);
    if (p.image.size() != kRomBytes) die(rom_path + ": a BIOS ROM is 524288 bytes, not " + std::to_string(p.image.size()));
    std::string id = opt.count("id") ? opt.at("id") : "OPENBIOS";
    if (id.empty() || id.size() >= 16) die("--id must have 1 to 15 characters");
    u32 shell_entry = address_option(opt, "shell-entry", kShellRam);
    u32 deliver_ret = address_option(opt, "deliver-event-ret", 0);

    p.regions.push_back({RegionKind::Kernel, kKernelRam, kKernelRamEnd, kKernelRomOffset, kRomPhys + kKernelRomOffset});
    p.regions.push_back({RegionKind::Shell, kShellRam, kShellRam + kShellBytes, kShellRomOffset, kRomPhys + kShellRomOffset});
    p.regions.push_back({RegionKind::Rom, kRomPhys, kRomPhys + u32(kRomBytes), 0, kRomPhys});
    p.code_stops = {kRomPhys + kShellRomOffset, kRomPhys + kShellRomOffset + kShellBytes, kRomPhys + kKernelRomOffset,
                    kRomPhys + kKernelRomOffset + (kKernelRamEnd - kKernelRam)};
    std::set<u32> starts, ends;
    std::string syms = need(opt, "bios", "symbols");
    read_symbols(syms, starts, ends, p.restore_state_sites);
    auto in_copy = [](u32 a, u32 rom_off, u32 size) {
        return phys(a) >= kRomPhys + rom_off && phys(a) < kRomPhys + rom_off + size;
    };
    for (u32 a : starts) {
        const Region* r = p.region_of(a);
        if (!r || r->kind != RegionKind::Rom) continue;
        if (in_copy(a, kKernelRomOffset, kKernelRamEnd - kKernelRam) || in_copy(a, kShellRomOffset, kShellBytes))
            die(syms + ": symbol at " + hex8(a) + " lies in the ROM copy of the kernel or the shell; "
                "name that code by the RAM address it runs at");
    }
    build_functions(p, starts, ends, syms);
    // Every ROM word outside the translated code is data that may hold code addresses.
    {
        std::vector<std::pair<size_t, size_t>> code;
        for (const Function& f : p.funcs) {
            size_t off = f.region->image_off + (phys(f.start) - f.region->phys_start);
            code.push_back({off, off + (f.end - f.start)});
        }
        std::sort(code.begin(), code.end());
        size_t at = 0;
        for (auto [lo, hi] : code) {
            if (lo > at) p.data_ranges.push_back({at, lo});
            at = std::max(at, hi);
        }
        if (at < p.image.size()) p.data_ranges.push_back({at, p.image.size()});
    }
    analyse(p);
    std::string out_dir = need(opt, "bios", "out");
    std::string name = opt.count("name") ? opt.at("name") : "OpenBIOS";

    struct Row {
        u32 key;
        std::string fn;
        u32 body_start, body_end;
    };
    std::vector<Row> rows;
    std::string units = file_prologue(p);
    for (const Function& f : p.funcs) {
        Emitter e{p, f, {}};
        units += e.function_unit();
        u32 bs = p.name_addr(f.start), be = bs + (f.end - f.start);
        rows.push_back({p.name_addr(f.start), p.unit_name(f.start), bs, be});
        for (u32 a : e.resume_points()) {
            Emitter c{p, f, {}};
            units += c.continuation_unit(a);
            rows.push_back({p.name_addr(a), c.continuation_name(a), bs, be});
        }
    }
    for (u32 a : p.unknown_targets) {
        units += unknown_stub(p, a);
        rows.push_back({p.name_addr(a), p.unit_name(a), p.name_addr(a), p.name_addr(a) + 4});
    }
    write_file(out_dir + "/" + name + "_full.cpp", units);

    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    for (size_t k = 1; k < rows.size(); ++k)
        if (rows[k].key == rows[k - 1].key) die("two units for " + hex8(rows[k].key));

    u32 crc = crc32_compute(p.image.data(), p.image.size());
    u32 sum = 0;
    for (size_t k = 0; k < p.image.size(); k += 4) sum += rd32(p.image, k);
    u8 digest[32];
    psx_sha256_compute(p.image.data(), p.image.size(), digest);
    std::string sha = psx_sha256_hex(digest);

    std::string d = file_prologue(p);
    d += "static const BiosDispatchEntry dispatch_table[] = {\n";
    for (const Row& r : rows) d += "    {" + lit(r.key) + ", " + r.fn + "},\n";
    d += "    {0u, nullptr},\n};\n\n";
    size_t kernel_count = 0;
    d += "static const KernelBody kernel_bodies[] = {\n";
    for (const Row& r : rows) {
        if (r.key < kKernelRam || r.key >= kKernelRamEnd) continue;
        d += "    {" + lit(r.key) + ", " + lit(r.body_start) + ", " + lit(r.body_end) + "},\n";
        ++kernel_count;
    }
    d += "    {0u, 0u, 0u},\n};\n\n";
    d += "void OpenBIOS_psx_dispatch(CPUState* ctx, u32 pc) { psx_dispatch_impl(ctx, pc, 0); }\n";
    d += "void OpenBIOS_psx_dispatch_call(CPUState* ctx, u32 pc, u32 stop) { psx_dispatch_impl(ctx, pc, stop); }\n\n";
    d += "extern const BiosBackend OpenBIOS_psx_bios_backend;\n\n";
    d += "// The image this translation was made from.\n";
    d += "static const BiosImageInfo image_info = {\n";
    d += "    " + lit(kKernelRam) + ", " + lit(kKernelRamEnd) + ", " + lit(kKernelRomOffset) + ",\n";
    d += "    " + lit(shell_entry) + ", " + lit(deliver_ret) + ", " + lit(u32(kRomBytes)) + ",\n";
    d += "    " + lit(crc) + ", " + lit(sum) + ",\n";
    d += "    OpenBIOS_psx_bios_backend.sha256, OpenBIOS_psx_bios_backend.id, 1u,\n};\n\n";
    d += "extern const BiosBackend OpenBIOS_psx_bios_backend = {\n";
    d += "    &image_info, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,\n";
    d += "    kernel_bodies, " + std::to_string(kernel_count) + "u,\n";
    d += "    " + c_string(sha) + ", " + c_string(id) + ",\n";
    d += "    dispatch_table, " + std::to_string(rows.size()) + "u,\n};\n\n";
    u32 identity = crc32_update(0xFFFFFFFFu, units.data(), units.size());
    identity = ~crc32_update(identity, d.data(), d.size());
    d += "// Identity of this translation (CRC-32 of the generated code and tables).\n";
    d += "extern const u32 k_psx_bios_codegen_hash = " + lit(identity) + ";\n\n";
    d += "__attribute__((constructor)) static void psx_cps_mark_bios_ctor() { g_psx_cps_mode = 1; }\n";
    write_file(out_dir + "/" + name + "_dispatch.cpp", d);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: psx_translate game|bios|pack-exe|pack-rom --option value ...");
    std::string mode = argv[1];
    Options opt;
    for (int k = 2; k < argc; ++k) {
        std::string a = argv[k];
        if (a.rfind("--", 0) != 0 || k + 1 >= argc) die("bad argument " + a);
        opt[a.substr(2)] = argv[++k];
    }
    if (mode == "game") return translate_game(opt);
    if (mode == "bios") return translate_bios(opt);
    if (mode == "pack-exe") return pack_exe(opt);
    if (mode == "pack-rom") return pack_rom(opt);
    die("unknown mode " + mode);
}

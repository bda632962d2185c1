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
//   psx_translate overlay --captures CAPTURES.json --out DIR
//       Translates a capture file of the runtime into native overlay shard sources: for each window with
//       entered functions, DIR/RRRRRRRR_KKKKKKKK.cpp (RRRRRRRR the window's physical address, KKKKKKKK the
//       CRC-32 of its bytes) and its manifest RRRRRRRR_KKKKKKKK.ranges. Prints "window STEM functions=N
//       skipped=N" per window and "shards N" at the end. The sources include overlay/overlay_abi.h.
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

#include <nlohmann/json.hpp>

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

// ---- Overlay shards ------------------------------------------------------------------------------------
//
// Captured RAM code (a capture file of the runtime) becomes one shard per window: a C++ source that reaches
// the runtime only through its services table (overlay/overlay_abi.h) and the CPU record's accessors, and its
// manifest. Each address a dispatch entered becomes a function: the code reachable from it by branches and
// jumps inside the window; calls go back through the runtime's dispatcher, every other way out leaves with
// the address to go on at in pc, as translated code does. A function using what the table does not offer
// (BREAK, reserved instructions) is skipped.

struct Window {
    u32 load = 0;  // KSEG0 address
    std::vector<u8> bytes;
    std::vector<u32> entries;
};

std::vector<u8> base64_decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<u8> out;
    u32 acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const int v = value(c);
        if (v < 0) die("bad base64 in the capture file");
        acc = (acc << 6) | u32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(u8(acc >> bits));
        }
    }
    return out;
}

std::vector<Window> read_captures(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) die("cannot open " + path);
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(f);
    } catch (const nlohmann::json::exception& e) {
        die(path + ": " + e.what());
    }
    if (!doc.is_array()) die(path + ": not a capture file (no top-level array)");
    std::vector<Window> windows;
    for (const auto& w : doc) {
        try {
            Window win;
            auto load = parse_u32(w.at("load_addr").get<std::string>());
            if (!load || (*load & 3) || (*load & 0xFFE00000u) != 0x80000000u) die(path + ": bad load_addr");
            win.load = *load;
            win.bytes = base64_decode(w.at("bytes_b64").get<std::string>());
            if (win.bytes.size() != w.at("size").get<size_t>() || win.bytes.size() % 4 ||
                phys(win.load) + win.bytes.size() > 0x200000)
                die(path + ": window at " + hex8(win.load) + " has a bad size");
            for (const auto& e : w.at("dispatch_entry_pcs")) {
                auto a = parse_u32(e.get<std::string>());
                if (a && (*a & 3) == 0 && *a >= win.load && *a < win.load + win.bytes.size()) win.entries.push_back(*a);
            }
            windows.push_back(std::move(win));
        } catch (const nlohmann::json::exception& e) {
            die(path + ": " + e.what());
        }
    }
    return windows;
}

struct OverlayFunction {
    u32 entry = 0;
    std::set<u32> code;    // every word that runs, delay slots included
    std::set<u32> labels;  // goto targets: branch targets, block starts, the places calls come back to
    std::vector<std::pair<u32, u32>> ranges;
    u32 crc = 0;
    std::string why_skipped;
};

struct OverlayWindow {
    const Window& w;
    bool inside(u32 a) const { return a >= w.load && a - w.load + 4 <= w.bytes.size(); }
    u32 word(u32 a) const { return rd32(w.bytes, a - w.load); }
};

bool overlay_supported(Insn i) {
    const Decoded d = classify(0, i);
    if (d.flow == Flow::Reserved || d.flow == Flow::Break) return false;
    if (i.op() == 0x12 && !((i.w >> 25) & 1) && i.rs() != 0 && i.rs() != 2 && i.rs() != 4 && i.rs() != 6) return false;
    return true;
}

constexpr size_t kMaxOverlayFunctionWords = 65536;
constexpr size_t kMaxManifestRanges = 16;

OverlayFunction discover(const OverlayWindow& win, u32 entry) {
    OverlayFunction fn;
    fn.entry = entry;
    fn.labels.insert(entry);
    std::vector<u32> work = {entry};
    while (!work.empty()) {
        u32 pc = work.back();
        work.pop_back();
        while (win.inside(pc) && !fn.code.count(pc)) {
            if (fn.code.size() > kMaxOverlayFunctionWords) {
                fn.why_skipped = "too large";
                return fn;
            }
            const Insn i{win.word(pc)};
            if (!overlay_supported(i)) {
                fn.why_skipped = "instruction " + hex8(i.w) + " at " + hex8(pc);
                return fn;
            }
            const Decoded d = classify(pc, i);
            fn.code.insert(pc);
            if (!is_block_end(d.flow)) {
                pc += 4;
                continue;
            }
            if (!win.inside(pc + 4)) {
                fn.why_skipped = "a branch in the window's last word at " + hex8(pc);
                return fn;
            }
            const Insn slot{win.word(pc + 4)};
            if (!overlay_supported(slot)) {
                fn.why_skipped = "instruction " + hex8(slot.w) + " at " + hex8(pc + 4);
                return fn;
            }
            fn.code.insert(pc + 4);
            const bool calls = d.flow == Flow::JumpLink || d.flow == Flow::JumpRegLink ||
                               (d.flow == Flow::CondBranch && d.links);
            if ((d.flow == Flow::CondBranch && !d.links) || d.flow == Flow::Jump) {
                if (win.inside(d.target)) work.push_back(d.target);
            }
            // beq with the same register twice, and bgez/bgezal of r0, are always taken.
            const bool always = d.flow == Flow::CondBranch &&
                                ((i.op() == 0x04 && i.rs() == i.rt()) || (i.op() == 0x01 && i.rs() == 0 && (i.rt() & 1)));
            if ((d.flow == Flow::CondBranch && !always) || calls) work.push_back(pc + 8);
            break;
        }
    }
    // Ranges: the runs of code words. The runtime may enter a function at any address of its ranges (code
    // that a call came back to by another way), so they hold nothing but its code, and every word of it is
    // a place to resume at.
    for (u32 a : fn.code) {
        if (!fn.ranges.empty() && fn.ranges.back().first + fn.ranges.back().second == a)
            fn.ranges.back().second += 4;
        else
            fn.ranges.push_back({a, 4});
    }
    if (fn.ranges.size() > kMaxManifestRanges) {
        fn.why_skipped = "its code lies in more than 16 pieces";
        return fn;
    }
    fn.labels = fn.code;
    u32 c = 0xFFFFFFFFu;
    for (auto [start, len] : fn.ranges) c = crc32_update(c, win.w.bytes.data() + (start - win.w.load), len);
    fn.crc = ~c;
    return fn;
}

struct OverlayEmitter {
    const OverlayWindow& win;
    const OverlayFunction& fn;
    std::string out;

    void line(const std::string& s) { out += "    " + s + "\n"; }
    static std::string label(u32 a) { return "L_" + hex8(a); }

    // Locally counted cycles reach the guest clock before anything that reads or advances it.
    void flush() { line("if (s_cycles) { const uint32_t n = s_cycles; s_cycles = 0; s_cb->advance_cycles(n); }"); }

    void leave_at(const std::string& pc) {
        line("ctx->pc = " + pc + ";");
        flush();
        line("return;");
    }

    // The end of a block that goes on at next: the interrupt check there, then the code or the way out.
    void go_on(u32 next) {
        flush();
        line("s_cb->check_interrupts_at(ctx, " + lit(next) + ");");
        if (fn.code.count(next) && fn.labels.count(next))
            line("goto " + label(next) + ";");
        else
            leave_at(lit(next));
    }

    void plain(u32 pc, Insn i) {
        auto set = [&](u32 r, const std::string& v) {
            if (r != 0) line(R(r) + " = " + v + ";");
        };
        const u32 rs = i.rs(), rt = i.rt(), rd = i.rd();
        const std::string S = R(rs), T = R(rt), ea = "(" + S + " + " + lit(i.simm()) + ")";
        line("++s_cycles;");
        switch (i.op()) {
            case 0x00:
                switch (i.fn()) {
                    case 0x00: set(rd, T + " << " + std::to_string(i.sa())); return;
                    case 0x02: set(rd, T + " >> " + std::to_string(i.sa())); return;
                    case 0x03: set(rd, "(uint32_t)((int32_t)" + T + " >> " + std::to_string(i.sa()) + ")"); return;
                    case 0x04: set(rd, T + " << (" + S + " & 31u)"); return;
                    case 0x06: set(rd, T + " >> (" + S + " & 31u)"); return;
                    case 0x07: set(rd, "(uint32_t)((int32_t)" + T + " >> (" + S + " & 31u))"); return;
                    case 0x0C:
                        // Everything the call does is finished when it returns; the code goes on.
                        flush();
                        line("ctx->pc = " + lit(pc) + ";");
                        line("s_cb->syscall(ctx, ctx->gpr[2]);");
                        line("ctx->pc = 0;");
                        return;
                    case 0x10: set(rd, "ctx->hi"); return;
                    case 0x11: line("ctx->hi = " + S + ";"); return;
                    case 0x12: set(rd, "ctx->lo"); return;
                    case 0x13: line("ctx->lo = " + S + ";"); return;
                    case 0x18:
                        line("{ const int64_t p = (int64_t)(int32_t)" + S + " * (int32_t)" + T +
                             "; ctx->lo = (uint32_t)p; ctx->hi = (uint32_t)((uint64_t)p >> 32); }");
                        return;
                    case 0x19:
                        line("{ const uint64_t p = (uint64_t)" + S + " * " + T +
                             "; ctx->lo = (uint32_t)p; ctx->hi = (uint32_t)(p >> 32); }");
                        return;
                    case 0x1A:
                        line("{ const int32_t n = (int32_t)" + S + ", d = (int32_t)" + T + ";");
                        line("  if (d == 0) { ctx->hi = (uint32_t)n; ctx->lo = n < 0 ? 1u : 0xFFFFFFFFu; }");
                        line("  else if ((uint32_t)n == 0x80000000u && d == -1) { ctx->hi = 0; ctx->lo = 0x80000000u; }");
                        line("  else { ctx->lo = (uint32_t)(n / d); ctx->hi = (uint32_t)(n % d); } }");
                        return;
                    case 0x1B:
                        line("{ const uint32_t n = " + S + ", d = " + T + ";");
                        line("  if (d == 0) { ctx->hi = n; ctx->lo = 0xFFFFFFFFu; } else { ctx->lo = n / d; ctx->hi = n % d; } }");
                        return;
                    case 0x20: case 0x21: set(rd, S + " + " + T); return;
                    case 0x22: case 0x23: set(rd, S + " - " + T); return;
                    case 0x24: set(rd, S + " & " + T); return;
                    case 0x25: set(rd, S + " | " + T); return;
                    case 0x26: set(rd, S + " ^ " + T); return;
                    case 0x27: set(rd, "~(" + S + " | " + T + ")"); return;
                    case 0x2A: set(rd, "((int32_t)" + S + " < (int32_t)" + T + ") ? 1u : 0u"); return;
                    case 0x2B: set(rd, "(" + S + " < " + T + ") ? 1u : 0u"); return;
                }
                break;
            case 0x08: case 0x09: set(rt, S + " + " + lit(i.simm())); return;
            case 0x0A: set(rt, "((int32_t)" + S + " < (int32_t)" + lit(i.simm()) + ") ? 1u : 0u"); return;
            case 0x0B: set(rt, "(" + S + " < " + lit(i.simm()) + ") ? 1u : 0u"); return;
            case 0x0C: set(rt, S + " & " + lit(i.imm())); return;
            case 0x0D: set(rt, S + " | " + lit(i.imm())); return;
            case 0x0E: set(rt, S + " ^ " + lit(i.imm())); return;
            case 0x0F: set(rt, lit(i.imm() << 16)); return;
            case 0x10:
                if (rs == 0x00) { set(rt, "ctx->cop0[" + std::to_string(rd) + "]"); return; }
                if (rs == 0x04) { line("ctx->cop0[" + std::to_string(rd) + "] = " + T + ";"); return; }
                line("{ const uint32_t sr = ctx->cop0[12]; ctx->cop0[12] = (sr & 0xFFFFFFC0u) | ((sr >> 2) & 0xFu); }");
                line("s_cb->rfe_mark_escape();");
                return;
            case 0x12:
                flush();
                if ((i.w >> 25) & 1) { line("s_cb->gte_execute(ctx, " + lit(i.w) + ");"); return; }
                if (rs == 0x00) { set(rt, "s_cb->gte_read_data(ctx, " + std::to_string(rd) + "u)"); return; }
                if (rs == 0x02) { set(rt, "s_cb->gte_read_ctrl(ctx, " + std::to_string(rd) + "u)"); return; }
                if (rs == 0x04) { line("s_cb->gte_write_data(ctx, " + std::to_string(rd) + "u, " + T + ");"); return; }
                line("s_cb->gte_write_ctrl(ctx, " + std::to_string(rd) + "u, " + T + ");");
                return;
            case 0x20: set(rt, "(uint32_t)(int32_t)(int8_t)ctx->read_byte(" + ea + ")"); if (!rt) line("(void)ctx->read_byte(" + ea + ");"); return;
            case 0x24: set(rt, "ctx->read_byte(" + ea + ") & 0xFFu"); if (!rt) line("(void)ctx->read_byte(" + ea + ");"); return;
            case 0x21: set(rt, "(uint32_t)(int32_t)(int16_t)ctx->read_half(" + ea + ")"); if (!rt) line("(void)ctx->read_half(" + ea + ");"); return;
            case 0x25: set(rt, "ctx->read_half(" + ea + ") & 0xFFFFu"); if (!rt) line("(void)ctx->read_half(" + ea + ");"); return;
            case 0x23: set(rt, "ctx->read_word(" + ea + ")"); if (!rt) line("(void)ctx->read_word(" + ea + ");"); return;
            case 0x22: case 0x26: {
                const std::string merged = i.op() == 0x22 ? "overlay_lwl(ctx, " + ea + ", " + T + ")"
                                                          : "overlay_lwr(ctx, " + ea + ", " + T + ")";
                if (rt) set(rt, merged); else line("(void)" + merged + ";");
                return;
            }
            case 0x28: line("ctx->write_byte(" + ea + ", " + T + " & 0xFFu);"); return;
            case 0x29: line("ctx->write_half(" + ea + ", " + T + " & 0xFFFFu);"); return;
            case 0x2B: line("ctx->write_word(" + ea + ", " + T + ");"); return;
            case 0x2A: line("overlay_swl(ctx, " + ea + ", " + T + ");"); return;
            case 0x2E: line("overlay_swr(ctx, " + ea + ", " + T + ");"); return;
            case 0x32:
                flush();
                line("s_cb->gte_write_data(ctx, " + std::to_string(rt) + "u, ctx->read_word(" + ea + "));");
                return;
            case 0x3A:
                flush();
                line("{ const uint32_t a = " + ea + "; ctx->write_word(a, s_cb->gte_read_data(ctx, " + std::to_string(rt) +
                     "u)); s_cb->gte_precision_store_word(a, " + std::to_string(rt) + "u); }");
                return;
        }
        die("internal: unsupported instruction " + hex8(i.w));
    }

    void transfer(u32 pc, Insn i, const Decoded& d) {
        const u32 ret = pc + 8;
        line("++s_cycles;");
        std::string cond;
        switch (d.flow) {
            case Flow::CondBranch:
                line("bc0 = " + R(i.rs()) + ";");
                switch (i.op()) {
                    case 0x04: line("bc1 = " + R(i.rt()) + ";"); cond = "bc0 == bc1"; break;
                    case 0x05: line("bc1 = " + R(i.rt()) + ";"); cond = "bc0 != bc1"; break;
                    case 0x06: cond = "(int32_t)bc0 <= 0"; break;
                    case 0x07: cond = "(int32_t)bc0 > 0"; break;
                    default: cond = (i.rt() & 1) ? "(int32_t)bc0 >= 0" : "(int32_t)bc0 < 0"; break;
                }
                line("taken = " + cond + ";");
                if (d.links) line(R(31) + " = " + lit(ret) + ";");
                break;
            case Flow::JumpLink: line(R(31) + " = " + lit(ret) + ";"); break;
            case Flow::JumpReg: line("bc0 = " + R(i.rs()) + ";"); break;
            case Flow::JumpRegLink:
                line("bc0 = " + R(i.rs()) + ";");
                if (i.rd()) line(R(i.rd()) + " = " + lit(ret) + ";");
                break;
            default: break;
        }
        const Insn slot{win.word(pc + 4)};
        if (is_block_end(classify(pc + 4, slot).flow))
            line("++s_cycles;  // a transfer in a delay slot is not followed");
        else
            plain(pc + 4, slot);
        auto call = [&](const std::string& target) {
            flush();
            line("s_cb->dispatch_call(ctx, " + target + ", " + lit(ret) + ");");
            // A bail or a redirect leaves with pc as the dispatcher set it; the rest is entered at the return.
            line("if (*s_cb->call_bail || ctx->pc) return;");
            go_on(ret);
        };
        switch (d.flow) {
            case Flow::CondBranch:
                line("if (taken) {");
                if (d.links) {
                    call(lit(d.target));
                } else {
                    go_on(d.target);
                }
                line("}");
                go_on(ret);
                break;
            case Flow::Jump: go_on(d.target); break;
            case Flow::JumpLink: call(lit(d.target)); break;
            case Flow::JumpRegLink: call("bc0"); break;
            case Flow::JumpReg:
                flush();
                line("s_cb->check_interrupts_at(ctx, bc0);");
                leave_at("bc0");
                break;
            default: break;
        }
    }

    std::string function() {
        out = "void func_" + hex8(fn.entry) + "(CPUState* ctx) {\n";
        line("uint32_t bc0 = 0, bc1 = 0;");
        line("bool taken = false;");
        line("(void)bc0; (void)bc1; (void)taken;");
        // Entered at an interior address, the code resumes there (a call that came back another way).
        line("const uint32_t resume = ctx->pc & 0x1FFFFFFFu;");
        line("ctx->pc = 0;");
        line("switch (resume) {");
        for (u32 a : fn.labels)
            if (a != fn.entry) line("    case " + lit(phys(a)) + ": goto " + label(a) + ";");
        line("    default: break;");
        line("}");
        line("goto " + label(fn.entry) + ";");
        std::set<u32> done;
        for (u32 pc : fn.code) {
            if (done.count(pc)) continue;
            const Insn i{win.word(pc)};
            const Decoded d = classify(pc, i);
            if (fn.labels.count(pc)) out += label(pc) + ":\n";
            if (!is_block_end(d.flow)) {
                plain(pc, i);
                done.insert(pc);
                if (!fn.code.count(pc + 4)) leave_at(lit(pc + 4));
                else if (done.count(pc + 4) || fn.labels.count(pc + 4)) line("goto " + label(pc + 4) + ";");
                continue;
            }
            transfer(pc, i, d);
            done.insert(pc);
            // The delay slot is emitted again on its own only when something jumps to it.
            if (!fn.labels.count(pc + 4)) done.insert(pc + 4);
        }
        out += "}\n\n";
        return out;
    }
};

const char* const kOverlayPrologue = R"(// Native overlay shard. Generated by psx_translate overlay; do not edit.
#include "overlay/overlay_abi.h"

static const OverlayCallbacks* s_cb;
static uint32_t s_cycles;

static inline uint32_t overlay_lwl(CPUState* ctx, uint32_t addr, uint32_t old) {
    const uint32_t w = ctx->read_word(addr & ~3u);
    switch (addr & 3u) {
        case 0: return (w << 24) | (old & 0x00FFFFFFu);
        case 1: return (w << 16) | (old & 0x0000FFFFu);
        case 2: return (w << 8) | (old & 0x000000FFu);
        default: return w;
    }
}
static inline uint32_t overlay_lwr(CPUState* ctx, uint32_t addr, uint32_t old) {
    const uint32_t w = ctx->read_word(addr & ~3u);
    switch (addr & 3u) {
        case 0: return w;
        case 1: return (w >> 8) | (old & 0xFF000000u);
        case 2: return (w >> 16) | (old & 0xFFFF0000u);
        default: return (w >> 24) | (old & 0xFFFFFF00u);
    }
}
static inline void overlay_swl(CPUState* ctx, uint32_t addr, uint32_t v) {
    const uint32_t a = addr & ~3u, w = ctx->read_word(a);
    switch (addr & 3u) {
        case 0: ctx->write_word(a, (w & 0xFFFFFF00u) | (v >> 24)); break;
        case 1: ctx->write_word(a, (w & 0xFFFF0000u) | (v >> 16)); break;
        case 2: ctx->write_word(a, (w & 0xFF000000u) | (v >> 8)); break;
        default: ctx->write_word(a, v); break;
    }
}
static inline void overlay_swr(CPUState* ctx, uint32_t addr, uint32_t v) {
    const uint32_t a = addr & ~3u, w = ctx->read_word(a);
    switch (addr & 3u) {
        case 0: ctx->write_word(a, v); break;
        case 1: ctx->write_word(a, (v << 8) | (w & 0x000000FFu)); break;
        case 2: ctx->write_word(a, (v << 16) | (w & 0x0000FFFFu)); break;
        default: ctx->write_word(a, (v << 24) | (w & 0x00FFFFFFu)); break;
    }
}

extern "C" {

int overlay_abi(void) { return OVERLAY_ABI_VERSION; }
void overlay_init(const OverlayCallbacks* services) { s_cb = services; }
void overlay_flush_cycles(void) {
    const uint32_t n = s_cycles;
    s_cycles = 0;
    if (n) s_cb->advance_cycles(n);
}

)";

int translate_overlay(const Options& opt) {
    const std::string captures = need(opt, "overlay", "captures");
    const std::string out_dir = need(opt, "overlay", "out");
    int written = 0;
    for (const Window& w : read_captures(captures)) {
        const OverlayWindow win{w};
        std::vector<OverlayFunction> fns;
        std::set<u32> entries(w.entries.begin(), w.entries.end());
        int skipped = 0;
        for (u32 e : entries) {
            OverlayFunction fn = discover(win, e);
            if (!fn.why_skipped.empty()) {
                std::fprintf(stderr, "psx_translate: skipping function %08X: %s\n", e, fn.why_skipped.c_str());
                ++skipped;
                continue;
            }
            fns.push_back(std::move(fn));
        }
        const u32 key = crc32_compute(w.bytes.data(), w.bytes.size());
        const std::string stem = hex8(phys(w.load)) + "_" + hex8(key);
        std::printf("window %s functions=%zu skipped=%d\n", stem.c_str(), fns.size(), skipped);
        if (fns.empty()) continue;
        std::string src = kOverlayPrologue, manifest;
        for (const OverlayFunction& fn : fns) {
            OverlayEmitter e{win, fn, {}};
            src += e.function();
            manifest += "F " + hex8(fn.entry) + " " + hex8(fn.crc) + "\n";
            for (auto [start, len] : fn.ranges) {
                char r[40];
                std::snprintf(r, sizeof r, "R %08X %X\n", start, len);
                manifest += r;
            }
        }
        src += "}\n";
        write_file(out_dir + "/" + stem + ".cpp", src);
        write_file(out_dir + "/" + stem + ".ranges", manifest);
        ++written;
    }
    std::printf("shards %d\n", written);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: psx_translate game|bios|overlay|pack-exe|pack-rom --option value ...");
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
    if (mode == "overlay") return translate_overlay(opt);
    die("unknown mode " + mode);
}

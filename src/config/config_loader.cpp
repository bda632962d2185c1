// game.toml: the game table, [netplay], [recompiler], [video], [data_shards], [load_accel.vsync_query], the
// [widescreen] family and the runtime blocks, plus the overlay configuration hash over the code-relevant part.
#include "config/config_loader.h"
#include "config/toml_file.h"

#include "config/config_internal.h"
#include "core/ps1_exe.h"
#include "platform/user_file.h"

#include <fmt/format.h>
#include <toml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>
#include <cerrno>

namespace TessalyV4 {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------
// Shared helpers

uint32_t parse_hex(const std::string& text, const std::string& label) {
    // Same acceptance as an unsigned base-16 conversion: blanks, a sign, an optional 0x, digits up to the
    // first other character. A value above 32 bits is refused rather than cut.
    auto fail = [&]() -> uint32_t {
        // Declared with a return type only so that callers can write return fail(); it throws on
        // each call.
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", label, text, "stoul"));
    };
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    auto is_hex = [&](size_t k) { return k < text.size() && std::isxdigit(static_cast<unsigned char>(text[k])); };
    // The prefix is skipped only when a hex digit follows it. "0x" alone, or "0xZZ", is therefore
    // read as the digit 0 followed by other text and gives 0 instead of an error.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && is_hex(i + 2)) i += 2;
    if (!is_hex(i)) return fail();
    uint64_t value = 0;
    // Reading ends at the first character that is no hex digit and the rest is ignored:
    // "8001_0000" gives 0x8001.
    for (; is_hex(i); i++) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
        // Tested after each digit, so the value going into the next step is at most 0xFFFFFFFF and
        // times 16 plus 15 stays below 2^36; the 64-bit sum cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) return fail();
    }
    uint32_t v = static_cast<uint32_t>(value);
    // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF and "-80000000" gives 0x80000000
    // again.
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

bool parse_aspect_ratio(const std::string& text, int32_t& num, int32_t& den) {
    size_t p = text.find(':');
    // Both sides need at least one character, so ":9" and "16:" fail here before any number is
    // read.
    if (p == std::string::npos || p < 1 || p + 1 >= text.size()) return false;
    auto whole_int = [](const std::string& s, long& out) {
        const char* b = s.c_str();
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE
        // would otherwise refuse a good number.
        errno = 0;
        long v = std::strtol(b, &end, 10);
        // The whole text must be used up, so "16:9x" and "16:9:1" fail. strtol itself takes
        // leading blanks and a sign, so " 16:+9" is read as 16:9.
        if (end == b || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
        out = v;
        return true;
    };
    long w = 0, h = 0;
    if (!whole_int(text.substr(0, p), w) || !whole_int(text.substr(p + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Ratios are compared by cross-multiplying, which avoids rounding at the limits. 4:3 gives 12
    // < 12 and passes, 5:4 gives 15 < 16 and is too narrow; 32:9 gives 288 < 288 and passes, 33:9
    // gives 288 < 297 and is too wide. With sides up to 99 the products stay small.
    if (w * 3 < h * 4 || h * 32 < w * 9) return false;
    num = static_cast<int32_t>(w);
    den = static_cast<int32_t>(h);
    return true;
}

std::string lower_c(std::string text) {
    // The cast matters: tolower is undefined for negative values other than EOF, which a signed
    // char above 0x7F would be.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool write_file_replacing(const fs::path& path, std::string_view bytes) {
    std::string error;
    if (platform_write_user_file(path, bytes, &error)) return true;
    std::fprintf(stderr, "tessaly: %s\n", error.c_str());
    return false;
}

// Gives 1 for analog and 2 for digital in any letter case, the codes stored in
// RuntimeConfig::pad_modes. Other text gives the fallback without a message; only "hybrid" throws.
int pad_mode_from_string(const std::string& text, int fallback) {
    std::string t = lower_c(text);
    if (t == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
            "value. Use \"analog\" or \"digital\" here.");
    if (t == "analog") return 1;
    if (t == "digital") return 2;
    return fallback;
}

// Looks for a project marker in the file's own folder and then upwards, eight folders in all at
// most. Without a marker the result is the file's own folder, so the caller gets a usable base
// either way.
fs::path find_project_root(const fs::path& config_file) {
    fs::path start = fs::absolute(config_file).parent_path();
    fs::path dir = start;
    for (int n = 0; n < 8; n++) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
            std::error_code ec;
            // symlink_status does not follow links, so a marker that is a dangling link still
            // counts. The type is not looked at either: .git may be a folder or a file.
            if (fs::exists(fs::symlink_status(dir / marker, ec))) return dir;
        }
        fs::path parent = dir.parent_path();
        // The parent of a filesystem root is the root itself, which ends the climb early.
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}

// Cuts a trailing .bin or .exe in any letter case: "GAME.EXE" gives "GAME", while "SLUS_005.94"
// stays whole because its ending is part of the name. A name that is just ".bin" gives an empty
// stem.
std::string derive_out_stem(const std::string& name) {
    if (name.size() >= 4) {
        std::string tail = lower_c(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

GameConfigLocation locate_game_config(const fs::path& command_line_path, const fs::path& exe_dir,
                                      const fs::path& working_dir) {
    // A path from the command line is returned without looking whether it exists. A wrong one then
    // fails in load_game_config instead of quietly starting the search for another file.
    if (!command_line_path.empty()) return {command_line_path, GameConfigSource::CommandLine};
    // Whatever stands at the name is the file the search found: a folder, a FIFO or a dangling link there is
    // refused when it is read, rather than passed over for another game's file further up.
    auto has = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(p, ec));
    };
    // The installation's own file first, then the folders above it; the working directory comes last, so a
    // stray file in the current folder never shadows the one that ships with the game.
    if (!exe_dir.empty()) {
        if (has(exe_dir / "game.toml")) return {exe_dir / "game.toml", GameConfigSource::BesideExecutable};
        std::error_code ec;
        // Made absolute first, because the parent of a relative path such as "bin" is empty and
        // the climb would end at once. If that fails, ec is set and the loop is not entered.
        fs::path dir = fs::absolute(exe_dir, ec);
        while (!ec) {
            fs::path parent = dir.parent_path();
            // Stops at the filesystem root, whose parent is itself; unlike find_project_root, this
            // climb has no other limit.
            if (parent.empty() || parent == dir) break;
            dir = parent;
            if (has(dir / "game.toml")) return {dir / "game.toml", GameConfigSource::AboveExecutable};
        }
    }
    if (!working_dir.empty() && has(working_dir / "game.toml"))
        return {working_dir / "game.toml", GameConfigSource::WorkingDirectory};
    return {};
}

// Tells apart how the file was found, not what it holds: a file found by climbing above the
// executable or in the working directory gives false.
bool game_config_source_trusted(GameConfigSource source) {
    return source == GameConfigSource::CommandLine || source == GameConfigSource::BesideExecutable;
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// TOML access

const toml::value* opt(const toml::value& table, const std::string& key) {
    // Null stands for an absent key, on which most readers below keep a default. The pointer leads
    // into the parsed document and must not outlive it.
    if (!table.contains(key)) return nullptr;
    return &table.as_table().at(key);
}

std::string str_of(const toml::value& v) { return v.as_string().str; }

// Adds to what the list already holds and does not clear it, so a list with built-in defaults has
// to be emptied by the caller first. An element that is not a string throws.
void append_hex_array(const toml::value& v, const std::string& label, std::vector<uint32_t>& out) {
    for (const auto& e : v.as_array()) out.push_back(parse_hex(str_of(e), label));
}

// An absolute value replaces the base, as joining paths does.
fs::path join_abs(const fs::path& base, const std::string& value) { return fs::absolute(base / fs::path(value)); }

// Strips the segment bits, so the KUSEG, KSEG0 and KSEG1 names of one place compare equal:
// 0x00012340, 0x80012340 and 0xA0012340 all give 0x00012340. The duplicate checks and the patch
// part of the hash rest on this.
uint32_t low29(uint32_t a) { return a & 0x1FFFFFFFu; }

// Reads the game's part of the document, one method for each group of keys, into a GameConfig
// owned by the caller. The methods share state, so their order counts: game_table stores
// exe_value, from which recompiler_first may derive the output stem, and recompiler_first refuses
// a document without [recompiler], which recompiler_lists then reads unchecked. Configuration and
// document are held by reference and must outlive the loader; config_path must be set before
// construction, because its text is copied for the messages.
class Loader {
public:
    Loader(GameConfig& cfg, const toml::value& root, const fs::path& base)
        : c(cfg), root(root), base(base), cp(cfg.config_path.string()) {}

    void game_table();
    void netplay();
    void recompiler_first();
    void video();
    void data_shards();
    void recompiler_lists();
    void vsync_query();
    void widescreen();
    void widescreen_cull();
    void aspect_cone(const toml::value& t);
    void widescreen_bg2d();
    void widescreen_backdrop_dome();

private:
    [[noreturn]] void refuse(const std::string& what) const { throw std::runtime_error(fmt::format("{}: {}", cp, what)); }
    // Null both when [widescreen] itself is absent and when only the sub-table is, so callers need
    // one test.
    const toml::value* widescreen_sub(const char* key) const {
        const toml::value* ws = opt(root, "widescreen");
        return ws ? opt(*ws, key) : nullptr;
    }

    uint32_t read_positive_u32(const toml::value& t, const std::string& key, uint32_t def) const {
        const toml::value* v = opt(t, key);
        if (!v) return def;
        // Checked at 64 bits before narrowing, so 4294967296 is refused and does not turn into 0.
        // An explicit 0 is refused too; only an absent key gives the default.
        int64_t n = v->as_integer();
        if (n < 1 || n > 0xFFFFFFFFll)
            throw std::runtime_error(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
        return static_cast<uint32_t>(n);
    }
    // An absent key and a written "0" give the same result, so 0 serves as "not set" for these
    // addresses.
    uint32_t read_hex_or_zero(const toml::value& t, const std::string& key) const {
        const toml::value* v = opt(t, key);
        return v ? parse_hex(str_of(*v), "widescreen.bg2d." + key) : 0;
    }
    // The default is returned as it is; aspect_cone has already checked the cone's own registers
    // when it passes them in.
    int32_t read_register_index(const toml::value& t, const std::string& key, int32_t def) const {
        const toml::value* v = opt(t, key);
        if (!v) return def;
        int32_t n = static_cast<int32_t>(v->as_integer());
        // The unsigned comparison covers both ends: -1 becomes 4294967295 and fails like 32 does.
        if (static_cast<uint32_t>(n) > 31) refuse(fmt::format("[[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", key));
        return n;
    }
    void append_hex_list(const toml::value& t, const std::string& key, std::vector<uint32_t>& list) const {
        if (const toml::value* v = opt(t, key)) append_hex_array(*v, "widescreen.cull." + key, list);
    }
    // The key is required and the count exact, because the three positions stand for the same
    // three queues in each of the cone's arrays.
    void read_hex_triple(const toml::value& t, const std::string& key, std::array<uint32_t, 3>& out) const {
        const auto& arr = toml::find(t, key).as_array();
        if (arr.size() != 3) refuse(fmt::format("[widescreen.cull.aspect_cone] {} must contain exactly three values", key));
        for (size_t i = 0; i < 3; i++) out[i] = parse_hex(str_of(arr[i]), "widescreen.cull.aspect_cone." + key);
    }

    GameConfig& c;
    const toml::value& root;
    fs::path base;
    std::string cp;
    const toml::value* game = nullptr;
    // The 'exe' or 'rom' text as written in the file, before it is joined to the base;
    // recompiler_first takes the default output stem from its file name.
    std::string exe_value;
};

// Reads [game], or [program] when there is no [game]. Keys in the file win over the executable's
// header, which in turn wins over the built-in fallbacks.
void Loader::game_table() {
    if (root.contains("game"))
        game = &root.as_table().at("game");
    else if (root.contains("program"))
        game = &root.as_table().at("program");
    else
        refuse("missing [game] (or [program]) block");
    const toml::value& g = *game;
    c.name = str_of(toml::find(g, "name"));
    if (auto v = opt(g, "id")) c.id = str_of(*v);
    if (auto v = opt(g, "region")) c.region = str_of(*v);
    c.players = 1;
    if (auto v = opt(g, "players")) c.players = static_cast<int32_t>(v->as_integer());
    if (auto v = opt(g, "exe"))
        exe_value = str_of(*v);
    else if (auto r = opt(g, "rom"))
        exe_value = str_of(*r);
    else
        refuse("[game] missing 'exe' or 'rom' field");
    c.exe_path = join_abs(base, exe_value);

    const toml::value* k_load = opt(g, "load_address");
    const toml::value* k_entry = opt(g, "entry_pc");
    const toml::value* k_size = opt(g, "text_size");
    const toml::value* k_stack = opt(g, "stack_base");
    bool have_header = false;
    uint32_t h_entry = 0, h_load = 0, h_size = 0, h_stack = 0;
    // The executable is opened only when at least one of the four values is missing, so a file
    // that spells out all four loads even where the executable is not there.
    if (!(k_load && k_entry && k_size && k_stack)) {
        std::string ignored;
        // A failed parse is not an error by itself: its message is dropped, and only a missing
        // load_address or text_size turns it into a refusal below.
        if (auto exe = Tessaly::PS1ExeParser::parse_file(c.exe_path, ignored)) {
            have_header = true;
            h_entry = exe->header_word(0x10);
            h_load = exe->header_word(0x18);
            uint32_t raw = exe->header_word(0x1C);
            // Rounded up to whole 4096-byte pages: 0x12345 becomes 0x13000, and 0x13000 stays as
            // it is. A text_size given in the file is taken without rounding.
            h_size = static_cast<uint32_t>((uint64_t(raw) + 0xFFF) & ~uint64_t(0xFFF));
            h_stack = exe->header_word(0x38);
        }
    }
    if (k_load)
        c.load_address = parse_hex(str_of(*k_load), "game.load_address");
    else if (have_header)
        c.load_address = h_load;
    else
        throw std::runtime_error("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    // The entry point falls back to the load address when neither the key nor a header supplies
    // it, while load_address and text_size have no such fallback and throw.
    if (k_entry)
        c.entry_pc = parse_hex(str_of(*k_entry), "game.entry_pc");
    else
        c.entry_pc = have_header ? h_entry : c.load_address;
    if (k_size)
        c.text_size = parse_hex(str_of(*k_size), "game.text_size");
    else if (have_header)
        c.text_size = h_size;
    else
        throw std::runtime_error("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    if (k_stack)
        c.stack_base = parse_hex(str_of(*k_stack), "game.stack_base");
    else
        c.stack_base = (have_header && h_stack != 0) ? h_stack : 0x801FFFF0u;

    // 'discs' takes precedence as soon as it is present, so an empty array leaves no disc even if
    // 'disc' is also set. The order of the array is kept.
    if (auto v = opt(g, "discs")) {
        for (const auto& e : v->as_array()) c.disc_paths.push_back(join_abs(base, str_of(e)));
    } else if (auto d = opt(g, "disc")) {
        c.disc_paths.push_back(join_abs(base, str_of(*d)));
    }
    if (auto v = opt(g, "disc_crc")) {
        // A flag of its own records the presence, since 0 is a possible CRC and could not stand
        // for "not given".
        c.disc_crc = parse_hex(str_of(*v), "game.disc_crc");
        c.has_disc_crc = true;
    }
    // Stored in lower case, so the file may spell the digest's letters either way.
    if (auto v = opt(g, "disc_sha1")) c.disc_sha1 = lower_c(str_of(*v));
}

// An absent [netplay] leaves the defaults. Inside it the viewport is read before its aspect,
// because the aspect is refused when no viewport is set.
void Loader::netplay() {
    const toml::value* n = opt(root, "netplay");
    if (!n) return;
    if (auto v = opt(*n, "require_cue")) c.netplay_require_cue = v->as_boolean();
    if (auto v = opt(*n, "required_tracks")) c.netplay_required_tracks = static_cast<int32_t>(v->as_integer());
    if (auto v = opt(*n, "required_leadout_lba")) {
        c.netplay_required_leadout_lba = static_cast<uint32_t>(v->as_integer());
        // LBA 0 is a representable value, so presence is kept in a flag and not inferred from the
        // number.
        c.netplay_has_leadout = true;
    }
    if (auto v = opt(*n, "required_disc_fp")) c.netplay_required_disc_fp = lower_c(str_of(*v));
    if (auto v = opt(*n, "resume_pc_pair")) {
        for (const auto& e : v->as_array()) {
            const auto& pcs = toml::find(e, "pcs").as_array();
            if (pcs.size() != 2) refuse("[[netplay.resume_pc_pair]] pcs must hold two addresses");
            const uint32_t a = parse_hex(str_of(pcs[0]), "netplay.resume_pc_pair.pcs");
            const uint32_t b = parse_hex(str_of(pcs[1]), "netplay.resume_pc_pair.pcs");
            const uint32_t r = parse_hex(str_of(toml::find(e, "resume")), "netplay.resume_pc_pair.resume");
            // Compared as full 32-bit values without folding segments: for the pair 0x80010000 and
            // 0x80010040 a resume of 0x00010000 is refused, though it names the same physical
            // place as the first.
            if (r != a && r != b) refuse("[[netplay.resume_pc_pair]] resume must be one of its pcs");
            c.netplay_resume_pc_pairs.push_back({a, b, r});
        }
    }
    if (auto v = opt(*n, "local_viewport")) {
        // An empty text passes and means no local viewport; apart from it only one layout name is
        // accepted, in any letter case.
        c.netplay_local_viewport = lower_c(str_of(*v));
        if (!c.netplay_local_viewport.empty() && c.netplay_local_viewport != "vertical_split")
            throw std::runtime_error(
                fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", c.netplay_local_viewport));
    }
    if (auto v = opt(*n, "local_viewport_aspect")) {
        std::string a = lower_c(str_of(*v));
        c.netplay_local_viewport_aspect = a;
        if (!a.empty()) {
            if (a != "16:9" && a != "21:9" && a != "adaptive")
                throw std::runtime_error(fmt::format(
                    "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'", a));
            // Only an aspect that is not empty needs a viewport, so a file may hold both keys
            // blank.
            if (c.netplay_local_viewport.empty())
                throw std::runtime_error("[netplay] local_viewport_aspect requires local_viewport");
        }
    }
}

// Reads the parts of [recompiler] that must be there or have a default, then the instruction
// patches. It has to run after game_table, which supplies exe_value.
void Loader::recompiler_first() {
    if (!root.contains("recompiler")) refuse("missing [recompiler] block");
    const toml::value& r = root.as_table().at("recompiler");
    (void)r.as_table();
    const toml::value* seeds = opt(r, "seeds");
    if (!seeds) refuse("[recompiler] missing 'seeds' field");
    c.seeds_path = join_abs(base, str_of(*seeds));
    if (auto v = opt(r, "bios_thunks")) c.bios_thunks_path = join_abs(base, str_of(*v));
    if (auto v = opt(r, "bios_config")) c.bios_config_path = join_abs(base, str_of(*v));
    c.out_dir = join_abs(base, opt(r, "out_dir") ? str_of(*opt(r, "out_dir")) : std::string("generated"));
    c.strict = true;
    if (auto v = opt(r, "strict")) c.strict = v->as_boolean();
    c.discovery = "whole-image";
    // The word is compared in the case it was written, so "Reachable" is refused rather than taken
    // for the default.
    if (auto v = opt(r, "discovery")) {
        c.discovery = str_of(*v);
        if (c.discovery != "whole-image" && c.discovery != "reachable")
            refuse("[recompiler].discovery must be 'whole-image' or 'reachable'");
    }
    // The default is taken from the file name alone: "disc/GAME.EXE" gives "GAME", and
    // "disc/SLUS_005.94" gives "SLUS_005.94".
    if (auto v = opt(r, "out_stem"))
        c.out_stem = str_of(*v);
    else
        c.out_stem = derive_out_stem(fs::path(exe_value).filename().string());

    if (auto v = opt(r, "patch")) {
        // Two sets, because two patches may clash in two ways: by sharing an id, or by naming one
        // instruction through different segment addresses.
        std::set<std::string> ids;
        std::set<uint32_t> phys;
        for (const auto& e : v->as_array()) {
            RirazailerPatch p;
            p.id = str_of(toml::find(e, "id"));
            p.address = parse_hex(str_of(toml::find(e, "address")), "recompiler.patch.address");
            p.expected = parse_hex(str_of(toml::find(e, "expected")), "recompiler.patch.expected");
            p.replacement = parse_hex(str_of(toml::find(e, "replacement")), "recompiler.patch.replacement");
            if (auto n = opt(e, "note")) p.note = str_of(*n);
            if (p.id.empty()) throw std::runtime_error("recompiler.patch.id must not be empty");
            // MIPS instructions are four bytes long and lie on four-byte boundaries, so 0x80012342
            // cannot be the start of one.
            if (p.address % 4 != 0)
                refuse(fmt::format("recompiler patch '{}' address 0x{:08X} is not instruction-aligned", p.id, p.address));
            if (!ids.insert(p.id).second) refuse(fmt::format("duplicate [[recompiler.patch]] id '{}'", p.id));
            // Compared by physical address: patches at 0x80012340 and 0xA0012340 clash, since both
            // would rewrite the same word. The configuration keeps the address as written.
            if (!phys.insert(low29(p.address)).second)
                refuse(fmt::format(
                    "duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                    low29(p.address)));
            c.patches.push_back(std::move(p));
        }
    }
}

// Takes only this key from [video] into GameConfig; the same key is read once more, with the rest
// of the block, into the RuntimeConfig by parse_runtime_block.
void Loader::video() {
    if (const toml::value* v = opt(root, "video"))
        if (auto o = opt(*v, "offer_vulkan")) c.offer_vulkan = o->as_boolean();
}

void Loader::data_shards() {
    if (const toml::value* d = opt(root, "data_shards"))
        if (auto f = opt(*d, "funcs")) append_hex_array(*f, "data_shards.funcs", c.data_shard_funcs);
}

void Loader::recompiler_lists() {
    // at() would throw a bare lookup error without [recompiler]; recompiler_first has already
    // refused such a file with a proper message.
    const toml::value& r = root.as_table().at("recompiler");
    if (auto v = opt(r, "mod_function_entry_funcs"))
        append_hex_array(*v, "recompiler.mod_function_entry_funcs", c.mod_function_entry_funcs);
    if (auto v = opt(r, "hot_funcs")) append_hex_array(*v, "recompiler.hot_funcs", c.hot_funcs);
    if (auto v = opt(r, "load_charge_batch")) c.load_charge_batch = v->as_boolean();
    if (auto v = opt(r, "load_charge_batch_funcs"))
        append_hex_array(*v, "recompiler.load_charge_batch_funcs", c.load_charge_batch_funcs);
    // Works only after both lists were read. With batching on, an absent or empty function list
    // means the hot functions; with batching off, the list stays as the file gave it.
    if (c.load_charge_batch && c.load_charge_batch_funcs.empty()) c.load_charge_batch_funcs = c.hot_funcs;
}

// The block is optional, but its five addresses belong together: the emulation takes them in one
// configure call and cannot use a part of them.
void Loader::vsync_query() {
    const toml::value* la = opt(root, "load_accel");
    if (!la) return;
    const toml::value* vq = opt(*la, "vsync_query");
    if (!vq) return;
    static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                        "timer1_cache_addr"};
    int present = 0;
    // Counts the keys instead of chaining tests: 0 means not configured, 5 complete, and 1 to 4 is
    // a half-written block that is refused, not ignored.
    for (const char* k : kKeys) present += vq->contains(k) ? 1 : 0;
    if (present != 0 && present != 5)
        refuse("[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
               "must be set together");
    // Without the five addresses the site lists and event_horizon_any are not even read, so a
    // mistake in them goes unnoticed.
    if (present == 0) return;
    auto hex = [&](const char* k) { return parse_hex(str_of(toml::find(*vq, k)), std::string("load_accel.vsync_query.") + k); };
    c.vsync_query_func = hex("func");
    c.vsync_query_counter_addr = hex("counter_addr");
    c.vsync_query_gpustat_ptr_addr = hex("gpustat_ptr_addr");
    c.vsync_query_timer1_ptr_addr = hex("timer1_ptr_addr");
    c.vsync_query_timer1_cache_addr = hex("timer1_cache_addr");
    if (auto v = opt(*vq, "event_horizon_sites"))
        append_hex_array(*v, "load_accel.vsync_query.event_horizon_sites", c.event_horizon_sites);
    if (auto v = opt(*vq, "event_horizon_extra_sites"))
        append_hex_array(*v, "load_accel.vsync_query.event_horizon_extra_sites", c.event_horizon_extra_sites);
    if (auto v = opt(*vq, "event_horizon_any")) c.event_horizon_any = v->as_boolean();
}

// Reads the keys directly under [widescreen]; cull, bg2d, backdrop and dome are sub-tables with
// methods of their own. Nothing here is touched when the table is absent, so the GameConfig
// defaults stand.
void Loader::widescreen() {
    const toml::value* wp = opt(root, "widescreen");
    if (!wp) return;
    const toml::value& w = *wp;
    // Once the table exists, these switches are written even when their key is absent, so the
    // default given here replaces the one in GameConfig. native_wide and offer start on, the
    // others off.
    auto flag = [&](const char* k, bool def) {
        const toml::value* v = opt(w, k);
        return v ? v->as_boolean() : def;
    };
    if (auto v = opt(w, "sprite_tag_funcs"))
        append_hex_array(*v, "widescreen.sprite_tag_funcs", c.widescreen_sprite_tag_funcs);
    if (auto v = opt(w, "sprite_anchor_addr"))
        c.widescreen_sprite_anchor_addr = parse_hex(str_of(*v), "widescreen.sprite_anchor_addr");
    // Address 0 stands for "not given", so writing the anchor as "0" is refused along with leaving
    // it out. An anchor without tagged functions is accepted.
    if (!c.widescreen_sprite_tag_funcs.empty() && c.widescreen_sprite_anchor_addr == 0)
        refuse("[widescreen] sprite_tag_funcs requires sprite_anchor_addr");
    c.widescreen_hud_sprt_squash = flag("hud_sprt_squash", false);
    c.widescreen_auto_ui_squash = flag("auto_ui_squash", false);
    c.widescreen_full_2d = flag("full_2d", false);
    c.widescreen_gte_game_mode = flag("gte_game_mode", false);
    c.widescreen_precise_nclip = flag("precise_nclip", false);

    const toml::value* gs_addr = opt(w, "gameplay_state_addr");
    const toml::value* gs_vals = opt(w, "gameplay_state_values");
    // One key without the other is refused: an address says nothing without the values to compare
    // it with, nor the values without an address.
    if ((gs_addr != nullptr) != (gs_vals != nullptr))
        refuse("[widescreen] gameplay_state_addr and gameplay_state_values must be set together");
    if (gs_addr) {
        c.widescreen_gameplay_state_addr = parse_hex(str_of(*gs_addr), "widescreen.gameplay_state_addr");
        append_hex_array(*gs_vals, "widescreen.gameplay_state_values", c.widescreen_gameplay_state_values);
        if (c.widescreen_gameplay_state_values.empty()) refuse("[widescreen] gameplay_state_values must not be empty");
    }
    c.widescreen_native_wide = flag("native_wide", true);
    c.widescreen_nw_hud_corners = flag("nw_hud_corners", false);

    const toml::value* lo = opt(w, "nw_left_hud_packet_lo");
    const toml::value* hi = opt(w, "nw_left_hud_packet_hi");
    // As with the gameplay state, both ends or neither; testing lo alone is then enough below.
    if ((lo != nullptr) != (hi != nullptr))
        refuse("[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
    if (lo) {
        c.widescreen_nw_left_hud_packet_lo = parse_hex(str_of(*lo), "widescreen.nw_left_hud_packet_lo");
        c.widescreen_nw_left_hud_packet_hi = parse_hex(str_of(*hi), "widescreen.nw_left_hud_packet_hi");
        // Equal ends are refused as well as reversed ones, so a range that is stored spans at
        // least one address.
        if (!(c.widescreen_nw_left_hud_packet_lo < c.widescreen_nw_left_hud_packet_hi))
            refuse("[widescreen] nw_left_hud_packet range is empty or reversed");
    }
    c.widescreen_nw_backdrop = flag("nw_backdrop", false);
    c.widescreen_clear_reveal = flag("clear_reveal", false);
    c.widescreen_nw_flat_backdrop = flag("nw_flat_backdrop", false);
    c.widescreen_nw_phase_backdrop = flag("nw_phase_backdrop", false);
    c.widescreen_nw_textured_edges = flag("nw_textured_edges", false);
    if (auto v = opt(w, "nw_textured_edge_scale")) {
        int32_t s = static_cast<int32_t>(v->as_integer());
        // 0 is let through as a value of its own; otherwise the number must lie in 100 to 400, so
        // 50 and -100 are both refused.
        if (s != 0 && (s < 100 || s > 400)) refuse("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
        c.widescreen_nw_textured_edge_scale = s;
    }
    c.widescreen_nw_full_mirror = flag("nw_full_mirror", false);
    if (auto v = opt(w, "signed_x_bound")) {
        std::set<uint32_t> seen;
        for (const auto& e : v->as_array()) {
            WidescreenSignedBoundSite s;
            s.address = parse_hex(str_of(toml::find(e, "address")), "widescreen.signed_x_bound.address");
            s.expected = parse_hex(str_of(toml::find(e, "expected")), "widescreen.signed_x_bound.expected");
            // The top six bits of a MIPS instruction are its opcode, and 15 is LUI: 0x3C020140 >>
            // 26 is 15. The check refuses an entry that describes some other instruction before
            // any code is generated from it.
            if ((s.expected >> 26) != 15) refuse("[[widescreen.signed_x_bound]] expected must be LUI");
            // Duplicates are found by physical address, while the message shows the address as the
            // file wrote it.
            if (!seen.insert(low29(s.address)).second)
                refuse(fmt::format("duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", s.address));
            c.widescreen_signed_x_bound.push_back(s);
        }
    }
    c.widescreen_offer = flag("offer", true);
    c.widescreen_offer_ultrawide = flag("offer_ultrawide", false);
    c.widescreen_adaptive_view = flag("adaptive_view", false);
}

// Reads the lists of instruction sites first, then the entries that state which instruction they
// expect, and last the guard widths and screen constants. Addresses in the plain lists get no
// further check than being hexadecimal.
void Loader::widescreen_cull() {
    const toml::value* tp = widescreen_sub("cull");
    if (!tp) return;
    const toml::value& t = *tp;
    append_hex_list(t, "bias_sites", c.widescreen_cull_bias_sites);
    append_hex_list(t, "range_sites", c.widescreen_cull_range_sites);
    append_hex_list(t, "a1_sites", c.widescreen_cull_a1_sites);
    append_hex_list(t, "screen_x_sites", c.widescreen_cull_screen_x_sites);
    append_hex_list(t, "slti_sites", c.widescreen_cull_slti_sites);
    append_hex_list(t, "slti_lower_sites", c.widescreen_cull_slti_lower_sites);
    append_hex_list(t, "bltz_sites", c.widescreen_cull_bltz_sites);
    append_hex_list(t, "negsub_sites", c.widescreen_cull_negsub_sites);
    append_hex_list(t, "vxrange_sites", c.widescreen_cull_vxrange_sites);
    append_hex_list(t, "depth_sites", c.widescreen_cull_depth_sites);
    append_hex_list(t, "plane_nx_sites", c.widescreen_cull_plane_nx_sites);
    append_hex_list(t, "xclip_load_sites", c.widescreen_cull_xclip_load_sites);
    append_hex_list(t, "nclip_keep_sites", c.widescreen_cull_nclip_keep_sites);
    append_hex_list(t, "branch_keep_sites", c.widescreen_cull_branch_keep_sites);

    if (auto v = opt(t, "keep")) {
        std::set<uint32_t> seen;
        for (const auto& e : v->as_array()) {
            WidescreenCullKeepSite s;
            s.address = parse_hex(str_of(toml::find(e, "address")), "widescreen.cull.keep.address");
            s.expected = parse_hex(str_of(toml::find(e, "expected")), "widescreen.cull.keep.expected");
            s.result = static_cast<int32_t>(toml::find(e, "result").as_integer());
            // Register-form instructions share opcode 0 and are told apart by the low six bits.
            // SLTI and SLTIU are opcodes 10 and 11; SLT and SLTU are functions 42 and 43 under
            // opcode 0. For example 0x0043102A has opcode 0 and function 42, so it is an SLT.
            uint32_t op = s.expected >> 26, fn = s.expected & 0x3F;
            bool ok = op == 10 || op == 11 || (op == 0 && (fn == 42 || fn == 43));
            if (!ok) refuse("[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
            // The four accepted instructions produce either 0 or 1, so no other result could stand
            // for one.
            if (s.result != 0 && s.result != 1) refuse("[[widescreen.cull.keep]] result must be 0 or 1");
            if (!seen.insert(low29(s.address)).second)
                refuse(fmt::format("duplicate [[widescreen.cull.keep]] address 0x{:08X}", s.address));
            c.widescreen_cull_keep.push_back(s);
        }
    }
    if (auto v = opt(t, "angle")) {
        std::set<uint32_t> seen;
        for (const auto& e : v->as_array()) {
            WidescreenAngleSite s;
            s.address = parse_hex(str_of(toml::find(e, "address")), "widescreen.cull.angle.address");
            s.expected = parse_hex(str_of(toml::find(e, "expected")), "widescreen.cull.angle.expected");
            uint32_t op = s.expected >> 26, rs = (s.expected >> 21) & 0x1F, imm = s.expected & 0xFFFF;
            // ADDI (8) or ADDIU (9) with register zero as its source is the usual way to load a
            // small constant. 0x24020155 splits into opcode 9, source 0 and immediate 0x155, that
            // is 341, and passes; with another source register the immediate would be an offset
            // and not the angle itself.
            if (!((op == 8 || op == 9) && rs == 0 && imm >= 1 && imm <= 1023))
                refuse("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
            if (s.address % 4 != 0) refuse(fmt::format("cull-angle address 0x{:08X} is not instruction-aligned", s.address));
            if (!seen.insert(low29(s.address)).second) refuse(fmt::format("duplicate cull-angle address 0x{:08X}", s.address));
            c.widescreen_cull_angle.push_back(s);
        }
    }
    if (auto v = opt(t, "aspect_cone")) aspect_cone(*v);
    if (auto v = opt(t, "guard_pixels")) {
        int32_t g = static_cast<int32_t>(v->as_integer());
        // The unsigned comparison refuses negatives together with large values: -1 becomes
        // 4294967295.
        if (static_cast<uint32_t>(g) > 256) refuse("[widescreen.cull] guard_pixels must be in [0, 256]");
        c.widescreen_cull_guard_pixels = g;
    }
    if (auto v = opt(t, "activation_guard_pixels")) {
        int32_t g = static_cast<int32_t>(v->as_integer());
        if (static_cast<uint32_t>(g) > 256) refuse("[widescreen.cull] activation_guard_pixels must be in [0, 256]");
        c.widescreen_activation_guard_pixels = g;
    }
    // A present key replaces the built-in constants, so they are cleared before the append; an
    // absent key keeps them. An empty array therefore leaves no constants at all. The site lists
    // above are not cleared this way.
    if (opt(t, "screen_w_imms")) {
        c.widescreen_screen_w_imms.clear();
        append_hex_list(t, "screen_w_imms", c.widescreen_screen_w_imms);
    }
    if (opt(t, "screen_h_imms")) {
        c.widescreen_screen_h_imms.clear();
        append_hex_list(t, "screen_h_imms", c.widescreen_screen_h_imms);
    }
    if (auto v = opt(t, "auto_screen_x")) c.widescreen_auto_screen_x = v->as_boolean();
    if (auto v = opt(t, "auto_backdrop")) c.widescreen_auto_backdrop = v->as_boolean();
}

// Fills a local cone and moves it into the configuration only after the last check. The cone's own
// registers must be validated before the sites are read, because a site without a register key
// inherits them. Keys read through toml::find are required, and it throws when they are absent.
void Loader::aspect_cone(const toml::value& t) {
    WidescreenAspectCone a;
    auto i32 = [&](const char* k) { return static_cast<int32_t>(toml::find(t, k).as_integer()); };
    a.forward_addr = parse_hex(str_of(toml::find(t, "forward_addr")), "widescreen.cull.aspect_cone.forward_addr");
    a.object_type_offset = i32("object_type_offset");
    a.object_reg = i32("object_reg");
    a.x_reg = i32("x_reg");
    a.z_reg = i32("z_reg");
    a.y_reg = i32("y_reg");
    if (auto v = opt(t, "hysteresis_pixels")) a.hysteresis_pixels = static_cast<int32_t>(v->as_integer());
    if (auto v = opt(t, "queue_reserve")) a.queue_reserve = static_cast<int32_t>(v->as_integer());
    // Checks both ends of a range in one comparison, as a negative number turns into a very large
    // unsigned one.
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    if (u(a.object_type_offset) > 65535) refuse("[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
    if (u(a.object_reg) > 31 || u(a.x_reg) > 31 || u(a.z_reg) > 31 || u(a.y_reg) > 31)
        refuse("[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
    if (u(a.hysteresis_pixels) > 256 || u(a.queue_reserve) > 256)
        refuse("[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]");
    // A halfword on the R3000 must lie at an even address; an odd one raises an address error when
    // it is loaded.
    if (a.forward_addr & 1) refuse("[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
    read_hex_triple(t, "queue_count_addrs", a.queue_count_addrs);
    {
        const auto& caps = toml::find(t, "queue_capacities").as_array();
        if (caps.size() != 3) refuse("[widescreen.cull.aspect_cone] queue_capacities must contain exactly three values");
        for (size_t i = 0; i < 3; i++) {
            a.queue_capacities[i] = static_cast<int32_t>(caps[i].as_integer());
            // Only negatives stop here, with a message of their own; a capacity of 0 passes and is
            // refused by the range check below.
            if (a.queue_capacities[i] < 0) refuse("[widescreen.cull.aspect_cone] queue_capacities values must be non-negative");
        }
    }
    read_hex_triple(t, "queue_type_masks", a.queue_type_masks);
    for (size_t i = 0; i < 3; i++) {
        if (a.queue_count_addrs[i] & 1)
            refuse("[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned");
        if (a.queue_capacities[i] < 1 || a.queue_capacities[i] > 32767)
            refuse("[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]");
        // The reserve has to leave room in each queue: a capacity of 32 with a reserve of 32 would
        // leave no usable entry, while 31 leaves one.
        if (!(a.queue_reserve < a.queue_capacities[i]))
            refuse("[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity");
        // Comparing with the earlier masks only covers each pair once: 1 with 0, then 2 with 0 and
        // 1. A type bit can thus belong to one queue at most. Masks 0x0F and 0x18 share bit 3 and
        // are refused.
        for (size_t j = 0; j < i; j++)
            if (a.queue_type_masks[i] & a.queue_type_masks[j])
                refuse("[widescreen.cull.aspect_cone] queue_type_masks must not overlap");
    }
    const toml::value* sites = opt(t, "sites");
    // A cone without sites would be settings that no instruction uses, so it is refused rather
    // than ignored.
    if (!sites || sites->as_array().empty())
        refuse("[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry");
    std::set<uint32_t> seen;
    for (const auto& e : sites->as_array()) {
        WidescreenAspectConeSite s;
        s.address = parse_hex(str_of(toml::find(e, "address")), "widescreen.cull.aspect_cone.sites.address");
        s.expected = parse_hex(str_of(toml::find(e, "expected")), "widescreen.cull.aspect_cone.sites.expected");
        uint32_t op = s.expected >> 26;
        bool has_default = false;
        int64_t def_threshold = 0;
        // Opcode 0 with 0x2A in the low eleven bits is SLT with its unused shift field zero. The
        // test is stricter than the one for [[widescreen.cull.keep]], which looks at the low six
        // bits, and it leaves out the unsigned forms.
        if (op == 0 && (s.expected & 0x7FF) == 0x2A) {
            // SLT: no immediate to take a threshold from
        } else if (op == 10) {
            has_default = true;
            // SLTI carries its bound in the low sixteen bits: 0x28420200 gives 512. They are taken
            // without sign, so a negative immediate such as 0xFFFF reads as 65535 and fails the
            // range check unless cosine_threshold replaces it.
            def_threshold = s.expected & 0xFFFF;
        } else {
            refuse("[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
        }
        bool have = has_default;
        int32_t threshold = static_cast<int32_t>(def_threshold);
        // A written threshold wins over the immediate of an SLTI, and for SLT it is the only
        // source.
        if (auto v = opt(e, "cosine_threshold")) {
            threshold = static_cast<int32_t>(v->as_integer());
            have = true;
        }
        if (!have || threshold < 1 || threshold > 1023)
            refuse("[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)");
        s.cosine_threshold = threshold;
        // Each site may name its own registers, for code that holds the same values elsewhere;
        // what it leaves out comes from the cone.
        s.object_reg = read_register_index(e, "object_reg", a.object_reg);
        s.x_reg = read_register_index(e, "x_reg", a.x_reg);
        s.z_reg = read_register_index(e, "z_reg", a.z_reg);
        s.y_reg = read_register_index(e, "y_reg", a.y_reg);
        s.queue_guard = true;
        if (auto v = opt(e, "queue_guard")) s.queue_guard = v->as_boolean();
        if (s.address % 4 != 0) refuse(fmt::format("aspect-cone address 0x{:08X} is not instruction-aligned", s.address));
        // The set spans the sites of the cone only, so one address may appear here and also in
        // another site list.
        if (!seen.insert(low29(s.address)).second) refuse(fmt::format("duplicate aspect-cone address 0x{:08X}", s.address));
        a.sites.push_back(s);
    }
    c.widescreen_aspect_cone = std::move(a);
}

// Reads the tile-layer settings. The site addresses are written even when their key is absent, as
// 0, while the base addresses further down keep their GameConfig value in that case.
void Loader::widescreen_bg2d() {
    const toml::value* tp = widescreen_sub("bg2d");
    if (!tp) return;
    const toml::value& t = *tp;
    c.widescreen_bg2d_count_site = read_hex_or_zero(t, "count_site");
    c.widescreen_bg2d_startcol_site = read_hex_or_zero(t, "startcol_site");
    c.widescreen_bg2d_startx_site = read_hex_or_zero(t, "startx_site");
    c.widescreen_bg2d_stream_left_site = read_hex_or_zero(t, "stream_left_site");
    c.widescreen_bg2d_stream_right_site = read_hex_or_zero(t, "stream_right_site");
    c.widescreen_bg2d_bufbase_site = read_hex_or_zero(t, "bufbase_site");
    c.widescreen_bg2d_cap_site = read_hex_or_zero(t, "cap_site");
    // Asked for with contains first, because read_hex_or_zero would overwrite the built-in address
    // with 0 when the key is missing.
    if (t.contains("layer_base")) c.widescreen_bg2d_layer_base = read_hex_or_zero(t, "layer_base");
    if (t.contains("ring_base")) c.widescreen_bg2d_ring_base = read_hex_or_zero(t, "ring_base");
    if (t.contains("map_size_addr")) c.widescreen_bg2d_map_size_addr = read_hex_or_zero(t, "map_size_addr");
    if (t.contains("layer_stride_addr")) c.widescreen_bg2d_layer_stride_addr = read_hex_or_zero(t, "layer_stride_addr");
    c.widescreen_bg2d_ring_cols = read_positive_u32(t, "ring_cols", 64);
    c.widescreen_bg2d_layer_count = read_positive_u32(t, "layer_count", 3);
    c.widescreen_bg2d_layer_struct_stride = read_positive_u32(t, "layer_struct_stride", 84);
    c.widescreen_bg2d_packet_cap = read_positive_u32(t, "packet_cap", 1000);
    // A power of two has a single bit set, so it shares none with the number below it: 64 & 63 is
    // 0, while 48 & 47 is 32 and refused. Zero would pass this test, but read_positive_u32 has
    // already refused it.
    if (c.widescreen_bg2d_ring_cols & (c.widescreen_bg2d_ring_cols - 1))
        throw std::runtime_error("widescreen.bg2d.ring_cols must be a power of two");
    c.widescreen_bg2d_init_func = read_hex_or_zero(t, "init_func");
}

// Both sub-tables are optional and independent of each other; their lists are appended without a
// duplicate check.
void Loader::widescreen_backdrop_dome() {
    if (const toml::value* b = widescreen_sub("backdrop")) {
        if (auto v = opt(*b, "x_sites")) append_hex_array(*v, "widescreen.backdrop.x_sites", c.widescreen_backdrop_x_sites);
        if (auto v = opt(*b, "unsquash_funcs"))
            append_hex_array(*v, "widescreen.backdrop.unsquash_funcs", c.widescreen_backdrop_unsquash_funcs);
    }
    if (const toml::value* d = widescreen_sub("dome"))
        if (auto v = opt(*d, "call_sites")) append_hex_array(*v, "widescreen.dome.call_sites", c.widescreen_dome_call_sites);
}

// ---------------------------------------------------------------------------------------------------------
// Runtime blocks

// An integer key with a range: the check sees the value as unsigned 64 bits, so negatives always fail.
bool in_range(int64_t v, uint64_t lo, uint64_t hi) {
    uint64_t u = static_cast<uint64_t>(v);
    return u >= lo && u <= hi;
}

void parse_route(const toml::value& v, const std::string& label, std::vector<RuntimeConfig::WarmCdRoute>& routes) {
    (void)v.as_table();
    // Asked for up front so that the message names the route; toml::find alone would report the
    // missing key without saying which entry it was.
    if (!v.contains("arm_lba") || !v.contains("lbas"))
        throw std::runtime_error(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute r;
    int64_t arm = toml::find(v, "arm_lba").as_integer();
    // The limit is the largest int32_t, which makes the narrowing below exact.
    if (!in_range(arm, 0, 2147483647)) throw std::runtime_error(fmt::format("{} arm_lba out of range: {}", label, arm));
    r.arm_lba = static_cast<int32_t>(arm);
    const auto& lbas = toml::find(v, "lbas").as_array();
    // At least one LBA is required, which also makes front() valid in the duplicate check below.
    if (lbas.empty() || lbas.size() > 64) throw std::runtime_error(label + " lbas must contain 1..64 entries");
    for (const auto& e : lbas) {
        int64_t l = e.as_integer();
        if (!in_range(l, 0, 2147483647)) throw std::runtime_error(fmt::format("{} LBA out of range: {}", label, l));
        r.lbas.push_back(static_cast<int32_t>(l));
    }
    if (auto p = opt(v, "instant_max_per_frame")) {
        int64_t n = p->as_integer();
        if (!in_range(n, 1, 4096))
            throw std::runtime_error(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, n));
        r.instant_max_per_frame = static_cast<uint32_t>(n);
    }
    // A route is identified by its arming LBA and its first target. Two routes armed at 100 may
    // start at 200 and at 300, but a second one from 100 to 200 is refused even if the rest
    // differs. The single deprecated table lands in the same vector, so it is compared as well.
    for (const auto& o : routes)
        if (o.arm_lba == r.arm_lba && o.lbas.front() == r.lbas.front())
            throw std::runtime_error(
                fmt::format("{} duplicates route arm {} / first LBA {}", label, r.arm_lba, r.lbas.front()));
    routes.push_back(std::move(r));
}

// Accepts a folder only if it stays below the project by its text alone: not absolute in POSIX or
// Windows form and without a ".." component. Links are not resolved. An empty text is accepted.
void check_persist_dir(const std::string& s) {
    const char* label = "runtime.overlay_capture_persist_dir";
    // A TOML string may carry a NUL, at which the C library would end the path, so the folder used
    // would not be the one checked here.
    if (s.find('\0') != std::string::npos) throw std::runtime_error(fmt::format("{} must not contain a NUL byte", label));
    if (s.empty()) return;
    // Both notations are refused on each platform, so one file is judged alike everywhere. A drive
    // letter counts even without a slash: "C:cache" is relative to that drive's current folder,
    // not to the project.
    if (s[0] == '/' || s[0] == '\\' ||
        (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))))
        throw std::runtime_error(fmt::format("{} must be project-relative", label));
    size_t start = 0;
    // Runs one step past the end so that the last component is checked too. Whole components are
    // compared: "a/../b" and "a\.." are refused, while "a..b" and "..." are ordinary names.
    for (size_t i = 0; i <= s.size(); i++) {
        if (i == s.size() || s[i] == '/' || s[i] == '\\') {
            if (s.compare(start, i - start, "..") == 0 && i - start == 2)
                throw std::runtime_error(fmt::format("{} must stay inside the project", label));
            start = i + 1;
        }
    }
}

// Starts from the defaults of RuntimeConfig and overwrites a field when its key is present. The
// has_ flags record that the file set a value, which the value itself cannot show when it equals
// the default. A wrong type or range throws, so no half-read block is returned.
RuntimeConfig parse_runtime_block(const toml::value& root, const fs::path& base) {
    RuntimeConfig r;
    auto boolean = [](const toml::value& t, const char* k, bool& out) {
        if (auto v = opt(t, k)) out = v->as_boolean();
    };
    // Reports whether the key was there, not whether it holds text: an empty string is stored and
    // gives true.
    auto string = [](const toml::value& t, const char* k, std::string& out) {
        if (auto v = opt(t, k)) {
            out = str_of(*v);
            return true;
        }
        return false;
    };

    if (const toml::value* l = opt(root, "localization")) {
        // Later reads win: 'default' replaces 'language' here, and a language under [runtime]
        // below replaces both.
        string(*l, "language", r.language);
        string(*l, "default", r.language);
        // A 'languages' that is no array is passed over without an error, and so are entries with
        // a missing or empty code. A missing label falls back to the code.
        if (auto langs = opt(*l, "languages"); langs && langs->is_array()) {
            for (const auto& e : langs->as_array()) {
                if (!e.contains("code")) continue;
                RuntimeConfig::LanguageOption o;
                o.code = str_of(toml::find(e, "code"));
                o.label = e.contains("label") ? str_of(toml::find(e, "label")) : o.code;
                if (!o.code.empty()) r.languages.push_back(std::move(o));
            }
        }
    }

    if (const toml::value* t = opt(root, "runtime")) {
        string(*t, "language", r.language);
        if (auto v = opt(*t, "debug_port")) {
            int64_t n = v->as_integer();
            // Port 0 is accepted, which is why has_debug_port exists next to the number.
            if (!in_range(n, 0, 65535)) throw std::runtime_error(fmt::format("[runtime] debug_port out of range (0..65535): {}", n));
            r.has_debug_port = true;
            r.debug_port = static_cast<uint16_t>(n);
        }
        r.has_window_title = string(*t, "window_title", r.window_title);
        if (auto v = opt(*t, "controller")) {
            r.controller = lower_c(str_of(*v));
            if (r.controller != "digital" && r.controller != "dualshock")
                throw std::runtime_error(
                    fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", r.controller));
            r.has_controller = true;
        }
        if (auto v = opt(*t, "memcard_dir")) {
            // Relative to the folder of the configuration file, as the paths of the [game] table
            // are.
            r.memcard_dir = join_abs(base, str_of(*v));
            r.has_memcard_dir = true;
        }
        r.has_disc_speed = string(*t, "disc_speed", r.disc_speed);
        if (auto v = opt(*t, "instant_max_per_frame")) {
            int64_t n = v->as_integer();
            if (!in_range(n, 1, 4096))
                throw std::runtime_error(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", n));
            r.has_instant_max_per_frame = true;
            r.instant_max_per_frame = static_cast<uint32_t>(n);
        }
        // Read before the array, so the deprecated route comes first and a repeat of it in the
        // array is the one reported. The limit of 16 covers the array alone.
        if (auto v = opt(*t, "warm_cd_route")) {
            std::fputs("tessaly: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
            parse_route(*v, "[runtime.warm_cd_route]", r.warm_cd_routes);
        }
        if (auto v = opt(*t, "warm_cd_routes")) {
            // A present but empty array is refused; to have no routes the key must be left out.
            if (!v->is_array() || v->as_array().empty() || v->as_array().size() > 16)
                throw std::runtime_error("[[runtime.warm_cd_routes]] must contain 1..16 routes");
            size_t i = 0;
            for (const auto& e : v->as_array()) {
                if (!e.is_table()) throw std::runtime_error("[[runtime.warm_cd_routes]] entries must be tables");
                parse_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", i), r.warm_cd_routes);
                i++;
            }
        }
        boolean(*t, "fast_boot", r.fast_boot);
        boolean(*t, "openbios", r.openbios);
        boolean(*t, "bios_hle", r.bios_hle);
        boolean(*t, "bios_hle_keep_intro", r.bios_hle_keep_intro);
        boolean(*t, "hle_scheduler", r.hle_scheduler);
        boolean(*t, "overlay_cache", r.overlay_cache);
        boolean(*t, "overlay_capture_history", r.overlay_capture_history);
        if (string(*t, "overlay_capture_persist_dir", r.overlay_capture_persist_dir))
            check_persist_dir(r.overlay_capture_persist_dir);
        if (auto v = opt(*t, "turbo_loads")) {
            r.turbo_loads = v->as_boolean();
            r.has_turbo_loads = true;
        }
        if (auto v = opt(*t, "offer_turbo_loads")) {
            r.offer_turbo_loads = v->as_boolean();
            r.has_offer_turbo_loads = true;
        }
        boolean(*t, "turbo_audio_sink", r.turbo_audio_sink);
        boolean(*t, "idle_skip", r.idle_skip);
        // The command is stored even when it is empty, but the flag is set only for text, so a
        // blank entry counts as no command. The TCC variant follows the same rule.
        if (string(*t, "overlay_autocompile_cmd", r.overlay_autocompile_cmd))
            r.has_overlay_autocompile_cmd = !r.overlay_autocompile_cmd.empty();
        if (string(*t, "overlay_autocompile_cmd_tcc", r.overlay_autocompile_cmd_tcc))
            r.has_overlay_autocompile_cmd_tcc = !r.overlay_autocompile_cmd_tcc.empty();
        string(*t, "overlay_backend", r.overlay_backend);
        if (auto v = opt(*t, "overlay_native_block"))
            append_hex_array(*v, "runtime.overlay_native_block", r.overlay_native_block);
    }

    if (const toml::value* t = opt(root, "tovarin_timing")) {
        (void)t->as_table();
        r.tovarin_timing_present = true;
        if (auto v = opt(*t, "mode")) r.tovarin_mode = lower_c(str_of(*v));
        // Both keys share the 0 to 60 range; the loop pairs each name with the field it fills, and
        // an absent key leaves that field alone.
        for (auto [key, out] : {std::pair<const char*, uint32_t*>{"extra_early", &r.tovarin_extra_early},
                                {"extra_late", &r.tovarin_extra_late}}) {
            if (auto v = opt(*t, key)) {
                int64_t n = v->as_integer();
                if (!in_range(n, 0, 60))
                    throw std::runtime_error(fmt::format("[tovarin_timing] {} out of range (0..60): {}", key, n));
                *out = static_cast<uint32_t>(n);
            }
        }
    }

    if (const toml::value* t = opt(root, "video")) {
        // The message is a parameter and not a constant the compiler can check, hence
        // fmt::runtime; each message must hold exactly one {} place for the rejected number.
        auto ranged = [&](const char* k, uint64_t lo, uint64_t hi, const char* msg, uint32_t& out) {
            if (auto v = opt(*t, k)) {
                int64_t n = v->as_integer();
                if (!in_range(n, lo, hi)) throw std::runtime_error(fmt::format(fmt::runtime(msg), n));
                out = static_cast<uint32_t>(n);
            }
        };
        // Looks the text up in a small table of names and stores the number beside it. Names match
        // exactly, so "OpenGL" is refused, and an unknown name throws with the text it found. The
        // table may hold synonyms: vsync takes "on" and "vsync" for 1, "off" and "immediate" for
        // 0.
        auto named = [&](const char* k, std::initializer_list<std::pair<const char*, int>> names, const char* msg,
                         auto& out) {
            if (auto v = opt(*t, k)) {
                std::string s = str_of(*v);
                for (const auto& [name, value] : names)
                    if (s == name) {
                        // The cast goes to the field's own type, so one lambda serves fields of
                        // different types.
                        out = static_cast<std::remove_reference_t<decltype(out)>>(value);
                        return;
                    }
                throw std::runtime_error(fmt::format(fmt::runtime(msg), s));
            }
        };
        auto plain_u32 = [&](const char* k, uint32_t& out) {
            if (auto v = opt(*t, k)) out = static_cast<uint32_t>(v->as_integer());
        };
        ranged("supersampling", 1, 4, "[video] supersampling out of range (1..4): {}", r.supersampling);
        ranged("window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", r.window_width);
        boolean(*t, "antialiasing", r.antialiasing);
        named("texture_filtering", {{"nearest", 0}, {"bilinear", 1}},
              "[video] texture_filtering must be \"nearest\" or \"bilinear\": {}", r.texture_filtering);
        named("fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", r.fmv_filter);
        named("renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
              "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", r.renderer);
        boolean(*t, "offer_vulkan", r.offer_vulkan);
        boolean(*t, "geometry_correction", r.geometry_correction);
        boolean(*t, "perspective_texturing", r.perspective_texturing);
        boolean(*t, "pgxp_cpu_mode", r.pgxp_cpu_mode);
        // as_floating does not convert integers, so the tolerance must be written with a fraction:
        // 2.0 is taken, 2 throws.
        if (auto v = opt(*t, "pgxp_tolerance")) r.pgxp_tolerance = v->as_floating();
        named("crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", r.crt_filter);
        boolean(*t, "auto_skip_fmv", r.auto_skip_fmv);
        boolean(*t, "offer_skip_fmv", r.offer_skip_fmv);
        plain_u32("fmv_skip_total_table", r.fmv_skip_total_table);
        plain_u32("fmv_skip_movie_id", r.fmv_skip_movie_id);
        plain_u32("fmv_skip_end_total", r.fmv_skip_end_total);
        boolean(*t, "fmv_skip_no_xa", r.fmv_skip_no_xa);
        if (auto v = opt(*t, "fmv_skip_no_xa_hold")) {
            // A value of -1 turns into 4294967295 and is refused by the upper limit, so the
            // comparison needs no separate test for it.
            uint32_t n = static_cast<uint32_t>(v->as_integer());
            if (n < 4 || n > 3600) throw std::runtime_error("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
            r.fmv_skip_no_xa_hold = n;
        }
        boolean(*t, "low_latency_input", r.low_latency_input);
        named("vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}},
              "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", r.vsync);
        boolean(*t, "frame_interpolation", r.frame_interpolation);
        if (auto v = opt(*t, "frame_interpolation_fps")) {
            r.frame_interpolation_fps = static_cast<int32_t>(v->as_integer());
            // 0 stands for the display's own rate. Anything else must be at least 90, so 60 is
            // refused, and so are negative rates.
            if (r.frame_interpolation_fps != 0 && r.frame_interpolation_fps < 90)
                throw std::runtime_error("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        }
        boolean(*t, "offer_frame_interpolation", r.offer_frame_interpolation);
        if (auto v = opt(*t, "aspect_ratio")) {
            std::string s = str_of(*v);
            // A refusal leaves the two fields as they were, and the exception then discards the
            // whole block.
            if (!parse_aspect_ratio(s, r.aspect_num, r.aspect_den))
                throw std::runtime_error(fmt::format(
                    "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                    "\"16:9\"): {}",
                    s));
        }
    }

    if (const toml::value* t = opt(root, "audio")) {
        if (auto v = opt(*t, "buffer_ms")) {
            int64_t n = v->as_integer();
            if (!in_range(n, 30, 500)) throw std::runtime_error(fmt::format("[audio] buffer_ms out of range (30..500): {}", n));
            r.buffer_ms = static_cast<uint32_t>(n);
        }
        boolean(*t, "spu_hq", r.spu_hq);
    }

    if (const toml::value* t = opt(root, "controller")) {
        // Port 0 is the first pad, 1 the second and -1 both: with -1 neither test below excludes a
        // pad, with 0 only the first is set, with 1 only the second. True maps to 1 and false to
        // 2, the codes pad_mode_from_string gives for analog and digital.
        auto analog = [&](const char* k, int port) {
            if (auto v = opt(*t, k)) {
                int mode = v->as_boolean() ? 1 : 2;
                if (port != 1) r.pad_modes[0] = mode;
                if (port != 0) r.pad_modes[1] = mode;
                r.has_pad_config = true;
            }
        };
        auto mode = [&](const char* k, int port) {
            if (auto v = opt(*t, k)) {
                // With 1 as the fallback, an unknown word is read as analog and still counts as a
                // pad configuration.
                int m = pad_mode_from_string(str_of(*v), 1);
                if (port != 1) r.pad_modes[0] = m;
                if (port != 0) r.pad_modes[1] = m;
                r.has_pad_config = true;
            }
        };
        // The order is the precedence, as later calls overwrite earlier ones. A key for one port
        // beats the default of its own kind, but the mode keys come after the analog ones: with
        // p1_analog = false and default_mode = "analog", the first pad ends up analog.
        analog("default_analog", -1);
        analog("p1_analog", 0);
        analog("p2_analog", 1);
        mode("default_mode", -1);
        mode("p1_mode", 0);
        mode("p2_mode", 1);
        // An empty device name is stored but does not set the flag, so it counts as no choice.
        if (string(*t, "p1_device", r.p1_device)) r.has_p1_device = !r.p1_device.empty();
        if (string(*t, "p2_device", r.p2_device)) r.has_p2_device = !r.p2_device.empty();
        boolean(*t, "lock_mode", r.lock_mode);
        boolean(*t, "lock_device", r.lock_device);
        if (auto v = opt(*t, "deadzone")) {
            int64_t n = v->as_integer();
            if (!in_range(n, 0, 32767)) throw std::runtime_error(fmt::format("[controller] deadzone out of range (0..32767): {}", n));
            r.has_deadzone = true;
            r.deadzone = static_cast<uint32_t>(n);
        }
        if (auto v = opt(*t, "multitap_port")) {
            int64_t n = v->as_integer();
            // Ports are counted from 1 here, while the pad lambdas above count them from 0.
            if (n != 1 && n != 2) throw std::runtime_error(fmt::format("[controller] multitap_port must be 1 or 2, got {}", n));
            r.has_multitap_port = true;
            r.multitap_port = static_cast<uint32_t>(n);
        }
        if (auto v = opt(*t, "multitap_analog")) {
            r.multitap_analog = v->as_boolean();
            r.has_multitap_analog = true;
        }
        boolean(*t, "legacy_pad_config", r.legacy_pad_config);
        if (auto v = opt(*t, "anti_deadzone")) {
            int64_t n = v->as_integer();
            if (!in_range(n, 0, 32767))
                throw std::runtime_error(fmt::format("[controller] anti_deadzone out of range (0..32767): {}", n));
            r.has_anti_deadzone = true;
            r.anti_deadzone = static_cast<uint32_t>(n);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------------------------------------
// Overlay configuration hash

class ConfigHash {
public:
    // One step of 32-bit FNV-1a: the byte is mixed in first and the state multiplied afterwards,
    // modulo 2^32. The methods below all feed the state through this one.
    void byte(uint8_t b) { state_ = (state_ ^ b) * 16777619u; }
    void u32(uint32_t v) {
        // Fed lowest byte first by shifting, not by copying memory, so hosts of either byte order
        // get the same hash.
        for (int i = 0; i < 4; i++) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void flag(bool b) { u32(b ? 1u : 0u); }
    void name(const char* s) {
        for (; *s; s++) byte(static_cast<uint8_t>(*s));
        // The closing zero byte keeps a label apart from what follows; without it a longer label
        // and a shorter one followed by matching data could feed the same bytes.
        byte(0);
    }
    void count(size_t n) { u32(static_cast<uint32_t>(n)); }
    // Hashes a list as a set. It is taken by value, so sorting and removing duplicates leave the
    // configuration alone: {8, 4, 8} and {4, 8} give the same result. The count goes in ahead of
    // the numbers, so that a number moving from one list to the next changes the bytes.
    void words(const char* n, std::vector<uint32_t> list) {
        name(n);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        count(list.size());
        for (uint32_t v : list) u32(v);
    }
    uint32_t value() const { return state_; }

private:
    // The standard starting value of 32-bit FNV-1a; another one would change each hash.
    uint32_t state_ = 0x811C9DC5u;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------

GameConfig load_game_config(const fs::path& path) {
    GameConfig c;
    // Set before anything else, because the loader copies this path for its messages and the base
    // folder comes from it.
    c.config_path = fs::absolute(path);
    std::error_code ec;
    if (!fs::exists(c.config_path, ec))
        throw std::runtime_error(fmt::format("game config not found: {}", c.config_path.string()));
    // Stored for the callers' use only; it plays no part in resolving the paths below.
    c.project_root = find_project_root(c.config_path);
    // Relative paths are taken from the folder that holds this file: the project-root climb may stop at an
    // unrelated ancestor (a home folder kept under version control, say).
    const fs::path base = c.config_path.parent_path();
    toml::value root;
    try {
        root = parse_toml_file(c.config_path);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", c.config_path.string(), e.what()));
    }
    // Holds references to c and root, both of which live until the function returns. A refusal in
    // any step leaves by exception, so a partly filled configuration does not get out.
    Loader l(c, root, base);
    l.game_table();
    l.netplay();
    l.recompiler_first();
    l.video();
    l.data_shards();
    // Must follow recompiler_first, which makes sure that [recompiler] exists.
    l.recompiler_lists();
    l.vsync_query();
    l.widescreen();
    l.widescreen_cull();
    l.widescreen_bg2d();
    l.widescreen_backdrop_dome();
    // Reads the same document a second time for the player-facing options; [video] is visited by
    // both passes.
    c.runtime = parse_runtime_block(root, base);
    return c;
}

// Condenses the settings listed here into 32 bits, so that two configurations can be compared by
// one number. Equal settings give equal hashes whatever their order in the file, because the lists
// are sorted first. Labels, field order and field widths are all part of the result: moving,
// renaming or adding a line changes the hash of configurations that did not change. Settings not
// fed in, such as the netplay and runtime blocks, do not affect it.
uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    h.name("tessaly-overlay-config-v1");
    h.words("sprite_tag_funcs", c.widescreen_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    h.words("cull_bias", c.widescreen_cull_bias_sites);
    h.words("cull_range", c.widescreen_cull_range_sites);
    h.words("cull_a1", c.widescreen_cull_a1_sites);
    h.words("cull_screen_x", c.widescreen_cull_screen_x_sites);
    h.words("cull_slti", c.widescreen_cull_slti_sites);
    h.words("cull_slti_lower", c.widescreen_cull_slti_lower_sites);
    h.words("cull_bltz", c.widescreen_cull_bltz_sites);
    h.words("cull_negsub", c.widescreen_cull_negsub_sites);
    h.words("cull_vxrange", c.widescreen_cull_vxrange_sites);
    h.words("cull_depth", c.widescreen_cull_depth_sites);
    h.words("cull_plane_nx", c.widescreen_cull_plane_nx_sites);
    h.words("cull_xclip_load", c.widescreen_cull_xclip_load_sites);
    h.words("cull_nclip_keep", c.widescreen_cull_nclip_keep_sites);
    h.words("cull_branch_keep", c.widescreen_cull_branch_keep_sites);
    h.words("cull_w_imms", c.widescreen_screen_w_imms);
    h.words("cull_h_imms", c.widescreen_screen_h_imms);
    h.words("backdrop_x", c.widescreen_backdrop_x_sites);
    h.words("backdrop_unsquash", c.widescreen_backdrop_unsquash_funcs);

    h.name("flags");
    // Single values carry no label of their own and are told apart by position alone, so their
    // order has to stay as it is.
    h.flag(c.widescreen_auto_screen_x);
    h.flag(c.widescreen_auto_backdrop);
    h.u32(c.widescreen_bg2d_init_func);
    h.i32(c.widescreen_cull_guard_pixels);
    h.i32(c.widescreen_activation_guard_pixels);

    // Sorted in a copy, as the configuration is const. Addresses enter as written, so the same
    // site given as 0x80012340 and as 0xA0012340 yields different hashes.
    auto sx = c.widescreen_signed_x_bound;
    std::sort(sx.begin(), sx.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
    });
    h.name("signed_x_bounds");
    h.count(sx.size());
    for (const auto& s : sx) {
        h.u32(s.address);
        h.u32(s.expected);
    }

    auto keep = c.widescreen_cull_keep;
    std::sort(keep.begin(), keep.end(), [](const auto& a, const auto& b) {
        // make_tuple and not tie, since the cast result is a temporary and tie binds only to named
        // objects. The comparison covers the three fields hashed below, so entries that compare
        // equal also feed equal bytes.
        return std::make_tuple(a.address, a.expected, static_cast<uint32_t>(a.result)) <
               std::make_tuple(b.address, b.expected, static_cast<uint32_t>(b.result));
    });
    h.name("cull_keep");
    h.count(keep.size());
    for (const auto& s : keep) {
        h.u32(s.address);
        h.u32(s.expected);
        h.i32(s.result);
    }

    auto angle = c.widescreen_cull_angle;
    std::sort(angle.begin(), angle.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
    });
    h.name("cull_angle");
    h.count(angle.size());
    for (const auto& s : angle) {
        h.u32(s.address);
        h.u32(s.expected);
    }

    const auto& cone = c.widescreen_aspect_cone;
    // Only the sites are copied, because only they need sorting; the other fields are read through
    // the reference.
    auto sites = cone.sites;
    std::sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
        return std::tie(a.address, a.expected) < std::tie(b.address, b.expected);
    });
    h.name("aspect_cone");
    // Without a cone the count is 0, and the fields after the sites are still fed with their
    // defaults. Changing a default of the cone therefore changes the hash of games that have none.
    h.count(sites.size());
    for (const auto& s : sites) {
        h.u32(s.address);
        h.u32(s.expected);
        h.i32(s.cosine_threshold);
        h.i32(s.object_reg);
        h.i32(s.x_reg);
        h.i32(s.z_reg);
        h.i32(s.y_reg);
        // The values fed are those the loader settled on, so a site that inherits a register
        // hashes the same as one that spells it out.
        h.flag(s.queue_guard);
    }
    h.u32(cone.forward_addr);
    h.i32(cone.object_type_offset);
    h.i32(cone.object_reg);
    h.i32(cone.x_reg);
    h.i32(cone.z_reg);
    h.i32(cone.y_reg);
    h.i32(cone.hysteresis_pixels);
    h.i32(cone.queue_reserve);
    // These arrays are not sorted: the position is the queue number, so swapping two capacities is
    // a real change. Their length is fixed at three, so no count is needed.
    for (uint32_t v : cone.queue_count_addrs) h.u32(v);
    for (int32_t v : cone.queue_capacities) h.i32(v);
    for (uint32_t v : cone.queue_type_masks) h.u32(v);

    auto patches = c.patches;
    std::sort(patches.begin(), patches.end(), [](const auto& a, const auto& b) {
        // Ordered and hashed by physical address, so writing a patch through another segment
        // changes nothing. The id and the note are left out, so renaming a patch keeps the hash.
        return std::make_tuple(low29(a.address), a.expected, a.replacement) <
               std::make_tuple(low29(b.address), b.expected, b.replacement);
    });
    h.name("instruction_patches");
    h.count(patches.size());
    for (const auto& p : patches) {
        h.u32(low29(p.address));
        h.u32(p.expected);
        h.u32(p.replacement);
    }

    h.name("load_charge_batch");
    h.flag(c.load_charge_batch);
    // Sorted by hand and not through words(), which would drop duplicates and add a label: here a
    // function listed twice counts twice. When the loader filled this list from hot_funcs, a
    // change there reaches the hash this way; hot_funcs is not fed in itself.
    auto batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.count(batch.size());
    for (uint32_t v : batch) h.u32(v);
    return h.value();
}

}  // namespace TessalyV4

// Persistent game options: the game_options.toml reader and the options file kept across runs.
#include "config/game_options.h"
#include "config/toml_file.h"

#include "config/config_internal.h"
#include "core/memory.h"
#include "platform/user_file.h"

#include <fmt/format.h>
#include <toml.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Carries chosen guest RAM variables over from one run to the next. At start-up the TOML entries
// are flattened into parallel arrays for game_options_configure, which keeps them in s_opts and
// reads the accepted values of the options file. After that psx_game_option_store swaps the value
// of a matching guest store for the loaded one, and game_options_save_now reads the variables back
// from guest RAM and writes the file. The runtime functions share s_opts without a lock, so they
// belong on one thread.
constexpr int kMaxOptions = 32;
constexpr int kNameChars = 32;  // 31 characters and the terminator
constexpr int kPathChars = 1024;
constexpr int kFormatVersion = 1;
constexpr size_t kLineChars = 256;  // lines are read in pieces of 255 characters

// Parallel arrays: index i describes one option, and only entries below count are live. loaded[i]
// has a meaning only while loaded_valid[i] is 1, so clearing the flags is enough to forget old
// values. The dbg_ fields are read only by game_options_debug_json.
struct GameOptionsState {
    int count = 0;
    char name[kMaxOptions][kNameChars] = {};
    uint32_t addr[kMaxOptions] = {};
    uint8_t size[kMaxOptions] = {};
    int32_t vmin[kMaxOptions] = {};
    int32_t vmax[kMaxOptions] = {};
    int32_t loaded[kMaxOptions] = {};
    uint8_t loaded_valid[kMaxOptions] = {};
    char path[kPathChars] = {};
    // Set once at least one value was accepted, not merely because the file opened.
    int have_file = 0;
    int dbg_fopen = 0;
    int dbg_matched = 0;
    int dbg_rejected = 0;
    int dbg_ver_bad = 0;
};

GameOptionsState s_opts;

void copy_cut(char* dst, size_t cap, const char* src) {
    std::snprintf(dst, cap, "%s", src);
}

// Assembles the option's bytes lowest address first, as the guest stores them: 0x34 followed by
// 0x12 gives 0x1234. There is no sign extension, so a two-byte option yields 0 to 65535.
uint32_t current_value(int i) {
    uint32_t v = 0;
    for (int b = 0; b < s_opts.size[i]; b++) v |= (psx_read_byte(s_opts.addr[i] + uint32_t(b)) & 0xFF) << (8 * b);
    return v;
}

}  // namespace

namespace TessalyV4 {

namespace fs = std::filesystem;

std::vector<GameOption> load_game_options(const fs::path& path) {
    std::vector<GameOption> out;
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing; it counts as a file that does
    // not exist.
    if (path.empty() || !fs::exists(path, ec)) return out;
    toml::value root = TessalyV4::parse_toml_file(path);
    if (!root.contains("option")) return out;
    for (const auto& e : root.as_table().at("option").as_array()) {
        GameOption o;
        o.name = toml::find(e, "name").as_string().str;
        o.addr = parse_hex(toml::find(e, "addr").as_string().str, fmt::format("game_options [[option]] '{}' addr", o.name));
        int64_t size = toml::find(e, "size").as_integer();
        if (size != 1 && size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = static_cast<uint32_t>(size);
        if (e.contains("init_store_pc"))
            o.init_store_pc = parse_hex(toml::find(e, "init_store_pc").as_string().str,
                                        fmt::format("game_options '{}' init_store_pc", o.name));
        // The range hangs on max: min is read only beside it and defaults to 0, so max = 3 alone
        // means 0 to 3.
        if (e.contains("max")) {
            o.has_range = true;
            o.max = toml::find(e, "max").as_integer();
            if (e.contains("min")) o.min = toml::find(e, "min").as_integer();
            if (o.max < o.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
        }
        out.push_back(std::move(o));
    }
    return out;
}

fs::path game_options_file_path(const fs::path& state_dir, const std::string& game_id, std::string* error) {
    std::string id = game_id.empty() ? "game" : game_id;
    // The explicit length 4 puts the NUL into the set of refused characters; a plain literal would
    // end before it. The ".." test matches anywhere, so "a..b" is refused too.
    bool bad = id == "." || id.find("..") != std::string::npos || id.find_first_of(std::string("/\\:\0", 4)) != std::string::npos;
    if (bad) {
        if (error) *error = fmt::format("game id '{}' cannot name an options file", id);
        return {};
    }
    return state_dir / (id + ".options");
}

void game_options_start(const fs::path& game_toml_path, const fs::path& state_dir, const std::string& game_id) {
    if (game_toml_path.empty()) return;
    std::vector<GameOption> opts;
    // One bad entry throws out of the whole load, so the options are taken all together or not at
    // all.
    try {
        opts = load_game_options(game_toml_path.parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaly: game_options.toml ignored: %s\n", e.what());
        return;
    }
    if (opts.empty()) return;
    std::string why;
    fs::path file = game_options_file_path(state_dir, game_id, &why);
    if (file.empty()) {
        std::fprintf(stderr, "tessaly: game_options.toml ignored: %s\n", why.c_str());
        return;
    }
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> mins, maxs;
    for (const auto& o : opts) {
        addrs.push_back(o.addr);
        sizes.push_back(static_cast<uint8_t>(o.size));
        // These pointers reach into the strings of opts, which must stay alive and unchanged until
        // game_options_configure has copied the names.
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? static_cast<int32_t>(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? static_cast<int32_t>(o.max) : INT32_MAX);
    }
    const std::string p = file.string();
    game_options_configure(p.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           static_cast<int>(opts.size()));
    std::printf("tessaly: game options persistence armed (%d field(s)) -> %s\n", static_cast<int>(opts.size()), p.c_str());
}

}  // namespace TessalyV4

void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* mins, const int32_t* maxs, int count) {
    GameOptionsState& s = s_opts;
    // Zeroed before the arguments are checked, so a refused call leaves no option active: stores
    // pass through and nothing is saved.
    s.count = 0;
    if (!path || count < 1 || !addrs || !sizes) return;
    const int n = count < kMaxOptions ? count : kMaxOptions;
    copy_cut(s.path, sizeof s.path, path);
    for (int i = 0; i < n; i++) {
        s.addr[i] = addrs[i];
        s.size[i] = sizes[i] == 2 ? 2 : 1;
        copy_cut(s.name[i], sizeof s.name[i], (names && names[i]) ? names[i] : "f");
        s.vmin[i] = mins ? mins[i] : INT32_MIN;
        s.vmax[i] = maxs ? maxs[i] : INT32_MAX;
    }
    // Set before the file is opened: the reading loop searches up to s.count, and a first run
    // without a file must still be able to save.
    s.count = n;
    s.have_file = s.dbg_fopen = s.dbg_matched = s.dbg_rejected = s.dbg_ver_bad = 0;
    std::memset(s.loaded_valid, 0, sizeof s.loaded_valid);

    int open_error = 0;
    std::string why;
    std::FILE* f = platform_open_regular_file(s.path, &why, &open_error);
    if (!f) {
        // A file that does not exist is the normal first run and stays silent; other failures to
        // open are reported.
        if (open_error != ENOENT) std::fprintf(stderr, "tessaly: game options not read: %s\n", why.c_str());
        return;
    }
    s.dbg_fopen = 1;
    int accepted = 0;
    char line[kLineChars];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\r' || line[0] == '\n') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // Base 0 accepts prefixes: "0x10" reads as 16 and "010" as octal 8. A number too large for
        // long long is clamped to its limit, which the range check below then rejects.
        long long value = std::strtoll(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            // Only a newer format stops the read; an equal, older or absent version goes on.
            // Values taken from earlier lines stay unused, because have_file is still 0 on this
            // return.
            if (value > kFormatVersion) {
                s.dbg_ver_bad = 1;
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < s.count; i++) {
            if (std::strcmp(line, s.name[i]) != 0) continue;
            // Compared as long long before the narrowing cast. Even an option without a range has
            // the int32_t limits here, so the cast below cannot change the value.
            if (value < s.vmin[i] || value > s.vmax[i]) {
                s.dbg_rejected++;
            } else {
                s.loaded[i] = static_cast<int32_t>(value);
                s.loaded_valid[i] = 1;
                accepted++;
            }
            // The first option of that name takes the line. If the file repeats a name, the last
            // value in range wins.
            break;
        }
    }
    std::fclose(f);
    s.dbg_matched = accepted;
    s.have_file = accepted > 0 ? 1 : 0;
}

// The mask drops the top three address bits, so the PS1's mirrored segments compare equal:
// 0x80010000 and 0xA0010000 both become 0x00010000. Only the exact start address matches, and an
// option without a loaded value lets the guest's own value through.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
    if (!s_opts.have_file) return value;
    for (int i = 0; i < s_opts.count; i++)
        if ((s_opts.addr[i] & 0x1FFFFFFFu) == (addr & 0x1FFFFFFFu))
            return s_opts.loaded_valid[i] ? static_cast<uint32_t>(s_opts.loaded[i]) : value;
    return value;
}

void game_options_save_now() {
    if (s_opts.count == 0) return;
    uint32_t values[kMaxOptions];
    bool any = false;
    for (int i = 0; i < s_opts.count; i++) {
        values[i] = current_value(i);
        any = any || values[i] != 0;
    }
    // With no values loaded and every variable still zero there is nothing worth keeping, so no
    // file is created. Once values were loaded, zeros are written like any other value.
    if (!any && !s_opts.have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", kFormatVersion);
    for (int i = 0; i < s_opts.count; i++) text += fmt::format("{}={}\n", s_opts.name[i], values[i]);
    TessalyV4::write_file_replacing(s_opts.path, text);
}

// Returns the number of characters written, without the terminator.
int game_options_debug_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const GameOptionsState& s = s_opts;
    std::string path = s.path;
    for (char& c : path)
        if (c == '\\') c = '/';
    auto esc = [](const std::string& t) {
        std::string e;
        for (unsigned char c : t) {
            if (c == '"' || c == '\\') e += '\\', e += static_cast<char>(c);
            else if (c < 0x20) e += fmt::format("\\u{:04x}", c);
            else e += static_cast<char>(c);
        }
        return e;
    };
    std::string o = fmt::format("{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
                                "\"format_version\":{},\"path\":\"{}\",\"fields\":[",
                                s.count, s.have_file, s.dbg_fopen, s.dbg_matched, s.dbg_rejected, s.dbg_ver_bad, kFormatVersion,
                                esc(path));
    // One byte of the buffer is held back for the terminator.
    const size_t room = static_cast<size_t>(size) - 1;
    for (int i = 0; i < s.count; i++) {
        std::string f = fmt::format("{}{{\"name\":\"{}\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},"
                                    "\"valid\":{},\"cur\":{}}}",
                                    i ? "," : "", esc(s.name[i]), s.addr[i], s.size[i], s.vmin[i], s.vmax[i],
                                    static_cast<uint32_t>(s.loaded[i]), s.loaded_valid[i], current_value(i));
        // Stops at the first field that would leave no space for the closing "]}", so the list
        // ends between fields. The count printed earlier still gives all options. A buffer too
        // small for the part before the fields gets cut text.
        if (o.size() + f.size() + 2 > room) break;
        o += f;
    }
    o += "]}";
    size_t n = std::min(o.size(), room);
    std::memcpy(buf, o.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// Also clears the path and the debug counters, which a refused game_options_configure leaves
// standing.
void game_options_reset() { s_opts = GameOptionsState{}; }

// runtime_prefs.ini of the Game Boy runtime: its keyboard lines as the launcher reads and writes them.
#include "launcher/othersys/rui_gb_binds.h"

#include "launcher/ini_text.h"
#include "launcher/othersys/othersys_keys.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Keeps eight key codes in one table in memory and mirrors them to the keyboard lines of an ini
// file. The first get, set or reset loads the table through rui_gb_binds_init: defaults first,
// then the valid lines of the file. Set and reset change the table and then merge it into the
// file. The loaded flag does not record the path, so a later call with another path still works on
// the table already loaded.
const char* const kGbActionName[kGbKeys] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

constexpr int kGbDefaults[kGbKeys] = {82, 81, 80, 79, 29, 27, 40, 42};
// Nine digits stay below the int limit of 2147483647, so std::stoi cannot throw for range.
constexpr size_t kMaxCodeDigits = 9;

struct GbBinds {
    // In the order of kGbActionName; 0 means unbound and is saved as "none".
    int keys[kGbKeys];
    bool loaded;
};
GbBinds s_gb;

std::string key_of(int index) { return std::string("keyboard.") + kGbActionName[index] + ".0"; }

void ensure_loaded(const char* path) {
    if (!s_gb.loaded) rui_gb_binds_init(path);
}

// "key:<decimal>" or "none"; false for anything else.
bool parse_value(const std::string& value, int* code) {
    if (value == "none") {
        *code = 0;
        return true;
    }
    if (value.rfind("key:", 0) != 0) return false;
    const std::string digits = value.substr(4);
    if (digits.empty() || digits.size() > kMaxCodeDigits || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *code = std::stoi(digits);
    return true;
}

std::string strip_lead(const std::string& line) {
    const size_t at = line.find_first_not_of(" \t");
    return at == std::string::npos ? std::string() : line.substr(at);
}

void write_file(const char* path) {
    if (!path || !*path) return;
    std::string text;
    othersys_read_text(path, &text);
    std::vector<std::string> lines = ini_raw_lines(text);
    for (int i = 0; i < kGbKeys; ++i) {
        const std::string key = key_of(i);
        const std::string whole = key + (s_gb.keys[i] ? "=key:" + std::to_string(s_gb.keys[i]) : std::string("=none"));
        bool replaced = false;
        for (std::string& line : lines) {
            const std::string lead = strip_lead(line);
            if (lead.compare(0, key.size(), key) != 0) continue;
            // The key must be followed by '=' after optional blanks; otherwise a longer key that
            // merely begins the same would be overwritten.
            const size_t eq = lead.find_first_not_of(" \t", key.size());
            if (eq == std::string::npos || lead[eq] != '=') continue;
            line = whole;
            replaced = true;
            break;
        }
        if (!replaced) lines.push_back(whole);
    }
    othersys_write_lines(path, lines);
}

}  // namespace

void rui_gb_binds_init(const char* path) {
    std::memcpy(s_gb.keys, kGbDefaults, sizeof kGbDefaults);
    // Set before the file is tried, so a missing file leaves the defaults in force and later
    // getters do not look for it again.
    s_gb.loaded = true;
    std::string text;
    if (!path || !othersys_read_text(path, &text)) return;
    for (const std::string& raw : ini_raw_lines(text)) {
        const std::string line = strip_lead(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = ini_trim_right(line.substr(0, eq));
        const std::string value = ini_trim(line.substr(eq + 1));
        for (int i = 0; i < kGbKeys; ++i) {
            int code = 0;
            // A refused value, such as "key:" without digits, leaves the key as it was.
            if (key == key_of(i) && parse_value(value, &code)) s_gb.keys[i] = code;
        }
    }
}

int rui_gb_binds_get(const char* path, int index) {
    ensure_loaded(path);
    return (index >= 0 && index < kGbKeys) ? s_gb.keys[index] : 0;
}

void rui_gb_binds_set(const char* path, int index, int scancode) {
    // Must come first: the write puts out all eight keys, and from an unloaded table the other
    // seven would go out as "none".
    ensure_loaded(path);
    if (index < 0 || index >= kGbKeys) return;
    s_gb.keys[index] = scancode;
    write_file(path);
}

void rui_gb_binds_reset(const char* path) {
    ensure_loaded(path);
    std::memcpy(s_gb.keys, kGbDefaults, sizeof kGbDefaults);
    write_file(path);
}

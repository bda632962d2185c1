// settings.toml (tolerant reader, fixed-layout writer) and the one game.toml edit: the [controller] switch.
#include "config/config_internal.h"
#include "config/toml_file.h"
#include "config/config_loader.h"
#include "platform/user_file.h"

#include <fmt/format.h>
#include <toml.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>
#include <optional>
#include <sstream>
#include <system_error>

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

// The four key tables and the per-player arrays of UserSettings (devices, modes, deadzones) share
// one index: entry i belongs to player i + 1. The reader and the writer both loop over i from 0 to
// 4, so a change in the order or the length of one table must be made in all of them.
const char* const kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
// These keys are read but not written. The pad type they give is saved under the kModeKeys names,
// which the reader also looks at after these.
const char* const kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

// Highest value taken for either hotkey, itself included. A larger or negative one is reported as
// a problem and the hotkey keeps its default.
constexpr int64_t kMaxHotkeyCode = 2098151;

// One table of the settings file and its name; empty when absent or not a table (both are ignored like a
// bad key).
struct Section {
    // Points into the parsed document and owns nothing, so the root value must outlive the
    // Section.
    const toml::value* table = nullptr;
    const char* name = "";
    // Lets a section be tested where it is declared, as in if (const Section t = ...), so its
    // block is skipped when the table is absent.
    explicit operator bool() const { return table != nullptr; }
};

// The table check on the root comes first because the library's contains() throws on a value that
// is not a table. The result holds the address of the element inside root, not of a copy.
Section section_of(const toml::value& root, const char* name) {
    if (!root.is_table() || !root.contains(name)) return {};
    const toml::value& t = root.as_table().at(name);
    return t.is_table() ? Section{&t, name} : Section{};
}

// A value as the file spells it, for a message.
std::string value_text(const toml::value& v) {
    // The quotes are put on without escaping: this text goes into messages, not into a file.
    // toml_string is the one for file text.
    if (v.is_string()) return "\"" + v.as_string().str + "\"";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_floating()) return fmt::format("{}", v.as_floating());
    return v.is_table() ? "a table" : v.is_array() ? "an array" : "a date or time";
}

// Rounds v to one of a few allowed values. The pairs are tried in order and the first upper bound
// that is not below v wins, so they must be listed with rising bounds; above the last bound the
// result is top. With {75, 50}, {125, 100}, {175, 150} and top 200, 130 gives 150, 176 gives 200,
// and zero or a negative number gives 50.
int32_t snap(int32_t v, std::initializer_list<std::pair<int32_t, int32_t>> upper_and_value, int32_t top) {
    for (const auto& [upper, value] : upper_and_value)
        if (v <= upper) return value;
    return top;
}

// The length of the well-formed UTF-8 sequence at text[i] (1 for a plain byte), 0 when there is none.
size_t utf8_sequence_at(const std::string& text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // n counts the lead byte too. It is only a guess from the top bits: the bounds test and the
    // full check below still have to confirm it. C3 A9 gives 2, a lone 80 gives 0, and C0 80
    // starts as 2 but ends as 0 because it is an overlong form.
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    return n && i + n <= text.size() && toml_text_is_utf8(text.substr(i, n)) ? n : 0;
}

// The text with every byte that is no part of UTF-8 replaced: by "\xNN" for a message, or by U+FFFD for a
// value the file can hold.
std::string utf8_only(const std::string& text, bool for_message) {
    // On a bad byte the loop moves on by one byte, so each of them gets its own replacement: the
    // cut-off sequence E2 82 followed by a letter gives two replacements and then the letter.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = utf8_sequence_at(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            out += for_message ? fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i])) : "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Writes text as a TOML basic string with its quotes. Bytes that are not UTF-8 become U+FFFD
// first, since a single one would make the whole file unreadable. Quote, backslash and control
// characters are escaped, so the result stays on one line whatever the text holds; merge_kept_keys
// relies on that when it splits the written text into lines.
std::string toml_string(const std::string& text) {
    const std::string s = toml_text_is_utf8(text) ? text : utf8_only(text, false);
    std::string out = "\"";
    // The byte must be unsigned: as a signed char, the bytes of a multi-byte UTF-8 character would
    // be negative, pass the test for control characters below and be written as escapes.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Spells a flag as TOML needs it, in lower case; used for the boolean keys of the settings file.
const char* B(bool b) { return b ? "true" : "false"; }

}  // namespace

// Two names share mode 1, and letter case does not matter. Any other text, the empty one included,
// gives the caller's fallback, so an unknown mode is not reported as a problem.
int pad_mode_from_settings_string(const std::string& text, int fallback) {
    std::string t = lower_c(text);
    if (t == "hybrid" || t == "analog") return 1;
    if (t == "digital") return 2;
    return fallback;
}

// The inverse for writing: every mode but 2 is saved as "analog". A file that said "hybrid"
// therefore comes back as "analog", which reads as the same mode 1.
const char* pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

// Starts from the defaults and overlays each value that can be taken, setting its has_ flag, by
// which the writer later decides what to save. A missing file gives plain defaults. A file that
// does not parse gives defaults with syntax_error set, so that the caller can tell the two cases
// apart. A single bad value costs only its own setting.
UserSettings load_user_settings(const fs::path& path) {
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return s;
    toml::value root;
    try {
        root = parse_toml_file(path);
    } catch (const TomlReadError& e) {
        // A regular file that cannot be read is moved aside as a broken one is, so that saving the settings
        // never replaces it. Anything else (a FIFO, a device, a folder) is no file the writer would replace:
        // it is left where it is, and the defaults serve this run.
        if (fs::is_regular_file(path, ec)) {
            s.syntax_error = true;
            return s;
        }
        std::fprintf(stderr, "tessaly: %s; the settings are not read this run\n", e.what());
        return s;
    } catch (...) {
        // Reached by text the parser refuses, nesting and UTF-8 errors included. No key has been
        // read yet at this point, so the returned settings are still pure defaults.
        s.syntax_error = true;
        return s;
    }

    // Each read returns why a present value is not taken ("" when it is); a value of another type is not
    // taken either. Such a value leaves its setting at the default and is told in s.problems.
    auto guarded = [&](const Section& section, const char* key, auto&& read) {
        // An absent section or key is no problem and leaves no message. Because of this test, a
        // section with a single key can be passed in directly without an if around it.
        if (!section || !section.table->contains(key)) return;
        const toml::value& v = section.table->as_table().at(key);
        std::string why;
        try {
            why = read(v);
        } catch (...) {
            // The library's as_boolean, as_integer and as_string throw on a value of another type.
            // The readers call them before they assign, so the setting and its flag are untouched
            // when this is reached.
            why = "has the wrong type";
        }
        // A message reads, for example: [video] supersampling = 9 is out of range (1 to 4).
        if (!why.empty()) s.problems.push_back(fmt::format("[{}] {} = {} {}", section.name, key, value_text(v), why));
    };
    // This and the next three build a reader for guarded. The flag and the value are references to
    // members of s, so the returned reader writes straight into the settings.
    auto boolean = [](bool& flag, bool& value) {
        return [&](const toml::value& v) {
            value = v.as_boolean();
            flag = true;
            return std::string();
        };
    };
    // Both bounds are allowed values. They are captured by copy because they are parameters of
    // this outer function and are gone once it returns. The range is tested on the full 64-bit
    // number, before it is narrowed to the type of the setting.
    auto integer = [](bool& flag, auto& value, int64_t lo, int64_t hi) {
        return [&, lo, hi](const toml::value& v) {
            int64_t n = v.as_integer();
            if (n < lo || n > hi) return fmt::format("is out of range ({} to {})", lo, hi);
            value = static_cast<std::remove_reference_t<decltype(value)>>(n);
            flag = true;
            return std::string();
        };
    };
    // Takes one of a list of names, matched with exact letter case, and stores its code. Copying
    // the initializer_list copies no elements: the array behind it lasts until the end of the full
    // expression that made it. So the reader must run inside the same guarded(...) statement, as
    // it does, and must not be stored for later.
    auto named = [](bool& flag, auto& value, std::initializer_list<std::pair<const char*, int>> names) {
        return [&, names](const toml::value& v) {
            const std::string& t = v.as_string().str;
            std::string known;
            for (const auto& [name, code] : names) {
                if (t == name) {
                    value = static_cast<std::remove_reference_t<decltype(value)>>(code);
                    flag = true;
                    return std::string();
                }
                // Collects the names passed so far. The text is complete only when no name
                // matched, which is the case where the message below needs it.
                known += std::string(known.empty() ? "" : ", ") + "\"" + name + "\"";
            }
            return "is not one of " + known;
        };
    };
    auto text = [](bool& flag, auto& value) {
        return [&](const toml::value& v) {
            const std::string& t = v.as_string().str;
            // An empty string counts as not set: no message, the default stays, and the flag stays
            // false.
            if (t.empty()) return std::string();
            value = t;
            flag = true;
            return std::string();
        };
    };

    if (const Section t = section_of(root, "video")) {
        guarded(t, "renderer", named(s.has_renderer, s.renderer, {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}));
        guarded(t, "supersampling", integer(s.has_supersampling, s.supersampling, 1, 4));
        guarded(t, "window_width", integer(s.has_window_width, s.window_width, 640, 3840));
        guarded(t, "antialiasing", boolean(s.has_antialiasing, s.antialiasing));
        guarded(t, "texture_filtering", named(s.has_texture_filtering, s.texture_filtering, {{"nearest", 0}, {"bilinear", 1}}));
        guarded(t, "fmv_filter",
                named(s.has_fmv_filter, s.fmv_filter, {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}}));
        guarded(t, "geometry_correction", boolean(s.has_geometry_correction, s.geometry_correction));
        guarded(t, "perspective_texturing", boolean(s.has_perspective_texturing, s.perspective_texturing));
        guarded(t, "crt_filter",
                named(s.has_crt_filter, s.crt_filter, {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}));
        guarded(t, "auto_skip_fmv", boolean(s.has_auto_skip_fmv, s.auto_skip_fmv));
        guarded(t, "turbo_loads", boolean(s.has_turbo_loads, s.turbo_loads));
        guarded(t, "fast_boot", boolean(s.has_fast_boot, s.fast_boot));
        guarded(t, "bios_hle", boolean(s.has_bios_hle, s.bios_hle));
        // Takes a boolean as well as a number: true is 1 and false is 0. Unlike the other readers,
        // an out-of-range number still sets the setting: 3 gives 0 with has_fullscreen true, and
        // the problem is reported as well.
        guarded(t, "fullscreen", [&](const toml::value& v) {
            const int64_t n = v.is_boolean() ? (v.as_boolean() ? 1 : 0) : v.as_integer();
            const bool in_range = n >= 0 && n <= 2;
            s.fullscreen = in_range ? static_cast<uint32_t>(n) : 0;
            s.has_fullscreen = true;
            return std::string(in_range ? "" : "is out of range (0 to 2)");
        });
        guarded(t, "low_latency_input", boolean(s.has_low_latency_input, s.low_latency_input));
        // Several names share a code here: "on" and "vsync" are 1, "off" and "immediate" are 0.
        // The writer uses "on", "immediate" and "adaptive".
        guarded(t, "vsync",
                named(s.has_vsync, s.vsync, {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}}));
        guarded(t, "frame_interpolation", boolean(s.has_frame_interpolation, s.frame_interpolation));
        guarded(t, "frame_interpolation_fps", [&](const toml::value& v) {
            const int32_t n = static_cast<int32_t>(v.as_integer());
            // 60 is refused and leaves the flag false, 144 is taken, and so is 0.
            if (n != 0 && n < 90) return std::string("is neither 0 (the display's rate) nor 90 or more");
            s.frame_interpolation_fps = n;
            s.has_frame_interpolation_fps = true;
            return std::string();
        });
        guarded(t, "aspect_ratio", [&](const toml::value& v) {
            if (!parse_aspect_ratio(v.as_string().str, s.aspect_num, s.aspect_den))
                return std::string("is no ratio such as \"16:9\"");
            s.has_aspect_ratio = true;
            return std::string();
        });
        guarded(t, "adaptive_view", boolean(s.has_adaptive_view, s.adaptive_view));
        // A value between the steps is rounded without a message: a depth of 130 becomes 150. The
        // next save writes the rounded number.
        guarded(t, "rewind_depth", [&](const toml::value& v) {
            s.rewind_depth = snap(static_cast<int32_t>(v.as_integer()), {{75, 50}, {125, 100}, {175, 150}}, 200);
            s.has_rewind_depth = true;
            return std::string();
        });
        // Rounded in the same way, to 1, 4, 8, 12 or 15: 7 becomes 8 and 14 becomes 15.
        guarded(t, "rewind_interval", [&](const toml::value& v) {
            s.rewind_interval = snap(static_cast<int32_t>(v.as_integer()), {{2, 1}, {6, 4}, {10, 8}, {13, 12}}, 15);
            s.has_rewind_interval = true;
            return std::string();
        });
    }
    if (const Section t = section_of(root, "audio")) {
        guarded(t, "frequency", [&](const toml::value& v) {
            const int64_t f = v.as_integer();
            // These are single allowed values, not a range, so a number in between is reported and
            // not rounded.
            if (f != 32000 && f != 32040 && f != 44100 && f != 48000)
                return std::string("is not one of 32000, 32040, 44100, 48000");
            s.frequency = static_cast<uint32_t>(f);
            s.has_frequency = true;
            return std::string();
        });
        guarded(t, "spu_hq", boolean(s.has_spu_hq, s.spu_hq));
    }
    if (const Section t = section_of(root, "hotkeys")) {
        guarded(t, "rewind_pad", integer(s.has_rewind_pad, s.rewind_pad, 0, kMaxHotkeyCode));
        guarded(t, "save_state_menu_pad", integer(s.has_save_state_menu_pad, s.save_state_menu_pad, 0, kMaxHotkeyCode));
    }
    guarded(section_of(root, "launcher"), "skip_launcher", boolean(s.has_skip_launcher, s.skip_launcher));
    if (const Section t = section_of(root, "netplay")) {
        guarded(t, "player_name", text(s.has_player_name, s.player_name));
        guarded(t, "lobby_url", text(s.has_lobby_url, s.lobby_url));
    }
    guarded(section_of(root, "bios"), "path", text(s.has_bios_path, s.bios_path));
    guarded(section_of(root, "disc"), "path", text(s.has_disc_path, s.disc_path));
    if (const Section t = section_of(root, "memcard")) {
        guarded(t, "dir", text(s.has_memcard_dir, s.memcard_dir));
        guarded(t, "card1", text(s.has_card1, s.card1));
        guarded(t, "card2", text(s.has_card2, s.card2));
        guarded(t, "enable1", boolean(s.has_enable1, s.enable1));
        guarded(t, "enable2", boolean(s.has_enable2, s.enable2));
    }
    guarded(section_of(root, "localization"), "language", text(s.has_language, s.language));
    if (const Section t = section_of(root, "tovarin_timing")) {
        guarded(t, "mode", [&](const toml::value& v) {
            // Compared and stored in lower case, so that "Easy" is taken and saved again as
            // "easy". The names are kept as text and none is turned into another.
            const std::string m = lower_c(v.as_string().str);
            for (const char* ok : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
                if (m != ok) continue;
                s.tovarin_mode = m;
                s.has_tovarin_mode = true;
                return std::string();
            }
            return std::string("is not one of \"stock\", \"off\", \"medium\", \"permissive\", \"easy\", \"custom\"");
        });
        guarded(t, "extra_early", integer(s.has_tovarin_extra_early, s.tovarin_extra_early, 0, 60));
        guarded(t, "extra_late", integer(s.has_tovarin_extra_late, s.tovarin_extra_late, 0, 60));
    }
    // The order of reads in this block matters. For each player the analog switch is read before
    // the mode, and the shared dead zone comes after the loop over the players.
    if (const Section t = section_of(root, "controller")) {
        for (int i = 0; i < 5; i++) {
            guarded(t, kDevKeys[i], text(s.has_devices[i], s.devices[i]));
            // Writes the same setting as the mode key below: true is mode 1, false is mode 2.
            // Since the mode key is read second, it wins when a file has both, as it can when
            // save_user_settings_keeping_others keeps an old analog key beside the mode key that
            // was written.
            guarded(t, kAnalogKeys[i], [&](const toml::value& v) {
                s.modes[i] = v.as_boolean() ? 1 : 2;
                s.has_modes[i] = true;
                return std::string();
            });
            guarded(t, kModeKeys[i], [&](const toml::value& v) {
                // The fallback is 1, so an unknown name selects the analog mode and still counts
                // as set.
                s.modes[i] = pad_mode_from_settings_string(v.as_string().str, 1);
                s.has_modes[i] = true;
                return std::string();
            });
            guarded(t, kDzKeys[i], integer(s.has_deadzones[i], s.deadzones[i], 0, 32767));
        }
        guarded(t, "multitap", boolean(s.has_multitap, s.multitap));
        guarded(t, "multitap_analog", boolean(s.has_multitap_analog, s.multitap_analog));
        // The shared dead zone fills in the players that have none of their own. With p1_deadzone
        // = 5000 and deadzone = 8000, player 1 keeps 5000 and the other four get 8000. This works
        // only because the players' keys have been read by now: read earlier, the shared value
        // would mark all five as set.
        guarded(t, "deadzone", [&](const toml::value& v) {
            const int64_t n = v.as_integer();
            if (n < 0 || n > 32767) return std::string("is out of range (0 to 32767)");
            s.deadzone = static_cast<uint32_t>(n);
            s.has_deadzone = true;
            for (int i = 0; i < 5; i++)
                if (!s.has_deadzones[i]) {
                    s.deadzones[i] = s.deadzone;
                    s.has_deadzones[i] = true;
                }
            return std::string();
        });
    }
    return s;
}

namespace {

// Builds the whole file from the settings whose has_ flag is true. A setting at its default leaves
// no line, so a default changed later still reaches the player. The [video] and [audio] headers
// are written even when empty; the other tables appear only when something asks for them. The
// names and codes here must match those that load_user_settings takes.
std::string user_settings_text(const UserSettings& s) {
    std::string o;
    auto line = [&](const std::string& l) { o += l + "\n"; };
    // A TOML file holds only UTF-8 text: a path of other bytes would make a file that never reads back (and
    // loses every other key with it), so it is not remembered and the player is told.
    auto path_line = [&](const std::string& key_line, const fs::path& p, const char* key) {
        // generic_string uses forward slashes, which need no escaping in TOML.
        const std::string text = p.generic_string();
        if (toml_text_is_utf8(text)) return line(key_line + toml_string(text));
        std::fprintf(stderr,
                     "tessaly: settings.toml: the %s %s is not UTF-8 text, which the file cannot hold; it is not "
                     "remembered\n",
                     key, utf8_only(text, true).c_str());
    };
    o += "# tessaly user settings - written by the launcher. Safe to hand-edit.\n";
    o += "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

    o += "[video]\n";
    if (s.has_renderer)
        line("renderer          = " + toml_string(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
    if (s.has_supersampling) line(fmt::format("supersampling     = {}", s.supersampling));
    if (s.has_window_width) line(fmt::format("window_width      = {}", s.window_width));
    if (s.has_antialiasing) line(fmt::format("antialiasing      = {}", B(s.antialiasing)));
    if (s.has_texture_filtering) line("texture_filtering = " + toml_string(s.texture_filtering ? "bilinear" : "nearest"));
    if (s.has_fmv_filter) {
        const char* n = s.fmv_filter == 0 ? "nearest" : s.fmv_filter == 1 ? "bilinear" : s.fmv_filter == 2 ? "sharp" : "bicubic";
        line("fmv_filter        = " + toml_string(n));
    }
    if (s.has_geometry_correction) line(fmt::format("geometry_correction   = {}", B(s.geometry_correction)));
    if (s.has_perspective_texturing) line(fmt::format("perspective_texturing = {}", B(s.perspective_texturing)));
    if (s.has_crt_filter) {
        const char* n = s.crt_filter == 1 ? "crt" : s.crt_filter == 2 ? "composite" : s.crt_filter == 3 ? "trinitron" : "raw";
        line("crt_filter        = " + toml_string(n));
    }
    if (s.has_auto_skip_fmv) line(fmt::format("auto_skip_fmv     = {}", B(s.auto_skip_fmv)));
    if (s.has_fast_boot) line(fmt::format("fast_boot         = {}", B(s.fast_boot)));
    if (s.has_bios_hle) line(fmt::format("bios_hle          = {}", B(s.bios_hle)));
    // Written as a number even if the file had true or false, because the setting has three
    // values.
    if (s.has_fullscreen) line(fmt::format("fullscreen        = {}", s.fullscreen));
    if (s.has_low_latency_input) line(fmt::format("low_latency_input = {}", B(s.low_latency_input)));
    if (s.has_vsync) line("vsync             = " + toml_string(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : "on"));
    if (s.has_frame_interpolation) line(fmt::format("frame_interpolation = {}", B(s.frame_interpolation)));
    if (s.has_frame_interpolation_fps) line(fmt::format("frame_interpolation_fps = {}", s.frame_interpolation_fps));
    if (s.has_aspect_ratio) line("aspect_ratio      = " + toml_string(fmt::format("{}:{}", s.aspect_num, s.aspect_den)));
    if (s.has_adaptive_view) line(fmt::format("adaptive_view     = {}", B(s.adaptive_view)));
    if (s.has_rewind_depth) line(fmt::format("rewind_depth      = {}", s.rewind_depth));
    if (s.has_rewind_interval) line(fmt::format("rewind_interval   = {}", s.rewind_interval));

    o += "\n[audio]\n";
    if (s.has_frequency) line(fmt::format("frequency = {}", s.frequency));
    if (s.has_spu_hq) line(fmt::format("spu_hq = {}", B(s.spu_hq)));

    // The header goes out before the keys, so whether any key follows has to be known first. The
    // same holds for the tables with several optional keys below.
    if (s.has_rewind_pad || s.has_save_state_menu_pad) {
        o += "\n[hotkeys]\n";
        if (s.has_rewind_pad) line(fmt::format("rewind_pad = {}", s.rewind_pad));
        if (s.has_save_state_menu_pad) line(fmt::format("save_state_menu_pad = {}", s.save_state_menu_pad));
    }
    if (s.has_skip_launcher) line(fmt::format("\n[launcher]\nskip_launcher = {}", B(s.skip_launcher)));
    // The reader passes over empty strings, so a set but empty name or address would have no
    // effect if written. It is left out, and the header with it when both are empty.
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        o += "\n[netplay]\n";
        if (name) line("player_name = " + toml_string(s.player_name));
        if (lobby) line("lobby_url = " + toml_string(s.lobby_url));
    }
    // The header is part of the line given to path_line: when the path cannot be stored, the
    // header is left out too. In [memcard] below the header is written on its own, since several
    // keys share it.
    if (s.has_bios_path) path_line("\n[bios]\npath = ", s.bios_path, "BIOS path");
    if (s.has_disc_path) path_line("\n[disc]\npath = ", s.disc_path, "disc path");
    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        o += "\n[memcard]\n";
        if (s.has_memcard_dir) path_line("dir     = ", s.memcard_dir, "memory-card folder");
        if (s.has_card1) path_line("card1   = ", s.card1, "memory card 1");
        if (s.has_card2) path_line("card2   = ", s.card2, "memory card 2");
        if (s.has_enable1) line(fmt::format("enable1 = {}", B(s.enable1)));
        if (s.has_enable2) line(fmt::format("enable2 = {}", B(s.enable2)));
    }
    bool any_controller = s.has_deadzone || s.has_multitap || s.has_multitap_analog;
    // True when any player has a device, a mode or a dead zone, or when one of the shared keys is
    // set.
    for (int i = 0; i < 5; i++) any_controller = any_controller || s.has_devices[i] || s.has_modes[i] || s.has_deadzones[i];
    if (any_controller) {
        o += "\n[controller]\n";
        for (int i = 0; i < 5; i++) {
            if (s.has_devices[i]) line(std::string(kDevKeys[i]) + " = " + toml_string(s.devices[i]));
            if (s.has_modes[i]) line(std::string(kModeKeys[i]) + "   = " + toml_string(pad_mode_to_string(s.modes[i])));
            if (s.has_deadzones[i]) line(fmt::format("{} = {}", kDzKeys[i], s.deadzones[i]));
        }
        if (s.has_multitap) line(fmt::format("multitap  = {}", B(s.multitap)));
        if (s.has_multitap_analog) line(fmt::format("multitap_analog = {}", B(s.multitap_analog)));
        // The shared key repeats player 1's dead zone when that is set and falls back to the
        // shared value otherwise. With deadzones[0] = 5000 and deadzone = 8000 the line says 5000.
        if (s.has_deadzone || s.has_deadzones[0])
            line(fmt::format("deadzone  = {}", s.has_deadzones[0] ? s.deadzones[0] : s.deadzone));
    }
    if (s.has_language) line("\n[localization]\nlanguage = " + toml_string(s.language));
    if (s.has_tovarin_mode || s.has_tovarin_extra_early || s.has_tovarin_extra_late) {
        o += "\n[tovarin_timing]\n";
        if (s.has_tovarin_mode) line("mode = " + toml_string(s.tovarin_mode));
        if (s.has_tovarin_extra_early) line(fmt::format("extra_early = {}", s.tovarin_extra_early));
        if (s.has_tovarin_extra_late) line(fmt::format("extra_late = {}", s.tovarin_extra_late));
    }
    return o;
}

// A failure is not reported here: the write that follows cannot succeed without the folder and
// gives the result to the caller.
void make_parent_dirs(const fs::path& path) {
    if (!path.has_parent_path()) return;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
}

// The library's default table is a hash map with no fixed order. Sorting makes two saves of the
// same settings give the same text.
template <class Table>
std::vector<std::string> sorted_keys(const Table& t) {
    std::vector<std::string> keys;
    for (const auto& kv : t) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A value on one line: tables as inline tables (the serializer writes a table value only as a root).
std::string inline_value(const toml::value& v) {
    // An unlimited width keeps the serializer from breaking long strings and arrays over lines,
    // and the 17 digits of max_digits10 let a floating-point number read back as the same value.
    // The last two arguments leave out comments and force the inline form.
    if (!v.is_table())
        return toml::format(v, std::numeric_limits<size_t>::max(), std::numeric_limits<double>::max_digits10, true, true);
    std::string out = "{";
    for (const std::string& key : sorted_keys(v.as_table())) {
        // More than the opening brace means that an entry came before, so a comma is due. An empty
        // table gives {}, and two keys give {a = 1, b = 2}.
        if (out.size() > 1) out += ", ";
        out += toml::format_key(key) + " = " + inline_value(v.as_table().at(key));
    }
    return out + "}";
}

// One key and its value as a line for the file. format_key puts quotes around a name that is no
// bare key, so unusual names read back unchanged.
std::string kept_line(const std::string& key, const toml::value& v) { return toml::format_key(key) + " = " + inline_value(v); }

// The written text (its own layout, one header line per table) with every key of `previous` that it lacks
// added to its table, and the tables it lacks added after it.
std::string merge_kept_keys(const std::string& text, const toml::value& written, const toml::value& previous) {
    // A previous document without a table at its root has no keys to carry over.
    if (!previous.is_table()) return text;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // The kept lines go to three places: top holds root keys, into holds keys for tables the new
    // text has, and tail holds whole tables it lacks.
    std::vector<std::string> top, tail;
    std::map<std::string, std::vector<std::string>> into;  // table name -> lines to add at its end
    for (const std::string& key : sorted_keys(previous.as_table())) {
        const toml::value& v = previous.as_table().at(key);
        const bool known_table = written.contains(key) && written.as_table().at(key).is_table();
        if (!v.is_table()) {
            // Where both documents have the key, the written one wins and the old value is
            // dropped. A key is kept whenever the new text lacks it, even one this program knows
            // but whose has_ flag is false.
            if (!written.contains(key)) top.push_back(kept_line(key, v));
            continue;
        }
        if (!known_table) {
            tail.push_back("");
            tail.push_back("[" + toml::format_key(key) + "]");
            // Subtables of a kept table become inline tables on one line, so one header per table
            // is enough.
            for (const std::string& sub : sorted_keys(v.as_table())) tail.push_back(kept_line(sub, v.as_table().at(sub)));
            continue;
        }
        const toml::value& now = written.as_table().at(key);
        for (const std::string& sub : sorted_keys(v.as_table()))
            if (!now.contains(sub)) into[key].push_back(kept_line(sub, v.as_table().at(sub)));
    }
    // The opening comment block and its blank lines are copied first, and the kept root keys come
    // right after it. They must stand before the first header, because a key below a header
    // belongs to that table.
    std::string out;
    size_t i = 0;
    while (i < lines.size() && (lines[i].empty() || lines[i][0] == '#')) out += lines[i++] + "\n";
    for (const std::string& l : top) out += l + "\n";
    if (!top.empty()) out += "\n";
    std::string table;
    std::vector<std::string> held;  // a table's trailing blank lines, written after what is added to it
    // Ends the current table: first the kept keys, then the blank lines held back. So a kept key
    // of [video] lands directly under the last [video] line, and the blank line still separates it
    // from [audio]. Before the first header the table name is empty and nothing is added.
    auto close_table = [&] {
        if (auto it = into.find(table); it != into.end())
            for (const std::string& l : it->second) out += l + "\n";
        for (const std::string& l : held) out += l + "\n";
        held.clear();
    };
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // In the written text a line that begins with a bracket is a header: the writer emits no
        // arrays and keeps each string on one line. Its headers are plain names, so the text up to
        // the first closing bracket is the name.
        if (!l.empty() && l[0] == '[') {
            close_table();
            table = l.substr(1, l.find(']') - 1);
        }
        if (l.empty()) {
            held.push_back(l);
            continue;
        }
        // A blank line followed by more text of the same table was not a trailing one, so it goes
        // back to its place before this line.
        for (const std::string& h : held) out += h + "\n";
        held.clear();
        out += l + "\n";
    }
    // The last table has no header after it to close it. Its kept keys must be out before the tail
    // opens new tables.
    close_table();
    for (const std::string& l : tail) out += l + "\n";
    return out;
}

// A settings file is written only when it reads back: a file that does not parse would be moved aside at the
// next start, every setting with it.
bool write_settings_text(const fs::path& path, const std::string& text) {
    try {
        (void)parse_toml_text(text, path.string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaly: %s is left as it was: the new settings would not read back (%s)\n",
                     path.c_str(), e.what());
        return false;
    }
    // Comes after the check, so that refused text leaves no new folders behind.
    make_parent_dirs(path);
    return write_file_replacing(path, text);
}

}  // namespace

// Writes just what s holds: other keys and comments that are in the file now are lost.
// save_user_settings_keeping_others carries the keys over.
bool save_user_settings(const fs::path& path, const UserSettings& s) { return write_settings_text(path, user_settings_text(s)); }

bool save_user_settings_keeping_others(const fs::path& path, const UserSettings& s) {
    std::string text = user_settings_text(s);
    std::string before;
    // When there is no file to read, the new text is written as it is.
    if (platform_read_regular_file(path, kMaxTomlFileBytes, &before, nullptr)) {
        try {
            const toml::value previous = parse_toml_text(before, path.string());
            // The text is assigned only after both documents have parsed, so an exception leaves
            // it as the plain new settings. If the new text itself is what fails to parse,
            // write_settings_text meets the same error and refuses to write.
            text = merge_kept_keys(text, parse_toml_text(text, path.string()), previous);
        } catch (const std::exception&) {
            // A file that no longer parses holds nothing that could be kept: it is written afresh.
        }
    }
    return write_settings_text(path, text);
}

// The returned path is where the file is now; bad_settings_message treats an empty one as a file
// that was not moved.
fs::path move_bad_settings_aside(const fs::path& path) { return platform_move_user_file_aside(path, nullptr); }

std::string bad_settings_message(const fs::path& moved_to, const fs::path& read_from) {
    std::string m =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc paths, "
        "everything).\n\n";
    // An empty moved_to selects the second text, which names the file at its old place, so the
    // player is not sent to a copy that does not exist.
    if (!moved_to.empty())
        m += "The broken file was preserved as:\n" + moved_to.string();
    else
        m += "The broken file was left at:\n" + read_from.string();
    m += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
         "settings.toml will be written).";
    return m;
}

// ---------------------------------------------------------------------------------------------------------
// The [controller] switch in game.toml, edited as text so comments and layout survive.

namespace {

// True for an empty line as well, since nothing but spaces and tabs is found in it.
bool is_blank(const std::string& l) { return l.find_first_not_of(" \t") == std::string::npos; }

// The line without its leading spaces and tabs.
std::string_view lstrip(const std::string& l) {
    // The result is a view into l, so it must not be used after that line is changed or freed. For
    // a blank line it is empty, and its first character must not be read.
    size_t i = l.find_first_not_of(" \t");
    return i == std::string::npos ? std::string_view() : std::string_view(l).substr(i);
}

// Looks at the first character only, so a line inside a multi-line array that starts with a
// bracket passes too. Callers pair it with the flags of top_level_lines. [[name]] counts as a
// header as well.
bool is_header(const std::string& l) { return !lstrip(l).empty() && lstrip(l)[0] == '['; }

// Whether each line starts outside every string and every bracket or brace of a value. Only such lines
// can be table headers or key lines; the others continue a multi-line string, array or inline table.
std::vector<bool> top_level_lines(const std::vector<std::string>& lines) {
    std::vector<bool> top;
    if (lines.empty()) return top;
    top.reserve(lines.size());
    std::string text;
    // Joined without a final newline: the scanner starts a line after every newline, so one at the
    // end would add a flag with no line to match. The result has exactly one flag per line. The
    // lines "a = [", "1]" and "b = 2" give true, false, true.
    for (size_t i = 0; i < lines.size(); i++) text += (i ? "\n" : "") + lines[i];
    scan_toml_structure(
        text,
        [&top](size_t, bool at_top) {
            top.push_back(at_top);
            return true;
        },
        [](int, size_t) { return true; });
    return top;
}

// The name between the first '[' and the first ']' ("" when there is none).
std::string header_name(const std::string& l) {
    // For [[controller]] the first closing bracket follows the name, so the result is
    // "[controller" with one bracket left on. upsert_game_toml_controller_bool uses that to
    // recognise an array of tables. Spaces inside the brackets stay in the name.
    size_t a = l.find('['), b = l.find(']');
    if (a == std::string::npos || b == std::string::npos || b <= a + 1) return "";
    return l.substr(a + 1, b - a - 1);
}

// After `word` at the start of `s`: skips blanks and answers whether `next` follows.
bool word_then(std::string_view s, std::string_view word, char next, size_t* after = nullptr) {
    // The required next character keeps a longer name from matching: for the word multitap and
    // '=', "multitap_analog = true" fails at the underscore. "multitap = true" succeeds and sets
    // after to 10, just past the '='; after is left alone on failure.
    if (s.substr(0, word.size()) != word) return false;
    size_t i = word.size();
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    if (i >= s.size() || s[i] != next) return false;
    if (after) *after = i + 1;
    return true;
}

// A root-level `controller = { ... }` written on one line: sets the key inside the braces. Strings are
// passed over and nested arrays and tables counted, so only the table's own keys are matched and its own
// closing brace is found; false when the braces do not close on the line.
bool edit_inline_table(std::string& line, const std::string& key, const std::string& value) {
    const size_t open = line.find('{');
    if (open == std::string::npos) return false;
    // The first entry starts after the brace, each later one after a comma at depth 0. An entry
    // thus ends where the next one starts, less one for the comma, and the last one ends at the
    // closing brace.
    std::vector<size_t> entries{open + 1};  // where each of the table's own entries begins
    size_t close = std::string::npos;
    int depth = 0;
    for (size_t i = open + 1; i < line.size() && close == std::string::npos; ++i) {
        const char c = line[i];
        if (c == '"' || c == '\'') {
            // Three quotes in a row open a multi-line string, which ends only at the next three. A
            // backslash counts as an escape only in double-quoted strings; in single quotes it is
            // an ordinary character.
            const bool triple = line.compare(i, 3, std::string(3, c)) == 0;
            const size_t width = triple ? 3 : 1;
            size_t j = i + width;
            for (; j < line.size(); ++j) {
                if (c == '"' && line[j] == '\\') {
                    ++j;
                } else if (line.compare(j, width, std::string(width, c)) == 0) {
                    break;
                }
            }
            if (j >= line.size()) return false;
            // Leaves i on the last quote character, so the loop's own step goes to the character
            // after the string.
            i = j + width - 1;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // At depth 0 only the table's own closing brace may appear. A square bracket here
            // means the line is not well formed, and it is left unedited.
            if (depth == 0) {
                if (c == '}') close = i;
                else return false;
            } else {
                --depth;
            }
        } else if (c == ',' && depth == 0) {
            entries.push_back(i + 1);
        }
    }
    if (close == std::string::npos) return false;
    for (size_t e = 0; e < entries.size(); ++e) {
        size_t k = entries[e];
        while (k < close && (line[k] == ' ' || line[k] == '\t')) k++;
        const size_t entry_end = e + 1 < entries.size() ? entries[e + 1] - 1 : close;
        size_t after = 0;
        // The view is cut at the end of the entry, so a match cannot run into the next one. after
        // counts from k, which is why k is added back below.
        if (!word_then(std::string_view(line).substr(k, entry_end - k), key, '=', &after)) continue;
        size_t v = k + after;
        while (v < entry_end && (line[v] == ' ' || line[v] == '\t')) v++;
        size_t end = entry_end;
        while (end > v && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
        // Replaces the value alone. The blanks around it, the other entries and whatever follows
        // the closing brace stay as they were.
        line.replace(v, end - v, value);
        return true;
    }
    // The key is missing, so it goes in front, with a comma only when other entries follow,
    // because an inline table may not end in one. For the key multitap and the value true, {}
    // becomes { multitap = true } and { deadzone = 5 } becomes { multitap = true, deadzone = 5 }.
    const std::string inner = line.substr(open + 1, close - open - 1);
    line = line.substr(0, open + 1) + (is_blank(inner) ? " " + key + " = " + value + " " : " " + key + " = " + value + "," + inner) +
           line.substr(close);
    return true;
}

// The document without controller.<key>, and without the controller table when that leaves it empty.
toml::value without_controller_key(toml::value v, const std::string& key) {
    // v is the function's own copy, so the caller's document is not changed. Dropping the emptied
    // table makes a document that had no controller table equal to one where the edit has just
    // created it with this single key.
    if (v.is_table() && v.contains("controller") && v.at("controller").is_table()) {
        v.as_table().at("controller").as_table().erase(key);
        if (v.at("controller").as_table().empty()) v.as_table().erase("controller");
    }
    return v;
}

// The value must be a real TOML boolean: the string "true" does not count.
bool controller_key_is(const toml::value& v, const std::string& key, bool value) {
    if (!v.is_table() || !v.contains("controller") || !v.at("controller").is_table()) return false;
    const toml::value& c = v.at("controller");
    return c.contains(key) && c.at(key).is_boolean() && c.at(key).as_boolean() == value;
}

}  // namespace

// Sets one boolean in the controller table, in whichever form the file already uses: a
// [controller] header, dotted keys at the root, an inline table, or only [controller.x] subtables.
// Without any of them a new table is added at the end, and a missing file is created. The result
// is false for a null or empty key, a file that cannot be read, an edit that is refused, or a
// failed write.
bool upsert_game_toml_controller_bool(const fs::path& path, const char* key_c, bool value) {
    if (!key_c || !*key_c) return false;
    const std::string key = key_c;
    const std::string v = value ? "true" : "false";
    const std::string L = key + " = " + v;

    std::string text;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // Never replace a file that could not be read.
        if (!platform_read_regular_file(path, kMaxTomlFileBytes, &text, nullptr)) return false;
    } else if (ec) {
        return false;
    }
    // A file that reads before the edit must read after it with the key set and nothing else changed. The
    // line editor does not know every spelling of a table or key (quoted names, spaces in a header, a
    // dotted key below the name): an edit that would break the file or miss the key is refused and the
    // file left as it was.
    std::optional<toml::value> before;
    // Stays empty when the text does not parse. commit can then make no comparison and writes the
    // edit as it is.
    try {
        before = parse_toml_text(text, path.string());
    } catch (const std::exception&) {
    }
    // Each path that writes the file ends here. The edited text is parsed again and must hold the
    // key with the wanted value, and both documents must be equal once that key is taken out. An
    // edit that created a second controller table, for example, fails in the parser and changes
    // nothing on disk.
    auto commit = [&](const std::string& out) {
        if (before) {
            try {
                const toml::value after = parse_toml_text(out, path.string());
                if (!controller_key_is(after, key, value) ||
                    !(without_controller_key(after, key) == without_controller_key(*before, key)))
                    return false;
            } catch (const std::exception&) {
                return false;
            }
        }
        return write_file_replacing(path, out);
    };

    std::vector<std::string> lines;
    // Remembered from the text as read, because the split below makes no empty line for a final
    // newline. joined() puts it back only where there was one.
    const bool ends_nl = !text.empty() && text.back() == '\n';
    {
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            // Without this a CR would stick to the end of each line and a blank line would not be
            // seen as blank. joined() ends its lines with a plain newline.
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(std::move(l));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    }
    auto joined = [&]() {
        std::string out;
        for (size_t i = 0; i < lines.size(); i++) out += (i ? "\n" : "") + lines[i];
        if (ends_nl) out += "\n";
        return out;
    };

    // Lines inside multi-line strings, arrays and inline tables are never taken for headers or keys.
    const std::vector<bool> top = top_level_lines(lines);
    // top was computed from the lines as read, and its indexes fit only until lines is changed.
    // Every path below that inserts or erases lines goes straight on to commit and uses the flags
    // no more.
    auto header_at = [&](size_t i) { return top[i] && is_header(lines[i]); };
    // Replaces the key line i together with the rest of its value on the lines after it.
    auto replace_key = [&](size_t i, const std::string& with) {
        size_t next = i + 1;
        while (next < lines.size() && !top[next]) next++;
        lines.erase(lines.begin() + static_cast<long>(i) + 1, lines.begin() + static_cast<long>(next));
        lines[i] = with;
        return commit(joined());
    };
    // lines.size() stands for "not found" in all three. A file without headers therefore has
    // first_header at the end, and the search for root keys covers every line.
    size_t header = lines.size(), first_header = lines.size(), first_sub = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        if (!header_at(i)) continue;
        if (first_header == lines.size()) first_header = i;
        std::string name = header_name(lines[i]);
        if (name == "controller") {
            header = i;
            break;
        }
        // An array of tables named controller: a [controller] table would redefine it and break the file.
        if (name == "[controller") return false;
        if (first_sub == lines.size() && name.rfind("controller.", 0) == 0 && lines[i].find("[[") == std::string::npos)
            first_sub = i;
    }

    if (header == lines.size()) {
        // The table may already exist without a header: as dotted keys or an inline table at the root.
        // A second definition would make the file unreadable, so edit those in place.
        size_t last_dotted = lines.size();
        // Only lines before the first header can hold root keys. Below a header such as [video],
        // controller.x would mean video.controller.x, another key altogether.
        for (size_t i = 0; i < first_header; i++) {
            if (!top[i]) continue;
            std::string_view s = lstrip(lines[i]);
            size_t after = 0;
            if (word_then(s, "controller", '.', &after)) {
                std::string_view rest = s.substr(after);
                while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
                if (word_then(rest, key, '=')) return replace_key(i, "controller." + L);
                // The search goes on after a dotted key that does not match, as the wanted one may
                // stand further down. What remains at the end is the last dotted line, after which
                // a new one is added.
                last_dotted = i;
            } else if (word_then(s, "controller", '=')) {
                // An inline table has to hold all its keys between its braces, so a dotted key
                // beside it would be an error. When it cannot be edited on its one line, nothing
                // is written.
                if (!edit_inline_table(lines[i], key, v)) return false;
                return commit(joined());
            }
        }
        if (last_dotted != lines.size()) {
            // After the dotted key's whole value, which may go on over several lines.
            size_t at = last_dotted + 1;
            while (at < lines.size() && !top[at]) at++;
            lines.insert(lines.begin() + static_cast<long>(at), "controller." + L);
            return commit(joined());
        }
        if (first_sub != lines.size()) {
            // [controller.x] tables exist: define the parent table right before the first of them.
            lines.insert(lines.begin() + static_cast<long>(first_sub), {"[controller]", L, ""});
            return commit(joined());
        }
        // Starts from the text as read and not from the split lines, so what was there stays byte
        // for byte. A missing final newline is added first, otherwise the blank line before the
        // header would be lost.
        std::string out = text;
        if (!out.empty() && out.back() != '\n') out += "\n";
        out += "\n[controller]\n" + L + "\n";
        return commit(out);
    }

    // The table's own keys lie between its header and the next header of any kind, or the end of
    // the file.
    size_t end = header + 1;
    while (end < lines.size() && !header_at(end)) end++;
    for (size_t i = header + 1; i < end; i++) {
        // The blank test must come before the look at the first character, which a blank line does
        // not have.
        if (!top[i] || is_blank(lines[i]) || lstrip(lines[i])[0] == '#') continue;
        if (word_then(lstrip(lines[i]), key, '=')) return replace_key(i, L);
    }
    // Steps back over the blank lines that end the table, so the new key joins the others and the
    // gap before the next header stays. With the header at index 3, keys at 4 and 5, a blank at 6
    // and the next header at 7, the key goes in at 6. The bound keeps it below its own header when
    // the table is empty.
    size_t at = end;
    while (at > header + 1 && is_blank(lines[at - 1])) at--;
    lines.insert(lines.begin() + static_cast<long>(at), L);
    return commit(joined());
}

}  // namespace TessalyV4

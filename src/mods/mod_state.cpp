// state.toml: the player's selections between runs. The file is written whole and published only after its
// text was read back into exactly the selections a later load will see, so a start never finds a file it
// cannot read.
#include <exception>
#include <functional>
#include <system_error>

#include <toml.hpp>

#include "config/toml_file.h"
#include "mods/mod_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"
#include "platform/user_file.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStateFormatVersion = 2;

// Not derived from std::exception, so read_state_text needs its own catch for it; a handler for
// standard exceptions would let it pass.
struct Refusal {
    std::string message;
};

[[noreturn]] void refuse(std::string message) { throw Refusal{std::move(message)}; }

// A key toml reads back as itself without quotes.
bool bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// A key such as scale-2 stays bare, while a.b is quoted, since TOML would read the bare dot as a
// nested table.
std::string toml_key(std::string_view key) { return bare_key(key) ? std::string(key) : quote_toml(key); }

// Whether save writes the package's own enabled flag and values: only for a chosen version that is
// installed and has nothing but the implicit feature.
bool writes_package_flag(const ModPackageStore& store, const std::string& id, const ModSelection& selection) {
    // When this is false the flag and options are left out of the file, and a load gives false and
    // no options; as_written mirrors that.
    const ModPackageRef pkg = find_selected(store, id, selection);
    return pkg && is_legacy_package(*pkg);
}

// The feature's enabled value as written: the choice, else the chosen version's default for it.
bool written_feature_enabled(const ModPackageStore& store, const std::string& id, const ModSelection& selection,
                             const std::string& feature_id, const ModFeatureSelection& chosen) {
    // A load marks each feature it reads as chosen, so a default written here becomes a fixed
    // choice: a feature that is on by default with just an option stored is written as true, and
    // stays on even if a newer version changes its default.
    if (chosen.enabled_set) return chosen.enabled;
    const ModPackageRef pkg = find_selected(store, id, selection);
    const ModFeature* feature = pkg ? find_feature(*pkg, feature_id) : nullptr;
    return feature ? feature->default_enabled : chosen.enabled;
}

void write_values(std::string& out, const char* header, const std::map<std::string, std::string>& values) {
    if (values.empty()) return;
    out += header;
    out += '\n';
    for (const auto& [key, value] : values) out += toml_key(key) + " = " + quote_toml(value) + "\n";
}

std::string state_text(const ModPackageStore& store, const ModSelectionMap& selections) {
    // This must precede the first table header, as TOML gives later keys to the table above them.
    std::string out = "format_version = 2\n";
    for (const auto& [id, sel] : selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!sel.version.empty()) out += "version = " + quote_toml(sel.version) + "\n";
        if (writes_package_flag(store, id, sel)) {
            // Has to come before the values header; after it, TOML would read enabled as one of
            // the option values.
            out += std::string("enabled = ") + (sel.enabled ? "true" : "false") + "\n";
            write_values(out, "[package.values]", sel.options);
        }
    }
    for (const auto& [id, sel] : selections) {
        for (const auto& [feature_id, chosen] : sel.features) {
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) + "\n";
            out += std::string("enabled = ") +
                   (written_feature_enabled(store, id, sel, feature_id, chosen) ? "true" : "false") + "\n";
            write_values(out, "[feature.values]", chosen.options);
            write_values(out, "[feature.resources]", chosen.resources);
        }
    }
    return out;
}

// The selections a load of state_text(store, selections) gives.
ModSelectionMap as_written(const ModPackageStore& store, const ModSelectionMap& selections) {
    // Has to change together with state_text and read_state: save_state compares this with the
    // text read back, and a field kept in one but not the other makes the save fail.
    ModSelectionMap out;
    for (const auto& [id, sel] : selections) {
        ModSelection& w = out[id];
        w.version = sel.version;
        if (writes_package_flag(store, id, sel)) {
            w.enabled = sel.enabled;
            w.options = sel.options;
        }
        for (const auto& [feature_id, chosen] : sel.features) {
            ModFeatureSelection& f = w.features[feature_id];
            f.enabled = written_feature_enabled(store, id, sel, feature_id, chosen);
            f.enabled_set = true;
            f.options = chosen.options;
            f.resources = chosen.resources;
        }
    }
    return out;
}

// A values table: strings as they are, booleans and integers as text.
std::map<std::string, std::string> read_values(const toml::value& table, const char* message) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : table.as_table()) {
        if (value.is_string()) {
            out[key] = value.as_string().str;
        } else if (value.is_boolean()) {
            out[key] = value.as_boolean() ? "true" : "false";
        } else if (value.is_integer()) {
            // Option values are compared as text, so an unquoted 2 in the file becomes the text 2
            // and matches a condition written that way.
            out[key] = format_int64(value.as_integer());
        } else {
            refuse(message);
        }
    }
    return out;
}

// Reads a parsed state file into `out`, entry by entry, so a refusal keeps what came before it.
void read_state(const toml::value& doc, ModSelectionMap& out) {
    // toml::find throws when the key is missing or has another type; read_state_text turns that
    // into error text.
    const int64_t format = toml::find<std::int64_t>(doc, "format_version");
    if (format != 1 && format != 2) refuse("unsupported state format_version");
    if (doc.contains("package")) {
        for (const toml::value& t : toml::find(doc, "package").as_array()) {
            ModSelection sel;
            const std::string id = toml::find<std::string>(t, "id");
            if (!valid_id(id)) refuse("invalid state package id");
            sel.enabled = t.contains("enabled") ? toml::find<bool>(t, "enabled") : false;
            sel.version = t.contains("version") ? toml::find<std::string>(t, "version") : std::string();
            if (t.contains("values")) sel.options = read_values(toml::find(t, "values"), "state option values must be scalar");
            // A repeated id replaces the earlier entry whole, features included. Packages must
            // therefore be read before features, or this would drop features already read.
            out[id] = std::move(sel);
        }
    }
    // Format 1 carries package choices alone; feature tables in such a file are passed over.
    if (format != 2 || !doc.contains("feature")) return;
    for (const toml::value& t : toml::find(doc, "feature").as_array()) {
        const std::string package_id = toml::find<std::string>(t, "package_id");
        const std::string id = toml::find<std::string>(t, "id");
        if (!valid_id(package_id) || !valid_id(id)) refuse("invalid state feature identity");
        ModFeatureSelection f;
        f.enabled = toml::find<bool>(t, "enabled");
        f.enabled_set = true;
        if (t.contains("values"))
            f.options = read_values(toml::find(t, "values"), "state feature option values must be scalar");
        if (t.contains("resources")) {
            for (const auto& [key, value] : toml::find(t, "resources").as_table()) {
                if (!valid_id(key)) refuse("invalid state feature resource id");
                if (!value.is_string()) refuse("state feature resource paths must be strings");
                f.resources[key] = value.as_string().str;
            }
        }
        // Creates the package's entry when no package table named it; a repeated feature replaces
        // the earlier one.
        out[package_id].features[id] = std::move(f);
    }
}

// Runs a read of the state text, turning every refusal into "<name>: <message>".
bool read_state_text(const std::function<toml::value()>& parse, const std::string& name, ModSelectionMap& out,
                     std::string* error) {
    std::string message;
    try {
        // The parse runs inside the try, which is why it comes as a function: its exceptions
        // become error text as well. On failure, out keeps the entries read so far.
        read_state(parse(), out);
        return true;
    } catch (const Refusal& r) {
        message = r.message;
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (error) *error = name + ": " + message;
    return false;
}

}  // namespace

std::string quote_toml(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, so that the bytes of UTF-8 text from 0x80 up are not taken for control
        // characters where char is signed, and pass through unchanged.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                // TOML allows no raw control character in a basic string.
                if (b < 0x20 || b == 0x7F) {
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

bool ModPackageManager::load_state(std::string* error) {
    // Cleared first, so a failed load leaves just the entries read before the failure, not the
    // selections held earlier.
    selections_.clear();
    const fs::path path = root_ / "state.toml";
    std::error_code ec;
    // A missing file is an empty start and succeeds. symlink_status does not follow links, so a
    // link whose target is gone still goes on to the parse.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
    return read_state_text([&] { return parse_toml_file(path, kModTomlLimits); }, path.string(), selections_, error);
}

bool ModPackageManager::save_state(std::string* error) const {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    std::error_code ec;
    fs::create_directories(root_, ec);
    // create_directories returns false for a directory that already exists, so the error code
    // decides, not the result.
    if (ec) return fail("cannot create mods directory: " + ec.message());

    const fs::path path = root_ / "state.toml";
    const std::string text = state_text(packages_, selections_);
    ModSelectionMap reread;
    std::string why;
    // Read with the same limits and rules as load_state, so an id or size it would refuse stops
    // the save while the old file is still untouched.
    if (!read_state_text([&] { return parse_toml_text(text, path.string(), kModTomlLimits); }, path.string(), reread, &why))
        return fail("cannot write state that does not read back: " + why);
    // Parsing alone does not prove that the values survived; the comparison covers versions,
    // flags, options and resources.
    if (reread != as_written(packages_, selections_))
        return fail("cannot write state that does not read back: " + path.string());
    std::string write_error;
    if (!platform_write_user_file(path, text, &write_error)) return fail(write_error);
    return true;
}

}  // namespace TessalyV4

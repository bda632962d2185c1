// A mods folder written by a test: packages/<id>/<version>/manifest.toml with the given tables.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cdrom/psx_sha256.h"
#include "common/test_util.h"
#include "mods/mod_package_manager.h"

namespace mods_test {

namespace fs = std::filesystem;
using TessalyV4::ModPackageManager;

// Ends in a line feed like the other table texts here, so they can be joined without separators.
inline const std::string kAnyTarget = "[[target]]\ngame_id = \"*\"\n";

inline std::string sha256_of(const std::string& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return psx_sha256_hex(digest);
}

// The manifest of package `id` at `version`: header (with `root_keys`), `targets`, then `tables`.
inline std::string package_manifest(const std::string& id, const std::string& version, const std::string& tables,
                                    int format = 5, const std::string& root_keys = "",
                                    const std::string& targets = kAnyTarget) {
    // The order matters: in TOML a key belongs to the last table header above it, so root_keys
    // must come before the targets and tables. The texts go in unescaped, and root_keys needs its
    // own final line feed.
    return fmt::format("format_version = {}\nid = \"{}\"\nversion = \"{}\"\nname = \"Package {}\"\n{}{}{}", format, id,
                       version, id, root_keys, targets, tables);
}

// A feature table.
inline std::string feature(const std::string& id, bool default_enabled = false, const std::string& name = "") {
    // fmt prints a bool as true or false, which is also how TOML spells it.
    return fmt::format("[[feature]]\nid = \"{}\"\nname = \"{}\"\ndefault_enabled = {}\n", id, name.empty() ? id : name,
                       default_enabled);
}

// An option table of a feature ("" for a package without features).
inline std::string int_option(const std::string& feature_id, const std::string& id, int64_t min, int64_t max,
                              int64_t def, const std::string& label = "") {
    // For a package without features the feature line is left out altogether, not written with an
    // empty name. The numbers aren't checked, so a test can also write a range or default that a
    // scan should refuse.
    return fmt::format("[[option]]\n{}id = \"{}\"\nlabel = \"{}\"\ntype = \"integer\"\nmin = {}\nmax = {}\ndefault = {}\n",
                       feature_id.empty() ? "" : "feature = \"" + feature_id + "\"\n", id, label.empty() ? id : label,
                       min, max, def);
}
inline std::string choice_option(const std::string& feature_id, const std::string& id, const std::string& def,
                                 const std::string& values) {
    // values goes between the brackets as it is, so the caller passes finished TOML elements with
    // their commas.
    return fmt::format("[[option]]\n{}id = \"{}\"\nlabel = \"{}\"\ntype = \"choice\"\ndefault = \"{}\"\nchoice = [{}]\n",
                       feature_id.empty() ? "" : "feature = \"" + feature_id + "\"\n", id, id, def, values);
}

// Each instance holds its own folder, so fixtures don't see one another's packages.
struct ModsRoot {
    tessaly_test::TempDir dir;
    const fs::path& root() const { return dir.path(); }
    fs::path version_dir(const std::string& id, const std::string& version) const {
        return root() / "packages" / id / version;
    }
    // Writes the manifest text into packages/<id>/<version>/.
    fs::path write(const std::string& id, const std::string& version, const std::string& text) const {
        // The folder follows the arguments and not the text, so a manifest whose id or version
        // disagrees with its place can be written; add() keeps the two in step.
        const fs::path path = version_dir(id, version) / "manifest.toml";
        fs::create_directories(path.parent_path());
        tessaly_test::write_text(path, text);
        return path;
    }
    fs::path add(const std::string& id, const std::string& version, const std::string& tables, int format = 5,
                 const std::string& root_keys = "", const std::string& targets = kAnyTarget) const {
        return write(id, version, package_manifest(id, version, tables, format, root_keys, targets));
    }
    // A manager of this folder after a scan.
    ModPackageManager scanned() const {
        // The scan sees what is on disk at this moment. Packages added afterwards need another
        // scan, so tests write them first.
        ModPackageManager m(root());
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has one to
        // return. The manager comes back even after a failed scan.
        EXPECT_TRUE(m.scan(&error)) << error;
        return m;
    }
};

}  // namespace mods_test

// The mod package manager: the mods root, the store of installed package versions read from
// <root>/packages/<id>/<version>/manifest.toml, the player's selections kept in <root>/state.toml, and the
// resolution of both into the mod plan.
// Main thread only; no locks.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
#include "mods/mod_selection.h"

namespace TessalyV4 {

class ModPackageManager {
public:
    ModPackageManager() = default;
    explicit ModPackageManager(std::filesystem::path root) : root_(std::move(root)) {}

    // Reads one manifest.toml into `out` (reset first). On failure returns false and sets *error to the
    // manifest's path, ": " and the first broken rule (or the TOML reader's message); `out` then holds what
    // was read before and is to be discarded. Every overlay payload is read and hashed on each call.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& out, std::string* error);

    const std::filesystem::path& root() const { return root_; }
    // Replaces the root and forgets the store and the selections.
    void set_root(std::filesystem::path root);

    const ModPackageStore& packages() const { return packages_; }
    const ModSelectionMap& selections() const { return selections_; }
    ModSelectionMap& selections() { return selections_; }

    // Rebuilds the store from <root>/packages. A version folder without a manifest, or whose manifest is
    // refused, is skipped; a manifest whose id or version differs from its folders' names fails the scan.
    // Selections are kept.
    bool scan(std::string* error);

    // Queries over the stored (or a default) selection; none, false, empty for anything missing.
    ModPackageRef selected_package(const std::string& package_id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;

    // <root>/state.toml: load replaces the selections (a missing file is no selections); save writes them
    // all and publishes the file only when its text reads back to what was saved.
    bool load_state(std::string* error);
    bool save_state(std::string* error) const;

    // Editing steps. Each checks its arguments, keeps the package's feature requirements consistent, and on
    // failure leaves the package's selection as it was and says why.
    bool set_enabled(const std::string& package_id, bool enabled, std::string* error);
    bool select_version(const std::string& package_id, const std::string& version, std::string* error);
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error);
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id, const std::string& option_id,
                            const std::string& value, std::string* error);
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error);
    // The plan for the game and the fingerprints of its executable and disc: every active package's entries
    // after the conflict checks, with the fingerprint of its canonical text; or, when anything is wrong,
    // only every error and conflict found. Reads the overlay payloads; changes nothing.
    // With an executable image, the plan's executable guards are also checked against it.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          const ModExecutableImage* executable = nullptr) const;
    // Whether resolve needs the disc's fingerprint: a package that would take part (installed in its selected
    // version, a feature on) names the images it targets by it, or derives a disc from it (whose cached image
    // the plan's fingerprint, and so the source disc, names). Otherwise resolve gives the same plan without it.
    bool needs_disc_fingerprint() const;

    // Installs a mod archive (a ZIP file of stored and deflated entries) as <root>/packages/<id>/<version>:
    // unpacked into <root>/.staging/install-<CRC-32 of the archive>, its manifest read there, then moved into
    // the store in one rename and added to the packages. Nothing reaches the store before every size, name and
    // checksum passed, and a failure leaves no staging folder. The id and version outputs may be null.
    bool install_archive(const std::filesystem::path& archive, std::string* installed_id, std::string* installed_version,
                         std::string* error);
    // Removes the <root>/.staging/install-* folders that installs stopped before they finished (a killed
    // program) left behind; called once at start, before any install runs.
    void remove_stale_staging() const;

    // Deletes <root>/packages/<id>/<version> (a linked folder loses only the link) and forgets the version;
    // refused while the version is active or an enabled package requires it.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* error);

private:
    std::filesystem::path root_;
    ModPackageStore packages_;
    ModSelectionMap selections_;
};

// A TOML basic string of the text: quote, backslash, line feed and carriage return escaped by letter, every
// other control character as \u00XX, all other bytes as they are.
std::string quote_toml(std::string_view text);

}  // namespace TessalyV4

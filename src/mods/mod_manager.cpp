// The store of installed versions and the queries over the player's selection.
#include <system_error>

#include "mods/mod_package_manager.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

// A listed entry that is a folder, a link to one included.
bool is_folder(const fs::directory_entry& entry) {
    // An entry whose type cannot be read counts as no folder instead of throwing.
    std::error_code ec;
    return entry.is_directory(ec);
}

}  // namespace

// Packages and selections both belong to the old root, so both are dropped; the new root's
// packages appear only after a scan.
void ModPackageManager::set_root(fs::path root) {
    root_ = std::move(root);
    packages_.clear();
    selections_.clear();
}

// Rebuilds the store from packages/<id>/<version>/manifest.toml and leaves the selections alone.
// When it fails, the versions loaded up to then stay in packages_.
bool ModPackageManager::scan(std::string* error) {
    packages_.clear();
    const fs::path base = root_ / "packages";
    std::error_code ec;
    const fs::file_status status = fs::status(base, ec);
    // With no packages folder yet the store is simply empty, which is a success.
    if (ec || !fs::exists(status)) return true;

    auto listing_failed = [&](const std::error_code& e) {
        if (error) *error = "cannot scan packages: " + e.message();
        return false;
    };
    for (fs::directory_iterator pkg_it(base, ec), end; !ec && pkg_it != end; pkg_it.increment(ec)) {
        if (!is_folder(*pkg_it)) continue;
        const fs::path package_dir = pkg_it->path();
        // The inner loop has its own code, since the outer loop's condition tests `ec` after each
        // package.
        std::error_code inner;
        for (fs::directory_iterator ver_it(package_dir, inner); !inner && ver_it != end; ver_it.increment(inner)) {
            if (!is_folder(*ver_it)) continue;
            const fs::path manifest = ver_it->path() / "manifest.toml";
            std::error_code exists_ec;
            if (!fs::exists(manifest, exists_ec)) continue;
            ModPackage pkg;
            // A manifest that breaks a rule only costs its own version: it is skipped without a
            // message and the scan goes on.
            if (!read_manifest(manifest, pkg, nullptr)) continue;
            if (package_dir.filename().string() != pkg.id || ver_it->path().filename().string() != pkg.version) {
                if (error) *error = "package path does not match manifest id/version: " + manifest.string();
                return false;
            }
            // The keys are copied out first because the right side of the assignment is evaluated
            // before the left, and by then `pkg` has been moved from.
            std::string id = pkg.id, version = pkg.version;
            packages_[id][version] = std::make_shared<const ModPackage>(std::move(pkg));
        }
        // An iteration error also ends the loop, so it has to be told apart from a normal end
        // here.
        if (inner) return listing_failed(inner);
    }
    if (ec) return listing_failed(ec);
    return true;
}

ModPackageRef ModPackageManager::selected_package(const std::string& package_id) const {
    return find_selected(packages_, package_id, selection_or_default(selections_, package_id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id, const std::string& feature_id) const {
    const ModPackageRef pkg = selected_package(package_id);
    // The pointer reaches into the package, and the local reference ends on return. It holds only
    // while something else, such as the store, keeps that package, so do not carry it over a scan
    // or a change of root.
    return pkg ? find_feature(*pkg, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModPackageRef pkg = selected_package(package_id);
    return pkg && feature_state(*pkg, selection_or_default(selections_, package_id), feature_id);
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackageRef pkg = selected_package(package_id);
    if (!pkg) return {};
    return effective_option_value(*pkg, selection_or_default(selections_, package_id), feature_id, option_id);
}

fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
    const ModPackageRef pkg = selected_package(package_id);
    const ModFeature* feature = pkg ? find_feature(*pkg, feature_id) : nullptr;
    // An empty path answers each miss alike: no selected package, an unknown or implicit feature,
    // or no file chosen for the resource.
    if (!feature || feature->implicit) return {};
    const ModSelection& selection = selection_or_default(selections_, package_id);
    const auto chosen = selection.features.find(feature_id);
    if (chosen == selection.features.end()) return {};
    const auto path = chosen->second.resources.find(resource_id);
    return path == chosen->second.resources.end() ? fs::path() : fs::path(path->second);
}

}  // namespace TessalyV4

// The player's editing steps. Feature-level steps work on a copy of the package's selection and store it
// back only once the package's constraints hold, so a refused step changes nothing the player sees.
#include <system_error>

#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// One path component that names no folder but itself.
bool single_component(const std::string& name) {
    // remove_version joins such names into the path of a folder it deletes. A slash or ".." would
    // lead to another folder, and a NUL would cut the path short at the system call.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The feature of the selected version that feature-level steps may change: present and not implicit.
const ModFeature* editable_feature(const ModPackageRef& pkg, const std::string& feature_id) {
    // Accepts a null package, so callers can test both conditions with one call. The pointer
    // returned points into the package and must not outlive it.
    const ModFeature* feature = pkg ? find_feature(*pkg, feature_id) : nullptr;
    return feature && !feature->implicit ? feature : nullptr;
}

}  // namespace

// Works on legacy packages alone, which are switched as a whole. The selection is written after
// the checks, so a refused call adds no entry to selections_.
bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
    if (!packages_.count(package_id)) return fail(error, "package is not installed");
    const ModPackageRef pkg = selected_package(package_id);
    if (!pkg) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*pkg)) return fail(error, "feature-style packages must be enabled per feature");
    selections_[package_id].enabled = enabled;
    return true;
}

// Changes just the version name. The options and feature choices stored for the package stay as
// they are, and no constraints are checked here.
bool ModPackageManager::select_version(const std::string& package_id, const std::string& version, std::string* error) {
    const auto pkg = packages_.find(package_id);
    if (pkg == packages_.end() || !pkg->second.count(version)) return fail(error, "package version is not installed");
    selections_[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                                   std::string* error) {
    const ModPackageRef pkg = selected_package(package_id);
    if (!pkg) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*pkg)) return fail(error, "feature-style package options must name a feature");
    // A legacy package's options are looked up under the fixed legacy feature id, but the value is
    // stored in the selection's own options map, not under a feature.
    const ModOption* option = find_option(*pkg, kLegacyFeatureId, option_id);
    if (!option) return fail(error, "unknown package option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
    selections_[package_id].options[option_id] = value;
    return true;
}

namespace {

// Stores the working copy when the package's constraints hold under it.
bool commit_if_consistent(const ModPackage& pkg, const std::string& package_id, ModSelection& stored,
                          ModSelection&& working, std::string* error) {
    // `stored` is the live entry in selections_. It is overwritten only after the check has
    // passed, so on failure the working copy is dropped and the entry keeps its old value.
    std::string feature, text;
    if (!package_constraints_satisfied(pkg, working, &feature, &text))
        return fail(error, package_id + "/" + feature + ": " + text);
    stored = std::move(working);
    return true;
}

}  // namespace

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                                            std::string* error) {
    const ModPackageRef pkg = selected_package(package_id);
    // This also rejects a null package, which is why pkg can be dereferenced further down without
    // another test.
    if (!editable_feature(pkg, feature_id)) return fail(error, "unknown package feature");
    ModSelection& stored = selections_[package_id];
    ModSelection working = stored;
    // Enabling brings the feature's requirements into the working copy first; if that fails, the
    // copy is abandoned together with whatever was already applied to it.
    if (enabled) {
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*pkg, working, feature_id, visiting, error)) return false;
    }
    ModFeatureSelection& chosen = working.features[feature_id];
    chosen.enabled = enabled;
    // Set for switching off as well, so that an explicit "off" is recorded as a choice.
    chosen.enabled_set = true;
    // Must follow the change of the flag: the cascade judges the working copy, and with the
    // feature still marked as enabled its dependents would seem satisfied.
    if (!enabled) cascade_unsatisfied_feature_requirements(*pkg, working);
    return commit_if_consistent(*pkg, package_id, stored, std::move(working), error);
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value, std::string* error) {
    const ModPackageRef pkg = selected_package(package_id);
    // find_option dereferences the package, so it may run only after editable_feature has ruled
    // out null.
    const ModOption* option = editable_feature(pkg, feature_id) ? find_option(*pkg, feature_id, option_id) : nullptr;
    if (!option) return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
    ModSelection& stored = selections_[package_id];
    ModSelection working = stored;
    working.features[feature_id].options[option_id] = value;
    // A new option value can leave requirements of other features unmet, so the cascade runs here
    // as it does after disabling a feature.
    cascade_unsatisfied_feature_requirements(*pkg, working);
    return commit_if_consistent(*pkg, package_id, stored, std::move(working), error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
    const ModPackageRef pkg = selected_package(package_id);
    const ModResource* resource = nullptr;
    // Feature and resource id are matched together, since the id alone need not be unique across
    // features.
    if (editable_feature(pkg, feature_id))
        for (const ModResource& r : pkg->resources)
            if (r.feature == feature_id && r.id == resource_id) {
                resource = &r;
                break;
            }
    if (!resource) return fail(error, "unknown feature resource");
    if (path.empty()) return fail(error, "resource path is empty");
    std::error_code ec;
    // With an error code, a missing or unreadable path yields a status that is neither directory
    // nor regular file, so both branches below refuse it without an exception.
    const fs::file_status status = fs::status(path, ec);
    if (resource->format == "directory" || resource->format == "folder") {
        if (!fs::is_directory(status)) return fail(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(status)) {
        return fail(error, "selected resource path is not a file");
    }
    // Written straight to the live selection, with no working copy: this step runs no cascade and
    // no constraint check.
    selections_[package_id].features[feature_id].resources[resource_id] = path.string();
    return true;
}

bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version, std::string* error) {
    const ModPackageRef chosen = selected_package(package_id);
    // The selected version may still be removed while none of its features is enabled.
    if (chosen && chosen->version == version && has_enabled_feature(*chosen, selection_or_default(selections_, package_id)))
        return fail(error, "cannot remove an active package version");
    for (const auto& [other_id, versions] : packages_) {
        if (other_id == package_id) continue;
        // Other packages count through their selected version, and only with a feature enabled. A
        // matching dependency blocks the removal even if another installed version would satisfy
        // it too.
        const ModSelection& other_selection = selection_or_default(selections_, other_id);
        const ModPackageRef other = find_selected(packages_, other_id, other_selection);
        if (!other || !has_enabled_feature(*other, other_selection)) continue;
        for (const ModRequirement& dep : other->dependencies)
            if (dep.id == package_id && version_satisfies(version, dep.version))
                return fail(error, "cannot remove a version required by " + other_id);
    }
    const auto pkg = packages_.find(package_id);
    // The default iterator is a placeholder for an unknown package. The test below checks pkg
    // first, so the placeholder is never compared.
    const auto record = pkg == packages_.end() ? ModVersionMap::iterator() : pkg->second.find(version);
    if (pkg == packages_.end() || record == pkg->second.end()) return fail(error, "package version is not installed");

    // Only the version's own folder under the store is ever deleted, whatever its record names.
    const fs::path folder = root_ / "packages" / package_id / version;
    // The comparison is purely textual and resolves no links: a recorded root of packages/a/./1.0
    // matches packages/a/1.0, while a root elsewhere is refused before anything is deleted.
    if (!single_component(package_id) || !single_component(version) ||
        record->second->root.lexically_normal() != folder.lexically_normal())
        return fail(error, "cannot remove package version: not a package version folder: " + record->second->root.string());
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() == fs::file_type::symlink) {
        fs::remove(folder, ec);  // the link, not the folder it names
    } else {
        // This call sets ec afresh and treats a folder that is already gone as success, so the
        // record of such a version can still be removed.
        fs::remove_all(folder, ec);
    }
    if (ec) return fail(error, "cannot remove package version: " + ec.message());
    // The record goes after the folder, so a version whose deletion failed stays listed and can be
    // tried again.
    pkg->second.erase(record);
    // Dropping the empty entry keeps the rule that a package id in packages_ has at least one
    // version, which set_enabled relies on for its first message.
    if (pkg->second.empty()) packages_.erase(pkg);
    return true;
}

}  // namespace TessalyV4

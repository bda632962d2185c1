// The player's choices about installed mod packages, the store of installed versions they refer to, and
// the rules that read a package under a selection: its selected version, the enabled state of its features,
// the option values in force, and its constraints. Selection editing and resolution share these rules.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace TessalyV4 {

// One feature's choices.
struct ModFeatureSelection {
    bool enabled = false;
    // True once `enabled` was chosen or read from the state file; until then the feature's default_enabled
    // applies and `enabled` is not consulted.
    bool enabled_set = false;
    std::map<std::string, std::string> options;    // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> path text (UTF-8)

    bool operator==(const ModFeatureSelection&) const = default;
};

// One package's choices.
struct ModSelection {
    bool enabled = false;  // the implicit feature of a package without [[feature]] tables
    std::string version;   // empty: the newest installed version
    std::map<std::string, std::string> options;  // the implicit feature's option values
    std::map<std::string, ModFeatureSelection> features;

    bool operator==(const ModSelection&) const = default;
};

// Installed versions are shared with the mod plans made from them, so a plan stays readable after a rescan
// or a removal replaces the store.
using ModPackageRef = std::shared_ptr<const ModPackage>;
using ModVersionMap = std::map<std::string, ModPackageRef>;  // version text -> record
using ModPackageStore = std::map<std::string, ModVersionMap>;  // package id -> versions
using ModSelectionMap = std::map<std::string, ModSelection>;  // package id -> choices

// The package's entry in the map, or a default selection (not inserted).
const ModSelection& selection_or_default(const ModSelectionMap& selections, const std::string& package_id);

// The selected version of a package: the chosen version text exactly, else the newest installed one by
// version precedence (the first in text order among equals). Null when there is none.
ModPackageRef find_selected(const ModPackageStore& store, const std::string& package_id, const ModSelection& selection);

// A non-implicit feature's state: the choice when one was made, else its default_enabled.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, std::string_view feature_id);
// Any feature's state: the implicit feature follows the package's flag; false for no such feature.
bool feature_state(const ModPackage& package, const ModSelection& selection, std::string_view feature_id);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);

// The value the selection stores for an option of a feature (the implicit feature's in the package's
// options), or null. Never validated.
const std::string* stored_option_value(const ModPackage& package, const ModSelection& selection,
                                       std::string_view feature_id, const std::string& option_id);
// The stored value, else the option's default, else the empty text.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature_id, const std::string& option_id);
// Every (option id -> text) entry equals the option's value in force; true for no entries.
bool conditions_match(const ModPackage& package, const ModSelection& selection, std::string_view feature_id,
                      const ModConditions& conditions);

// One constraint under the selection; a constraint of a missing or disabled feature holds.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error);
// All constraints in list order; on failure the failing constraint's feature and its text.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failed_feature, std::string* error);
// Disables, until nothing changes, every enabled feature whose requires_feature constraint fails.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
// Enables, depth first, what the feature requires (and sets required option values). `visiting` holds the
// chain being processed, which ends a requirement cycle.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);

}  // namespace TessalyV4

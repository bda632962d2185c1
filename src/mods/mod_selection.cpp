/*
 * Answers what a package means under the player's choices, and edits those choices so that feature
 * requirements hold. The queries build on one another: constraints ask for feature states and
 * option values, which come from the selection first and from the package's defaults second. The
 * implicit feature lives in the selection's own enabled flag and options, other features in its
 * features map, so lookups branch on that. Two functions write to a selection: the cascade
 * switches features off, the requirement walk switches them on.
 */
#include "mods/mod_selection.h"

#include "mods/mod_text.h"

namespace TessalyV4 {

namespace {

// The pointer aims into the selection's map, so it lives only as long as that entry; null means
// nothing was stored for the feature.
const ModFeatureSelection* feature_selection(const ModSelection& selection, std::string_view feature_id) {
    const auto it = selection.features.find(std::string(feature_id));
    return it == selection.features.end() ? nullptr : &it->second;
}

}  // namespace

const ModSelection& selection_or_default(const ModSelectionMap& selections, const std::string& package_id) {
    // Static, because the caller receives a reference and a missing package has no entry to refer
    // to.
    static const ModSelection kNone;
    const auto it = selections.find(package_id);
    return it == selections.end() ? kNone : it->second;
}

ModPackageRef find_selected(const ModPackageStore& store, const std::string& package_id, const ModSelection& selection) {
    const auto pkg = store.find(package_id);
    if (pkg == store.end()) return nullptr;
    const ModVersionMap& versions = pkg->second;
    // A chosen version that is not installed gives null; it does not fall back to the newest one.
    if (!selection.version.empty()) {
        const auto v = versions.find(selection.version);
        return v == versions.end() ? nullptr : v->second;
    }
    const ModVersionMap::value_type* newest = nullptr;
    // Map order is text order, so the last entry need not be the newest: 1.10.0 sorts before
    // 1.9.0, is taken first, and stays because 1.9.0 does not compare greater.
    for (const auto& entry : versions)
        if (!newest || compare_semver(entry.first, newest->first) > 0) newest = &entry;
    return newest ? newest->second : nullptr;
}

bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, std::string_view feature_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature) return false;
    if (!feature->implicit) {
        const ModFeatureSelection* chosen = feature_selection(selection, feature_id);
        // An entry can exist just because an option or resource was stored. Its enabled field is
        // then still false without being a choice, so a feature that is on by default stays on.
        if (chosen && chosen->enabled_set) return chosen->enabled;
    }
    return feature->default_enabled;
}

bool feature_state(const ModPackage& package, const ModSelection& selection, std::string_view feature_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature) return false;
    // is_feature_enabled would answer for the implicit feature with its default, so the package's
    // flag is read here instead.
    return feature->implicit ? selection.enabled : is_feature_enabled(package, selection, feature_id);
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& f : package.features)
        if (feature_state(package, selection, f.id)) return true;
    return false;
}

const std::string* stored_option_value(const ModPackage& package, const ModSelection& selection,
                                       std::string_view feature_id, const std::string& option_id) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature) return nullptr;
    const std::map<std::string, std::string>* values = &selection.options;
    if (!feature->implicit) {
        const ModFeatureSelection* chosen = feature_selection(selection, feature_id);
        if (!chosen) return nullptr;
        values = &chosen->options;
    }
    const auto it = values->find(option_id);
    return it == values->end() ? nullptr : &it->second;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   std::string_view feature_id, const std::string& option_id) {
    // A stored value wins even when the package has no such option; nothing here checks it against
    // the package.
    if (const std::string* stored = stored_option_value(package, selection, feature_id, option_id)) return *stored;
    const ModOption* option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, std::string_view feature_id,
                      const ModConditions& conditions) {
    for (const auto& [option_id, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != value) return false;
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* error) {
    auto fail = [&](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };
    // A feature that is off asks for nothing, which is also what lets the cascade settle a failed
    // constraint by switching its feature off.
    if (!feature_state(package, selection, constraint.feature)) return true;
    switch (constraint.kind) {
        case ModConstraintKind::requires_feature: {
            const ModFeature* required = find_feature(package, constraint.requires_feature);
            const std::string label =
                required && !required->name.empty() ? required->name : constraint.requires_feature;
            if (!required || !feature_state(package, selection, required->id))
                return fail("requires " + label + " to be enabled");
            if (!constraint.requires_option.empty() &&
                effective_option_value(package, selection, required->id, constraint.requires_option) !=
                    constraint.requires_value) {
                const ModOption* option = find_option(package, required->id, constraint.requires_option);
                const std::string option_label =
                    option && !option->label.empty() ? option->label : constraint.requires_option;
                return fail("requires " + label + " " + option_label + " = " + constraint.requires_value);
            }
            return true;
        }
        case ModConstraintKind::ordered_integer: {
            const auto value_of = [&](const std::string& option_id) {
                return effective_option_value(package, selection, constraint.feature, option_id);
            };
            return constraint_satisfied(package, constraint, value_of, error);
        }
    }
    return fail("unsupported constraint kind");
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failed_feature, std::string* error) {
    for (const ModConstraint& c : package.constraints) {
        if (runtime_constraint_satisfied(package, selection, c, error)) continue;
        if (failed_feature) *failed_feature = c.feature;
        return false;
    }
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    // One pass can break a requirement that an earlier constraint in the list already passed, so passes
    // repeat until one changes nothing; each pass only disables, so this ends.
    for (bool changed = true; changed;) {
        // With A requiring B, B requiring C, C off and the list in that order, pass one keeps A
        // and disables B, pass two disables A, and pass three changes nothing.
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* feature = find_feature(package, c.feature);
            if (!feature || feature->implicit || !is_feature_enabled(package, selection, c.feature)) continue;
            if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
            ModFeatureSelection& chosen = selection.features[c.feature];
            chosen.enabled = false;
            // Without this mark a feature that is on by default would still count as enabled, and
            // the loop would not end.
            chosen.enabled_set = true;
            changed = true;
        }
    }
}

// feature_id itself is not switched on at this level, just what it needs. A failure leaves the
// edits made before it in place.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error) {
    // In a cycle of A and B, the second visit to A ends here with success; both are enabled by
    // then.
    if (!visiting.insert(feature_id).second) return true;
    bool ok = true;
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
        const ModFeature* required = find_feature(package, c.requires_feature);
        if (!required || required->implicit) {
            if (error) *error = feature_id + ": has an invalid feature requirement";
            ok = false;
            break;
        }
        ModFeatureSelection& chosen = selection.features[c.requires_feature];
        chosen.enabled = true;
        chosen.enabled_set = true;
        if (!c.requires_option.empty()) chosen.options[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
            ok = false;
            break;
        }
    }
    // The set holds just the current chain, so a feature needed by two branches is walked on each
    // of them.
    visiting.erase(feature_id);
    return ok;
}

}  // namespace TessalyV4

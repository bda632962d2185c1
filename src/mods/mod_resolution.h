// The mod plan: the one record through which the player's mod selection reaches the running game, with
// the functions that give it its canonical text and fingerprint and that prune its conflicting entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace TessalyV4 {

struct ModResolution {
    // One guarded write. A dense write replaces its whole guard range with `replacement`; a sparse write has
    // no replacement and writes only its fields (sorted, non-overlapping, inside the guard).
    struct Write {
        struct Field {
            uint64_t offset = 0;  // from the write's offset
            ModBytes bytes;
            bool operator==(const Field&) const = default;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t offset = 0;  // guest address (main_exe) or byte offset in the sector stream
        ModBytes expected;
        ModBytes replacement;
        std::vector<Field> fields;
        std::string package_id;
        std::string feature_id;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        ModBytes data;  // the payload as read when the plan was made
        std::string sha256;
        std::string expected_sha256;
        std::string package_id;
        std::string feature_id;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch_path;
        std::string patch_sha256;
        int64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };
    struct Plugin {
        std::string id;
        std::string package_id;
        std::string feature_id;
    };
    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string resource_id;
        std::filesystem::path path;
    };
    // A refused entry and the plan entry it conflicts with.
    struct Diagnostic {
        std::string message;
        std::string resource;
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
    };

    bool ok = false;
    std::string fingerprint;  // of the canonical text; empty unless ok
    // Planned versions, dependencies first. Held by shared ownership: a plan stays readable after the store
    // it was made from is rescanned or loses a version.
    std::vector<ModPackageRef> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

// The plan's canonical text: the disc, every planned version with every feature's state and every option's
// value under the selections, then every write, overlay, derived disc, plugin and resource, one per line.
std::string canonical_resolution(const std::vector<ModPackageRef>& packages, const ModSelectionMap& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& disc_sha256);

// One patch of the package as at most one write under the selection: the literal bytes, the option value
// encoded into the guard, or the sparse fields that change something. False when it makes no write; *error
// is then set only when an option value could not be encoded.
bool resolve_patch_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                         ModResolution::Write& out, std::string* error);

// "<target>:0x<p>-0x<p+1>", the place of a byte conflict.
std::string overlap_resource(ModPatchTarget target, uint64_t position);
// Merges identical entries, keeps agreeing overlaps and refuses the others into `errors` and `diagnostics`.
void check_plan_conflicts(ModResolution& plan);

}  // namespace TessalyV4

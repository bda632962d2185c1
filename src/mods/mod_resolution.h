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

// What a diagnostic of a plan is about; the runtime tells each kind to the player in plain words.
enum class ModDiagnosticKind {
    collision,           // two entries write different bytes at one place
    incompatible_guard,  // two entries expect different stock bytes at one place
    plugin,              // two features start the same plugin
    package_conflict,    // a package says it cannot be used with another
    requirement,         // a package needs another that is not enabled, or not in the version it asks for
    target,              // a package made for another game or another disc image
    executable,          // a guard that the game's own executable does not hold
    resource,            // a file the feature needs that the player has not chosen
    other,               // any other refusal of a package or feature
};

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
    // A refusal: the refused entry (or package, with no feature) and what it conflicts with or needs (no
    // other feature: the whole other package; no other package: nothing else is involved). `message` is
    // also one of the plan's errors.
    struct Diagnostic {
        std::string message;
        std::string resource;
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
        ModDiagnosticKind kind = ModDiagnosticKind::other;
        std::string explanation;  // the plain words the runtime gives it for the player; empty until then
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

// A PS-X EXE's bytes as loaded into RAM: the payload and its load address (physical).
struct ModExecutableImage {
    ModBytes bytes;
    uint32_t load_address = 0;
};

// Refuses every write of the executable whose guard the image does not hold where it covers the write, with a
// diagnostic; such a write would leave the game stock at its entry. Bytes the image does not cover are left to
// the check in RAM.
void check_executable_guards(const ModExecutableImage& exe, ModResolution& plan);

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

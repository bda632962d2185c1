// One installed version of one mod package, as its manifest.toml describes it, and every record nested in
// it. The manifest reader is the only writer of these records; everything else in the mod system reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TessalyV4 {

using ModBytes = std::vector<uint8_t>;
// Option id -> the value text it must hold; iterated in byte-wise key order.
using ModConditions = std::map<std::string, std::string>;

enum class ModOptionType : uint32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : uint32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : uint32_t { nondecreasing = 0, nonincreasing = 1 };
// main_exe: guest memory of the executable image; disc_raw: the disc as 2,352-byte raw sectors; disc_user:
// the disc as 2,048-byte user-data sectors.
enum class ModPatchTarget : uint32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : uint32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
// The option value is the left operand, the manifest's value the right one.
enum class ModIntegerPredicateOp : uint32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

struct ModAuthorLink {
    std::string name;
    std::string url;
};

// A game and image the package is made for. game_id "*" stands for every game; an empty hash matches every
// image. Hashes are compared as texts, so one that is not 64 lowercase digits never matches.
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    // Only the feature "legacy" of a package without [[feature]] tables: its state is the package's flag.
    bool implicit = false;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    // "true"/"false", a choice value, or the canonical decimal text of an integer; always selectable.
    std::string default_value;
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    // Empty, or a boolean option of the same feature that disables this one.
    std::string disabled_by;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

// One sparse field: a literal field has `replace` and no option; a dynamic field has an option, an
// encoding and an addend and no `replace`.
struct ModPatchField {
    int64_t offset = 0;
    ModBytes replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// A guarded byte patch in exactly one of three forms: literal (`replace`), replace_from
// (`replace_from_option`) or sparse (`fields`). It never crosses a sector of its disc stream and a main_exe
// patch ends at or below guest address 0x100000000.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;  // guest address (main_exe) or byte offset in the sector stream
    ModBytes expected;
    ModBytes replace;
    std::string replace_from_option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
    std::string when_option;  // the smallest key of `conditions`, or empty
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    int64_t offset = 0;
    std::filesystem::path path;
    std::string sha256;           // of the payload as installed
    std::string expected_sha256;  // empty, or of the stock bytes the payload covers
    uint64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_package;
    std::string when_feature;
    bool when_enabled = true;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "directory" or "folder" (the last two mean the same)
    bool required = false;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch_path;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

struct ModPackage {
    uint32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string save_compatibility = "shared";
    std::filesystem::path root;  // the folder of the manifest; relative asset names resolve against it
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// The id of the feature every option, resource and patch of a package without [[feature]] tables belongs to.
inline constexpr std::string_view kLegacyFeatureId = "legacy";

// The first feature with that id, or null.
inline const ModFeature* find_feature(const ModPackage& package, std::string_view id) {
    for (const ModFeature& f : package.features)
        if (f.id == id) return &f;
    return nullptr;
}

// The first option of that feature with that id, or null.
inline const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view id) {
    for (const ModOption& o : package.options)
        if (o.feature == feature && o.id == id) return &o;
    return nullptr;
}

// A package without [[feature]] tables: its only feature is the implicit one.
inline bool is_legacy_package(const ModPackage& package) {
    return package.features.size() == 1 && package.features[0].implicit;
}

}  // namespace TessalyV4

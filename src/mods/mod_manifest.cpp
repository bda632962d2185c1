// manifest.toml -> ModPackage. The checks run in a fixed order and the first broken rule ends the read, so
// a package author always sees the same, first, message for a file.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <toml.hpp>

#include "config/toml_file.h"
#include "mods/mod_files.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_text.h"

namespace TessalyV4 {

namespace {

constexpr int64_t kMinFormatVersion = 1;
// Sections check the declared format themselves: replace_from needs 2, constraints and typed MIPS
// encodings 3, sparse fields, when_integer and when_feature 4, resources and plugins 5.
constexpr int64_t kMaxFormatVersion = 5;
constexpr uint64_t kRawSectorBytes = 2352;
constexpr uint64_t kUserSectorBytes = 2048;
// One past the last 32-bit address, so the end of a patch may equal it.
constexpr uint64_t kGuestAddressLimit = 0x100000000ull;

// A broken manifest rule; caught at the top of read_manifest and reported with the path.
struct Refusal {
    // The type is not derived from std::exception, so it gets its own catch and its text is
    // reported without the trimming done for library messages.
    std::string message;
};

// Being noreturn, it lets the checks below read as plain statements: the code after a refusal can
// rely on the rule having held.
[[noreturn]] void refuse(std::string message) { throw Refusal{std::move(message)}; }

// Reading modes. required: toml11's own error when the key is missing or of another type; optional: a
// missing key takes the default, another type is toml11's error; lenient: both take the default.
std::string req_str(const toml::value& t, const char* key) { return toml::find<std::string>(t, key); }
int64_t req_int(const toml::value& t, const char* key) { return toml::find<std::int64_t>(t, key); }
bool req_bool(const toml::value& t, const char* key) { return toml::find<bool>(t, key); }

std::string opt_str(const toml::value& t, const char* key, const char* fallback = "") {
    return t.contains(key) ? toml::find<std::string>(t, key) : std::string(fallback);
}

std::string len_str(const toml::value& t, const char* key, const char* fallback = "") {
    if (!t.contains(key)) return fallback;
    const toml::value& v = t.at(key);
    return v.is_string() ? v.as_string().str : std::string(fallback);
}
int64_t len_int(const toml::value& t, const char* key, int64_t fallback) {
    if (!t.contains(key)) return fallback;
    const toml::value& v = t.at(key);
    return v.is_integer() ? v.as_integer() : fallback;
}
bool len_bool(const toml::value& t, const char* key, bool fallback) {
    if (!t.contains(key)) return fallback;
    const toml::value& v = t.at(key);
    return v.is_boolean() ? v.as_boolean() : fallback;
}

// The array of tables under key; an absent key is no entries.
const toml::array* entries(const toml::value& t, const char* key) {
    // A key that holds something other than an array makes as_array throw. The pointer reaches
    // into the parsed document and lives as long as that does.
    return t.contains(key) ? &toml::find(t, key).as_array() : nullptr;
}

// Reports the first key (in byte order, so the message does not depend on hashing) outside `allowed`.
void refuse_unknown_keys(const toml::value& t, std::initializer_list<std::string_view> allowed,
                         const std::string& prefix) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.as_table()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys)
        if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) refuse(prefix + k);
}

bool http_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Fills the package in one pass over the parsed document. Each section checks its entries against
// ids recorded by the sections before it, and the first broken rule leaves through refuse, with
// the package half filled.
class ManifestReader {
public:
    ManifestReader(const toml::value& doc, const std::filesystem::path& path, ModPackage& pkg)
        : doc_(doc), path_(path), pkg_(pkg) {}

    // The order matters beyond the messages: the header sets the format and root that later
    // sections consult, features must be known before options, and options before the constraints,
    // patches, overlays and plugins that look them up.
    void read() {
        read_header();
        read_targets();
        read_dependencies();
        read_features();
        read_options();
        read_resources();
        read_constraints();
        read_patches();
        read_overlays();
        read_plugins();
        read_derived_discs();
    }

private:
    // Holds the declared format only once read_header has stored it; before that it is the
    // package's initial value.
    uint32_t format() const { return pkg_.format_version; }

    void read_header() {
        const int64_t format_version = req_int(doc_, "format_version");
        // A later format may hold anything: it is told as what it is before any other rule is read.
        if (format_version > kMaxFormatVersion)
            refuse("needs a newer version of the program (format " + std::to_string(format_version) + ")");
        // The required strings are read before their contents are judged, so a missing `name` is
        // reported ahead of a malformed `id`.
        pkg_.id = req_str(doc_, "id");
        pkg_.version = req_str(doc_, "version");
        pkg_.name = req_str(doc_, "name");
        pkg_.author = opt_str(doc_, "author");
        if (const toml::array* links = entries(doc_, "author_link")) {
            std::set<std::string> names;
            for (const toml::value& t : *links) {
                ModAuthorLink link{req_str(t, "name"), req_str(t, "url")};
                // insert reports false for a name already in the set, which catches duplicates in
                // the same step; names are compared exactly.
                if (link.name.empty() || !names.insert(link.name).second) refuse("empty or duplicate author link name");
                if (!http_url(link.url)) refuse("author link URL must use http or https");
                pkg_.author_links.push_back(std::move(link));
            }
        }
        pkg_.description = opt_str(doc_, "description");
        pkg_.license = opt_str(doc_, "license");
        pkg_.source_name = opt_str(doc_, "source_name");
        pkg_.source_url = opt_str(doc_, "source_url");
        if (!pkg_.source_url.empty() && !http_url(pkg_.source_url)) refuse("source URL must use http or https");
        // A URL without a name gets a label to show, while a name without a URL is kept as it is.
        if (!pkg_.source_url.empty() && pkg_.source_name.empty()) pkg_.source_name = "Project page";
        pkg_.resolver = opt_str(doc_, "resolver", "declarative");
        pkg_.save_compatibility = opt_str(doc_, "save_compatibility", "shared");
        // Overlay payloads and derived disc patches are looked up relative to the manifest's own
        // folder.
        pkg_.root = path_.parent_path();

        // Together with the upper bound checked first, this keeps the narrowing below exact: only
        // 1 to 5 reach the cast.
        if (format_version < kMinFormatVersion) refuse("unsupported format_version");
        pkg_.format_version = static_cast<uint32_t>(format_version);
        if (!valid_id(pkg_.id)) refuse("invalid package id");
        if (!parse_semver(pkg_.version).valid) refuse("invalid semantic version");
        if (holds_control_character(pkg_.version)) refuse("version holds a control character");
        if (pkg_.name.empty()) refuse("package name is empty");
        if (pkg_.resolver != "declarative" && pkg_.resolver.rfind("builtin:", 0) != 0)
            refuse("resolver must be declarative or builtin:<id>");
        if (pkg_.save_compatibility != "shared" && pkg_.save_compatibility != "isolated")
            refuse("save_compatibility must be shared or isolated");
    }

    void read_targets() {
        if (const toml::array* list = entries(doc_, "target")) {
            for (const toml::value& t : *list) {
                ModTarget target;
                target.game_id = req_str(t, "game_id");
                if (target.game_id.empty()) refuse("target game_id is empty");
                // Both hashes are optional and taken as written here; read_overlays insists on a
                // proper disc hash once the package has overlays.
                target.exe_sha256 = opt_str(t, "exe_sha256");
                target.disc_sha256 = opt_str(t, "disc_sha256");
                pkg_.targets.push_back(std::move(target));
            }
        }
        // Covers an absent key as well as an empty array.
        if (pkg_.targets.empty()) refuse("package has no [[target]] entries");
    }

    void read_dependencies() {
        if (const toml::array* list = entries(doc_, "dependency")) {
            for (const toml::value& t : *list) {
                // A dependency without a version gets "*". The version text is only stored here,
                // so a malformed one is not refused at this point.
                ModRequirement dep{req_str(t, "id"), opt_str(t, "version", "*")};
                if (!valid_id(dep.id)) refuse("invalid dependency id");
                pkg_.dependencies.push_back(std::move(dep));
            }
        }
        if (doc_.contains("conflicts")) {
            pkg_.conflicts = toml::find<std::vector<std::string>>(doc_, "conflicts");
            for (const std::string& id : pkg_.conflicts)
                if (!valid_id(id)) refuse("invalid conflict id");
        }
    }

    void read_features() {
        // The mere presence of the `feature` key decides the style. Without it, one implicit
        // feature is made to own every option and patch, so that the later sections need no second
        // path.
        legacy_ = !doc_.contains("feature");
        if (legacy_) {
            ModFeature f;
            f.id = std::string(kLegacyFeatureId);
            f.name = pkg_.name;
            f.author = pkg_.author;
            f.description = pkg_.description;
            f.implicit = true;
            feature_ids_.insert(f.id);
            pkg_.features.push_back(std::move(f));
            return;
        }
        const toml::array& list = toml::find(doc_, "feature").as_array();
        if (list.size() > kMaxModFeatures) refuse("package has more than 1024 [[feature]] entries");
        for (const toml::value& t : list) {
            ModFeature f;
            f.id = req_str(t, "id");
            f.name = req_str(t, "name");
            f.author = opt_str(t, "author");
            f.description = opt_str(t, "description");
            f.group = opt_str(t, "group", "General");
            f.default_enabled = len_bool(t, "default_enabled", false);
            if (!valid_id(f.id) || has_feature(f.id)) refuse("invalid or duplicate feature id");
            if (f.name.empty()) refuse("feature name is empty");
            feature_ids_.insert(f.id);
            pkg_.features.push_back(std::move(f));
        }
        // Reached by a `feature` key with an empty array: the key makes the package feature-style,
        // yet nothing is declared.
        if (pkg_.features.empty()) refuse("package has no [[feature]] entries");
    }

    // The owning feature of an entry: named in a feature-style package, always "legacy" otherwise.
    std::string entry_feature(const toml::value& t) const {
        // In a legacy package a `feature` key on the entry is not even read, so it has no effect.
        return legacy_ ? std::string(kLegacyFeatureId) : req_str(t, "feature");
    }

    // The lookups by id: the package's own lists would be walked once for every entry that names one.
    bool has_feature(const std::string& id) const { return feature_ids_.count(id) != 0; }
    // The pointer goes into the options vector, so it must not be kept across a push_back while
    // read_options is still filling it.
    const ModOption* find_option(const std::string& feature, const std::string& id) const {
        const auto it = option_index_.find({feature, id});
        return it == option_index_.end() ? nullptr : &pkg_.options[it->second];
    }

    // Gives null for an unknown id and for an option of another type alike, so that callers need
    // one check and one message for both.
    const ModOption* integer_option(const std::string& feature, const std::string& id) const {
        const ModOption* o = find_option(feature, id);
        return o && o->type == ModOptionType::integer ? o : nullptr;
    }

    void read_options() {
        if (const toml::array* list = entries(doc_, "option")) {
            for (const toml::value& t : *list) {
                // read_option looks for duplicates in the index, which at that moment holds only
                // the earlier options. The new one is indexed after the push, when its position is
                // size() - 1.
                pkg_.options.push_back(read_option(t));
                const ModOption& o = pkg_.options.back();
                option_index_.emplace(std::make_pair(o.feature, o.id), pkg_.options.size() - 1);
            }
        }
        // A second pass, because disabled_by may name an option declared further down. The lookup
        // uses the option's own feature, so a name from another feature is not found.
        for (const ModOption& o : pkg_.options) {
            if (o.disabled_by.empty()) continue;
            if (o.disabled_by == o.id) refuse("option disabled_by references itself");
            const ModOption* by = find_option(o.feature, o.disabled_by);
            if (!by || by->type != ModOptionType::boolean)
                refuse("option disabled_by must name a boolean option in the same feature");
        }
    }

    ModOption read_option(const toml::value& t) {
        ModOption o;
        o.feature = entry_feature(t);
        o.id = req_str(t, "id");
        o.label = req_str(t, "label");
        o.description = opt_str(t, "description");
        o.group = opt_str(t, "group", "General");
        o.disabled_by = opt_str(t, "disabled_by");
        const std::string type = req_str(t, "type");
        if (!has_feature(o.feature)) refuse("option references unknown feature");
        if (!valid_id(o.id) || find_option(o.feature, o.id)) refuse("invalid or duplicate option id");
        if (type == "boolean") {
            o.type = ModOptionType::boolean;
            // Only a string counts: default = "true" switches the option on, while a bare TOML
            // true is not a string and falls back to "false".
            o.default_value = len_str(t, "default", "false");
            if (o.default_value != "true" && o.default_value != "false")
                refuse("boolean default must be true or false");
        } else if (type == "choice") {
            o.type = ModOptionType::choice;
            for (const toml::value& c : toml::find(t, "choice").as_array())
                o.choices.push_back(ModChoice{req_str(c, "value"), req_str(c, "label")});
            for (const ModChoice& c : o.choices)
                if (holds_control_character(c.value)) refuse("choice value holds a control character");
            o.default_value = req_str(t, "default");
            if (!valid_option_value(o, o.default_value)) refuse("choice default is not declared");
        } else if (type == "integer") {
            o.type = ModOptionType::integer;
            o.min = req_int(t, "min");
            o.max = req_int(t, "max");
            o.step = len_int(t, "step", 1);
            const int64_t def = req_int(t, "default");
            // The bounds are tested first, so `def` is not below `min` and the unsigned difference
            // is the true distance even where a signed one would overflow. The step test comes
            // before the remainder to avoid dividing by zero. With min 10 and step 5, a default of
            // 20 leaves 0 and fits; 22 leaves 2 and is refused.
            const bool fits = o.min <= o.max && o.min <= def && def <= o.max && o.step >= 1 &&
                              (static_cast<uint64_t>(def) - static_cast<uint64_t>(o.min)) %
                                      static_cast<uint64_t>(o.step) ==
                                  0;
            if (!fits) refuse("invalid integer bounds/default");
            // Defaults of all three types are kept as text in one field, so the integer is turned
            // into its decimal form.
            o.default_value = format_int64(def);
        } else {
            refuse("unknown option type");
        }
        return o;
    }

    void read_resources() {
        const toml::array* list = entries(doc_, "resource");
        if (!list) return;
        // The key alone triggers the check: an empty resource array in an older format is refused
        // too.
        if (format() < 5) refuse("resources require format_version 5");
        // Ids need to be unique within a feature only; two features may each have a resource of
        // the same id.
        std::set<std::pair<std::string, std::string>> ids;
        for (const toml::value& t : *list) {
            ModResource r;
            r.feature = entry_feature(t);
            r.id = req_str(t, "id");
            r.label = req_str(t, "label");
            r.description = len_str(t, "description");
            r.file_patterns = len_str(t, "file_patterns");
            r.file_description = len_str(t, "file_description");
            r.format = len_str(t, "format", "file");
            r.required = len_bool(t, "required", false);
            if (!has_feature(r.feature)) refuse("resource references unknown feature");
            if (!valid_id(r.id) || !ids.insert({r.feature, r.id}).second) refuse("invalid or duplicate resource id");
            if (r.label.empty()) refuse("resource label is empty");
            // "folder" is accepted besides "directory" and kept as written, so code reading the
            // format can meet three words.
            if (r.format != "file" && r.format != "directory" && r.format != "folder")
                refuse("resource format must be file or directory");
            pkg_.resources.push_back(std::move(r));
        }
    }

    void read_constraints() {
        const toml::array* list = entries(doc_, "constraint");
        if (!list) return;
        if (format() < 3) refuse("constraints require format_version 3");
        for (const toml::value& t : *list) {
            ModConstraint c;
            // Unlike an option or a patch, a constraint has to name its feature in a legacy
            // package as well.
            c.feature = req_str(t, "feature");
            const std::string kind = req_str(t, "kind");
            if (!has_feature(c.feature)) refuse("constraint references unknown feature");
            if (kind == "ordered_integer") {
                read_ordered_integer(t, c);
            } else if (kind == "requires_feature") {
                read_requires_feature(t, c);
            } else {
                refuse("unknown constraint kind");
            }
            pkg_.constraints.push_back(std::move(c));
        }
    }

    void read_ordered_integer(const toml::value& t, ModConstraint& c) {
        c.kind = ModConstraintKind::ordered_integer;
        const std::string direction = req_str(t, "direction");
        c.options = toml::find<std::vector<std::string>>(t, "options");
        if (direction == "nondecreasing") {
            c.direction = ModOrderDirection::nondecreasing;
        } else if (direction == "nonincreasing") {
            c.direction = ModOrderDirection::nonincreasing;
        } else {
            refuse("ordered_integer direction must be nondecreasing or nonincreasing");
        }
        if (c.options.size() < 2) refuse("ordered_integer requires at least two options");
        // Naming an option twice would compare it with itself, so each id may appear once.
        std::set<std::string> seen;
        for (const std::string& id : c.options) {
            if (!integer_option(c.feature, id)) refuse("ordered_integer must reference same-feature integer options");
            if (!seen.insert(id).second) refuse("ordered_integer contains a duplicate option");
        }
        std::string reason;
        // The checker asks for values by option id, and here it is handed the declared defaults. A
        // package whose untouched settings would break its own constraint is thus refused when it
        // is read.
        const auto default_of = [&](const std::string& id) {
            const ModOption* o = find_option(c.feature, id);
            return o ? o->default_value : std::string();
        };
        if (!constraint_satisfied(pkg_, c, default_of, &reason)) refuse("constraint defaults are invalid: " + reason);
    }

    void read_requires_feature(const toml::value& t, ModConstraint& c) {
        c.kind = ModConstraintKind::requires_feature;
        if (format() < 4) refuse("requires_feature constraints require format_version 4");
        c.requires_feature = req_str(t, "requires_feature");
        if (!has_feature(c.requires_feature)) refuse("requires_feature references unknown feature");
        c.requires_option = len_str(t, "requires_option");
        c.requires_value = len_str(t, "requires_value");
        // The two keys come as a pair: exactly one of them being empty is the refused case. With
        // neither, the constraint asks only for the other feature.
        if (c.requires_option.empty() != c.requires_value.empty())
            refuse("requires_feature option constraint requires both requires_option and requires_value");
        if (c.requires_option.empty()) return;
        // The option is looked up in the required feature, not in the feature that owns the
        // constraint.
        const ModOption* o = find_option(c.requires_feature, c.requires_option);
        if (!o) refuse("requires_feature references unknown option");
        if (!valid_option_value(*o, c.requires_value)) refuse("requires_feature references invalid option value");
    }

    // when_option/when_value and the `when` table into one map, each entry a selectable value of an
    // option of `feature`.
    void read_conditions(const toml::value& t, const std::string& feature, ModConditions& out, const std::string& name) {
        // An empty string counts as an absent key in both of these.
        const std::string when_option = opt_str(t, "when_option");
        const std::string when_value = opt_str(t, "when_value");
        if (when_option.empty() != when_value.empty())
            refuse(name + " condition requires both when_option and when_value");
        if (!when_option.empty()) out[when_option] = when_value;
        if (t.contains("when")) {
            for (const auto& [key, value] : toml::find<std::map<std::string, std::string>>(t, "when")) {
                // The same pair written both ways is harmless: when_option "mode" with when_value
                // "a" and a `when` table holding mode = "a" end as one entry. If the table says
                // "b", emplace keeps the "a" and the difference is refused.
                const auto [it, inserted] = out.emplace(key, value);
                if (!inserted && it->second != value) refuse(name + " has conflicting conditions for " + key);
            }
        }
        // Runs over the merged map, so both spellings of a condition pass the same checks.
        for (const auto& [key, value] : out) {
            const ModOption* o = find_option(feature, key);
            if (!o) refuse(name + " references unknown option");
            if (!valid_option_value(*o, value)) refuse(name + " condition has invalid option value");
        }
    }

    void read_patches() {
        const toml::array* list = entries(doc_, "patch");
        if (!list) return;
        // The position in the array goes along because it becomes the patch's order when none is
        // given.
        for (size_t i = 0; i < list->size(); ++i) pkg_.patches.push_back(read_patch((*list)[i], i));
    }

    ModPatch read_patch(const toml::value& t, size_t index) {
        ModPatch p;
        p.feature = entry_feature(t);
        if (!has_feature(p.feature)) refuse("patch references unknown feature");

        const std::string target = req_str(t, "target");
        if (target == "main_exe") {
            p.target = ModPatchTarget::main_exe;
        } else if (target == "disc_raw" || target == "disc") {
            // "disc" is accepted as another word for the raw stream.
            p.target = ModPatchTarget::disc_raw;
        } else if (target == "disc_user") {
            p.target = ModPatchTarget::disc_user;
        } else {
            refuse("patch target must be main_exe, disc_raw, or disc_user");
        }
        const bool exe = p.target == ModPatchTarget::main_exe;
        // An executable patch is placed by guest address, a disc patch by byte offset in its
        // stream. Both end up in p.address, so its meaning depends on p.target.
        const int64_t at = req_int(t, exe ? "address" : "offset");
        if (at < 0) refuse(exe ? "patch address is negative" : "patch offset is negative");
        p.address = static_cast<uint64_t>(at);

        // The expected bytes are needed in each form of patch: their count sets the span that the
        // checks below measure against.
        if (!parse_hex_bytes(req_str(t, "expected"), p.expected) || p.expected.empty())
            refuse("patch expected must be non-empty hex");
        // Each bool counts as 0 or 1, so the sum tells none and several apart from exactly one.
        const int forms = int(t.contains("replace")) + int(t.contains("replace_from")) + int(t.contains("fields"));
        if (forms != 1) refuse("patch requires exactly one of replace, replace_from, or fields");
        if (t.contains("replace")) {
            // The lengths must match because a patch overwrites bytes in place and cannot shift
            // what follows.
            if (!parse_hex_bytes(req_str(t, "replace"), p.replace) || p.replace.empty() ||
                p.replace.size() != p.expected.size())
                refuse("patch expected/replace must be equal-length non-empty hex");
        } else if (t.contains("replace_from")) {
            read_replace_from(toml::find(t, "replace_from"), p);
        } else {
            read_fields(toml::find(t, "fields"), p);
        }

        const uint64_t len = p.expected.size();
        if (exe) {
            // The first test keeps the sum from wrapping. Four bytes at 0xFFFFFFFC end exactly at
            // the limit and pass; five would go beyond it.
            if (p.address > 0xFFFFFFFFull || p.address + len > kGuestAddressLimit)
                refuse("main_exe patch exceeds 32-bit guest address space");
        } else {
            const uint64_t sector = p.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
            // The position inside the sector plus the length must stay within it. Raw offset 4700
            // is byte 2348 of its sector, so 4 bytes reach 2352 and fit, while 5 are refused.
            if (p.address % sector + len > sector) refuse("disc patch may not cross a sector boundary");
            // The quotient is the sector number, which has to fit in 32 bits.
            if (p.address / sector > 0xFFFFFFFFull) refuse("disc patch LBA exceeds runtime index range");
        }

        p.order = len_int(t, "order", static_cast<int64_t>(index));
        read_conditions(t, p.feature, p.conditions, "patch");
        if (!p.conditions.empty()) {
            // Repeats the map's first entry in the single-condition fields. With several
            // conditions these two show only one of them; the full set is in p.conditions.
            p.when_option = p.conditions.begin()->first;
            p.when_value = p.conditions.begin()->second;
        }
        if (t.contains("when_integer")) read_when_integer(toml::find(t, "when_integer"), p);
        return p;
    }

    void read_replace_from(const toml::value& t, ModPatch& p) {
        if (format() < 2) refuse("replace_from requires format_version 2");
        // The optional keys below fall back to defaults without a word, so a misspelt "addend"
        // would turn into 0 if unknown keys were let through.
        refuse_unknown_keys(t, {"option", "encoding", "offset", "addend", "omit_when_default"},
                            "replace_from has unknown field: ");
        p.replace_from_option = req_str(t, "option");
        const std::string encoding = req_str(t, "encoding");
        p.replace_from_offset = len_int(t, "offset", 0);
        if (p.replace_from_offset < 0) refuse("replace_from offset must not be negative");
        p.addend = len_int(t, "addend", 0);
        p.omit_when_default = len_bool(t, "omit_when_default", false);
        if (!parse_value_encoding(encoding, p.encoding)) refuse("replace_from encoding is unsupported");
        const bool mips = p.encoding == ModValueEncoding::mips_lui_ori_u32;
        if ((mips || p.omit_when_default) && format() < 3)
            refuse("typed MIPS encodings and omit_when_default require format_version 3");
        const ModOption* option = integer_option(p.feature, p.replace_from_option);
        if (!option) refuse("replace_from must reference a same-feature integer option");
        // The offset counts from the start of the expected bytes. It is known not to be negative
        // here, so the cast keeps its value.
        const uint64_t offset = static_cast<uint64_t>(p.replace_from_offset);
        // Testing the offset first keeps the subtraction from wrapping. With 8 expected bytes and
        // offset 6, 2 are left, so a 4-byte value is refused.
        if (offset > p.expected.size() || p.expected.size() - offset < encoding_byte_count(p.encoding))
            refuse("replace_from value exceeds expected byte range");
        // The test takes the whole option, not its current value, so a range that does not fit
        // together with the addend is refused before a player can choose anything.
        if (!option_range_fits_encoding(*option, p.encoding, p.addend))
            refuse("replace_from option range/addend does not fit encoding");
        if (mips) {
            // LUI sets the upper half of a register and ORI fills in the lower, each in a 4-byte
            // instruction, hence 8 bytes on a 4-byte boundary. Settling the length here also means
            // that the check below has both instructions to read.
            if (p.target != ModPatchTarget::main_exe || p.expected.size() != 8 || p.addend != 0 || p.address % 4 != 0 ||
                offset != 0)
                refuse("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                       "zero without an addend");
            if (!mips_lui_ori_linked(p.expected.data()))
                refuse("typed MIPS encoding guard is not a linked LUI/ORI register pair");
        }
    }

    // Byte spans [begin, end) relative to the patch start.
    using Span = std::pair<uint64_t, uint64_t>;

    // Each field is either literal bytes or the value of an integer option, placed at an offset
    // inside the expected bytes. The fields may come in any order but may not claim the same byte
    // twice.
    void read_fields(const toml::value& list_value, ModPatch& p) {
        if (format() < 4) refuse("sparse patch fields require format_version 4");
        const toml::array& list = list_value.as_array();
        if (list.empty()) refuse("sparse patch fields must not be empty");
        // The bytes of the guard that a field already writes.
        std::vector<bool> owned(p.expected.size());
        for (const toml::value& t : list) {
            refuse_unknown_keys(t, {"offset", "option", "replace", "encoding", "addend"},
                                "sparse patch field has unknown field: ");
            ModPatchField f;
            f.offset = len_int(t, "offset", 0);
            if (f.offset < 0) refuse("sparse patch field offset must not be negative");
            const bool has_option = t.contains("option"), has_encoding = t.contains("encoding");
            const bool has_replace = t.contains("replace"), has_addend = t.contains("addend");
            uint64_t width = 0;
            // Either key marks the field as one that takes an option's value. Having just one of
            // them is then reported as incomplete, not as a literal field.
            if (has_option || has_encoding) {
                if (has_replace) refuse("sparse patch field requires exactly one of literal replace or option encoding");
                if (!has_option || !has_encoding) refuse("sparse dynamic field requires option and encoding");
                f.option = req_str(t, "option");
                if (!parse_value_encoding(req_str(t, "encoding"), f.encoding))
                    refuse("sparse dynamic field encoding is unsupported");
                f.addend = len_int(t, "addend", 0);
                const ModOption* option = integer_option(p.feature, f.option);
                if (!option) refuse("sparse dynamic field must reference a same-feature integer option");
                if (!option_range_fits_encoding(*option, f.encoding, f.addend))
                    refuse("sparse dynamic field option range/addend does not fit encoding");
                if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    const uint64_t at = static_cast<uint64_t>(f.offset);
                    // `fits` stands before mips_lui_ori_linked in the condition below, so the pair
                    // is not examined unless 8 bytes are left from `at`.
                    const bool fits = at <= p.expected.size() && p.expected.size() - at >= 8;
                    if (p.target != ModPatchTarget::main_exe || f.addend != 0 || (p.address + at) % 4 != 0 || !fits ||
                        !mips_lui_ori_linked(p.expected.data() + at))
                        refuse("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
                               "addend");
                }
                width = encoding_byte_count(f.encoding);
            } else {
                // Neither key and both keys are refused here. An addend alone passes this test and
                // gets the dynamic wording on the next check, so only a lone `replace` goes on.
                if (has_replace == has_addend)
                    refuse("sparse patch field requires exactly one of literal replace or option encoding");
                if (has_addend) refuse("sparse dynamic field requires option and encoding");
                if (!parse_hex_bytes(req_str(t, "replace"), f.replace) || f.replace.empty())
                    refuse("sparse patch literal field must be non-empty hex");
                width = f.replace.size();
            }
            const uint64_t at = static_cast<uint64_t>(f.offset);
            // Has to come before the spans are used, since they become iterators into `owned`,
            // which is as long as the expected bytes.
            if (at > p.expected.size() || p.expected.size() - at < width) refuse("sparse patch field exceeds expected guard");

            std::vector<Span> spans;
            // A literal field never sets its encoding, so that is only consulted when an option is
            // named.
            if (f.option.empty() || f.encoding != ModValueEncoding::mips_lui_ori_u32) {
                spans.push_back({at, at + width});
            } else {
                // Only the 16-bit immediates are claimed, the first two bytes of each
                // little-endian instruction word. For a field at offset 8 that is bytes 8 to 9 and
                // 12 to 13, which leaves the bytes between them to other fields.
                spans.push_back({at, at + 2});
                spans.push_back({at + 4, at + 6});
            }
            for (const Span& s : spans) {
                // find returns the end of the span when no byte in it is taken. After a field over
                // bytes 0 to 3, one over bytes 2 to 5 meets the claimed byte 2 and is refused.
                if (std::find(owned.begin() + s.first, owned.begin() + s.second, true) != owned.begin() + s.second)
                    refuse("sparse patch fields overlap");
                std::fill(owned.begin() + s.first, owned.begin() + s.second, true);
            }
            p.fields.push_back(std::move(f));
        }
    }

    void read_when_integer(const toml::value& t, ModPatch& p) {
        if (format() < 4) refuse("when_integer requires format_version 4");
        refuse_unknown_keys(t, {"option", "op", "value"}, "when_integer has unknown field: ");
        p.has_when_integer = true;
        p.when_integer_option = req_str(t, "option");
        if (!parse_integer_predicate_op(req_str(t, "op"), p.when_integer_op))
            refuse("when_integer op must be eq, ne, lt, le, gt, or ge");
        p.when_integer_value = req_int(t, "value");
        const ModOption* o = integer_option(p.feature, p.when_integer_option);
        if (!o) refuse("when_integer must reference a same-feature integer option");
        // Applies to all six operators, so a comparison lies within the range the option can have.
        if (p.when_integer_value < o->min || p.when_integer_value > o->max)
            refuse("when_integer value is outside option bounds");
        // eq and ne also need a value the option can take. With min 0, max 10 and step 5,
        // comparing for equality with 7 is refused, while lt 7 is a useful threshold and passes.
        const bool equality = p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne;
        if (equality && !valid_option_value(*o, format_int64(p.when_integer_value)))
            refuse("when_integer equality value is not selectable");
    }

    void read_overlays() {
        if (!doc_.contains("overlay")) return;
        if (legacy_) refuse("disc overlays require explicit [[feature]] ownership");
        const toml::array& list = toml::find(doc_, "overlay").as_array();
        for (size_t i = 0; i < list.size(); ++i) pkg_.overlays.push_back(read_overlay(list[i], i));
        // An empty overlay array is allowed, and then the targets may go without a disc hash.
        if (pkg_.overlays.empty()) return;
        // This waits until the overlays are known, since the hash is optional for packages that
        // have none.
        for (const ModTarget& target : pkg_.targets)
            if (!valid_sha256(target.disc_sha256))
                refuse("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    ModOverlay read_overlay(const toml::value& t, size_t index) {
        ModOverlay o;
        o.feature = req_str(t, "feature");
        if (!has_feature(o.feature)) refuse("overlay references unknown feature");
        const std::string target = req_str(t, "target");
        if (target == "disc_raw") {
            o.target = ModPatchTarget::disc_raw;
        } else if (target == "disc_user") {
            o.target = ModPatchTarget::disc_user;
        } else {
            refuse("overlay target must be disc_raw or disc_user");
        }
        o.offset = req_int(t, "offset");
        if (o.offset < 0) refuse("overlay offset is negative");
        const std::string file = req_str(t, "file");
        // The name is checked before it is joined to the package root and before the file is
        // opened.
        if (!safe_archive_name(file)) refuse("overlay file path is unsafe");
        o.path = pkg_.root / file;
        o.sha256 = req_str(t, "sha256");
        o.expected_sha256 = opt_str(t, "expected_sha256");
        if (!valid_sha256(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256(o.expected_sha256)))
            refuse("overlay hashes must be lowercase SHA-256");

        // The payload is read whole to check its hash and take its size, and is dropped on return.
        // The package keeps the path, not the bytes.
        ModBytes payload;
        std::string error;
        if (!read_file(o.path, payload, &error)) refuse(error);
        if (payload.empty()) refuse("overlay payload is empty");
        if (fingerprint_text(payload) != o.sha256) refuse("overlay payload checksum failed");
        o.size = payload.size();
        // Written as a subtraction so that the test itself cannot wrap; afterwards offset plus
        // size is known to fit in 64 bits.
        if (static_cast<uint64_t>(o.offset) > UINT64_MAX - o.size) refuse("overlay range overflows");

        o.order = len_int(t, "order", static_cast<int64_t>(index));
        read_conditions(t, o.feature, o.conditions, "overlay");
        // The condition may point to another package, which is not at hand while this manifest is
        // read. So only the form of the two ids is checked, not whether the feature exists.
        if (t.contains("when_feature")) {
            if (format() < 4) refuse("overlay when_feature requires format_version 4");
            const toml::value& w = toml::find(t, "when_feature");
            refuse_unknown_keys(w, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
            o.has_when_feature = true;
            o.when_package = req_str(w, "package");
            o.when_feature = req_str(w, "feature");
            o.when_enabled = req_bool(w, "enabled");
            if (!valid_id(o.when_package) || !valid_id(o.when_feature))
                refuse("overlay when_feature references an invalid id");
        }
        return o;
    }

    void read_plugins() {
        if (!doc_.contains("plugin")) return;
        // As with overlays, the key alone is enough: a legacy package with an empty plugin array
        // is refused.
        if (legacy_) refuse("plugins require explicit [[feature]] ownership");
        if (format() < 5) refuse("plugins require format_version 5");
        const toml::array& list = toml::find(doc_, "plugin").as_array();
        for (size_t i = 0; i < list.size(); ++i) {
            const toml::value& t = list[i];
            ModPlugin p;
            p.feature = req_str(t, "feature");
            if (!has_feature(p.feature)) refuse("plugin references unknown feature");
            p.id = req_str(t, "id");
            // Only the form of the id is checked; whether a plugin of that name is available is
            // not asked here.
            if (!valid_id(p.id)) refuse("invalid plugin id");
            p.order = len_int(t, "order", static_cast<int64_t>(i));
            read_conditions(t, p.feature, p.conditions, "plugin");
            pkg_.plugins.push_back(std::move(p));
        }
    }

    void read_derived_discs() {
        if (!doc_.contains("derived_disc")) return;
        // The reverse of the rule for overlays and plugins: derived discs belong to packages
        // without a `feature` key.
        if (!legacy_)
            refuse("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        for (const toml::value& t : toml::find(doc_, "derived_disc").as_array()) {
            ModDerivedDisc d;
            d.kind = len_str(t, "kind", "vcdiff");
            const std::string patch = req_str(t, "patch");
            d.patch_sha256 = req_str(t, "patch_sha256");
            d.output_size = req_int(t, "output_size");
            d.output_sha256 = req_str(t, "output_sha256");
            if (d.kind != "vcdiff") refuse("derived_disc kind must be vcdiff");
            if (!safe_archive_name(patch)) refuse("derived_disc patch path is unsafe");
            if (!valid_sha256(d.patch_sha256) || !valid_sha256(d.output_sha256))
                refuse("derived_disc hashes must be lowercase SHA-256");
            if (d.output_size < 1) refuse("derived_disc output_size must be positive");
            // Only the implicit feature can exist at this point, so the conditions are looked up
            // among its options.
            read_conditions(t, std::string(kLegacyFeatureId), d.conditions, "derived_disc");
            if (!d.conditions.empty()) {
                d.when_option = d.conditions.begin()->first;
                d.when_value = d.conditions.begin()->second;
            }
            d.patch_path = pkg_.root / patch;
            std::error_code ec;
            // Only the file's presence is checked. Unlike an overlay payload, the patch is not
            // hashed here; patch_sha256 is recorded with it.
            if (!std::filesystem::is_regular_file(d.patch_path, ec)) refuse("derived_disc patch asset is missing: " + patch);
            pkg_.derived_discs.push_back(std::move(d));
        }
    }

    // All three are references, so the document, the path and the package must outlive the reader;
    // read_manifest uses it as a temporary within one statement.
    const toml::value& doc_;
    const std::filesystem::path& path_;
    ModPackage& pkg_;
    // Settled by read_features; entry_feature and the sections after it depend on it.
    bool legacy_ = false;
    std::set<std::string> feature_ids_;
    // An index stays right when the options vector grows and moves its elements, where a pointer
    // would not.
    std::map<std::pair<std::string, std::string>, size_t> option_index_;  // (feature, id) -> index in options
};

}  // namespace

namespace {

// The TOML library's message in one line: its first line without the "[error] " mark and the name of the
// library's function, after the line of the file it concerns ("line 3: ...") when it names one.
std::string toml_reason(const std::exception& e, size_t line) {
    std::string text = e.what();
    // For a message of one line find gives npos, and substr then keeps all of it.
    text = text.substr(0, text.find('\n'));
    if (text.rfind("[error] ", 0) == 0) text.erase(0, 8);
    if (text.rfind("toml::", 0) == 0) {
        const size_t colon = text.find(": ");
        if (colon != std::string::npos) text.erase(0, colon + 2);
    }
    return line > 0 ? "line " + std::to_string(line) + ": " + text : text;
}

}  // namespace

bool ModPackageManager::read_manifest(const std::filesystem::path& path, ModPackage& out, std::string* error) {
    std::string message;
    try {
        const toml::value doc = parse_toml_file(path, kModTomlLimits);
        // The caller's record is reset only once the file has parsed. A rule broken later leaves
        // it partly filled, so `out` is to be used only when the result is true.
        out = ModPackage{};
        ManifestReader(doc, path, out).read();
        return true;
    } catch (const Refusal& r) {
        message = r.message;
    } catch (const toml::exception& e) {
        // A refusal made before the library's parse (its caps) names its line in its own words.
        const bool placed = e.location().file_name() != toml::source_location().file_name();
        message = toml_reason(e, placed ? e.location().line() : 0);
    } catch (const std::exception& e) {
        // This handler has to stay last, because toml::exception derives from std::exception.
        // toml11 reports a missing key as std::out_of_range, which lands here and so carries no
        // line number.
        message = toml_reason(e, 0);
    }
    // Each kind of failure joins here, so every message starts with the manifest's path.
    if (error) *error = path.string() + ": " + message;
    return false;
}

}  // namespace TessalyV4

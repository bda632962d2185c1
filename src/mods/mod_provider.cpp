// The launcher's mod provider: the table of plain functions through which the launcher's mod pages list the
// installed packages and the plan's diagnostics, and carry the player's changes to the package manager and
// the runtime. All data comes from the runtime's manager and its preview plan.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <system_error>

#include "mods/mod_provider_abi.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

// diagnostic_get gives this one severity to every diagnostic it reports, so none of them reaches
// the launcher as plain information, which is what other values would mean.
constexpr int32_t kSeverityWarning = RIRAZA_MOD_SEVERITY_WARNING;
// A UTF-8 character has at most four bytes, one lead byte and three continuation bytes, so put()
// never needs to step back further to find a character's start. The bound also stops malformed
// text made only of continuation bytes from being stepped through to its beginning.
constexpr size_t kMaxUtf8ContinuationBytes = 3;

// Each call fetches the one shared runtime state anew, and nothing here keeps a copy of it. That
// is why the table's functions can ignore their context argument.
RuntimeMods& rt() { return mod_runtime_state(); }
ModPackageManager& manager() { return rt().manager; }

// The text in a fixed array, cut at the array's size minus one, never inside a UTF-8 character.
template <size_t N>
void put(char (&out)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    // Only a real cut needs care. With N = 5 and a text of "abc" plus a three-byte character, n
    // starts at 4, on that character's second byte; one step back reaches its lead byte at 3, and
    // the result is "abc".
    if (n < text.size()) {
        // A continuation byte at the cut means its character started before it.
        for (size_t back = 0; n > 0 && back < kMaxUtf8ContinuationBytes && (uint8_t(text[n]) & 0xC0) == 0x80; ++back) --n;
    }
    // The view need not end in a NUL, so the bytes are copied by length and the terminator is
    // written separately.
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Zeroes a record before it is filled, so fields that no getter here writes, such as a package's
// has_warning or a feature's camera_controls, read as 0 or "". Null comes back as null, which lets
// a getter clear and test its output in one condition. Record must stay plain data for the memset
// to be valid.
template <typename Record>
Record* cleared(Record* out) {
    if (out) std::memset(out, 0, sizeof *out);
    return out;
}

// Null when no version of the package is selected, so each caller tests the result. The raw
// pointer owns nothing; it is used within one call and never stored.
const ModPackage* chosen(const std::string& package_id) { return manager().selected_package(package_id).get(); }

const ModFeature* chosen_feature(const std::string& package_id, const std::string& feature_id) {
    const ModPackage* p = chosen(package_id);
    return p ? find_feature(*p, feature_id) : nullptr;
}

// The n-th element of `items` that `pick` accepts, or null.
template <typename T, typename Pick>
const T* nth_of(const std::vector<T>& items, int index, Pick pick) {
    // The loop counts down to zero, which a negative index would already have passed.
    if (index < 0) return nullptr;
    // The index drops only for accepted elements because `pick` is tested first. For elements of
    // features a, b, a with a `pick` for a and index 1, the first a lowers it to 0, b is not
    // counted, and the second a is returned.
    for (const T& item : items)
        if (pick(item) && index-- == 0) return &item;
    return nullptr;
}

// A package counts as on as soon as one of its features is, and as off when its feature list is
// empty. The same answer decides whether the selected version may be removed.
bool any_feature_enabled(const ModPackage& p) {
    for (const ModFeature& f : p.features)
        if (manager().feature_enabled(p.id, f.id)) return true;
    return false;
}

// A template because the package record and the feature record both carry the same two link
// fields; a feature shows the links of its package.
template <typename Record>
void put_links(const ModPackage& p, Record* out) {
    int32_t n = 0;
    for (const ModAuthorLink& link : p.author_links) {
        // The record's array is fixed, so a ninth link is dropped and the count stays at 8.
        if (n == RIRAZA_MOD_MAX_AUTHOR_LINKS) break;
        put(out->author_links[n].name, link.name);
        put(out->author_links[n].url, link.url);
        ++n;
    }
    out->author_link_count = n;
}

// The player's stored value if there is one, else the option's default. Both lookups use find, so
// reading an option never adds an entry to the selections.
std::string package_option_value(const ModPackage& p, const ModOption& o) {
    const auto sel = manager().selections().find(p.id);
    if (sel != manager().selections().end()) {
        const auto it = sel->second.options.find(o.id);
        if (it != sel->second.options.end()) return it->second;
    }
    return o.default_value;
}

// `value_of` reads an option's current value by the rule of the record being filled.
void put_option(const ModPackage& p, const ModOption& o, const std::function<std::string(const ModOption&)>& value_of,
                RirazaLauncherCModOption* out) {
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, value_of(o));
    put(out->default_value, o.default_value);
    // Any type other than boolean or choice is reported as an integer.
    out->type = o.type == ModOptionType::boolean ? RIRAZA_MOD_OPTION_BOOLEAN
                : o.type == ModOptionType::choice ? RIRAZA_MOD_OPTION_CHOICE
                                                  : RIRAZA_MOD_OPTION_INTEGER;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = int32_t(o.choices.size());
    // The controlling option is looked up in the same feature and read with the same `value_of`,
    // so package records and feature records each judge by their own values. If it is named but
    // not found, the option stays editable. With disabled_by naming an option whose value is
    // "true", `disabled` becomes 1; any other text gives 0.
    const ModOption* control = o.disabled_by.empty() ? nullptr : find_option(p, o.feature, o.disabled_by);
    out->disabled = control && value_of(*control) == "true" ? 1 : 0;
}

// Accepts a null option so that both choice getters can pass on a failed lookup directly. The sign
// is tested before the cast, since a negative index would turn into a huge size_t.
int put_choice(const ModOption* o, int index, RirazaLauncherCModChoice* out) {
    if (!o || index < 0 || size_t(index) >= o->choices.size()) return 0;
    put(out->value, o->choices[size_t(index)].value);
    put(out->label, o->choices[size_t(index)].label);
    return 1;
}

// A diagnostic that names a package without a feature concerns every feature of it.
bool concerns(const ModResolution::Diagnostic& d, const std::string& package_id, const std::string& feature_id) {
    const auto names = [&](const std::string& package, const std::string& feature) {
        return package == package_id && (feature.empty() || feature == feature_id);
    };
    // A diagnostic between two parties is shown to both. One from package a, feature x, against
    // package b with no feature named concerns a/x and every feature of b, but not a/y. An empty
    // other package means there is no second party, so it is not compared.
    return names(d.package_id, d.feature_id) ||
           (!d.other_package_id.empty() && names(d.other_package_id, d.other_feature_id));
}

// One change of the selection or the store; on success the launcher's preview follows it.
int mutate(const std::function<bool(std::string* error)>& change) {
    // The change runs before this function returns, so callers may capture their arguments by
    // reference. A failed change keeps its reason for error_text and does not mark the preview
    // stale.
    std::string error;
    RuntimeMods& s = rt();
    if (!change(&error)) {
        s.error = std::move(error);
        return 0;
    }
    // Resolved for the disc the player chose (or last committed) when the launcher next looks.
    s.preview_stale = true;
    // Without this, error_text would still return the reason of an earlier failure after a
    // success.
    s.error.clear();
    return 1;
}

// Three outcomes, because install_refusal words an unreadable file differently from a readable one
// that is not a ZIP archive.
enum class FileStart { unreadable, zip, other };

// Whether the file begins as a ZIP archive does: a local entry's or an empty archive's signature.
FileStart file_start(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return FileStart::unreadable;
    char head[4] = {};
    // A file shorter than four bytes, an empty one included, was opened but cannot be an archive,
    // so it counts as `other` and not as unreadable.
    if (!in.read(head, sizeof head)) return FileStart::other;
    const bool zip =
        head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
    return zip ? FileStart::zip : FileStart::other;
}

// The player's words for a refused install, a plain sentence first and the reason it was refused after it. The
// installer's staging folder, gone by now, is not named.
std::string install_refusal(const fs::path& archive, const std::string& reason) {
    constexpr std::string_view kManifest = "manifest.toml: ";
    const std::string staging = (manager().root() / ".staging").string();
    // Both tests must hold: the reason starts with the staging folder and contains the manifest
    // marker. Only the text after the marker is kept, so "<staging>/x/manifest.toml: id is
    // missing" becomes "The package's manifest.toml is not valid: id is missing".
    if (const size_t at = reason.find(kManifest); at != std::string::npos && reason.rfind(staging, 0) == 0) {
        const std::string rule = reason.substr(at + kManifest.size());
        // This rule describes a package that is too new, not a malformed manifest, and its text
        // completes a sentence that starts with "This package".
        if (rule.rfind("needs a newer version of the program", 0) == 0) return "This package " + rule + ".";
        return "The package's manifest.toml is not valid: " + rule;
    }
    // The archive is examined only after the refusal, to explain it. A file that does start like a
    // ZIP goes on to the checks of the reason's text.
    switch (file_start(archive)) {
    case FileStart::unreadable: return "The file could not be read: " + reason;
    case FileStart::other: return "This file is not a mod package (not a ZIP archive).";
    case FileStart::zip: break;
    }
    // These comparisons need the exact wording of the reason. If that wording changes, the player
    // gets the general sentence at the end instead.
    if (reason == "archive root does not contain manifest.toml")
        return "This ZIP archive is not a mod package: it has no manifest.toml at its top level.";
    if (reason == "package version is already installed")
        return "This version of the package is already installed; remove it first to install it again.";
    return "This package could not be installed: " + reason;
}

// ---- the table's functions ----

int package_count(void*) { return int(manager().packages().size()); }

// The index is a position among all installed package ids, whether or not a version is selected.
// An id without a selected version therefore counts in package_count but returns 0 here, and the
// caller skips it.
int package_get(void*, int index, RirazaLauncherCModPackage* out) {
    if (!cleared(out) || index < 0 || size_t(index) >= manager().packages().size()) return 0;
    const ModPackage* p = chosen(std::next(manager().packages().begin(), index)->first);
    if (!p) return 0;
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    put_links(*p, out);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->enabled = any_feature_enabled(*p) ? 1 : 0;
    out->option_count = int32_t(p->options.size());
    // Derived from `enabled`, so it must be set after it.
    out->removable = out->enabled ? 0 : 1;
    return 1;
}

int option_get(void*, const char* package_id, int index, RirazaLauncherCModOption* out) {
    if (!cleared(out) || !package_id) return 0;
    const ModPackage* p = chosen(package_id);
    // Accepts every option, whichever feature it belongs to, to match the package record's
    // option_count.
    const ModOption* o = p ? nth_of(p->options, index, [](const ModOption&) { return true; }) : nullptr;
    if (!o) return 0;
    put_option(*p, *o, [p](const ModOption& x) { return package_option_value(*p, x); }, out);
    return 1;
}

int choice_get(void*, const char* package_id, const char* option_id, int index, RirazaLauncherCModChoice* out) {
    if (!cleared(out) || !package_id || !option_id) return 0;
    const ModPackage* p = chosen(package_id);
    // Takes the first option with this id in any feature of the package; feature_choice_get
    // instead searches within one feature.
    return put_choice(p ? nth_of(p->options, 0, [&](const ModOption& o) { return o.id == option_id; }) : nullptr, index,
                      out);
}

// Counts the installed versions whether or not one is selected. find is used because operator[]
// would add an unknown id to the map.
int version_count(void*, const char* package_id) {
    if (!package_id) return 0;
    const auto it = manager().packages().find(package_id);
    return it == manager().packages().end() ? 0 : int(it->second.size());
}

int version_get(void*, const char* package_id, int index, RirazaLauncherCModVersion* out) {
    if (!cleared(out) || !package_id || index < 0) return 0;
    const auto it = manager().packages().find(package_id);
    if (it == manager().packages().end() || size_t(index) >= it->second.size()) return 0;
    const auto& [version, record] = *std::next(it->second.begin(), index);
    const ModPackage* selected = chosen(package_id);
    put(out->version, version);
    out->selected = selected && selected->version == version ? 1 : 0;
    // The conditional covers the whole `&&`: only a version that is both selected and has a
    // feature on is locked. Other versions stay removable even while the package is on.
    out->removable = out->selected && any_feature_enabled(*selected) ? 0 : 1;
    return 1;
}

int install_package(void*, const char* archive) {
    if (!archive) return 0;
    return mutate([archive](std::string* error) {
        std::string id, version;
        // install_archive supplies the id and version that select_version needs. Each step runs
        // only if the one before it succeeded, and only a refusal from install_archive is
        // reworded; errors from the scan or the selection pass through unchanged.
        if (!manager().install_archive(archive, &id, &version, error)) {
            if (error) *error = install_refusal(archive, *error);
            return false;
        }
        return manager().scan(error) && manager().select_version(id, version, error);
    });
}

int remove_version(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return mutate([&](std::string* error) { return manager().remove_version(package_id, version, error); });
}

int enable_package(void*, const char* package_id, int on) {
    if (!package_id) return 0;
    return mutate([&](std::string* error) { return manager().set_enabled(package_id, on != 0, error); });
}

int select_version(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return mutate([&](std::string* error) { return manager().select_version(package_id, version, error); });
}

int set_option(void*, const char* package_id, const char* option_id, const char* value) {
    if (!package_id || !option_id || !value) return 0;
    return mutate([&](std::string* error) { return manager().set_option(package_id, option_id, value, error); });
}

int commit(void*, const char* disc_path) {
    std::string error;
    // Does not go through mutate, so a commit leaves the preview's stale flag untouched here. A
    // null disc path is handed on as an empty path.
    if (mod_runtime_commit(disc_path ? fs::path(disc_path) : fs::path(), &error)) {
        rt().error.clear();
        return 1;
    }
    rt().error = error;
    return 0;
}

// Points into the stored string, so the text must be read or copied before another call changes
// the error.
const char* error_text(void*) { return rt().error.c_str(); }

// Features of the chosen versions, packages by id, each package's in manifest order.
int feature_count(void*) {
    // Packages without a selected version add nothing, the same rule by which feature_get skips
    // them, so this total and its indices agree.
    size_t n = 0;
    for (const auto& entry : manager().packages())
        if (const ModPackage* p = chosen(entry.first)) n += p->features.size();
    return int(n);
}

int feature_get(void*, int index, RirazaLauncherCModFeature* out) {
    if (!cleared(out) || index < 0) return 0;
    for (const auto& entry : manager().packages()) {
        const ModPackage* p = chosen(entry.first);
        if (!p) continue;
        // Turns the overall index into one within a package by subtracting the features of each
        // package passed. With packages of 2 and 3 features, index 3 becomes 1 after the first
        // package and picks the second feature of the second.
        if (size_t(index) >= p->features.size()) {
            index -= int(p->features.size());
            continue;
        }
        const ModFeature& f = p->features[size_t(index)];
        put(out->id, f.id);
        put(out->package_id, p->id);
        put(out->package_version, p->version);
        put(out->package_name, p->name);
        put(out->name, f.name);
        put(out->author, f.author.empty() ? p->author : f.author);
        put_links(*p, out);
        put(out->description, f.description);
        put(out->source_name, p->source_name);
        put(out->source_url, p->source_url);
        put(out->group, f.group);
        // The record has room for one text, so the first match in plan order wins, with the
        // explanation preferred over the shorter message field when there is one.
        for (const ModResolution::Diagnostic& d : mod_runtime_preview(rt()).diagnostics) {
            if (!concerns(d, p->id, f.id)) continue;
            put(out->diagnostic, d.explanation.empty() ? d.message : d.explanation);
            out->has_diagnostic = 1;
            break;
        }
        out->enabled = manager().feature_enabled(p->id, f.id) ? 1 : 0;
        int32_t options = 0;
        // Uses the same test as feature_option_get, so option_count is the limit for its index.
        for (const ModOption& o : p->options) options += o.feature == f.id ? 1 : 0;
        out->option_count = options;
        return 1;
    }
    return 0;
}

int feature_option_get(void*, const char* package_id, const char* feature_id, int index, RirazaLauncherCModOption* out) {
    if (!cleared(out) || !package_id || !feature_id) return 0;
    const ModPackage* p = chosen(package_id);
    const ModOption* o = p ? nth_of(p->options, index, [&](const ModOption& x) { return x.feature == feature_id; }) : nullptr;
    if (!o) return 0;
    // Converted once, because the lambda may run twice: for the option itself and for the option
    // that disables it.
    const std::string pkg = package_id, feat = feature_id;
    put_option(*p, *o, [&](const ModOption& x) { return manager().feature_option_value(pkg, feat, x.id); }, out);
    return 1;
}

int feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id, int index,
                       RirazaLauncherCModChoice* out) {
    if (!cleared(out) || !package_id || !feature_id || !option_id) return 0;
    const ModPackage* p = chosen(package_id);
    return put_choice(p ? find_option(*p, feature_id, option_id) : nullptr, index, out);
}

// False also for an unknown package or feature, so such ids go to the manager's feature-level
// calls.
bool implicit_feature(const char* package_id, const char* feature_id) {
    const ModFeature* f = chosen_feature(package_id, feature_id);
    return f && f->implicit;
}

int feature_enable(void*, const char* package_id, const char* feature_id, int on) {
    if (!package_id || !feature_id) return 0;
    return mutate([&](std::string* error) {
        // The implicit feature of a package without features is the package's own switch.
        return implicit_feature(package_id, feature_id) ? manager().set_enabled(package_id, on != 0, error)
                                                         : manager().set_feature_enabled(package_id, feature_id, on != 0, error);
    });
}

int feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id, const char* value) {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    return mutate([&](std::string* error) {
        // Routed like feature_enable: an implicit feature's values are set through the
        // package-level call, any other feature's through its own.
        return implicit_feature(package_id, feature_id)
                   ? manager().set_option(package_id, option_id, value, error)
                   : manager().set_feature_option(package_id, feature_id, option_id, value, error);
    });
}

int diagnostic_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    int n = 0;
    // Must use the same `concerns` test as diagnostic_get, or the count and the indices would
    // drift apart.
    for (const ModResolution::Diagnostic& d : mod_runtime_preview(rt()).diagnostics)
        n += concerns(d, package_id, feature_id) ? 1 : 0;
    return n;
}

int diagnostic_get(void*, const char* package_id, const char* feature_id, int index, RirazaLauncherCModDiagnostic* out) {
    if (!cleared(out) || !package_id || !feature_id) return 0;
    const ModResolution::Diagnostic* d = nth_of(mod_runtime_preview(rt()).diagnostics, index,
                                                [&](const ModResolution::Diagnostic& x) {
                                                    return concerns(x, package_id, feature_id);
                                                });
    if (!d) return 0;
    out->severity = kSeverityWarning;
    put(out->resource, d->resource);
    put(out->message, mod_diagnostic_text(*d));
    // The other party, seen from the asking feature.
    const bool own = d->package_id == package_id && (d->feature_id.empty() || d->feature_id == feature_id);
    // For a diagnostic from a/x against b/y, a/x is told b/y and b/y is told a/x. The feature is
    // compared as well as the package, so two features of one package also see each other and not
    // themselves.
    put(out->other_package, own ? d->other_package_id : d->package_id);
    put(out->other_feature, own ? d->other_feature_id : d->feature_id);
    return 1;
}

// Takes no notice of the disc path and has no failure result.
int commit_netplay(void*, const char*) {
    mod_runtime_clear_for_netplay(nullptr);
    rt().error.clear();
    return 1;
}

// The index counts only this feature's resources, by the same test that feature_resource_count
// uses.
const ModResource* nth_resource(const char* package_id, const char* feature_id, int index) {
    const ModPackage* p = chosen(package_id);
    return p ? nth_of(p->resources, index, [&](const ModResource& r) { return r.feature == feature_id; }) : nullptr;
}

int feature_resource_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    const ModPackage* p = chosen(package_id);
    int n = 0;
    if (p)
        for (const ModResource& r : p->resources) n += r.feature == feature_id ? 1 : 0;
    return n;
}

int feature_resource_get(void*, const char* package_id, const char* feature_id, int index, RirazaLauncherCModResource* out) {
    if (!cleared(out) || !package_id || !feature_id) return 0;
    const ModResource* r = nth_resource(package_id, feature_id, index);
    if (!r) return 0;
    const fs::path path = manager().feature_resource_path(package_id, feature_id, r->id);
    // The error_code overloads report a filesystem error as false instead of throwing out of a
    // function called through a C table. Such a path then counts as missing.
    std::error_code ec;
    // Both spellings mean a folder; every other format is checked as a regular file.
    const bool folder = r->format == "directory" || r->format == "folder";
    const bool ok = !path.empty() && (folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec));
    put(out->id, r->id);
    put(out->label, r->label);
    put(out->description, r->description);
    put(out->path, path.string());
    // The empty path is tested first, to tell "nothing chosen" from "chosen but gone". If a chosen
    // file has been deleted, its path is still shown, with `ok` at 0.
    put(out->status, path.empty() ? "Not selected" : ok ? "Selected" : "Selected path is missing");
    put(out->file_patterns, r->file_patterns);
    put(out->file_description, r->file_description);
    out->required = r->required ? 1 : 0;
    out->ok = ok ? 1 : 0;
    put(out->format, r->format);
    return 1;
}

int feature_resource_set_path(void*, const char* package_id, const char* feature_id, const char* resource_id,
                              const char* path) {
    // Only null is refused here; an empty path still reaches the manager.
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    return mutate([&](std::string* error) {
        return manager().set_feature_resource_path(package_id, feature_id, resource_id, path, error);
    });
}

// The entries are matched by position, so their order must follow the struct exactly. Some share a
// signature, such as remove_version and select_version, and swapping those would still compile.
RirazaLauncherCModProvider s_provider = {
    nullptr,
    package_count,
    package_get,
    option_get,
    choice_get,
    version_count,
    version_get,
    install_package,
    remove_version,
    enable_package,
    select_version,
    set_option,
    commit,
    error_text,
    feature_count,
    feature_get,
    feature_option_get,
    feature_choice_get,
    feature_enable,
    feature_set_option,
    diagnostic_count,
    diagnostic_get,
    nullptr,  // the launcher's own ".psxmod"
    nullptr,  // and its filter description
    commit_netplay,
    feature_resource_count,
    feature_resource_get,
    feature_resource_set_path,
};

}  // namespace

// The table has static storage: it stays valid for the whole run, and the caller must not free it.
RirazaLauncherCModProvider* mod_runtime_launcher_provider() { return &s_provider; }

}  // namespace TessalyV4

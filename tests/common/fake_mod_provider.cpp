/*
 * Plays a mod manager from in-memory packages, versions, features and options, answering through a
 * table of C function pointers whose context is the FakeModProvider. Each table function counts
 * its call; those that request a change also log their arguments in `changes` before checking
 * them. Functions that can be scripted to fail then ask refused(), and changes finish through
 * succeed() or refuse(), which keep error_text in step with the result. Package data is read from
 * the selected version, and indexes follow packages sorted by id, not the order in which they were
 * added.
 */
#include "common/fake_mod_provider.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tessaly_test {

namespace {

namespace fs = std::filesystem;

// Takes the array by reference so that N is the field's real size; longer text is cut to N - 1
// characters and is still terminated.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// Works because the constructor stores the provider's own address as the table's context.
FakeModProvider* self(void* ctx) { return static_cast<FakeModProvider*>(ctx); }
// Gives null arguments a printable form, so a change can be logged before its arguments are
// checked.
std::string str(const char* text) { return text ? text : "(null)"; }

// Builds the text that tests compare with: entry "enable" with "pkg" and "1" gives
// "enable(pkg,1)". Commas inside arguments are not escaped.
std::string joined(const std::string& entry, std::initializer_list<std::string> args) {
    std::string out = entry + "(";
    bool first = true;
    for (const std::string& a : args) {
        if (!first) out += ",";
        out += a;
        first = false;
    }
    return out + ")";
}

// An empty value means "not set", so an option set to empty text reads as its default again. The
// result refers into the option and must not outlive it.
const std::string& current_value(const FakeModOption& o) { return o.value.empty() ? o.default_value : o.value; }

// Resets the whole struct first, so nothing from a caller's earlier use of it remains.
void fill_option(const FakeModOption& o, RirazaLauncherCModOption* out) {
    *out = RirazaLauncherCModOption{};
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, current_value(o));
    put(out->default_value, o.default_value);
    out->type = o.type;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = static_cast<int32_t>(o.choices.size());
    out->disabled = o.disabled ? 1 : 0;
}

// Accepts a null option, so callers can pass the result of find_option straight in and get 0 for
// an unknown id.
int fill_choice(const FakeModOption* o, int index, RirazaLauncherCModChoice* out) {
    if (!o || !out || index < 0 || index >= static_cast<int>(o->choices.size())) return 0;
    *out = RirazaLauncherCModChoice{};
    put(out->value, o->choices[static_cast<size_t>(index)].first);
    put(out->label, o->choices[static_cast<size_t>(index)].second);
    return 1;
}

// The manager's validation of a value text for the option's type.
bool valid_value(const FakeModOption& o, const std::string& value) {
    // Values are text for every type, so each case checks the spelling and not only the range.
    // Matching is exact: "True" is not a boolean.
    switch (o.type) {
    case RIRAZA_MOD_OPTION_BOOLEAN:
        return value == "true" || value == "false";
    case RIRAZA_MOD_OPTION_CHOICE:
        for (const auto& c : o.choices) {
            if (c.first == value) return true;
        }
        return false;
    case RIRAZA_MOD_OPTION_INTEGER: {
        int64_t v = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
        // The end check rejects trailing characters: "5x" parses as 5 but stops before the x.
        // from_chars also takes no leading spaces or plus sign.
        if (error != std::errc() || end != value.data() + value.size() || value.empty()) return false;
        // A step of zero or less counts as 1, which also keeps the remainder below from dividing
        // by zero.
        const int64_t step = o.step > 0 ? o.step : 1;
        // Steps are counted from min, not from zero: with min 1, max 9 and step 4, the values 1, 5
        // and 9 pass while 4 fails, since (4 - 1) % 4 is 3.
        return v >= o.min && v <= o.max && (v - o.min) % step == 0;
    }
    // Other option types accept any text.
    default:
        return true;
    }
}

// The version's own enabled flag matters only when it has no features. Otherwise one enabled
// feature is enough, and a set flag with every feature off still reports false.
bool any_feature_on(const FakeModVersion& v) {
    if (v.features.empty()) return v.enabled;
    for (const FakeModFeature& f : v.features) {
        if (f.enabled) return true;
    }
    return false;
}

void fill_links(const FakeModVersion& v, RirazaLauncherCModAuthorLink* links, int32_t* count) {
    // Links beyond the array's capacity are dropped, and the count reports those written, not
    // those the version holds.
    const size_t n = std::min<size_t>(v.author_links.size(), RIRAZA_MOD_MAX_AUTHOR_LINKS);
    for (size_t i = 0; i < n; ++i) {
        put(links[i].name, v.author_links[i].first);
        put(links[i].url, v.author_links[i].second);
    }
    *count = static_cast<int32_t>(n);
}

// Options of a version in the package's view: its own, then those of its features.
std::vector<const FakeModOption*> package_options(const FakeModVersion& v) {
    // The order fixes the index used by t_option_get: with 2 options of its own and features
    // holding 1 and 3, index 2 is the first feature's option and 3 to 5 are the second's. The
    // pointers lead into the version, so use them before its option or feature lists change.
    std::vector<const FakeModOption*> all;
    for (const FakeModOption& o : v.options) all.push_back(&o);
    for (const FakeModFeature& f : v.features) {
        for (const FakeModOption& o : f.options) all.push_back(&o);
    }
    return all;
}

// Returns a pointer into the vector so that set_value can write through it. The id must not be
// null; callers check that first.
FakeModOption* find_option(std::vector<FakeModOption>& options, const char* id) {
    for (FakeModOption& o : options) {
        if (o.id == id) return &o;
    }
    return nullptr;
}

// ---- the table's functions -----------------------------------------------------------------------

int t_package_count(void* ctx) {
    FakeModProvider* p = self(ctx);
    p->counts["package_count"]++;
    return static_cast<int>(p->packages.size());
}

int t_package_get(void* ctx, int index, RirazaLauncherCModPackage* out) {
    FakeModProvider* p = self(ctx);
    p->counts["package_get"]++;
    // Asked before the index is checked, so even an out-of-range call uses up one step of a
    // scripted failure.
    if (p->refused("package_get")) return 0;
    std::vector<FakeModPackage*> list = p->by_id();
    if (!out || index < 0 || index >= static_cast<int>(list.size())) return 0;
    // There is no selected version after the selected one was removed while others remain, and the
    // package then has nothing to show.
    const FakeModVersion* v = p->selected_version(list[static_cast<size_t>(index)]->id);
    if (!v) return 0;
    *out = RirazaLauncherCModPackage{};
    put(out->id, list[static_cast<size_t>(index)]->id);
    put(out->version, v->version);
    put(out->name, v->name);
    put(out->author, v->author);
    fill_links(*v, out->author_links, &out->author_link_count);
    put(out->description, v->description);
    put(out->license, v->license);
    put(out->source_name, v->source_name);
    put(out->source_url, v->source_url);
    put(out->warning, v->warning);
    out->has_warning = v->warning.empty() ? 0 : 1;
    out->enabled = any_feature_on(*v) ? 1 : 0;
    // The opposite of the enabled flag just set, so any_feature_on decides both.
    out->removable = out->enabled ? 0 : 1;
    // Counts the version's options together with those of its features, matching the indexes
    // t_option_get accepts.
    out->option_count = static_cast<int32_t>(package_options(*v).size());
    return 1;
}

int t_option_get(void* ctx, const char* package_id, int index, RirazaLauncherCModOption* out) {
    FakeModProvider* p = self(ctx);
    p->counts["option_get"]++;
    if (!package_id || !out || index < 0) return 0;
    const FakeModVersion* v = p->selected_version(package_id);
    if (!v) return 0;
    const auto all = package_options(*v);
    if (index >= static_cast<int>(all.size())) return 0;
    fill_option(*all[static_cast<size_t>(index)], out);
    return 1;
}

int t_choice_get(void* ctx, const char* package_id, const char* option_id, int index, RirazaLauncherCModChoice* out) {
    FakeModProvider* p = self(ctx);
    p->counts["choice_get"]++;
    if (!package_id || !option_id) return 0;
    const FakeModVersion* v = p->selected_version(package_id);
    if (!v) return 0;
    // The first option with the id wins, and the version's own options come first, so one with the
    // same id in a feature is reached only through t_feature_choice_get.
    for (const FakeModOption* o : package_options(*v)) {
        if (o->id == option_id) return fill_choice(o, index, out);
    }
    return 0;
}

std::vector<std::string> sorted_versions(const FakeModPackage& pkg) {
    std::vector<std::string> names;
    for (const FakeModVersion& v : pkg.versions) names.push_back(v.version);
    // Compares as plain text, not as numbers, so "1.10" comes before "1.9".
    std::sort(names.begin(), names.end());
    return names;
}

int t_version_count(void* ctx, const char* package_id) {
    FakeModProvider* p = self(ctx);
    p->counts["version_count"]++;
    const FakeModPackage* pkg = package_id ? p->package(package_id) : nullptr;
    return pkg ? static_cast<int>(pkg->versions.size()) : 0;
}

int t_version_get(void* ctx, const char* package_id, int index, RirazaLauncherCModVersion* out) {
    FakeModProvider* p = self(ctx);
    p->counts["version_get"]++;
    // Looks up the package itself, not its selected version, so versions can still be listed when
    // none is selected.
    FakeModPackage* pkg = package_id ? p->package(package_id) : nullptr;
    if (!pkg || !out || index < 0) return 0;
    const std::vector<std::string> names = sorted_versions(*pkg);
    if (index >= static_cast<int>(names.size())) return 0;
    const std::string& name = names[static_cast<size_t>(index)];
    *out = RirazaLauncherCModVersion{};
    put(out->version, name);
    out->selected = name == pkg->selected ? 1 : 0;
    const FakeModVersion* v = p->selected_version(package_id);
    // Only a selected version with something switched on is held back; versions that are not
    // selected can be removed even if their own features are enabled.
    out->removable = (!out->selected || !v || !any_feature_on(*v)) ? 1 : 0;
    return 1;
}

int t_install(void* ctx, const char* path) {
    FakeModProvider* p = self(ctx);
    p->counts["install"]++;
    // Logged ahead of the null and refusal checks, so `changes` holds attempts as well as
    // successes.
    p->changes.push_back(joined("install", {str(path)}));
    // Null arguments return 0 without a message, so t_error still gives the text of the previous
    // outcome; the same holds in the other functions that log changes.
    if (!path) return 0;
    if (p->refused("install")) return 0;
    auto it = p->installable.find(path);
    if (it == p->installable.end()) return p->refuse("Not a mod package: " + std::string(path));
    const FakeModPackage& add = it->second;
    FakeModPackage* pkg = p->package(add.id);
    if (!pkg) {
        // Adding a package can move the vector's elements, so earlier FakeModPackage pointers
        // become invalid and pkg is taken again from the stored element.
        p->packages.push_back({add.id, "", {}});
        pkg = &p->packages.back();
    }
    for (const FakeModVersion& v : add.versions) {
        // An installed version with the same name is dropped first, so reinstalling replaces its
        // option values and enabled flags with those of the installable copy and leaves no
        // duplicate.
        pkg->versions.erase(std::remove_if(pkg->versions.begin(), pkg->versions.end(),
                                           [&](const FakeModVersion& o) { return o.version == v.version; }),
                            pkg->versions.end());
        pkg->versions.push_back(v);
        // Set on each pass, so the last version listed ends up selected: installing 1.0 and then
        // 1.1 from one path selects 1.1.
        pkg->selected = v.version;
    }
    return p->succeed();
}

int t_remove(void* ctx, const char* package_id, const char* version) {
    FakeModProvider* p = self(ctx);
    p->counts["remove"]++;
    p->changes.push_back(joined("remove", {str(package_id), str(version)}));
    if (!package_id || !version) return 0;
    if (p->refused("remove")) return 0;
    FakeModPackage* pkg = p->package(package_id);
    if (!pkg) return p->refuse("Unknown mod package: " + std::string(package_id));
    auto it = std::find_if(pkg->versions.begin(), pkg->versions.end(),
                           [&](const FakeModVersion& v) { return v.version == version; });
    if (it == pkg->versions.end()) return p->refuse("Version not installed: " + std::string(version));
    pkg->versions.erase(it);
    // No other version takes its place; until t_select or an install picks one, the package has no
    // details, options or features to report.
    if (pkg->selected == version) pkg->selected.clear();
    if (pkg->versions.empty()) {
        // Erasing the last version takes the package with it. This leaves pkg pointing at an
        // erased element, so it must not be used after this point.
        p->packages.erase(std::find_if(p->packages.begin(), p->packages.end(),
                                       [&](const FakeModPackage& o) { return o.id == package_id; }));
    }
    return p->succeed();
}

int t_enable(void* ctx, const char* package_id, int on) {
    FakeModProvider* p = self(ctx);
    p->counts["enable"]++;
    p->changes.push_back(joined("enable", {str(package_id), std::to_string(on)}));
    if (!package_id) return 0;
    if (p->refused("enable")) return 0;
    // Needs a selected version, so a package that exists without one is reported as unknown too.
    FakeModVersion* v = p->selected_version(package_id);
    if (!v) return p->refuse("Unknown mod package: " + std::string(package_id));
    // Both the version flag and every feature flag are set, so any_feature_on gives the requested
    // state whether or not the version has features.
    v->enabled = on != 0;
    for (FakeModFeature& f : v->features) f.enabled = on != 0;
    return p->succeed();
}

// Changes only the name of the selected version. Each version keeps its own option values and
// enabled flags, so switching back brings the earlier settings back.
int t_select(void* ctx, const char* package_id, const char* version) {
    FakeModProvider* p = self(ctx);
    p->counts["select"]++;
    p->changes.push_back(joined("select", {str(package_id), str(version)}));
    if (!package_id || !version) return 0;
    if (p->refused("select")) return 0;
    FakeModPackage* pkg = p->package(package_id);
    if (!pkg) return p->refuse("Unknown mod package: " + std::string(package_id));
    for (const FakeModVersion& v : pkg->versions) {
        if (v.version == version) {
            pkg->selected = version;
            return p->succeed();
        }
    }
    return p->refuse("Version not installed: " + std::string(version));
}

// Shared by the package and feature setters, both of which may pass a null option. A refused value
// leaves the old one in place; value itself must not be null.
int set_value(FakeModProvider* p, FakeModOption* o, const char* value) {
    if (!o) return p->refuse("Unknown option");
    if (!valid_value(*o, value)) return p->refuse("Invalid value for " + o->id + ": " + value);
    o->value = value;
    return p->succeed();
}

int t_set_option(void* ctx, const char* package_id, const char* option_id, const char* value) {
    FakeModProvider* p = self(ctx);
    p->counts["set_option"]++;
    p->changes.push_back(joined("set_option", {str(package_id), str(option_id), str(value)}));
    if (!package_id || !option_id || !value) return 0;
    if (p->refused("set_option")) return 0;
    FakeModVersion* v = p->selected_version(package_id);
    if (!v) return p->refuse("Unknown mod package: " + std::string(package_id));
    FakeModOption* o = find_option(v->options, option_id);
    // Features are searched only when the version has no such option of its own, and the loop ends
    // at the first feature that has it.
    for (size_t i = 0; !o && i < v->features.size(); ++i) o = find_option(v->features[i].options, option_id);
    return set_value(p, o, value);
}

// Applies nothing: the disc path is only logged, and the outcome depends on the scripted rules
// alone.
int t_commit(void* ctx, const char* disc_path) {
    FakeModProvider* p = self(ctx);
    p->counts["commit"]++;
    p->changes.push_back(joined("commit", {str(disc_path)}));
    if (p->refused("commit")) return 0;
    return p->succeed();
}

// The pointer leads into error_text and lasts until the next succeed() or refuse(). Reading does
// not clear the message; the next successful change does.
const char* t_error(void* ctx) {
    FakeModProvider* p = self(ctx);
    p->counts["error"]++;
    return p->error_text.c_str();
}

// Counts features of selected versions only, so the number changes when another version is
// selected or a package is removed.
int t_feature_count(void* ctx) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_count"]++;
    return static_cast<int>(p->all_features().size());
}

int t_feature_get(void* ctx, int index, RirazaLauncherCModFeature* out) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_get"]++;
    if (p->refused("feature_get")) return 0;
    const auto all = p->all_features();
    if (!out || index < 0 || index >= static_cast<int>(all.size())) return 0;
    const FakeModPackage& pkg = *all[static_cast<size_t>(index)].first;
    const FakeModFeature& f = *all[static_cast<size_t>(index)].second;
    // Dereferenced without a check because all_features() lists only packages whose selected
    // version was found.
    const FakeModVersion& v = *p->selected_version(pkg.id);
    *out = RirazaLauncherCModFeature{};
    put(out->id, f.id);
    put(out->package_id, pkg.id);
    put(out->package_version, v.version);
    put(out->package_name, v.name);
    put(out->name, f.name);
    // A feature without an author of its own shows the version's. The links and source fields come
    // from the version in every case.
    put(out->author, f.author.empty() ? v.author : f.author);
    fill_links(v, out->author_links, &out->author_link_count);
    put(out->description, f.description);
    put(out->source_name, v.source_name);
    put(out->source_url, v.source_url);
    put(out->group, f.group);
    // Only the first diagnostic fits in this summary; the full list is read through
    // t_diagnostic_count and t_diagnostic_get.
    if (!f.diagnostics.empty()) {
        put(out->diagnostic, f.diagnostics.front().message);
        out->has_diagnostic = 1;
    }
    out->enabled = f.enabled ? 1 : 0;
    out->option_count = static_cast<int32_t>(f.options.size());
    out->camera_controls = f.camera_controls ? 1 : 0;
    out->list_only_when_enabled = f.list_only_when_enabled ? 1 : 0;
    return 1;
}

int t_feature_option_get(void* ctx, const char* package_id, const char* feature_id, int index,
                         RirazaLauncherCModOption* out) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_option_get"]++;
    // Null ids and an unknown package or feature all lead to a null feature, and so to a result of
    // 0.
    const FakeModFeature* f = (package_id && feature_id) ? p->feature(package_id, feature_id) : nullptr;
    if (!f || !out || index < 0 || index >= static_cast<int>(f->options.size())) return 0;
    fill_option(f->options[static_cast<size_t>(index)], out);
    return 1;
}

int t_feature_choice_get(void* ctx, const char* package_id, const char* feature_id, const char* option_id, int index,
                         RirazaLauncherCModChoice* out) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_choice_get"]++;
    FakeModFeature* f = (package_id && feature_id) ? p->feature(package_id, feature_id) : nullptr;
    if (!f || !option_id) return 0;
    return fill_choice(find_option(f->options, option_id), index, out);
}

// Changes this feature alone and leaves the version's enabled flag as it is; the package counts as
// enabled for as long as any feature is on.
int t_feature_enable(void* ctx, const char* package_id, const char* feature_id, int on) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_enable"]++;
    p->changes.push_back(joined("feature_enable", {str(package_id), str(feature_id), std::to_string(on)}));
    if (!package_id || !feature_id) return 0;
    if (p->refused("feature_enable")) return 0;
    FakeModFeature* f = p->feature(package_id, feature_id);
    if (!f) return p->refuse("Unknown mod feature: " + std::string(feature_id));
    f->enabled = on != 0;
    return p->succeed();
}

int t_feature_set_option(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                         const char* value) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_set_option"]++;
    p->changes.push_back(
        joined("feature_set_option", {str(package_id), str(feature_id), str(option_id), str(value)}));
    if (!package_id || !feature_id || !option_id || !value) return 0;
    if (p->refused("feature_set_option")) return 0;
    FakeModFeature* f = p->feature(package_id, feature_id);
    if (!f) return p->refuse("Unknown mod feature: " + std::string(feature_id));
    // Searches only the named feature, unlike t_set_option, so an id that exists elsewhere in the
    // package is refused as unknown.
    return set_value(p, find_option(f->options, option_id), value);
}

int t_diagnostic_count(void* ctx, const char* package_id, const char* feature_id) {
    FakeModProvider* p = self(ctx);
    p->counts["diagnostic_count"]++;
    const FakeModFeature* f = (package_id && feature_id) ? p->feature(package_id, feature_id) : nullptr;
    return f ? static_cast<int>(f->diagnostics.size()) : 0;
}

int t_diagnostic_get(void* ctx, const char* package_id, const char* feature_id, int index,
                     RirazaLauncherCModDiagnostic* out) {
    FakeModProvider* p = self(ctx);
    p->counts["diagnostic_get"]++;
    const FakeModFeature* f = (package_id && feature_id) ? p->feature(package_id, feature_id) : nullptr;
    if (!f || !out || index < 0 || index >= static_cast<int>(f->diagnostics.size())) return 0;
    const FakeModDiagnostic& d = f->diagnostics[static_cast<size_t>(index)];
    *out = RirazaLauncherCModDiagnostic{};
    out->severity = d.severity;
    put(out->resource, d.resource);
    put(out->message, d.message);
    put(out->other_package, d.other_package);
    put(out->other_feature, d.other_feature);
    return 1;
}

// Counted, logged and scripted under its own name, so a test can tell it from an ordinary commit
// and make just one of the two fail.
int t_commit_netplay(void* ctx, const char* disc_path) {
    FakeModProvider* p = self(ctx);
    p->counts["commit_netplay"]++;
    p->changes.push_back(joined("commit_netplay", {str(disc_path)}));
    if (p->refused("commit_netplay")) return 0;
    return p->succeed();
}

int t_feature_resource_count(void* ctx, const char* package_id, const char* feature_id) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_resource_count"]++;
    const FakeModFeature* f = (package_id && feature_id) ? p->feature(package_id, feature_id) : nullptr;
    return f ? static_cast<int>(f->resources.size()) : 0;
}

int t_feature_resource_get(void* ctx, const char* package_id, const char* feature_id, int index,
                           RirazaLauncherCModResource* out) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_resource_get"]++;
    const FakeModFeature* f = (package_id && feature_id) ? p->feature(package_id, feature_id) : nullptr;
    if (!f || !out || index < 0 || index >= static_cast<int>(f->resources.size())) return 0;
    const FakeModResource& r = f->resources[static_cast<size_t>(index)];
    *out = RirazaLauncherCModResource{};
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->path, r.path);
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    put(out->format, r.format);
    out->required = r.required ? 1 : 0;
    // The overloads taking an error code report a missing or unreadable path as false instead of
    // throwing through the C function table.
    std::error_code ec;
    const bool folder = r.format == "folder" || r.format == "directory";
    // The kind has to match the format: a folder chosen for a file resource is not ok, nor is a
    // file chosen for "folder". The disk is checked on each call, so deleting the file changes the
    // next answer.
    out->ok = !r.path.empty() && (folder ? fs::is_directory(r.path, ec) : fs::is_regular_file(r.path, ec));
    // The empty path is tested first, because ok is also 0 then and would otherwise read as a
    // missing path.
    put(out->status, r.path.empty() ? "Not selected" : out->ok ? "Selected" : "Selected path is missing");
    return 1;
}

int t_feature_resource_set_path(void* ctx, const char* package_id, const char* feature_id, const char* resource_id,
                                const char* path) {
    FakeModProvider* p = self(ctx);
    p->counts["feature_resource_set_path"]++;
    p->changes.push_back(
        joined("feature_resource_set_path", {str(package_id), str(feature_id), str(resource_id), str(path)}));
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    if (p->refused("feature_resource_set_path")) return 0;
    FakeModFeature* f = p->feature(package_id, feature_id);
    if (!f) return p->refuse("Unknown mod feature: " + std::string(feature_id));
    for (FakeModResource& r : f->resources) {
        if (r.id == resource_id) {
            // Stored without looking at the disk; whether it exists shows up in the next
            // t_feature_resource_get. An empty path is accepted and makes the resource read as not
            // selected.
            r.path = path;
            return p->succeed();
        }
    }
    return p->refuse("Unknown resource: " + std::string(resource_id));
}

}  // namespace

// Fills four fields and leaves the others as FakeModOption initialises them. The default is not
// checked against the type.
FakeModOption fake_option(const std::string& id, const std::string& label, int type, const std::string& default_value) {
    FakeModOption o;
    o.id = id;
    o.label = label;
    o.type = type;
    o.default_value = default_value;
    return o;
}

// Each pair holds the stored value first and the label shown second; valid_value accepts only the
// former.
FakeModOption fake_choice_option(const std::string& id, const std::string& label, const std::string& default_value,
                                 std::vector<std::pair<std::string, std::string>> choices) {
    FakeModOption o = fake_option(id, label, RIRAZA_MOD_OPTION_CHOICE, default_value);
    o.choices = std::move(choices);
    return o;
}

// The default is given as text, like every option value, and is not checked against the range or
// step.
FakeModOption fake_integer_option(const std::string& id, const std::string& label, const std::string& default_value,
                                  int64_t min, int64_t max, int64_t step) {
    FakeModOption o = fake_option(id, label, RIRAZA_MOD_OPTION_INTEGER, default_value);
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

FakeModFeature fake_feature(const std::string& id, const std::string& name, const std::string& group, bool enabled) {
    FakeModFeature f;
    f.id = id;
    f.name = name;
    f.group = group;
    f.enabled = enabled;
    return f;
}

FakeModVersion fake_version(const std::string& version, const std::string& name) {
    FakeModVersion v;
    v.version = version;
    v.name = name;
    return v;
}

// The table keeps this object's address, so the provider must stay alive and in place for as long
// as the table is used. Entry names passed to fail() and calls() are the slot names assigned here.
FakeModProvider::FakeModProvider() {
    table.context = this;
    table.package_count = t_package_count;
    table.package_get = t_package_get;
    table.option_get = t_option_get;
    table.choice_get = t_choice_get;
    table.version_count = t_version_count;
    table.version_get = t_version_get;
    table.install = t_install;
    table.remove = t_remove;
    table.enable = t_enable;
    table.select = t_select;
    table.set_option = t_set_option;
    table.commit = t_commit;
    table.error = t_error;
    table.feature_count = t_feature_count;
    table.feature_get = t_feature_get;
    table.feature_option_get = t_feature_option_get;
    table.feature_choice_get = t_feature_choice_get;
    table.feature_enable = t_feature_enable;
    table.feature_set_option = t_feature_set_option;
    table.diagnostic_count = t_diagnostic_count;
    table.diagnostic_get = t_diagnostic_get;
    table.commit_netplay = t_commit_netplay;
    table.feature_resource_count = t_feature_resource_count;
    table.feature_resource_get = t_feature_resource_get;
    table.feature_resource_set_path = t_feature_resource_set_path;
}

// Lets `skip` calls through, then refuses `times` calls; a negative `times` never runs out. With
// skip 1 and times 2, the first commit passes, the second and third fail and the fourth passes.
// Entries that do not ask refused(), such as option_get, are unaffected by a rule.
void FakeModProvider::fail(const std::string& entry, const std::string& message, int skip, int times) {
    rules.push_back({entry, message, skip, times});
}

// Plays a manager that knows packages but not features. The slots for diagnostics, resources and
// the netplay commit stay filled, and the cleared ones are not restored by any method here.
void FakeModProvider::make_package_only() {
    table.feature_count = nullptr;
    table.feature_get = nullptr;
    table.feature_option_get = nullptr;
    table.feature_choice_get = nullptr;
    table.feature_enable = nullptr;
    table.feature_set_option = nullptr;
}

// Includes refused calls and those with bad arguments, since counting comes first. It uses find
// because operator[] would insert an entry and cannot be used in a const method.
int FakeModProvider::calls(const std::string& entry) const {
    auto it = counts.find(entry);
    return it == counts.end() ? 0 : it->second;
}

FakeModPackage* FakeModProvider::package(const std::string& id) {
    for (FakeModPackage& p : packages) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// Returns null for an unknown package, an empty selection, or a selection that names no installed
// version; callers treat the three alike. The pointer is good until packages or versions are added
// or removed.
FakeModVersion* FakeModProvider::selected_version(const std::string& package_id) {
    FakeModPackage* p = package(package_id);
    if (!p || p->selected.empty()) return nullptr;
    for (FakeModVersion& v : p->versions) {
        if (v.version == p->selected) return &v;
    }
    return nullptr;
}

// Sees the selected version only, so a feature found in just another installed version counts as
// unknown.
FakeModFeature* FakeModProvider::feature(const std::string& package_id, const std::string& feature_id) {
    FakeModVersion* v = selected_version(package_id);
    if (!v) return nullptr;
    for (FakeModFeature& f : v->features) {
        if (f.id == feature_id) return &f;
    }
    return nullptr;
}

// Asking uses up a rule's skips and times, so each table function calls this at most once per
// call. The first rule for the entry with times left decides alone: while it is skipping, later
// rules for that entry are not consulted, and once used up it gives way to them.
bool FakeModProvider::refused(const std::string& entry) {
    for (Rule& r : rules) {
        if (r.entry != entry || r.times == 0) continue;
        if (r.skip > 0) {
            --r.skip;
            return false;
        }
        // A negative count is left untouched, which is what makes such a rule permanent.
        if (r.times > 0) --r.times;
        refuse(r.message);
        return true;
    }
    return false;
}

// Clears the message of an earlier failure and returns 1, so a table function can end with this
// call; refuse() is its counterpart and returns 0.
int FakeModProvider::succeed() {
    error_text.clear();
    return 1;
}

int FakeModProvider::refuse(const std::string& message) {
    error_text = message;
    return 0;
}

// Sorts pointers, so `packages` keeps its own order and the results allow changes in place. They
// become invalid once a package is added or removed.
std::vector<FakeModPackage*> FakeModProvider::by_id() {
    std::vector<FakeModPackage*> list;
    for (FakeModPackage& p : packages) list.push_back(&p);
    std::sort(list.begin(), list.end(), [](const FakeModPackage* a, const FakeModPackage* b) { return a->id < b->id; });
    return list;
}

// The position in this list is the index t_feature_get expects: packages by id, and within each
// the features in stored order. If "a" has 2 features and "b" has 1, index 2 is the one from "b".
std::vector<std::pair<FakeModPackage*, FakeModFeature*>> FakeModProvider::all_features() {
    std::vector<std::pair<FakeModPackage*, FakeModFeature*>> all;
    for (FakeModPackage* p : by_id()) {
        FakeModVersion* v = selected_version(p->id);
        if (!v) continue;
        for (FakeModFeature& f : v->features) all.emplace_back(p, &f);
    }
    return all;
}

}  // namespace tessaly_test

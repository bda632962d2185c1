/*
 * Turns the callback table in model->mods into what the launcher's screens need: queries read
 * feature records through it, and mutators call it and leave the outcome in the model's note.
 * Single changes go through mod_mutate, which notes a refusal; switching all features calls the
 * table directly, because it has to undo its earlier switches. Error text is fetched before
 * further calls into the table can replace it. The rest are text and number rules that keep no
 * state.
 */
#include "launcher/launcher_mods.h"

#include "launcher/launcher_pickers.h"
#include "launcher/launcher_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The provider fills its records with terminated texts; reading them bounded keeps a faulty provider
// from running the launcher past a field.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    // A field filled to its last byte without a terminator yields all N characters.
    return std::string(field, strnlen(field, N));
}

template <size_t N>
bool field_empty(const char (&field)[N]) {
    return field[0] == '\0';
}

template <size_t N>
int field_compare(const char (&a)[N], const char (&b)[N]) {
    // Bytes compare as unsigned values, so non-ASCII text sorts after ASCII, and two full fields
    // without a terminator stop at N.
    return std::strncmp(a, b, N);
}

// Works without the locale: bytes outside A to Z, including those of multi-byte UTF-8 characters,
// pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

bool haystack_matches(const char* search, const std::string& haystack) {
    if (!search || !*search) return true;
    // Both sides are folded, so "PAD" finds "Gamepad". The haystack is one joined string, so a
    // search containing a space can also match across the end of one field and the start of the
    // next.
    return lowered(haystack).find(lowered(search)) != std::string::npos;
}

// A null model and a model without a table both come out as null, so callers need one test, and a
// non-null result proves that the model is not null either.
RirazaLauncherCModProvider* provider_of(LauncherModel* model) { return model ? model->mods : nullptr; }

}  // namespace

bool mod_provider_feature_capable(const RirazaLauncherCModProvider* p) {
    // Stricter than the functions below, which test just the entries they use: the list can be
    // built without feature_set_option, for instance.
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

void mod_note_set(LauncherModel* model, const char* text) {
    if (!model) return;
    safe_copy(model->mod_note, text);
    // Clearing the flag matters as much as the text, otherwise a success after a refusal would
    // still be drawn as an error.
    model->mod_note_failed = 0;
}

void mod_note_set_failure(LauncherModel* model, const char* text) {
    if (!model) return;
    safe_copy(model->mod_note, text);
    model->mod_note_failed = 1;
}

void mod_note_error(LauncherModel* model) {
    if (!model) return;
    const RirazaLauncherCModProvider* p = model->mods;
    const char* text = (p && p->error) ? p->error(p->context) : nullptr;
    mod_note_set_failure(model, (text && *text) ? text : kModOperationFailed);
}

bool mod_text_matches(const char* search, const RirazaLauncherCModPackage& p) {
    if (!search || !*search) return true;
    return haystack_matches(search, field_text(p.name) + ' ' + field_text(p.id) + ' ' + field_text(p.author) + ' ' +
                                        field_text(p.description));
}

bool mod_feature_matches(const char* search, const RirazaLauncherCModFeature& f) {
    if (!search || !*search) return true;
    return haystack_matches(search, field_text(f.name) + ' ' + field_text(f.id) + ' ' + field_text(f.group) + ' ' +
                                        field_text(f.author) + ' ' + field_text(f.description) + ' ' +
                                        field_text(f.package_name) + ' ' + field_text(f.package_id) + ' ' +
                                        field_text(f.diagnostic));
}

bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    const RirazaLauncherCModFeature& x = a.feature;
    const RirazaLauncherCModFeature& y = b.feature;
    // Each key decides only when all earlier ones are equal; a nonzero result ends the comparison.
    // Ids come last to give features with the same group and name a fixed order.
    if (int c = field_compare(x.group, y.group)) return c < 0;
    if (int c = field_compare(x.name, y.name)) return c < 0;
    if (int c = field_compare(x.package_id, y.package_id)) return c < 0;
    return field_compare(x.id, y.id) < 0;
}

std::vector<ModFeatureListItem> mod_build_feature_list(LauncherModel* model) {
    std::vector<ModFeatureListItem> list;
    RirazaLauncherCModProvider* p = provider_of(model);
    // Without the needed entries the selection stays as it was; it is reset to 0 only when the
    // provider really reports no features.
    if (!p || !p->feature_count || !p->feature_get) return list;
    const int count = p->feature_count(p->context);
    if (count < 1) {
        model->mod_feature_selected = 0;
        return list;
    }
    // The bound is the provider's count, taken before the filters below, so typing a search does
    // not move the selection.
    if (model->mod_feature_selected >= count) model->mod_feature_selected = count - 1;
    for (int i = 0; i < count; ++i) {
        ModFeatureListItem item{};
        // The provider index is stored because filtering and sorting break the link between a
        // row's position and the feature it shows.
        item.index = i;
        // A record that cannot be read costs its own row only; the others are still listed.
        if (!p->feature_get(p->context, i, &item.feature)) continue;
        if (item.feature.list_only_when_enabled && !item.feature.enabled) continue;
        if (!mod_feature_matches(model->mod_search, item.feature)) continue;
        list.push_back(item);
    }
    std::stable_sort(list.begin(), list.end(), mod_feature_less);
    return list;
}

void set_all_mod_features(LauncherModel* model, bool on) {
    RirazaLauncherCModProvider* p = provider_of(model);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const char* success = on ? "All mod features enabled. Changes apply on PLAY."
                             : "All mod features disabled. Changes apply on PLAY.";
    const int count = p->feature_count(p->context);
    if (count <= 0) {
        mod_note_set(model, success);
        return;
    }
    // All records are read before the first switch, so a read failure returns with nothing
    // changed. The vector gets its full size here and never grows, which keeps the pointers
    // collected in `changed` valid.
    std::vector<RirazaLauncherCModFeature> features(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        features[static_cast<size_t>(i)] = RirazaLauncherCModFeature{};
        if (!p->feature_get(p->context, i, &features[static_cast<size_t>(i)])) {
            mod_note_error(model);
            return;
        }
    }
    std::vector<const RirazaLauncherCModFeature*> changed;
    for (const RirazaLauncherCModFeature& f : features) {
        // Features already in the wanted state are skipped and so never enter `changed`; a
        // rollback therefore cannot flip one that this call did not touch. With A on and B, C off,
        // enabling all where C is refused switches back B alone.
        if ((f.enabled != 0) == on) continue;
        if (p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0)) {
            changed.push_back(&f);
            continue;
        }
        // Keep the reason before the switches back overwrite it.
        const char* reason = p->error ? p->error(p->context) : nullptr;
        // Copied into a string because the pointer belongs to the provider, whose text may change
        // during the calls below.
        const std::string kept = reason ? reason : "";
        for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
            p->feature_enable(p->context, (*it)->package_id, (*it)->id, on ? 0 : 1);
        }
        if (kept.empty()) {
            mod_note_error(model);
        } else {
            mod_note_set_failure(model, kept.c_str());
        }
        return;
    }
    mod_note_set(model, success);
}

const char* mod_package_extension(const RirazaLauncherCModProvider* p) {
    // A missing table, a null entry and an empty text all fall back to the default. Otherwise the
    // provider's own pointer is returned, not a copy.
    return (p && p->package_extension && *p->package_extension) ? p->package_extension : kModDefaultExtension;
}

const char* mod_package_filter_description(const RirazaLauncherCModProvider* p) {
    return (p && p->package_filter_description && *p->package_filter_description) ? p->package_filter_description
                                                                                  : kModDefaultFilterDescription;
}

std::string mod_package_pattern(const RirazaLauncherCModProvider* p) {
    return std::string("*") + mod_package_extension(p);
}

bool mod_install_package(LauncherModel* model, const char* path) {
    RirazaLauncherCModProvider* p = provider_of(model);
    if (!model || !path || !*path) return false;
    // With no table the entry passed is null, and mod_mutate returns before running the lambda, so
    // p is never dereferenced as null there. The success note follows the call, since a refusal
    // has already written its own.
    if (!mod_mutate(model, p ? p->install : nullptr, [&] { return p->install(p->context, path); })) return false;
    mod_note_set(model, "Package installed. Changes apply when you press PLAY.");
    return true;
}

bool mod_resource_is_folder(const RirazaLauncherCModResource& r) {
    return std::strncmp(r.format, "directory", sizeof r.format) == 0 ||
           std::strncmp(r.format, "folder", sizeof r.format) == 0;
}

std::vector<std::string> mod_resource_patterns(const char* file_patterns) {
    std::vector<std::string> patterns;
    if (!file_patterns) return patterns;
    // The length is bounded by the size of the record field this text comes from, so a field
    // without a terminator is not read past its end.
    const std::string all(file_patterns, strnlen(file_patterns, sizeof(RirazaLauncherCModResource::file_patterns)));
    size_t start = 0;
    // For "*.bin, *.iso" the pieces are [0,5) and [6,12), the second trimmed of its space. The
    // last piece sets end to the size, 12, so start becomes 13 and the loop stops.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string piece = all.substr(start, end - start);
        const size_t first = piece.find_first_not_of(" \t");
        const size_t last = piece.find_last_not_of(" \t");
        // A piece of nothing but blanks has no first character to cut from, so it becomes empty
        // explicitly; substr with npos as its start would throw.
        piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
        if (launcher_picker_is_extension_pattern(piece.c_str())) patterns.push_back(piece);
        start = end + 1;
    }
    return patterns;
}

const char* mod_path_base_name(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* c = path; *c; ++c) {
        // Both separators count on every platform: "a/b\c.bin" gives "c.bin". A path ending in a
        // separator gives an empty text. The result points into `path` and lives only as long as
        // it does.
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    return base;
}

int64_t mod_integer_parse(const char* text, int64_t min) {
    if (!text) return min;
    const char* end = text + std::strlen(text);
    int64_t value = 0;
    const auto [rest, error] = std::from_chars(text, end, value, 10);
    // The whole text has to be the number: "12x" stops early, an empty text or a leading space or
    // '+' does not parse, and a value beyond 64 bits reports an error. Each of these gives min.
    if (error != std::errc() || rest != end || rest == text) return min;
    return value;
}

int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step) {
    if (max < min) max = min;
    // The range is repaired first because std::clamp requires max not to be below min.
    value = std::clamp(value, min, max);
    if (step <= 0) step = 1;
    // value - min may not fit a signed 64-bit number when the range spans most of it; the unsigned
    // difference is exact because value >= min.
    const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
    // With min 5, max 20 and step 5, a value of 17 has offset 12 and remainder 2, giving 15. The
    // remainder never exceeds the offset, so the result cannot drop below min. The top of the
    // range is reachable only when it lies on the grid: max 19 also gives 15.
    return static_cast<int64_t>(static_cast<uint64_t>(value) - offset % static_cast<uint64_t>(step));
}

std::vector<ModAuthorRun> mod_author_runs(const char* author, const RirazaLauncherCModAuthorLink* links, int count) {
    std::vector<ModAuthorRun> runs;
    if (!author || !*author) return runs;
    const std::string text(author);
    if (!links || count <= 0) {
        runs.push_back({text, {}});
        return runs;
    }
    count = std::min(count, static_cast<int>(RIRAZA_MOD_MAX_AUTHOR_LINKS));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t best_at = std::string::npos;
        int best = -1;
        for (int i = 0; i < count; ++i) {
            const std::string name = field_text(links[i].name);
            if (name.empty() || field_empty(links[i].url)) continue;
            const size_t at = text.find(name, pos);
            // find returns npos for a name that does not occur, and npos is never below best_at,
            // so such links drop out. The strict comparison leaves a tie with the earlier link.
            if (at < best_at) {
                best_at = at;
                best = i;
            }
        }
        if (best < 0) {
            runs.push_back({text.substr(pos), {}});
            break;
        }
        // For "foo, bar" with a link named "bar", the match is at 5: "foo, " becomes a plain run,
        // then "bar" a link run. A match right at pos adds no empty run before it.
        if (best_at > pos) runs.push_back({text.substr(pos, best_at - pos), {}});
        const std::string name = field_text(links[best].name);
        runs.push_back({name, field_text(links[best].url)});
        // Names with no characters were skipped above, so pos grows on each pass and the loop
        // ends.
        pos = best_at + name.size();
    }
    return runs;
}

bool mod_commit_for_disc(LauncherModel* model, const char* disc_path) {
    RirazaLauncherCModProvider* p = provider_of(model);
    if (!p || !p->commit) return true;
    // A null path reaches the provider as an empty text. On refusal mod_mutate has already put the
    // provider's reason in the note, so the shorter note below must be set after this call to
    // replace it.
    if (mod_mutate(model, p->commit, [&] { return p->commit(p->context, disc_path ? disc_path : ""); })) return true;
    // Every reason goes to the dialog in full; the note, a line above the lists, points to the marks.
    const char* reasons = p->error ? p->error(p->context) : nullptr;
    safe_copy(model->mod_refusal, (reasons && *reasons) ? reasons : kModOperationFailed);
    mod_note_set_failure(model, "The game could not start with these mods: on the Features page, each \"!\" says why.");
    model->mod_play_refused_open = 1;
    return false;
}

bool mod_commit_for_netplay(LauncherModel* model, const char* disc_path) {
    RirazaLauncherCModProvider* p = provider_of(model);
    if (!p || !p->commit_netplay) return true;
    return mod_mutate(model, p->commit_netplay,
                      [&] { return p->commit_netplay(p->context, disc_path ? disc_path : ""); });
}

// The number of enabled features, the first one's name into `first`.
static int mod_enabled_features(LauncherModel* model, char* first, size_t size) {
    // Emptied before the early return, so the caller has a readable text even when no feature is
    // enabled.
    safe_copy(first, size, "");
    RirazaLauncherCModProvider* p = provider_of(model);
    if (!p || !p->feature_count || !p->feature_get) return 0;
    int enabled = 0;
    const int count = p->feature_count(p->context);
    for (int i = 0; i < count; ++i) {
        RirazaLauncherCModFeature f{};
        if (!p->feature_get(p->context, i, &f) || !f.enabled) continue;
        // The post-increment counts every enabled feature but lets only the first one through to
        // the name copy.
        if (enabled++ == 0 && first && size > 0) {
            char name[sizeof f.name];
            safe_copy_field(name, f.name);
            safe_copy(first, size, name);
        }
    }
    return enabled;
}

bool mod_lobby_summary(LauncherModel* model, char* out, size_t size) {
    char first[128];
    const int enabled = mod_enabled_features(model, first, sizeof first);
    // A missing table also counts as 0 enabled features and reads as a vanilla match.
    if (enabled == 0) {
        safe_copy(out, size, "Mods: vanilla match.");
        return false;
    }
    if (!out || size == 0) return true;
    if (enabled == 1) {
        std::snprintf(out, size, "Mods: %s", first);
    } else {
        // The named feature is not counted again: three enabled features read as the first name
        // and "+2 more".
        std::snprintf(out, size, "Mods: %s +%d more", first, enabled - 1);
    }
    return true;
}

bool mod_camera_controls_active(LauncherModel* model) {
    RirazaLauncherCModProvider* p = provider_of(model);
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int count = p->feature_count(p->context);
    for (int i = 0; i < count; ++i) {
        RirazaLauncherCModFeature f{};
        // A record that cannot be read is passed over rather than ending the search.
        if (p->feature_get(p->context, i, &f) && f.enabled && f.camera_controls) return true;
    }
    return false;
}

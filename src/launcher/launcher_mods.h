// What the launcher does with the mod provider table apart from drawing: the error note, the search and
// order of the lists, switching every feature at once, the package and resource picker filters, the
// integer option rules, the author line's links, the commits of PLAY and of a netplay launch, and the
// questions other screens ask (the lobby's mod summary, the camera controls). Every call tests its entry
// first; a missing table or entry is "nothing there" for a query and a failure for a mutator.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/riraza_launcher.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kModOperationFailed = "The mod operation failed.";
inline constexpr const char* kModDefaultExtension = ".psxmod";
inline constexpr const char* kModDefaultFilterDescription = "Tessaly mod package (.psxmod)";

// One row of the features list.
struct ModFeatureListItem {
    int32_t index;  // the feature's provider index
    RirazaLauncherCModFeature feature;
};

// Whether the provider offers features: feature_count, feature_get, feature_option_get, feature_enable and
// feature_set_option all present.
bool mod_provider_feature_capable(const RirazaLauncherCModProvider* provider);

// The model's note becomes the provider's error text, or "The mod operation failed." when the model, the
// table or the entry is missing or the text is null or empty.
void mod_note_error(LauncherModel* model);
// The note becomes the text (cut to the note's size; null empties it): a success or plain information, or,
// with mod_note_set_failure, a refusal, which the screens draw in the error colour.
void mod_note_set(LauncherModel* model, const char* text);
void mod_note_set_failure(LauncherModel* model, const char* text);

// Runs one mutator of the table (`call` makes the call through `entry`): true when it went through. A
// refusal notes the provider's reason; a missing entry notes "The mod operation failed.", since the
// provider's error text would then speak of an earlier call.
template <typename Entry, typename Call>
bool mod_mutate(LauncherModel* model, Entry entry, Call call) {
    if (!entry) {
        mod_note_set_failure(model, kModOperationFailed);
        return false;
    }
    if (call()) return true;
    mod_note_error(model);
    return false;
}

// Search: an empty text matches everything; otherwise the text occurs in the record's words joined by
// single spaces, only the ASCII capitals folded. A package offers name, id, author and description; a
// feature name, id, group, author, description, package name, package id and diagnostic.
bool mod_text_matches(const char* search, const RirazaLauncherCModPackage& package);
bool mod_feature_matches(const char* search, const RirazaLauncherCModFeature& feature);
// Order of the features list: group, name, package id, id, each in byte order.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// The features page's list of this frame: the selected row clamped to the count first (0 without
// features), features only listed while on left out while off, the search applied, sorted stably.
std::vector<ModFeatureListItem> mod_build_feature_list(LauncherModel* model);

// Every feature on or off, all or nothing: a refused change switches the ones already changed back in
// reverse order and notes the provider's reason; success notes "All mod features enabled/disabled...".
void set_all_mod_features(LauncherModel* model, bool on);

// The package file's extension (with its dot) and the picker's filter label.
const char* mod_package_extension(const RirazaLauncherCModProvider* provider);
const char* mod_package_filter_description(const RirazaLauncherCModProvider* provider);
// The install picker's one pattern: "*" and the extension.
std::string mod_package_pattern(const RirazaLauncherCModProvider* provider);
// The chosen package file is installed; success notes that the changes apply on PLAY. False on failure
// (the reason noted).
bool mod_install_package(LauncherModel* model, const char* path);

// A resource is a folder when its format is exactly "directory" or "folder".
bool mod_resource_is_folder(const RirazaLauncherCModResource& resource);
// The picker patterns of a resource: the pieces between commas, trimmed, kept only when they read "*."
// and an extension of letters, digits, '_', '-' or '+' (a manifest's other text never reaches the
// dialog).
std::vector<std::string> mod_resource_patterns(const char* file_patterns);
// The text after the last '/' or '\'.
const char* mod_path_base_name(const char* path);

// Integer options: the value text read as a base-10 64-bit number, `min` when it is not one; a value put
// into range (a range whose max is below its min is the single value min) and snapped down to the step
// grid that starts at min (a step of 0 or less counts as 1).
int64_t mod_integer_parse(const char* text, int64_t min);
int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step);

// The author line cut into runs: plain text, and links where a link's name occurs (the earliest one
// from the current position; on a tie the earlier link). Links with an empty name or address are not
// looked for. A run's url is empty for plain text.
struct ModAuthorRun {
    std::string text;
    std::string url;
};
std::vector<ModAuthorRun> mod_author_runs(const char* author, const RirazaLauncherCModAuthorLink* links, int count);

// PLAY: commits the selection for the disc about to start; true when the run may start (also without a
// table or commit entry). A refusal keeps the provider's reasons for "Cannot start with these mods", which it
// opens, and notes where the Mods view shows them.
bool mod_commit_for_disc(LauncherModel* model, const char* disc_path);
// A netplay launch: the coming run without mods; true also without a table or entry. A refusal notes the
// reason.
bool mod_commit_for_netplay(LauncherModel* model, const char* disc_path);

// The lobby's one-line mod summary: "Mods: vanilla match." (returns false: drawn muted), "Mods: %s" or
// "Mods: %s +%d more" (true: drawn in the accent colour).
bool mod_lobby_summary(LauncherModel* model, char* out, size_t size);
// Whether an enabled feature adds live camera input (the first such feature found).
bool mod_camera_controls_active(LauncherModel* model);

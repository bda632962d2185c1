// The launcher's side of the mod provider table without a window: the error note, search and list
// order, switching every feature at once, picker filters, integer option rules, author links, the
// commits of PLAY and of a netplay launch, and the questions of the lobby and the controller page.
#include "launcher/launcher_mods.h"

#include "common/fake_mod_provider.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

using tessaly_test::FakeModFeature;
using tessaly_test::FakeModPackage;
using tessaly_test::FakeModProvider;
using tessaly_test::FakeModVersion;

// Shortens the shared helper for these tests. By default a feature has no group and is off.
FakeModFeature feature(const std::string& id, const std::string& name, const std::string& group = "",
                       bool enabled = false) {
    return tessaly_test::fake_feature(id, name, group, enabled);
}

// Wraps the features in a package with a single version. The version text appears both in the
// version record and in the package itself, and the two have to agree.
FakeModPackage package(const std::string& id, const std::string& name, std::vector<FakeModFeature> features = {}) {
    FakeModVersion v = tessaly_test::fake_version("1.0.0", name);
    v.features = std::move(features);
    return {id, "1.0.0", {v}};
}

// A model over the fake's table, as the launcher builds it from the game description.
struct ModModel {
    // The model keeps a pointer to this provider's table, which is why later edits of the table
    // take effect at once. Being declared first, the provider is built before the model and
    // destroyed after it. A ModModel must not be moved once built, or that pointer would refer to
    // the old object.
    FakeModProvider provider;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    // The description needs to live only for this call, while the table it points to lives as long
    // as the object. No settings and no disc are given.
    ModModel() {
        RirazaLauncherCGameInfo game{};
        game.title = "Test";
        game.console_name = "PLAYSTATION";
        game.platform_id = "psx";
        game.mods = &provider.table;
        launcher_model_init(model.get(), nullptr, &game, nullptr);
    }
    // Lets a test write m->field for the model and m.provider for the fake, which keeps the two
    // sides easy to tell apart.
    LauncherModel* operator->() { return model.get(); }
    LauncherModel* get() { return model.get(); }
};

// Walks through the ways a provider can fail to give a reason: an empty text, a null text, no
// error function and no provider at all. Each ends in the same fallback sentence.
TEST(LauncherMods, ErrorNoteTakesTheProvidersTextOrTheFallback) {
    mod_note_error(nullptr);  // nothing to write into, nothing happens

    ModModel m;
    m.provider.error_text = "Checksum of rom.bin does not match";
    mod_note_error(m.get());
    EXPECT_STREQ(m->mod_note, "Checksum of rom.bin does not match");

    m.provider.error_text.clear();
    mod_note_error(m.get());
    EXPECT_STREQ(m->mod_note, kModOperationFailed);

    // Cleared because the previous case left the very sentence expected next. Without this, a call
    // that wrote nothing would pass.
    m->mod_note[0] = '\0';
    m.provider.table.error = [](void*) -> const char* { return nullptr; };
    mod_note_error(m.get());
    EXPECT_STREQ(m->mod_note, "The mod operation failed.");

    m->mod_note[0] = '\0';
    m.provider.table.error = nullptr;
    mod_note_error(m.get());
    EXPECT_STREQ(m->mod_note, "The mod operation failed.");

    m->mods = nullptr;
    m->mod_note[0] = '\0';
    mod_note_error(m.get());
    EXPECT_STREQ(m->mod_note, "The mod operation failed.");

    m.provider.error_text = std::string(400, 'e');  // cut to the note
    m->mods = &m.provider.table;
    // Brings back the fake's error function after the cases above removed it. The temporary
    // provider is gone after this line, but the function pointer taken from it does not depend on
    // that object.
    m.provider.table.error = FakeModProvider().table.error;
    mod_note_error(m.get());
    // The 400 characters do not fit, so the note must be filled up to its last byte and still end
    // with a terminator.
    EXPECT_EQ(std::strlen(m->mod_note), sizeof m->mod_note - 1);
}

// The file picker's pattern is a star followed by the provider's extension, so .zip gives *.zip.
// Null and empty both select the built-in extension and description.
TEST(LauncherMods, FeatureCapabilityAndPackageDefaults) {
    FakeModProvider p;
    EXPECT_TRUE(mod_provider_feature_capable(&p.table));
    const struct {
        const char* extension;
        const char* description;
        const char* want_pattern;
        const char* want_description;
    } cases[] = {
        {nullptr, nullptr, "*.psxmod", "Tessaly mod package (.psxmod)"},
        {"", "", "*.psxmod", "Tessaly mod package (.psxmod)"},
        {".zip", "Zipped mods", "*.zip", "Zipped mods"},
    };
    for (const auto& c : cases) {
        p.table.package_extension = c.extension;
        p.table.package_filter_description = c.description;
        EXPECT_EQ(mod_package_pattern(&p.table), c.want_pattern);
        EXPECT_STREQ(mod_package_filter_description(&p.table), c.want_description);
    }
    EXPECT_STREQ(mod_package_extension(nullptr), ".psxmod");

    p.table.feature_set_option = nullptr;  // one of the five missing is enough
    EXPECT_FALSE(mod_provider_feature_capable(&p.table));
    EXPECT_FALSE(mod_provider_feature_capable(nullptr));
}

// A provider may offer packages without features. The package holds an enabled feature, so a call
// that ignored the missing capability would have something to find.
TEST(LauncherMods, PackageOnlyProviderIsNeverAskedForFeatures) {
    ModModel m;
    m.provider.packages.push_back(package("alpha", "Alpha", {feature("f", "F", "", true)}));
    m.provider.make_package_only();
    EXPECT_FALSE(mod_provider_feature_capable(&m.provider.table));

    EXPECT_TRUE(mod_build_feature_list(m.get()).empty());
    set_all_mod_features(m.get(), false);
    char summary[160];
    EXPECT_FALSE(mod_lobby_summary(m.get(), summary, sizeof summary));
    EXPECT_FALSE(mod_camera_controls_active(m.get()));
    // Enabling or disabling features on such a provider is a silent no-op: neither a success nor a
    // failure is noted, and no change reaches the provider.
    EXPECT_STREQ(m->mod_note, "");
    EXPECT_TRUE(m.provider.changes.empty());
}

// The search looks for one continuous piece of text, ignoring capitals, in the package's joined
// fields. "xels voxel" matches because the name Voxels is followed by a space and the id
// voxel-world. Spaces are compared as they are, so the doubled one in "ana  lund" finds nothing.
TEST(LauncherMods, SearchFoldsCapitalsAndFindsWordsInsideWords) {
    RirazaLauncherCModPackage p{};
    std::strcpy(p.id, "voxel-world");
    std::strcpy(p.name, "Voxels");
    std::strcpy(p.author, "Ana Lund");
    std::strcpy(p.description, "Rebuilds every stage as widescreen geometry");
    const struct {
        const char* search;
        bool matches;
    } cases[] = {
        {"", true},           {nullptr, true},       {"SCREEN", true},      {"widescreen geo", true},
        {"voxel-w", true},    {"LUND", true},        {"xels voxel", true},  {"geometryx", false},
        {"ana  lund", false}, {"\xc3\x84", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mod_text_matches(c.search, p), c.matches) << (c.search ? c.search : "(null)");
    }

    // Features are also searched by the id of their package and by their diagnostic, so a user can
    // find the ones in conflict by typing part of the message.
    RirazaLauncherCModFeature f{};
    std::strcpy(f.id, "hud");
    std::strcpy(f.package_id, "core-pack");
    std::strcpy(f.diagnostic, "Conflicts with Widescreen");
    EXPECT_TRUE(mod_feature_matches("CORE-P", f));
    EXPECT_TRUE(mod_feature_matches("conflicts", f));
    EXPECT_FALSE(mod_feature_matches("voxel", f));
}

// The displayed order differs from the provider's numbering, so each list item carries its
// provider index. Packages are added here in reverse to show that the sorting does not rest on the
// order of insertion.
TEST(LauncherMods, FeatureListOrdersByGroupThenNameInByteOrder) {
    ModModel m;
    m.provider.packages.push_back(package("b-pack", "B pack", {feature("x", "apple"), feature("y", "Banana")}));
    m.provider.packages.push_back(package("a-pack", "A pack", {feature("z", "apple"), feature("w", "Zed", "Visual")}));
    const std::vector<ModFeatureListItem> list = mod_build_feature_list(m.get());
    ASSERT_EQ(list.size(), 4u);
    // The empty group sorts first; within it a capital B comes before a small a; equal names go by package id.
    EXPECT_STREQ(list[0].feature.name, "Banana");
    EXPECT_STREQ(list[1].feature.package_id, "a-pack");
    EXPECT_STREQ(list[2].feature.package_id, "b-pack");
    EXPECT_STREQ(list[3].feature.group, "Visual");
    // Provider indices: packages by id, features in declaration order.
    EXPECT_EQ(list[0].index, 3);
    EXPECT_EQ(list[3].index, 1);

    // The word occurs only in one feature's group, so this shows that the group is searched too.
    std::strcpy(m->mod_search, "VISUAL");
    ASSERT_EQ(mod_build_feature_list(m.get()).size(), 1u);
}

// The list and the selection count differently. The selection is a provider index, so it is
// limited by the number of features the provider has, including the hidden one: with two features,
// 7 is cut to 1.
TEST(LauncherMods, FeatureListHidesOffFeaturesListedOnlyWhenOnAndClampsTheSelection) {
    ModModel m;
    FakeModFeature hidden = feature("secret", "Secret");
    hidden.list_only_when_enabled = true;
    m.provider.packages.push_back(package("p", "P", {feature("a", "A"), hidden}));
    m->mod_feature_selected = 7;
    std::vector<ModFeatureListItem> list = mod_build_feature_list(m.get());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(m->mod_feature_selected, 1);  // still the hidden feature's index: the detail pane shows it

    m.provider.feature("p", "secret")->enabled = true;
    EXPECT_EQ(mod_build_feature_list(m.get()).size(), 2u);

    m.provider.packages.clear();
    EXPECT_TRUE(mod_build_feature_list(m.get()).empty());
    // With no features left there is no last index, and the selection must end at 0, not at -1.
    EXPECT_EQ(m->mod_feature_selected, 0);
}

// A refusal halfway must leave the features as they were. The changes already made are undone in
// reverse order, and a feature that was on beforehand is not touched, so f2 never appears in the
// calls.
TEST(LauncherMods, EnableAllIsAllOrNothing) {
    ModModel m;
    m.provider.packages.push_back(package("p", "P",
                                          {feature("f1", "One"), feature("f2", "Two", "", true), feature("f3", "Three"),
                                           feature("f4", "Four"), feature("f5", "Five"), feature("f6", "Six")}));
    // Five changes are due (f2 is on already); the third of them is refused.
    m.provider.fail("feature_enable", "Four conflicts with One", 2);
    set_all_mod_features(m.get(), true);
    EXPECT_STREQ(m->mod_note, "Four conflicts with One");
    // The refused call for f4 is recorded too, but it changed nothing and needs no undo. The last
    // two entries take back f3 and then f1.
    const std::vector<std::string> want = {
        "feature_enable(p,f1,1)", "feature_enable(p,f3,1)", "feature_enable(p,f4,1)",
        "feature_enable(p,f3,0)", "feature_enable(p,f1,0)",
    };
    EXPECT_EQ(m.provider.changes, want);
    for (const char* id : {"f1", "f3", "f4", "f5", "f6"}) EXPECT_FALSE(m.provider.feature("p", id)->enabled) << id;
    EXPECT_TRUE(m.provider.feature("p", "f2")->enabled);

    m.provider.changes.clear();
    set_all_mod_features(m.get(), true);
    EXPECT_STREQ(m->mod_note, "All mod features enabled. Changes apply on PLAY.");
    set_all_mod_features(m.get(), false);
    EXPECT_STREQ(m->mod_note, "All mod features disabled. Changes apply on PLAY.");
    // Enabling changes the five features that were off, and disabling changes all six, since f2 is
    // now included: 5 + 6 = 11.
    EXPECT_EQ(m.provider.changes.size(), 11u);

    // A refusal without a reason, and a feature that cannot be described: nothing is changed.
    m.provider.fail("feature_enable", "");
    set_all_mod_features(m.get(), true);
    EXPECT_STREQ(m->mod_note, "The mod operation failed.");
    m.provider.changes.clear();
    // Three descriptions succeed and the fourth fails. The empty change list shows that every
    // feature is read before the first one is switched.
    m.provider.fail("feature_get", "", 3);
    set_all_mod_features(m.get(), true);
    EXPECT_TRUE(m.provider.changes.empty());
    EXPECT_STREQ(m->mod_note, "The mod operation failed.");

    // With nothing to switch, the operation still counts as done and says so.
    m.provider.packages.clear();
    set_all_mod_features(m.get(), false);
    EXPECT_STREQ(m->mod_note, "All mod features disabled. Changes apply on PLAY.");
}

// Parsing takes a text only if it is a decimal number from start to end; otherwise the fallback is
// returned. Spaces, trailing letters, a hexadecimal prefix and a number too large for 64 bits all
// count as invalid.
TEST(LauncherMods, IntegerOptionsParseClampAndSnapToTheStepGrid) {
    EXPECT_EQ(mod_integer_parse("42", 0), 42);
    EXPECT_EQ(mod_integer_parse("-17", 0), -17);
    for (const char* text : {"", "12abc", "abc", " 5", "5 ", "99999999999999999999", "0x10"}) {
        EXPECT_EQ(mod_integer_parse(text, -3), -3) << text;
    }
    EXPECT_EQ(mod_integer_parse(nullptr, 9), 9);

    // A value is first brought into the range and then moved down to the grid, never to the
    // nearest step: 99 with a step of 5 gives 95. The grid starts at the minimum, so 8 with
    // minimum 1 and step 3 is 1 + 2 * 3 = 7. If the maximum lies below the minimum, the minimum is
    // returned.
    const struct {
        int64_t value, min, max, step, want;
    } cases[] = {
        {33, 0, 100, 5, 30},
        {150, 0, 100, 5, 100},
        {-7, 0, 100, 5, 0},
        {99, 0, 100, 5, 95},
        {7, 1, 100, 3, 7},  // the grid starts at min: 1, 4, 7
        {8, 1, 100, 3, 7},
        {8, 1, 100, 0, 8},  // a step of 0 counts as 1
        {-4, -10, 10, -2, -4},
        {50, 10, 5, 1, 10},  // max below min
        {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1},
        {INT64_MIN, INT64_MIN, INT64_MAX, 1000, INT64_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mod_integer_commit(c.value, c.min, c.max, c.step), c.want) << c.value << " step " << c.step;
    }
}

// A manifest's filter list is reduced to simple patterns. Spaces around an entry are removed, and
// an entry with a path, an inner space, a second dot, a bar or no extension is dropped while the
// others stay. Spelling is kept, so *.bin and *.BIN are two patterns.
TEST(LauncherMods, ResourcePatternsAreOnlyStarDotExtensions) {
    const struct {
        const char* manifest;
        std::vector<std::string> patterns;
    } cases[] = {
        {"*.png,*.jpg", {"*.png", "*.jpg"}},
        {" *.bin , *.BIN ,", {"*.bin", "*.BIN"}},
        {"*.png,file:///etc/passwd,-rf,*,*.*,*.a b,*.tar.gz,png,*.x|y,--title=x", {"*.png"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mod_resource_patterns(c.manifest), c.patterns) << (c.manifest ? c.manifest : "(null)");
    }

    // Unlike the search, this comparison respects capitals: only the exact lower-case words ask
    // for a folder.
    RirazaLauncherCModResource r{};
    for (const char* format : {"folder", "directory"}) {
        std::strcpy(r.format, format);
        EXPECT_TRUE(mod_resource_is_folder(r)) << format;
    }
    for (const char* format : {"Folder", "DIRECTORY", "file", ""}) {
        std::strcpy(r.format, format);
        EXPECT_FALSE(mod_resource_is_folder(r)) << format;
    }
    // Both kinds of slash end a directory name, and a path that ends in one has an empty base
    // name.
    EXPECT_STREQ(mod_path_base_name("C:\\mods/rom\\voxel.bin"), "voxel.bin");
    EXPECT_STREQ(mod_path_base_name("/tmp/dir/"), "");
}

// The author text is split into runs that are either plain or linked, and together they give back
// the full text. At each step the link whose name occurs earliest is used. Links without a name or
// without an address are ignored, which is why Kim stays inside a plain run.
TEST(LauncherMods, AuthorLineLinksTheEarliestNames) {
    RirazaLauncherCModAuthorLink links[9] = {};
    auto set = [&](int i, const char* name, const char* url) {
        std::strcpy(links[i].name, name);
        std::strcpy(links[i].url, url);
    };
    set(0, "Lund", "https://example.org/lund");
    set(1, "Ana", "https://example.org/ana");
    set(2, "Ana Lund", "https://example.org/both");  // same start as Ana: the earlier link wins
    set(3, "", "https://example.org/empty");
    set(4, "Kim", "");

    // Ana and Ana Lund both start at 0, and Ana comes first in the list, so it takes the first
    // run. Lund is then found separately after the space, and once more at the end: a link may be
    // used repeatedly.
    const std::vector<ModAuthorRun> runs = mod_author_runs("Ana Lund, Kim and Lund", links, 5);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].text, "Ana");
    EXPECT_EQ(runs[0].url, "https://example.org/ana");
    EXPECT_EQ(runs[1].text, " ");
    EXPECT_TRUE(runs[1].url.empty());
    EXPECT_EQ(runs[2].text, "Lund");
    EXPECT_EQ(runs[3].text, ", Kim and ");
    EXPECT_TRUE(runs[3].url.empty());
    EXPECT_EQ(runs[4].url, "https://example.org/lund");

    // With no links the whole text forms one plain run, while an empty or null text gives no runs
    // at all.
    ASSERT_EQ(mod_author_runs("Ana", links, 0).size(), 1u);
    EXPECT_TRUE(mod_author_runs("Ana", links, 0)[0].url.empty());
    EXPECT_TRUE(mod_author_runs("", links, 5).empty());
    EXPECT_TRUE(mod_author_runs(nullptr, links, 5).empty());
    // The ninth link lies past the record's eight and is never looked at.
    set(8, "Zoe", "https://example.org/zoe");
    ASSERT_EQ(mod_author_runs("Zoe", links, 9).size(), 1u);
    EXPECT_TRUE(mod_author_runs("Zoe", links, 9)[0].url.empty());
}

// PLAY and a netplay launch use separate provider functions, and a result of false has to stop the
// launch. They also report differently: a refused PLAY opens a dialog, whereas the netplay refusal
// is checked through the note.
TEST(LauncherMods, PlayAndNetplayCommitThroughTheProvider) {
    ModModel m;
    EXPECT_TRUE(mod_commit_for_disc(m.get(), "/discs/game.cue"));
    EXPECT_TRUE(mod_commit_for_netplay(m.get(), "/discs/game.cue"));
    m.provider.fail("commit", "xdelta3 is not installed");
    EXPECT_FALSE(mod_commit_for_disc(m.get(), "/discs/game.cue"));
    // The reasons go to the dialog PLAY opens, in full; the note points to the marks, in the error colour.
    EXPECT_EQ(m->mod_play_refused_open, 1);
    EXPECT_STREQ(m->mod_refusal, "xdelta3 is not installed");
    EXPECT_STREQ(m->mod_note, "The game could not start with these mods: on the Features page, each \"!\" says why.");
    EXPECT_EQ(m->mod_note_failed, 1);
    // The empty reason makes the note fall back to the general sentence.
    m.provider.fail("commit_netplay", "");
    EXPECT_FALSE(mod_commit_for_netplay(m.get(), nullptr));
    EXPECT_STREQ(m->mod_note, "The mod operation failed.");
    // Refused commits are recorded as well, so there are four calls. The null path of the last one
    // reaches the provider as an empty text.
    const std::vector<std::string> want = {"commit(/discs/game.cue)", "commit_netplay(/discs/game.cue)",
                                           "commit(/discs/game.cue)", "commit_netplay()"};
    EXPECT_EQ(m.provider.changes, want);

    // A provider without commit functions has nothing to prepare, so the launch goes ahead. The
    // same holds when there is no provider.
    m.provider.table.commit = nullptr;
    m.provider.table.commit_netplay = nullptr;
    EXPECT_TRUE(mod_commit_for_disc(m.get(), "x"));
    EXPECT_TRUE(mod_commit_for_netplay(m.get(), "x"));
    m->mods = nullptr;
    EXPECT_TRUE(mod_commit_for_disc(m.get(), "x"));
}

// The fake accepts just the paths registered here, so the second file is refused and the
// provider's own reason becomes the note.
TEST(LauncherMods, InstallNotesTheOutcome) {
    ModModel m;
    m.provider.installable["/dl/voxel.psxmod"] = package("voxel", "Voxel");
    EXPECT_TRUE(mod_install_package(m.get(), "/dl/voxel.psxmod"));
    EXPECT_STREQ(m->mod_note, "Package installed. Changes apply when you press PLAY.");
    EXPECT_FALSE(mod_install_package(m.get(), "/dl/other.psxmod"));
    EXPECT_STREQ(m->mod_note, "Not a mod package: /dl/other.psxmod");
    // A missing install function counts as failure, unlike a missing commit function: the user
    // asked for something that did not happen.
    m.provider.table.install = nullptr;
    EXPECT_FALSE(mod_install_package(m.get(), "/dl/voxel.psxmod"));
    EXPECT_STREQ(m->mod_note, "The mod operation failed.");
}

// The summary names the first enabled feature and counts the others. The result tells whether a
// mod is on, and the text is written even when the answer is false.
TEST(LauncherMods, LobbySummaryAndCameraControls) {
    ModModel m;
    char text[160];
    EXPECT_FALSE(mod_lobby_summary(m.get(), text, sizeof text));
    EXPECT_STREQ(text, "Mods: vanilla match.");

    FakeModFeature camera = feature("cam", "Free camera");
    camera.camera_controls = true;
    m.provider.packages.push_back(
        package("p", "P", {feature("a", "Widescreen HUD", "", true), camera, feature("c", "Voxels", "", true)}));
    // HUD and Voxels are on and the camera is off, so one feature is named and one is counted.
    // With Voxels off as well, the suffix disappears instead of reading +0.
    EXPECT_TRUE(mod_lobby_summary(m.get(), text, sizeof text));
    EXPECT_STREQ(text, "Mods: Widescreen HUD +1 more");
    EXPECT_FALSE(mod_camera_controls_active(m.get()));  // the camera feature is off

    m.provider.feature("p", "c")->enabled = false;
    EXPECT_TRUE(mod_lobby_summary(m.get(), text, sizeof text));
    EXPECT_STREQ(text, "Mods: Widescreen HUD");
    // The camera question needs a feature that has camera controls and is enabled; having it
    // installed was not enough above.
    m.provider.feature("p", "cam")->enabled = true;
    EXPECT_TRUE(mod_camera_controls_active(m.get()));

    // The camera feature is still on in the fake, so both answers turn false solely because the
    // model has lost its provider.
    m->mods = nullptr;
    EXPECT_FALSE(mod_lobby_summary(m.get(), text, sizeof text));
    EXPECT_FALSE(mod_camera_controls_active(m.get()));
}

}  // namespace

// The player's editing steps: requirement cascades, constraints that refuse a step, resources and the
// removal of installed versions.
#include "mods/mod_package_manager.h"

#include "mods_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TessalyV4;
using namespace mods_test;

namespace {

// Builds one requires_feature constraint as TOML text; the final newline lets tests join pieces
// with +. Arguments are pasted in unescaped, so a quote or backslash in one would spoil the
// manifest.
std::string requires_(const std::string& feature_id, const std::string& required, const std::string& option = "",
                      const std::string& value = "") {
    std::string t = "[[constraint]]\nfeature = \"" + feature_id + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
                    required + "\"\n";
    // Option and value travel as a pair: with an empty option the constraint only asks for the
    // feature to be on, and a value passed alone is dropped.
    if (!option.empty()) t += "requires_option = \"" + option + "\"\nrequires_value = \"" + value + "\"\n";
    return t;
}

const std::string kModes = "{value = \"fast\", label = \"Fast\"}, {value = \"slow\", label = \"Slow\"}";

// Looks at the stored selection rather than feature_enabled, so a feature that is on merely by
// default gives false. A feature without an entry gives false too, but a package without a
// selection makes at() throw, so call this after a step has been accepted.
bool enabled_by_choice(const ModPackageManager& m, const std::string& pkg, const std::string& f) {
    const ModSelection& s = m.selections().at(pkg);
    const auto it = s.features.find(f);
    return it != s.features.end() && it->second.enabled_set && it->second.enabled;
}

// The step starts with b off and its mode on slow, the opposite of what a demands, so both have to
// be changed for a to go on.
TEST(ModEditing, EnablingAFeatureEnablesWhatItRequires) {
    ModsRoot mods;
    mods.add("pkg", "1.0.0",
             feature("a") + feature("b", false, "Bee") + choice_option("b", "mode", "slow", kModes) +
                 requires_("a", "b", "mode", "fast") + requires_("b", "a"));
    ModPackageManager m = mods.scanned();
    std::string error;
    // An earlier "off" for b is overridden by what a requires.
    ASSERT_TRUE(m.set_feature_enabled("pkg", "b", false, &error)) << error;
    ASSERT_TRUE(m.set_feature_enabled("pkg", "a", true, &error)) << error;  // b requires a again: the cycle ends
    EXPECT_TRUE(enabled_by_choice(m, "pkg", "a"));
    EXPECT_TRUE(enabled_by_choice(m, "pkg", "b"));
    // No step here sets mode, so "fast" can only have come from the constraint's requires_value.
    EXPECT_EQ(m.feature_option_value("pkg", "b", "mode"), "fast");
}

// The reverse direction: the newest step wins over the older one. Enabling a pulls b to fast;
// moving b back to slow is accepted, and a is switched off because its demand no longer holds.
TEST(ModEditing, ChangingARequiredOptionDisablesTheFeatureThatNeedsIt) {
    ModsRoot mods;
    mods.add("pkg", "1.0.0",
             feature("a") + feature("b", false, "Bee") + choice_option("b", "mode", "slow", kModes) +
                 requires_("a", "b", "mode", "fast"));
    ModPackageManager m = mods.scanned();
    std::string error;
    ASSERT_TRUE(m.set_feature_enabled("pkg", "a", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_option("pkg", "b", "mode", "slow", &error)) << error;
    EXPECT_FALSE(m.feature_enabled("pkg", "a"));
    // Only the feature whose demand failed goes off; b keeps the "on" that the cascade stored for
    // it.
    EXPECT_TRUE(enabled_by_choice(m, "pkg", "b"));
    EXPECT_EQ(m.feature_option_value("pkg", "b", "mode"), "slow");
}

TEST(ModEditing, DisablingCascadesUntilNothingChanges) {
    // c requires a, listed before a requires b: disabling b turns a off in the first pass and c in the second.
    ModsRoot mods;
    // All three features start on through their manifest default, so no enabling steps come first.
    // The order of the two constraints matters: with a's listed first, a single pass would be
    // enough and the repeat would go untested.
    mods.add("pkg", "1.0.0", feature("a", true) + feature("b", true) + feature("c", true) + requires_("c", "a") +
                                 requires_("a", "b"));
    ModPackageManager m = mods.scanned();
    std::string error;
    ASSERT_TRUE(m.set_feature_enabled("pkg", "b", false, &error)) << error;
    EXPECT_FALSE(m.feature_enabled("pkg", "a"));
    EXPECT_FALSE(m.feature_enabled("pkg", "c"));
    // The cascade has to store an explicit "off" for c. Without enabled_set, its default of on
    // would apply again.
    EXPECT_TRUE(m.selections().at("pkg").features.at("c").enabled_set);
}

// An order constraint is not repaired by changing the other option, as a feature requirement is;
// the step itself is refused. With hi at 5, lo may go to 4, but 6 would pass hi.
TEST(ModEditing, AStepThatBreaksAnOrderLeavesTheSelection) {
    ModsRoot mods;
    mods.add("pkg", "1.0.0",
             feature("core", true) + int_option("core", "lo", 0, 9, 1, "Low") + int_option("core", "hi", 0, 9, 5, "High") +
                 "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                 "options = [\"lo\", \"hi\"]\n");
    ModPackageManager m = mods.scanned();
    std::string error;
    ASSERT_TRUE(m.set_feature_option("pkg", "core", "lo", "4", &error)) << error;
    // A copy of the whole map, so a half-applied step anywhere in the selection shows up in the
    // comparisons below.
    const ModSelectionMap before = m.selections();
    EXPECT_FALSE(m.set_feature_option("pkg", "core", "lo", "6", &error));
    // The message uses the labels Low and High, not the ids lo and hi.
    EXPECT_EQ(error, "pkg/core: Low must be less than or equal to High");
    EXPECT_EQ(m.selections(), before);

    // 10 lies above the range of 0 to 9. "04" would be 4 as a number, so it is refused for its
    // spelling. An unknown feature is reported the same way as an unknown option.
    const struct {
        const char* feature;
        const char* option;
        const char* value;
        const char* message;
    } refusals[] = {
        {"core", "lo", "10", "invalid feature option value"},
        {"core", "lo", "04", "invalid feature option value"},
        {"core", "mid", "1", "unknown feature option"},
        {"none", "lo", "1", "unknown feature option"},
    };
    for (const auto& r : refusals) {
        EXPECT_FALSE(m.set_feature_option("pkg", r.feature, r.option, r.value, &error)) << r.value;
        EXPECT_EQ(error, r.message);
    }
    EXPECT_EQ(m.selections(), before);
}

// "old" has its option at package level and "feat" has features; each kind refuses the steps meant
// for the other.
TEST(ModEditing, PackageLevelStepsAreForPackagesWithoutFeatures) {
    ModsRoot mods;
    mods.add("old", "1.0.0", int_option("", "speed", 0, 9, 1));
    mods.add("old", "1.1.0", int_option("", "speed", 0, 9, 1));
    mods.add("feat", "1.0.0", feature("a") + feature("b") + int_option("a", "speed", 0, 9, 1));
    ModPackageManager m = mods.scanned();
    std::string error;
    // The lambdas capture m and error by reference and run only in the loop below, so each row's
    // step sees the manager as the rows before it left it.
    const struct {
        std::function<bool()> step;
        const char* message;
    } refusals[] = {
        {[&] { return m.set_enabled("none", true, &error); }, "package is not installed"},
        {[&] { return m.set_enabled("feat", true, &error); }, "feature-style packages must be enabled per feature"},
        {[&] { return m.set_option("feat", "speed", "2", &error); }, "feature-style package options must name a feature"},
        {[&] { return m.set_option("old", "pace", "2", &error); }, "unknown package option"},
        {[&] { return m.set_option("old", "speed", "12", &error); }, "invalid option value"},
        {[&] { return m.set_option("none", "speed", "2", &error); }, "package/version is not installed"},
        {[&] { return m.select_version("old", "2.0.0", &error); }, "package version is not installed"},
        {[&] { return m.set_feature_enabled("old", "legacy", true, &error); }, "unknown package feature"},
        {[&] { return m.set_feature_enabled("feat", "c", true, &error); }, "unknown package feature"},
    };
    for (const auto& r : refusals) {
        EXPECT_FALSE(r.step()) << r.message;
        EXPECT_EQ(error, r.message);
    }
    // Refused steps must not leave an empty entry behind, as a lookup with operator[] on the map
    // would.
    EXPECT_TRUE(m.selections().empty());

    ASSERT_TRUE(m.set_enabled("old", true, &error)) << error;
    ASSERT_TRUE(m.set_option("old", "speed", "3", &error)) << error;
    // The speed was set while the newest version was in effect; moving to 1.0.0, which declares
    // the same option, must keep the 3.
    ASSERT_TRUE(m.select_version("old", "1.0.0", &error)) << error;
    // A package without features answers feature queries under the id "legacy", although
    // set_feature_enabled refused that very id above.
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "speed"), "3");

    // A chosen version that went away selects nothing, so the package cannot be switched.
    m.selections()["old"].version = "0.9.0";
    EXPECT_FALSE(m.set_enabled("old", false, &error));
    EXPECT_EQ(error, "package/version is not installed");
}

// The "dir" resource has format "folder" and accepts only a directory; "file" gives no format and
// accepts only a regular file.
TEST(ModEditing, ResourcePathsMustNameWhatTheResourceAsksFor) {
    ModsRoot mods;
    mods.add("pkg", "1.0.0",
             feature("core") + "[[resource]]\nfeature = \"core\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"folder\"\n"
                               "[[resource]]\nfeature = \"core\"\nid = \"file\"\nlabel = \"File\"\n");
    ModPackageManager m = mods.scanned();
    const fs::path folder = mods.root() / "art";
    const fs::path file = mods.root() / "art.png";
    // Both targets must exist on disk before the steps run, since the kind of path is checked
    // against the file system.
    fs::create_directories(folder);
    tessaly_test::write_text(file, "png");
    std::string error;
    // An empty path gets its own message, while a missing file is reported in the same words as a
    // folder given in place of a file.
    const struct {
        const char* resource;
        fs::path path;
        const char* message;
    } cases[] = {
        {"dir", "", "resource path is empty"},
        {"dir", file, "selected resource path is not a directory"},
        {"file", folder, "selected resource path is not a file"},
        {"file", mods.root() / "missing.png", "selected resource path is not a file"},
        {"none", file, "unknown feature resource"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(m.set_feature_resource_path("pkg", "core", c.resource, c.path, &error)) << c.path;
        EXPECT_EQ(error, c.message);
    }
    ASSERT_TRUE(m.set_feature_resource_path("pkg", "core", "dir", folder, &error)) << error;
    ASSERT_TRUE(m.set_feature_resource_path("pkg", "core", "file", file, &error)) << error;
    EXPECT_EQ(m.feature_resource_path("pkg", "core", "dir"), folder);
    EXPECT_FALSE(m.feature_enabled("pkg", "core"));  // choosing a file enables nothing
}

TEST(ModEditing, RemovingAVersionThatIsInUseIsRefused) {
    ModsRoot mods;
    mods.add("lib", "1.0.0", "");
    mods.add("lib", "1.2.0", "");
    // ^1.0.0 accepts 1.0.0 up to but not including 2.0.0, so both lib versions match. The core
    // feature is on by default, which makes app count as active without a step.
    mods.add("app", "1.0.0", feature("core", true), 5, "", kAnyTarget + "[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n");
    ModPackageManager m = mods.scanned();
    std::string error;
    ASSERT_TRUE(m.set_enabled("lib", true, &error)) << error;
    EXPECT_FALSE(m.remove_version("lib", "1.2.0", &error));  // the newest: selected and enabled
    EXPECT_EQ(error, "cannot remove an active package version");
    // With lib off, the "active" refusal no longer applies, so the next one can only come from
    // app's dependency.
    ASSERT_TRUE(m.set_enabled("lib", false, &error)) << error;
    // app is on and ^1.0.0 is met by 1.2.0, whatever else is installed.
    EXPECT_FALSE(m.remove_version("lib", "1.2.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by app");
    EXPECT_FALSE(m.remove_version("lib", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
    // None of the three refusals may have dropped a version from the list.
    EXPECT_EQ(m.packages().at("lib").size(), 2u);

    // Turning off app's only feature makes app inactive, and its dependency stops holding lib's
    // versions.
    ASSERT_TRUE(m.set_feature_enabled("app", "core", false, &error)) << error;
    // lib is on again, so 1.2.0 is in use while 1.0.0 is removed: an active version protects
    // itself, not its siblings.
    ASSERT_TRUE(m.set_enabled("lib", true, &error)) << error;
    ASSERT_TRUE(m.remove_version("lib", "1.0.0", &error)) << error;  // older and inactive
    EXPECT_FALSE(fs::exists(mods.version_dir("lib", "1.0.0")));
    EXPECT_EQ(m.packages().at("lib").size(), 1u);
    // 1.2.0 is still active here and has to be switched off first, or its removal would be refused
    // as above.
    ASSERT_TRUE(m.set_enabled("lib", false, &error)) << error;
    ASSERT_TRUE(m.remove_version("lib", "1.2.0", &error)) << error;
    // Removing the last version takes the package's key out of the map instead of leaving an empty
    // list under it.
    EXPECT_EQ(m.packages().count("lib"), 0u);
    EXPECT_TRUE(m.selections().count("lib"));  // the choices stay
}

TEST(ModEditing, RemovingDeletesOnlyTheVersionsOwnFolder) {
    ModsRoot mods;
    // A linked version folder: only the link goes, the folder it names stays whole.
    const fs::path outside = mods.root() / "outside" / "1.0.0";
    fs::create_directories(outside);
    // The manifest lies in the folder the link names, so the scan has to follow the link to find
    // this version.
    tessaly_test::write_text(outside / "manifest.toml", package_manifest("linked", "1.0.0", ""));
    tessaly_test::write_text(outside / "keep.bin", "keep");
    // Creating a symlink does not create its parent folders, so the package folder has to be there
    // first.
    fs::create_directories(mods.root() / "packages" / "linked");
    fs::create_directory_symlink(outside, mods.version_dir("linked", "1.0.0"));
    ModPackageManager m = mods.scanned();
    std::string error;
    ASSERT_TRUE(m.remove_version("linked", "1.0.0", &error)) << error;
    // symlink_status looks at the link itself. Plain exists(path) follows it and would also say
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mods.version_dir("linked", "1.0.0"))));
    // This file would be gone if the removal had walked through the link.
    EXPECT_TRUE(fs::exists(outside / "keep.bin"));

}

}  // namespace

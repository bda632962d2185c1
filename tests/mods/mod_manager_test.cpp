// The package scan, the selected version of each package and the queries over the player's selection.
#include "mods/mod_package_manager.h"

#include "mods_fixture.h"

#include <gtest/gtest.h>

using namespace TessalyV4;
using namespace mods_test;

namespace {

// Version 1.10.0 is newer than 1.9.0 by number although text order puts it first, so taking the
// last map entry would pick the wrong one.
TEST(ModManager, NewestVersionByPrecedenceUnlessOneIsChosen) {
    ModsRoot mods;
    mods.add("demo", "1.9.0", "");
    mods.add("demo", "1.10.0", "");
    mods.add("twins", "1.0.0", "");
    // The trailing dash leaves an empty pre-release part: a different folder and map key, but the
    // same precedence as 1.0.0.
    mods.add("twins", "1.0.0-", "");
    ModPackageManager m = mods.scanned();
    ASSERT_EQ(m.packages().at("demo").size(), 2u);
    EXPECT_EQ(m.packages().at("demo").begin()->first, "1.10.0");  // text order puts it first
    ASSERT_TRUE(m.selected_package("demo"));
    EXPECT_EQ(m.selected_package("demo")->version, "1.10.0");
    EXPECT_EQ(m.selected_package("twins")->version, "1.0.0");  // equal precedence: the first in text order

    // Selections are read at query time, so the next call answers with the change without another
    // scan.
    m.selections()["demo"].version = "1.9.0";
    EXPECT_EQ(m.selected_package("demo")->version, "1.9.0");

    // A chosen version that is not installed selects nothing: no fallback.
    m.selections()["demo"].version = "2.0.0";
    // Switched on, so the negative answers below come from the missing version and not from a
    // disabled package.
    m.selections()["demo"].enabled = true;
    EXPECT_FALSE(m.selected_package("demo"));
    EXPECT_EQ(m.selected_feature("demo", "legacy"), nullptr);
    EXPECT_FALSE(m.feature_enabled("demo", "legacy"));
    EXPECT_EQ(m.feature_option_value("demo", "legacy", "x"), "");
    EXPECT_TRUE(m.feature_resource_path("demo", "legacy", "x").empty());
    EXPECT_FALSE(m.selected_package("absent"));
}

TEST(ModManager, ScanSkipsWhatIsNotAnInstalledVersion) {
    ModsRoot mods;
    // A root that does not exist is an empty store, not an error: the scan succeeds and finds
    // nothing.
    ModPackageManager none(mods.root() / "nowhere");
    std::string error;
    EXPECT_TRUE(none.scan(&error)) << error;
    EXPECT_TRUE(none.packages().empty());

    mods.add("good", "1.0.0", "");
    fs::create_directories(mods.version_dir("good", "2.0.0"));                       // no manifest
    // The resolver value breaks a manifest rule. Such a version is left out and the scan goes on,
    // unlike the id or version mismatch tested below, which fails it.
    mods.write("good", "3.0.0", package_manifest("good", "3.0.0", "", 1, "id2 = 1\nresolver = \"x\"\n"));  // refused
    tessaly_test::write_text(mods.root() / "packages" / "stray.txt", "not a folder");
    tessaly_test::write_text(mods.root() / "packages" / "good" / "notes.txt", "not a folder");
    // A linked package folder counts as a folder.
    const fs::path elsewhere = mods.root() / "elsewhere" / "linked";
    // The real folder lies outside packages and is reached through the link alone. The link's name
    // has to equal the manifest id, since the scan compares path and manifest.
    fs::create_directories(elsewhere / "1.0.0");
    tessaly_test::write_text(elsewhere / "1.0.0" / "manifest.toml", package_manifest("linked", "1.0.0", ""));
    fs::create_directory_symlink(elsewhere, mods.root() / "packages" / "linked");

    ModPackageManager m(mods.root());
    // No package of this name is installed; the selection must survive anyway.
    m.selections()["kept"].enabled = true;
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_EQ(m.packages().size(), 2u);
    EXPECT_EQ(m.packages().at("good").size(), 1u);
    EXPECT_TRUE(m.packages().at("good").count("1.0.0"));
    EXPECT_TRUE(m.packages().count("linked"));
    EXPECT_TRUE(m.selections().at("kept").enabled);  // a scan keeps the selections

    // Even the same root counts as a new one: packages and selections are both dropped, and a new
    // scan is needed.
    m.set_root(mods.root());
    EXPECT_TRUE(m.packages().empty());
    EXPECT_TRUE(m.selections().empty());
}

TEST(ModManager, AManifestInAnotherPackagesFolderFailsTheScan) {
    // Both manifests go into packages/b/1.0.0: one with the wrong id, one with the right id and
    // the wrong version.
    for (const auto& [id, version] : {std::pair<std::string, std::string>{"a", "1.0.0"}, {"b", "1.0.1"}}) {
        ModsRoot mods;
        const fs::path manifest = mods.write("b", "1.0.0", package_manifest(id, version, ""));
        ModPackageManager m(mods.root());
        std::string error;
        EXPECT_FALSE(m.scan(&error));
        EXPECT_EQ(error, "package path does not match manifest id/version: " + manifest.string());
    }
}

TEST(ModManager, QueriesReadTheSelectionOrTheDefaults) {
    ModsRoot mods;
    mods.add("feat", "1.0.0",
             feature("core") + feature("extra", true) + int_option("core", "level", 0, 10, 4) +
                 "[[resource]]\nfeature = \"core\"\nid = \"art\"\nlabel = \"Art\"\n");
    // With no feature named, the package gets the implicit feature legacy, which the end of this
    // test queries.
    mods.add("old", "1.0.0", int_option("", "speed", 0, 9, 1));
    ModPackageManager m = mods.scanned();

    // Values are text, also for an integer option. With no selection made, the declared default
    // answers.
    EXPECT_EQ(m.feature_option_value("feat", "core", "level"), "4");
    EXPECT_EQ(m.feature_option_value("feat", "core", "nope"), "");
    EXPECT_FALSE(m.feature_enabled("feat", "core"));
    EXPECT_TRUE(m.feature_enabled("feat", "extra"));
    EXPECT_FALSE(m.feature_enabled("feat", "missing"));
    ASSERT_NE(m.selected_feature("feat", "extra"), nullptr);
    EXPECT_EQ(m.selected_feature("feat", "extra")->name, "extra");

    ModFeatureSelection& core = m.selections()["feat"].features["core"];
    core.options["level"] = "11";  // not selectable: still what the queries answer
    core.resources["art"] = "pictures/a.png";
    core.enabled = true;  // not chosen yet: the default stands
    EXPECT_EQ(m.feature_option_value("feat", "core", "level"), "11");
    EXPECT_FALSE(m.feature_enabled("feat", "core"));
    // This flag marks enabled as the player's own choice. Without it the feature's default
    // decides, whatever enabled holds.
    core.enabled_set = true;
    EXPECT_TRUE(m.feature_enabled("feat", "core"));
    // The chosen path comes back as it was stored; no such file exists here.
    EXPECT_EQ(m.feature_resource_path("feat", "core", "art"), fs::path("pictures/a.png"));
    // The value of enabled is still false, so an explicit off now beats the default of on.
    m.selections()["feat"].features["extra"].enabled_set = true;
    EXPECT_FALSE(m.feature_enabled("feat", "extra"));

    // The implicit feature follows the package's flag; its options live in the package's values.
    EXPECT_FALSE(m.feature_enabled("old", "legacy"));
    m.selections()["old"].enabled = true;
    m.selections()["old"].options["speed"] = "7";
    // Everything in this entry must be ignored: enabled is false and set, yet the package flag
    // wins; speed is 2 here but 7 in the package's options; and the resource path is not returned.
    m.selections()["old"].features["legacy"] = {false, true, {{"speed", "2"}}, {{"art", "x"}}};
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "speed"), "7");
    EXPECT_TRUE(m.feature_resource_path("old", "legacy", "art").empty());
}

}  // namespace

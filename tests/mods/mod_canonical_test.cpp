// The plan's canonical text, byte for byte, for hand-built plans.
#include "mods/mod_resolution.h"
#include "mods/mod_text.h"

#include <gtest/gtest.h>

using namespace TessalyV4;

namespace {

using Write = ModResolution::Write;

// Compares the text that canonical_resolution returns with the exact expected string, so a change
// of order, case or separator fails. Helpers build the small demo package and its selection, and
// text_of passes them on with the disc named D and empty lists for what a test leaves out. The
// text runs from the source disc through packages with their feature states and options to writes,
// overlays, derived discs, plugins and resources.
ModFeature feature_record(const std::string& id, bool implicit = false) {
    ModFeature f;
    f.id = id;
    f.name = id;
    f.implicit = implicit;
    return f;
}

// demo 1.2.0: features core and extra (default off), option level of core.
ModPackageRef demo_package() {
    auto pkg = std::make_shared<ModPackage>();
    pkg->id = "demo";
    pkg->version = "1.2.0";
    pkg->features = {feature_record("core"), feature_record("extra")};
    ModOption level;
    level.feature = "core";
    level.id = "level";
    level.type = ModOptionType::integer;
    level.default_value = "0";
    level.max = 9;
    // The copy keeps the integer type and the maximum of 9; only the feature, the id and the
    // default differ.
    ModOption mode = level;
    mode.feature = "extra";
    mode.id = "mode";
    mode.default_value = "1";
    pkg->options = {level, mode};
    return pkg;
}

ModSelectionMap core_on_level(const std::string& level) {
    ModSelectionMap s;
    // Indexing creates the package and feature entries. Nothing is recorded for extra, so its
    // state comes from the package's default.
    ModFeatureSelection& core = s["demo"].features["core"];
    core.enabled = core.enabled_set = true;
    core.options["level"] = level;
    return s;
}

std::string text_of(const std::vector<ModPackageRef>& packages, const ModSelectionMap& selections,
                    const std::vector<Write>& writes, const std::vector<ModResolution::Overlay>& overlays = {},
                    const std::vector<ModResolution::DerivedDisc>& discs = {},
                    const std::vector<ModResolution::Plugin>& plugins = {},
                    const std::vector<ModResolution::Resource>& resources = {}) {
    return canonical_resolution(packages, selections, writes, overlays, discs, plugins, resources, "D");
}

TEST(ModCanonical, TheWorkedExample) {
    auto demo = std::make_shared<ModPackage>(*demo_package());
    demo->options.pop_back();  // extra has no option there
    // Offset 0x100 is printed as 100, followed by the guard 0000 and the replacement 0100, two
    // digits a byte.
    Write w{ModPatchTarget::main_exe, 0x100, {0, 0}, {1, 0}, {}, "demo", "core"};
    EXPECT_EQ(text_of({demo}, core_on_level("3"), {w}),
              "source_disc=D\n"
              "demo@1.2.0\n"
              "feature:core=enabled\n"
              "feature:core:level=3\n"
              "feature:extra=disabled\n"
              "main_exe@100:0000>0100:demo:core\n");
}

TEST(ModCanonical, EveryKindOfEntryHasItsLine) {
    const std::string sha(64, 'a'), other(64, 'b');
    // A write with fields instead of replacement bytes takes the sparse form. In the third, 0xABC
    // becomes abc and the fields at offsets 0 and 3 become 0=01,3=02, with a comma after each
    // field, the last one too.
    const std::vector<Write> writes = {
        {ModPatchTarget::disc_user, 0x930, {0xaa, 0xbb, 0xcc, 0xdd}, {}, {{2, {0x11}}}, "demo", "core"},
        {ModPatchTarget::disc_raw, 0, {0x00}, {0xff}, {}, "demo", "core"},
        {ModPatchTarget::main_exe, 0xABC, {0x0a, 0xff, 0, 0}, {}, {{0, {1}}, {3, {2}}}, "demo", "extra"},
    };
    // The payload bytes themselves are not printed, only the digest given with them; the absent
    // expected digest in the first overlay leaves two colons side by side.
    const std::vector<ModResolution::Overlay> overlays = {
        {ModPatchTarget::disc_raw, 0, {1, 2}, sha, "", "demo", "core"},
        {ModPatchTarget::disc_user, 0x10, {1}, sha, other, "demo", "extra"},
    };
    // The delta's path is left out of the text, so where a package is stored does not alter it;
    // the size is decimal, unlike the offsets.
    const std::vector<ModResolution::DerivedDisc> discs = {{"vcdiff", "/somewhere/x.vcdiff", sha, 4096, other, "old"}};
    const std::vector<ModResolution::Plugin> plugins = {{"speedup", "demo", "core"}};
    const std::vector<ModResolution::Resource> resources = {{"demo", "core", "art", "pictures/a b.png"}};
    EXPECT_EQ(text_of({}, {}, writes, overlays, discs, plugins, resources),
              "source_disc=D\n"
              "sparse_disc_user@930:guard=aabbccdd:owned=2=11,:demo:core\n"
              "disc_raw@0:00>ff:demo:core\n"
              "sparse_main_exe@abc:guard=0aff0000:owned=0=01,3=02,:demo:extra\n"
              "disc_raw_overlay@0:" + sha + "::demo:core\n"
              "disc_user_overlay@10:" + sha + ":" + other + ":demo:extra\n"
              "derived_disc:vcdiff:" + sha + ":4096:" + other + ":old\n"
              "plugin:speedup:demo:core\n"
              "resource:demo:core:art=pictures/a b.png\n");
}

TEST(ModCanonical, StatesComeFromTheSelectionOrTheDefaults) {
    // Without an entry every feature shows its default; an implicit feature follows the package's flag.
    auto legacy = std::make_shared<ModPackage>();
    legacy->id = "old";
    legacy->version = "0.1.0";
    legacy->features = {feature_record("legacy", true)};
    auto defaulted = std::make_shared<ModPackage>(*demo_package());
    defaulted->features[1].default_enabled = true;
    ModSelectionMap s;
    s["old"].enabled = true;
    s["old"].features["legacy"] = {false, true, {}, {}};  // a legacy package's feature records are not its state
    // Packages keep the order in which they are passed, old before demo. Core is disabled, yet its
    // option is still listed with its default 0.
    EXPECT_EQ(text_of({legacy, defaulted}, s, {}),
              "source_disc=D\nold@0.1.0\nfeature:legacy=enabled\n"
              "demo@1.2.0\nfeature:core=disabled\nfeature:core:level=0\nfeature:extra=enabled\nfeature:extra:mode=1\n");
}

TEST(ModCanonical, TextHelpers) {
    EXPECT_EQ(hex_bytes({0x0A, 0xFF}), "0aff");
    EXPECT_EQ(hex_bytes({}), "");
    EXPECT_EQ(fingerprint_text(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The resource names one byte as a half-open range, so 0x100 ends at 0x101.
    EXPECT_EQ(overlap_resource(ModPatchTarget::main_exe, 0x100), "main_exe:0x100-0x101");
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_user, 0), "disc_user:0x0-0x1");
    // An empty plan's text depends only on the disc.
    EXPECT_EQ(canonical_resolution({}, {}, {}, {}, {}, {}, {}, "abc"), "source_disc=abc\n");
}

}  // namespace

// The launcher's mod provider over the real runtime: what the records show of the installed packages and the
// preview plan, and the changes carried to the manager.
#include "launcher/riraza_launcher.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

#include "mods_fixture.h"
#include "zip_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TessalyV4;
using namespace mods_test;
using tessaly_test::CapturedOutput;

namespace {

// Drives the launcher's table of function pointers against the mod runtime and compares the
// records and error texts it hands back. A test writes its packages under a temporary mods root,
// calls `init`, and then works through `p`, passing `p->context` to each call. Features carry one
// running index across packages in id order, so an index in a test depends on which packages it
// added. Diagnostics come from a preview of the plan, which needs a disc, so tests that read them
// call `choose_disc` first. The runtime's state is shared with the provider: a selection edited
// through `mod_runtime_state()` shows up in the next record.
std::string exe_patch(const std::string& feature_id, const std::string& replace) {
    // The manifest takes the address in decimal: 2147549184 is 0x80010000, the address at which
    // `write_exe` loads its payload. The guard and the replacement are one byte each, so two such
    // patches always cover the same range.
    return fmt::format("[[patch]]\nfeature = \"{}\"\ntarget = \"main_exe\"\naddress = 2147549184\nexpected = \"00\"\n"
                       "replace = \"{}\"\n",
                       feature_id, replace);
}

// A PS-X EXE of one 2 KiB payload loaded at 0x80010000 whose first byte is `first`.
void write_exe(const fs::path& path, uint8_t first) {
    // The 4096 bytes are a 2048-byte header and the 2048-byte payload. Zero filling matters: apart
    // from `first`, the payload holds zeros.
    std::vector<uint8_t> bytes(4096, 0);
    std::memcpy(bytes.data(), "PS-X EXE", 8);
    // Header words are little-endian whatever the host: 0x80010000 is stored as 00 00 01 80.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    };
    // The entry point and the load address are the same, and both match the entry address that
    // `init` gives the runtime.
    put32(0x10, 0x80010000u);
    put32(0x18, 0x80010000u);
    put32(0x1C, 2048);
    // The payload begins right after the header, so file offset 2048 is address 0x80010000, the
    // byte that the guard of `exe_patch` is compared with.
    bytes[2048] = first;
    tessaly_test::write_file(path, bytes);
}

// Joins a mods root, inherited from `ModsRoot`, with the provider table. The table belongs to the
// runtime and is not released here; tests add their packages before calling `init`.
struct Provider : ModsRoot {
    RirazaLauncherCModProvider* p = mod_runtime_launcher_provider();
    // Discs, executables and most archives go into a folder of their own, apart from the packages
    // under the mods root.
    tessaly_test::TempDir files;
    // May be called again in one test, as after an executable is rewritten. The fatal assertion
    // leaves this function alone: the calling test goes on, with the failure recorded.
    void init(const fs::path& exe = {}) {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root(), "SLUS-00001", 0x80010000, exe, &error)) << error;
    }
    // A disc image of one sector, chosen in the launcher.
    fs::path choose_disc() {
        const fs::path disc = files / "game.iso";
        tessaly_test::write_text(disc, std::string(2048, 'g'));
        mod_runtime_set_disc(disc, {});
        return disc;
    }
    // Collects the message of each diagnostic that can really be fetched. Tests compare the whole
    // vector, so a missing, extra or reordered message fails as surely as a wrong one.
    std::vector<std::string> messages(const char* package, const char* feature) {
        std::vector<std::string> out;
        for (int i = 0; i < p->diagnostic_count(p->context, package, feature); ++i) {
            RirazaLauncherCModDiagnostic d;
            if (p->diagnostic_get(p->context, package, feature, i, &d)) out.push_back(d.message);
        }
        return out;
    }
    // The check is not fatal because a fatal assertion needs a function returning void. A failed
    // lookup is reported with its index.
    RirazaLauncherCModFeature feature_at(int index) {
        RirazaLauncherCModFeature f;
        EXPECT_EQ(p->feature_get(p->context, index, &f), 1) << index;
        return f;
    }
};

TEST(ModProvider, TheTableIsTheRuntimesOwn) {
    Provider t;
    ASSERT_NE(t.p, nullptr);
    EXPECT_EQ(t.p->package_extension, nullptr);
    EXPECT_EQ(t.p->package_filter_description, nullptr);
    // The casts to `const void*` let slots of different signatures stand in one list, here to be
    // tested for null.
    for (const void* slot : {(const void*)t.p->package_count, (const void*)t.p->commit, (const void*)t.p->commit_netplay,
                             (const void*)t.p->feature_resource_set_path})
        EXPECT_NE(slot, nullptr);
}

TEST(ModProvider, PackagesAreListedFromTheChosenVersion) {
    Provider t;
    std::string links;
    // Ten links are two more than a package record carries, to show that the surplus is dropped
    // and the package still listed.
    for (int i = 0; i < 10; ++i) links += fmt::format("[[author_link]]\nname = \"site {}\"\nurl = \"https://example.org/{}\"\n", i, i);
    // Both texts are too long for their fields. The author is 94 one-byte letters and two two-byte
    // characters, 98 bytes in all, so that the cut falls where a character could be split.
    t.write("long", "1.0.0",
            fmt::format("format_version = 5\nid = \"long\"\nversion = \"1.0.0\"\nname = \"{}\"\nauthor = \"{}\"\n{}{}",
                        std::string(200, 'n'), std::string(94, 'a') + "\xC3\xA9\xC3\xA9", kAnyTarget, links));
    t.add("ghost", "1.0.0", "");
    t.add("plain", "2.0.0", feature("one") + int_option("one", "level", 0, 9, 3));
    t.init();
    mod_runtime_state().manager.selections()["ghost"].version = "9.9.9";  // no longer installed

    RirazaLauncherCModPackage rec;
    // A package whose chosen version is gone still takes an index: ghost is 0, long is 1 and plain
    // is 2. A caller walking up to the count must therefore check the result of each
    // `package_get`.
    ASSERT_EQ(t.p->package_count(t.p->context), 3);
    // Index 3 is one past the end. This, a negative index and a null record are each answered with
    // 0.
    EXPECT_EQ(t.p->package_get(t.p->context, 3, &rec), 0);
    EXPECT_EQ(t.p->package_get(t.p->context, -1, &rec), 0);
    EXPECT_EQ(t.p->package_get(t.p->context, 0, nullptr), 0);
    EXPECT_EQ(t.p->package_get(t.p->context, 0, &rec), 0) << "ghost: its chosen version is gone";
    ASSERT_EQ(t.p->package_get(t.p->context, 1, &rec), 1);
    EXPECT_STREQ(rec.id, "long");
    // The 200 letters are cut to 127 bytes, with the terminating zero after them.
    EXPECT_EQ(std::strlen(rec.name), 127u);
    EXPECT_EQ(std::strlen(rec.author), 94u) << "cut before the character that does not fit whole";
    // Of links 0 to 9 the first eight are kept in manifest order, so the last one is number 7.
    EXPECT_EQ(rec.author_link_count, 8);
    EXPECT_STREQ(rec.author_links[7].url, "https://example.org/7");
    EXPECT_EQ(rec.enabled, 0);
    EXPECT_EQ(rec.removable, 1);

    // The two are the implicit feature of long, whose manifest declares none, and plain's own
    // feature `one`. Unlike the package index, the feature index leaves no gap for ghost.
    EXPECT_EQ(t.p->feature_count(t.p->context), 2) << "ghost's features are not listed";
    EXPECT_STREQ(t.feature_at(0).package_id, "long");
    const RirazaLauncherCModFeature one = t.feature_at(1);
    EXPECT_STREQ(one.id, "one");
    EXPECT_EQ(one.option_count, 1);
    RirazaLauncherCModOption opt;
    ASSERT_EQ(t.p->feature_option_get(t.p->context, "plain", "one", 0, &opt), 1);
    // Nothing has been stored for `level` yet, so the record shows the manifest's default.
    EXPECT_STREQ(opt.value, "3");
    EXPECT_EQ(t.p->feature_set_option(t.p->context, "plain", "one", "level", "7"), 1);
    ASSERT_EQ(t.p->feature_option_get(t.p->context, "plain", "one", 0, &opt), 1);
    EXPECT_STREQ(opt.value, "7");
    // The option's range is 0 to 9. A value outside it is refused at once, with a text in `error`,
    // and does not wait for a commit.
    EXPECT_EQ(t.p->feature_set_option(t.p->context, "plain", "one", "level", "12"), 0);
    EXPECT_STRNE(t.p->error(t.p->context), "");
}

TEST(ModProvider, TheImplicitFeatureIsThePackagesSwitch) {
    Provider t;
    // The patch names no feature, so the package gets the implicit feature `legacy` to carry it.
    t.add("legacy-pack", "1.0.0", "[[patch]]\ntarget = \"main_exe\"\naddress = 2147549184\nexpected = \"00\"\nreplace = \"01\"\n");
    t.init();
    const RirazaLauncherCModFeature f = t.feature_at(0);
    EXPECT_STREQ(f.id, "legacy");
    EXPECT_EQ(f.enabled, 0);
    ASSERT_EQ(t.p->feature_enable(t.p->context, "legacy-pack", "legacy", 1), 1) << t.p->error(t.p->context);
    // Switching `legacy` on sets the flag of the package's selection itself, which is what makes
    // this feature the package's switch.
    EXPECT_TRUE(mod_runtime_state().manager.selections().at("legacy-pack").enabled);
    RirazaLauncherCModVersion v;
    ASSERT_EQ(t.p->version_get(t.p->context, "legacy-pack", 0, &v), 1);
    EXPECT_EQ(v.selected, 1);
    EXPECT_EQ(v.removable, 0) << "its feature is on";
}

// A clash: two features write other bytes at one address. It shows as soon as the player has chosen a disc,
// before any commit, in plain words with the technical text after them; the commit refuses it alike.
TEST(ModProvider, AClashIsListedUnderBothFeaturesOnceADiscIsChosen) {
    Provider t;
    // Both patches expect 00 at 0x80010000, but one writes 01 and the other 02, so no order of
    // applying them could satisfy both.
    t.add("alpha", "1.0.0", feature("x") + exe_patch("x", "01"));
    t.add("beta", "1.0.0", feature("y") + exe_patch("y", "02"));
    t.init();
    // Switching on either side of a clash succeeds. The clash is reported by the preview and
    // refused by the commit, not by the switch.
    ASSERT_EQ(t.p->feature_enable(t.p->context, "alpha", "x", 1), 1);
    ASSERT_EQ(t.p->feature_enable(t.p->context, "beta", "y", 1), 1);
    EXPECT_EQ(t.p->diagnostic_count(t.p->context, "alpha", "x"), 0) << "no disc yet, no preview";

    const fs::path disc = t.choose_disc();
    const std::string told = "y (Package beta) and x (Package alpha) change the same part of the game's program in "
                             "different ways: only one of them can be on.";
    // The range excludes its end: one byte at 0x80010000 reads as 0x80010000-0x80010001. The
    // message names beta/y first, as the one found to collide with alpha/x.
    EXPECT_EQ(t.messages("beta", "y"),
              std::vector<std::string>{told + " (beta/y collides at main_exe:0x80010000-0x80010001 with alpha/x)"});
    // The feature record carries the plain sentence alone; the technical text in brackets appears
    // in the diagnostic and in `error`.
    EXPECT_STREQ(t.feature_at(1).diagnostic, told.c_str());
    EXPECT_EQ(t.p->commit(t.p->context, disc.c_str()), 0) << "the clash refuses the plan";
    EXPECT_EQ(std::string(t.p->error(t.p->context)),
              told + " (beta/y collides at main_exe:0x80010000-0x80010001 with alpha/x)");
    // A change refreshes the preview.
    ASSERT_EQ(t.p->feature_enable(t.p->context, "alpha", "x", 1), 1);
    // The successful change has cleared the error left by the refused commit, although the clash
    // still stands, as the loop below shows.
    EXPECT_STREQ(t.p->error(t.p->context), "");
    const struct {
        const char *package, *feature, *other_package, *other_feature;
    } sides[] = {{"alpha", "x", "beta", "y"}, {"beta", "y", "alpha", "x"}};
    // The single clash is listed once under each feature, with the opposite one as its partner, so
    // the launcher can point from either side to the other.
    for (const auto& side : sides) {
        ASSERT_EQ(t.p->diagnostic_count(t.p->context, side.package, side.feature), 1) << side.package;
        RirazaLauncherCModDiagnostic d;
        ASSERT_EQ(t.p->diagnostic_get(t.p->context, side.package, side.feature, 0, &d), 1);
        EXPECT_EQ(d.severity, RIRAZA_MOD_SEVERITY_WARNING);
        EXPECT_STREQ(d.other_package, side.other_package);
        EXPECT_STREQ(d.other_feature, side.other_feature);
        EXPECT_STRNE(d.message, "");
    }
    EXPECT_EQ(t.feature_at(0).has_diagnostic, 1);
    EXPECT_EQ(t.feature_at(1).has_diagnostic, 1);

    ASSERT_EQ(t.p->feature_enable(t.p->context, "beta", "y", 0), 1);
    EXPECT_EQ(t.p->diagnostic_count(t.p->context, "alpha", "x"), 0) << "the preview follows the change";
    // With beta's feature off, alpha's patch is alone at the address, and the same disc now
    // commits.
    EXPECT_EQ(t.p->commit(t.p->context, disc.c_str()), 1);
    CapturedOutput out;
    // Capturing starts after the ordinary commit, so the line looked for below can come only from
    // the netplay commit.
    out.capture();
    // alpha's feature is still switched on here. The netplay commit nevertheless succeeds and
    // leaves an empty fingerprint, where a plan with mods would have one.
    EXPECT_EQ(t.p->commit_netplay(t.p->context, disc.c_str()), 1);
    out.collect();
    EXPECT_TRUE(out.said("tessaly: mods cleared for netplay"));
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
}

// Refusals of whole packages are shown on every feature of the packages involved: a package that says it
// conflicts with another, one that needs a package not enabled, one made for another disc, and a guard the
// game's executable file does not hold, which would leave the game stock at its entry.
TEST(ModProvider, APackagesRefusalShowsOnItsFeaturesAndTheOthers) {
    Provider t;
    // `x2` is never switched on in this test; it is there to show that a refusal of the package
    // also reaches its idle features.
    t.add("alpha", "1.0.0", feature("x") + feature("x2"), 5, "conflicts = [\"beta\"]\n");
    t.add("beta", "1.0.0", feature("y"));
    // The target accepts any game id but asks for a disc hash that the image from `choose_disc`
    // does not have.
    t.add("gamma", "1.0.0", feature("z"), 5, "", "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n");
    t.add("delta", "1.0.0", feature("w") + exe_patch("w", "07"));
    const fs::path exe = t.files / "game.exe";
    write_exe(exe, 0x5A);
    t.init(exe);
    t.choose_disc();
    for (const auto& [package, feature_id] : {std::pair{"alpha", "x"}, {"beta", "y"}})
        ASSERT_EQ(t.p->feature_enable(t.p->context, package, feature_id, 1), 1) << package;
    // The conflict is declared in alpha's manifest alone, so alpha comes first in the text even
    // where it is shown under beta.
    const std::string conflict = "Package alpha cannot be used together with Package beta: turn one of them off. "
                                 "(alpha conflicts with beta)";
    EXPECT_EQ(t.messages("alpha", "x2"), std::vector<std::string>{conflict}) << "every feature of the package";
    EXPECT_EQ(t.messages("beta", "y"), std::vector<std::string>{conflict}) << "and of the other";
    // Each refusal is set up alone: the former cause is switched off before the next is looked at,
    // so that the expected vector holds one message.
    ASSERT_EQ(t.p->feature_enable(t.p->context, "beta", "y", 0), 1);
    ASSERT_EQ(t.p->feature_enable(t.p->context, "gamma", "z", 1), 1);
    EXPECT_EQ(t.messages("gamma", "z"),
              std::vector<std::string>{"Package gamma was made for another game, or for another copy of its disc than "
                                       "yours: it cannot be used with this one. (package does not target this "
                                       "game/image: gamma)"});
    ASSERT_EQ(t.p->feature_enable(t.p->context, "gamma", "z", 0), 1);
    ASSERT_EQ(t.p->feature_enable(t.p->context, "alpha", "x", 0), 1);
    ASSERT_EQ(t.p->feature_enable(t.p->context, "delta", "w", 1), 1);
    // delta's guard expects 00 while `write_exe` put 5A at that address. The message gives both
    // bytes, and the mismatch is found in the preview, without a commit.
    EXPECT_EQ(t.messages("delta", "w"),
              std::vector<std::string>{"w (Package delta) does not fit your copy of the game: where it changes the "
                                       "game's program, yours is not the program it was made for. (delta/w: expects 00 "
                                       "at main_exe:0x80010000-0x80010001, where the game's executable holds 5a)"});
    // The order is alpha's `x` and `x2` at 0 and 1, beta's `y` at 2, delta's `w` at 3 and gamma's
    // `z` at 4.
    EXPECT_EQ(t.feature_at(3).has_diagnostic, 1) << "delta's w";
    // The executable that holds the guard lets the plan through.
    write_exe(exe, 0x00);
    t.init(exe);
    t.choose_disc();
    EXPECT_TRUE(t.messages("delta", "w").empty());
}

// A refused install says in plain words what the file is or what is wrong with it, the technical reason after
// it, and never names the installer's staging folder.
TEST(ModProvider, ARefusedInstallSaysWhatTheFileIs) {
    Provider t;
    t.init();
    const fs::path text = t.files / "notes.psxmod";
    tessaly_test::write_text(text, "just some words\n");
    const fs::path empty = t.files / "empty.psxmod";
    zip_test::write_zip(empty, {{"readme.txt", "hi"}});
    const fs::path broken = t.files / "broken.psxmod";
    // The third line gives `name` a bare word where TOML wants a quoted string, hence the line
    // number in the expected message.
    zip_test::write_zip(broken, {{"manifest.toml", "format_version = 5\nid = \"a\"\nname = bad\n"}});
    const fs::path newer = t.files / "newer.psxmod";
    // The manifest also lacks a name and a version, but the unsupported format is what gets
    // reported.
    zip_test::write_zip(newer, {{"manifest.toml", "format_version = 9\nid = \"a\"\n"}});
    const struct {
        fs::path archive;
        std::string message;
    } cases[] = {
        {text, "This file is not a mod package (not a ZIP archive)."},
        {empty, "This ZIP archive is not a mod package: it has no manifest.toml at its top level."},
        {broken, "The package's manifest.toml is not valid: line 3: bad format: unknown value appeared"},
        {newer, "This package needs a newer version of the program (format 9)."},
        {t.files / "missing.psxmod", "The file could not be read: cannot open " + (t.files / "missing.psxmod").string()},
    };
    // The whole error text is compared, so a staging path anywhere in it would fail the case.
    for (const auto& c : cases) {
        EXPECT_EQ(t.p->install(t.p->context, c.archive.c_str()), 0) << c.archive;
        EXPECT_EQ(std::string(t.p->error(t.p->context)), c.message) << c.archive;
    }
}

TEST(ModProvider, AResourceSaysWhetherItsFileIsThere) {
    Provider t;
    t.add("art", "1.0.0",
          feature("frame") + "[[resource]]\nfeature = \"frame\"\nid = \"picture\"\nlabel = \"Picture\"\n"
                             "file_patterns = \"*.png\"\nrequired = true\n");
    t.init();
    RirazaLauncherCModResource r;
    ASSERT_EQ(t.p->feature_resource_count(t.p->context, "art", "frame"), 1);
    ASSERT_EQ(t.p->feature_resource_get(t.p->context, "art", "frame", 0, &r), 1);
    // The resource is required by the manifest but has no path yet; it is listed all the same,
    // with `ok` at 0.
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.required, 1);
    const fs::path picture = t.root() / "frame.png";
    tessaly_test::write_text(picture, "png");
    ASSERT_EQ(t.p->feature_resource_set_path(t.p->context, "art", "frame", "picture", picture.c_str()), 1)
        << t.p->error(t.p->context);
    ASSERT_EQ(t.p->feature_resource_get(t.p->context, "art", "frame", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.ok, 1);
    EXPECT_STREQ(r.path, picture.c_str());
    // The provider is not told of the deletion. The next read reports it, so the status follows
    // the file system and not merely the stored path.
    fs::remove(picture);
    ASSERT_EQ(t.p->feature_resource_get(t.p->context, "art", "frame", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.ok, 0);
}

TEST(ModProvider, AnInstalledArchiveIsListedAndItsVersionSelected) {
    Provider t;
    t.add("lights", "1.0.0", feature("glow"));
    t.init();
    // The archive lies beside the mods root, not inside it, and borrows the root's folder name to
    // tell it from those of other runs. No fixture folder holds it, so the test removes it at the
    // end.
    const fs::path archive = t.root().parent_path() / (t.root().filename().string() + "-lights.zip");
    zip_test::write_zip(archive, {{"manifest.toml", package_manifest("lights", "2.0.0", feature("glow"))},
                                  {"notes/readme.txt", "hello", false}});
    ASSERT_EQ(t.p->install(t.p->context, archive.c_str()), 1) << t.p->error(t.p->context);
    // Installing 2.0.0 leaves 1.0.0 in place. The package record below shows that the new version
    // has also become the chosen one.
    EXPECT_EQ(t.p->version_count(t.p->context, "lights"), 2);
    RirazaLauncherCModPackage rec;
    ASSERT_EQ(t.p->package_get(t.p->context, 0, &rec), 1);
    EXPECT_STREQ(rec.version, "2.0.0");
    EXPECT_EQ(tessaly_test::read_text(t.version_dir("lights", "2.0.0") / "notes/readme.txt"), "hello");
    // The same archive a second time is refused; an installed version is not overwritten.
    EXPECT_EQ(t.p->install(t.p->context, archive.c_str()), 0);
    EXPECT_STREQ(t.p->error(t.p->context),
                 "This version of the package is already installed; remove it first to install it again.");
    fs::remove(archive);
}

}  // namespace

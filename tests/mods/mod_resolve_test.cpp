// Resolution of installed packages and selections into the mod plan: the active packages, their checks
// and order, the entries each makes, and the finished or refused plan.
#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"

#include "mods_fixture.h"

#include <gtest/gtest.h>

using namespace TessalyV4;
using namespace mods_test;

namespace {

// Builds small package stores, selects from them and compares the plan that resolution makes, down
// to its exact error texts. Most tests write manifests under a `ModsRoot`, scan them into a
// manager, switch packages on with `enable` and call `resolve`. The encoding tests skip the store
// and hand a package built in memory to `resolve_patch_write`. A plan is either complete or
// refused; a refused one keeps its errors and diagnostics but none of its entries, which
// `expect_refused` checks. The manager reads manifests when it scans, so a manifest rewritten
// later needs another scan.
const std::string kDisc(64, 'd');
const std::string kGame = "SLUS-00001";

std::string dep(const std::string& id, const std::string& requirement = "*") {
    // A table of its own, so it has to follow the manifest's top-level keys; the tests append it
    // to the target section. The default `*` accepts whichever version is installed.
    return "[[dependency]]\nid = \"" + id + "\"\nversion = \"" + requirement + "\"\n";
}
// A literal main_exe patch of `feature_id` at `address` with the extra keys.
std::string patch(const std::string& feature_id, uint64_t address, const std::string& extra = "",
                  const std::string& expected = "00", const std::string& replace = "01") {
    // `extra` comes last and so still belongs to this `[[patch]]` table. With an empty
    // `feature_id` the key is left out and the patch falls to the package's implicit feature,
    // reported as `legacy`.
    return fmt::format("[[patch]]\n{}target = \"main_exe\"\naddress = {}\nexpected = \"{}\"\nreplace = \"{}\"\n{}",
                       feature_id.empty() ? "" : "feature = \"" + feature_id + "\"\n", address, expected, replace, extra);
}

ModResolution resolve(const ModPackageManager& m, const std::string& disc = kDisc) { return m.resolve(kGame, "", disc); }

// With no feature id this turns the package's own switch, which suits packages that declare no
// features; otherwise it switches the named feature.
void enable(ModPackageManager& m, const std::string& id, const std::string& feature_id = "") {
    std::string error;
    const bool ok = feature_id.empty() ? m.set_enabled(id, true, &error) : m.set_feature_enabled(id, feature_id, true, &error);
    ASSERT_TRUE(ok) << error;
}

// Each kind of entry must be gone, not just `ok` be false, so that a half-built plan cannot be
// applied by mistake.
void expect_refused(const ModResolution& plan) {
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.fingerprint.empty());
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_TRUE(plan.derived_discs.empty());
    EXPECT_TRUE(plan.plugins.empty());
    EXPECT_TRUE(plan.resources.empty());
}

TEST(ModResolve, ActivePackagesAreTheSelectedEnabledTargetedOnes) {
    ModsRoot mods;
    mods.add("any", "1.0.0", patch("", 0x100));
    mods.add("other", "1.0.0", patch("", 0x200), 5, "", "[[target]]\ngame_id = \"SLES-00002\"\n");
    // The first target asks for another disc hash and the second matches game and disc. One
    // matching target is enough.
    mods.add("exact", "1.0.0", patch("", 0x300), 5, "",
             "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'e') + "\"\n"
             "[[target]]\ngame_id = \"" + kGame + "\"\ndisc_sha256 = \"" + kDisc + "\"\nexe_sha256 = \"\"\n");
    mods.add("off", "1.0.0", patch("", 0x400));
    ModPackageManager m = mods.scanned();
    enable(m, "any");
    enable(m, "exact");
    m.selections()["ghost"].enabled = true;  // nothing of it is installed: ignored
    // `other` and `off` are still switched off, so the foreign target of `other` does no harm yet.
    ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    ASSERT_EQ(plan.packages.size(), 2u);
    EXPECT_EQ(plan.packages[0]->id, "any");
    EXPECT_EQ(plan.packages[1]->id, "exact");
    EXPECT_EQ(plan.fingerprint.size(), 64u);

    enable(m, "other");
    // A chosen version that is missing refuses the plan even for a package that is off, since
    // other versions of it are installed. That is the difference from ghost above, of which
    // nothing is installed.
    m.selections()["off"].version = "0.9.0";  // not enabled, but the chosen version is gone
    plan = resolve(m);
    expect_refused(plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"selected package/version is not installed: off",
                                                     "package does not target this game/image: other"}));
    // Another disc: exact's targets no longer match.
    m.selections().erase("off");
    m.selections().erase("other");
    // The new hash is f repeated, while the targets of `exact` ask for e or d. `any` still fits,
    // but one mismatch refuses the whole plan.
    plan = resolve(m, std::string(64, 'f'));
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"package does not target this game/image: exact"}));
}

TEST(ModResolve, PackageChecksStopThePlanBeforeAnyEntry) {
    ModsRoot mods;
    // Three separate failures in one package: b is installed at 1.4.0, below ^2.0.0; z is not
    // installed at all; and c is enabled although a declares a conflict with it.
    mods.add("a", "1.0.0", patch("", 0x100), 5, "conflicts = [\"c\"]\n", kAnyTarget + dep("b", "^2.0.0") + dep("z"));
    mods.add("b", "1.4.0", patch("", 0x100, "", "00", "02"));  // would collide with a: never reached
    mods.add("c", "1.0.0", "");
    mods.add("bad", "1.0.0", int_option("", "speed", 0, 9, 1), 5, "resolver = \"builtin:tables\"\n");
    ModPackageManager m = mods.scanned();
    for (const char* id : {"a", "b", "c", "bad"}) enable(m, id);
    // Written straight into the selection to get a value outside 0 to 9 past the setter. The
    // option has no feature, so its value sits with the package's own options.
    m.selections()["bad"].options["speed"] = "12";
    const ModResolution plan = resolve(m);
    expect_refused(plan);
    // The checks gather their refusals and do not stop at the first. The differing bytes of a and
    // b at 0x100 are absent from the list, as collisions are looked for only after these checks
    // pass.
    EXPECT_EQ(plan.errors, (std::vector<std::string>{
                               "a requires b ^2.0.0",
                               "a requires enabled package z",
                               "a conflicts with c",
                               "bad/legacy: invalid value for speed",
                               "bad: built-in resolver is unavailable: tables",
                           }));
    // Each refusal names what it concerns, for the launcher to show it there: the package (and feature), and
    // the package it needs or conflicts with.
    std::vector<std::string> concerns;
    for (const ModResolution::Diagnostic& d : plan.diagnostics) {
        // Diagnostics and errors run in parallel. `concerns` grows by one at the end of each
        // round, so its size is the index of the current diagnostic.
        EXPECT_EQ(d.message, plan.errors[concerns.size()]);
        concerns.push_back(d.package_id + "/" + d.feature_id + " " + d.other_package_id + "/" + d.other_feature_id);
    }
    // Each text reads package/feature, then the other package/feature. A refusal of a whole
    // package leaves the feature part empty, as in `a/ b/`, while the bad option value names
    // `legacy`.
    EXPECT_EQ(concerns, (std::vector<std::string>{"a/ b/", "a/ z/", "a/ c/", "bad/legacy /", "bad/ /"}));
    EXPECT_EQ(plan.diagnostics[2].kind, ModDiagnosticKind::package_conflict);
    EXPECT_EQ(plan.diagnostics[0].kind, ModDiagnosticKind::requirement);
}

TEST(ModResolve, DependenciesComeFirstAndCyclesAreRefused) {
    ModsRoot mods;
    // a lists c before b, yet the expected order is b, c, a: dependencies precede the package that
    // needs them, and those without an order between them follow their ids, not the manifest.
    mods.add("a", "1.0.0", "", 5, "", kAnyTarget + dep("c") + dep("b"));
    mods.add("b", "1.0.0", "");
    mods.add("c", "1.0.0", "");
    ModPackageManager m = mods.scanned();
    for (const char* id : {"a", "b", "c"}) enable(m, id);
    ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok);
    std::vector<std::string> order;
    for (const ModPackageRef& p : plan.packages) order.push_back(p->id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));

    // Rewriting c's manifest closes a loop from a to c and back to a. The scan after it makes the
    // manager see the change; the packages stay switched on.
    mods.add("c", "1.0.0", "", 5, "", kAnyTarget + dep("a"));
    ASSERT_TRUE(m.scan(nullptr));
    plan = resolve(m);
    expect_refused(plan);
    // The loop is reported once, at a, and not again for c.
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"dependency cycle includes a"}));
}

TEST(ModResolve, PatchesBecomeWritesInOrder) {
    ModsRoot mods;
    // 0x40 falls out because its feature is off, 0x50 because `mode` is a, and 0x70 because n is 2
    // and not above 2. 0x60 and 0x80 stay.
    mods.add("pkg", "1.0.0",
             feature("core", true) + feature("off") + choice_option("core", "mode", "a", "{value = \"a\", label = \"A\"}, {value = \"b\", label = \"B\"}") +
                 int_option("core", "n", 0, 10, 2) +
                 patch("core", 0x10, "order = 5\n") + patch("core", 0x20, "order = 1\n") + patch("core", 0x30, "order = 1\n") +
                 patch("off", 0x40) + patch("core", 0x50, "when = {mode = \"b\"}\n") + patch("core", 0x60, "when = {mode = \"a\"}\n") +
                 patch("core", 0x70, "when_integer = {option = \"n\", op = \"gt\", value = 2}\n") +
                 patch("core", 0x80, "when_integer = {option = \"n\", op = \"le\", value = 2}\n"));
    ModPackageManager m = mods.scanned();
    // Nothing is switched on by hand: `core` is on by default, and that alone makes the package
    // active.
    ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    std::vector<uint64_t> offsets;
    for (const auto& w : plan.writes) offsets.push_back(w.offset);
    // The two patches of order 1 keep their manifest order, then comes order 5. Patches without an
    // order follow last, so the default sorts after 5.
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0x20, 0x30, 0x10, 0x60, 0x80}));  // stable among equal orders
    EXPECT_EQ(plan.writes[0].replacement, ModBytes{1});
    EXPECT_EQ(plan.writes[0].feature_id, "core");
}

// A package with one feature, one integer option `v` and one patch that writes the option's value
// over a guard of four zero bytes. Callers change its parts afterwards to reach a case.
ModPackage encoded_package(ModValueEncoding encoding, int64_t max, bool omit) {
    ModPackage pkg;
    pkg.id = "pkg";
    ModFeature f;
    f.id = "core";
    f.name = "Core";
    pkg.features = {f};
    ModOption o;
    o.feature = "core";
    o.id = "v";
    o.type = ModOptionType::integer;
    o.max = max;
    o.default_value = "0";
    pkg.options = {o};
    ModPatch p;
    p.feature = "core";
    p.expected = {0, 0, 0, 0};
    p.replace_from_option = "v";
    p.encoding = encoding;
    // The value starts at byte 2 of the guard, so a two-byte encoding fills bytes 2 and 3 and the
    // first two keep the guard's bytes.
    p.replace_from_offset = 2;
    p.omit_when_default = omit;
    pkg.patches = {p};
    return pkg;
}

// For 258, which is 0x0102, the little-endian bytes 02 01 land at offset 2 and give 00 00 02 01.
// 65536 is one more than two bytes hold. `00` is compared with the default `0` as text, so it is
// not omitted, and the encoder then refuses that spelling.
TEST(ModResolve, OptionValuesAreEncodedIntoTheGuard) {
    const struct {
        std::string value;
        bool omit;
        bool writes;
        ModBytes replacement;
        std::string error;
    } cases[] = {
        {"258", false, true, {0, 0, 2, 1}, ""},
        {"65536", false, false, {}, "pkg/core: could not encode replace_from option v"},
        {"-1", false, false, {}, "pkg/core: could not encode replace_from option v"},
        {"x", false, false, {}, "pkg/core: could not encode replace_from option v"},
        {"0", true, false, {}, ""},             // the default, omitted
        {"00", true, false, {}, "pkg/core: could not encode replace_from option v"},
        {"0", false, false, {}, ""},            // the guard's own bytes: nothing to write
    };
    for (const auto& c : cases) {
        const ModPackage pkg = encoded_package(ModValueEncoding::u16le, 65535, c.omit);
        ModSelection sel;
        sel.features["core"].options["v"] = c.value;
        ModResolution::Write w;
        std::string error;
        // False has two meanings: nothing to write, or a value that could not be encoded. The
        // error text tells them apart, so it is checked in each case.
        EXPECT_EQ(resolve_patch_write(pkg, sel, pkg.patches[0], w, &error), c.writes) << c.value;
        EXPECT_EQ(error, c.error) << c.value;
        if (c.writes) {
            EXPECT_EQ(w.replacement, c.replacement) << c.value;
        }
    }
    // With omit_when_default, a value that is not the default writes even when it encodes to the guard.
    ModPackage pkg = encoded_package(ModValueEncoding::u8, 255, true);
    // The default is now 5 and the stored value 0. Its one byte equals the guard's, but since the
    // player's value differs from the default the write is kept, with a replacement identical to
    // the guard.
    pkg.options[0].default_value = "5";
    ModSelection sel;
    sel.features["core"].options["v"] = "0";
    ModResolution::Write w;
    std::string error;
    ASSERT_TRUE(resolve_patch_write(pkg, sel, pkg.patches[0], w, &error));
    EXPECT_EQ(w.replacement, pkg.patches[0].expected);

    // A LUI/ORI pair takes the high half into bytes 0-1 and the low half into bytes 4-5.
    pkg = encoded_package(ModValueEncoding::mips_lui_ori_u32, 0xFFFFFFFF, false);
    // The pair spans the whole eight-byte guard, so the value has to start at its first byte.
    pkg.patches[0].replace_from_offset = 0;
    // Two little-endian instruction words, each with its 16-bit immediate in the lower two bytes.
    // Those are replaced, while bytes 2-3 and 6-7, which hold the operation and registers, stay.
    pkg.patches[0].expected = {0x00, 0x00, 0x08, 0x3c, 0x00, 0x00, 0x08, 0x35};
    sel.features["core"].options["v"] = "2147614723";  // 0x80020003
    // 0x80020003 splits into 0x8002, stored as 02 80, and 0x0003, stored as 03 00. ORI does not
    // sign-extend its immediate, so the high half needs no correction.
    ASSERT_TRUE(resolve_patch_write(pkg, sel, pkg.patches[0], w, &error));
    EXPECT_EQ(w.replacement, (ModBytes{0x02, 0x80, 0x08, 0x3c, 0x03, 0x00, 0x08, 0x35}));
}

TEST(ModResolve, SparseFieldsKeepOnlyWhatChanges) {
    ModPackage pkg = encoded_package(ModValueEncoding::u8, 255, false);
    ModPatch& p = pkg.patches[0];
    // Without an option for the whole patch, the replacement comes from the sparse fields instead.
    p.replace_from_option.clear();
    p.expected = {0x11, 0x22, 0x00, 0x00, 0x44};
    // The fields are listed out of offset order on purpose. The literals at 4 and 0 repeat the
    // guard's 44 and 11 and drop out; the middle field encodes the option plus its addend, 0 + 1,
    // as 01 00 at offset 2.
    p.fields = {{4, {0x44}, "", ModValueEncoding::u8, 0}, {2, {}, "v", ModValueEncoding::u16le, 1},
                {0, {0x11}, "", ModValueEncoding::u8, 0}};
    ModSelection sel;
    ModResolution::Write w;
    std::string error;
    ASSERT_TRUE(resolve_patch_write(pkg, sel, p, w, &error));  // v = 0 plus 1: one field left
    ASSERT_EQ(w.fields.size(), 1u);
    EXPECT_EQ(w.fields[0].offset, 2u);
    EXPECT_EQ(w.fields[0].bytes, (ModBytes{1, 0}));
    EXPECT_TRUE(w.replacement.empty());

    p.fields[1].addend = 0;  // every field equals the guard
    // False with an empty error: no change is left, which is not a failure.
    EXPECT_FALSE(resolve_patch_write(pkg, sel, p, w, &error));
    EXPECT_TRUE(error.empty());

    // `fields[0]` lies at offset 4 and `fields[2]` at offset 0. The option field still equals the
    // guard, so two fields remain and their order must be reversed.
    p.fields[0].replace = {0x99};
    p.fields[2].replace = {0x98};
    ASSERT_TRUE(resolve_patch_write(pkg, sel, p, w, &error));
    ASSERT_EQ(w.fields.size(), 2u);
    EXPECT_EQ(w.fields[0].offset, 0u);  // sorted by offset
    EXPECT_EQ(w.fields[1].offset, 4u);

    sel.features["core"].options["v"] = "255";
    // 255 + 65281 is 65536, one more than two bytes hold. The sum is what has to fit, not the
    // option's value alone.
    p.fields[1].addend = 65281;
    EXPECT_FALSE(resolve_patch_write(pkg, sel, p, w, &error));
    EXPECT_EQ(error, "pkg/core: could not encode sparse field option v");
}

TEST(ModResolve, OverlaysAreReadAgainAndCheckedAtEachResolution) {
    ModsRoot mods;
    const std::string disc_target = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDisc + "\"\n";
    // The payloads are written before the manifest is scanned, and each hash is taken from the
    // same text, so the package starts out consistent.
    const fs::path folder = mods.version_dir("pkg", "1.0.0");
    fs::create_directories(folder);
    tessaly_test::write_text(folder / "a.bin", "payload");
    tessaly_test::write_text(folder / "b.bin", "second");
    auto overlay = [](const std::string& file, const std::string& bytes, int offset, const std::string& extra) {
        return fmt::format("[[overlay]]\nfeature = \"core\"\ntarget = \"disc_user\"\noffset = {}\nfile = \"{}\"\n"
                           "sha256 = \"{}\"\n{}",
                           offset, file, sha256_of(bytes), extra);
    };
    mods.add("pkg", "1.0.0",
             feature("core", true) + overlay("a.bin", "payload", 4096, "") +
                 overlay("b.bin", "second", 8192, "when_feature = {package = \"other\", feature = \"x\", enabled = false}\n") +
                 overlay("b.bin", "second", 9000, "when_feature = {package = \"other\", feature = \"x\", enabled = true}\n"),
             4, "", disc_target);
    mods.add("other", "1.0.0", feature("x"));  // installed, not enabled
    ModPackageManager m = mods.scanned();
    ASSERT_EQ(m.packages().count("pkg"), 1u);
    ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    // Three overlays are declared. Feature x of `other` is off, so the one that wants it disabled
    // stays, at 8192, and the one that wants it enabled, at 9000, is left out.
    ASSERT_EQ(plan.overlays.size(), 2u);
    EXPECT_EQ(plan.overlays[0].data, (ModBytes{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
    EXPECT_EQ(plan.overlays[1].offset, 8192u);

    // The changed payload has the same seven bytes of length, so a check of size alone would miss
    // it. No scan follows: the file is read again by the resolution itself.
    tessaly_test::write_text(folder / "a.bin", "paYload");
    plan = resolve(m);
    expect_refused(plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"pkg/core: overlay payload changed after installation"}));
    fs::remove(folder / "a.bin");
    plan = resolve(m);
    // A missing file is an error of its own, naming the path, and is not reported as a changed
    // payload.
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"pkg/core: cannot open " + (folder / "a.bin").string()}));
}

TEST(ModResolve, PluginsResourcesAndDerivedDiscs) {
    mod_clear_plugins_for_tests();
    // Registered ahead of the resolution, which looks plugins up by id. `missing` is left out
    // until later in the test.
    ASSERT_TRUE(mod_register_activation_plugin("speedup", [] {}));
    ModsRoot mods;
    mods.add("feat", "1.0.0",
             feature("core", true) + feature("art") + "[[plugin]]\nfeature = \"core\"\nid = \"speedup\"\n" +
                 "[[plugin]]\nfeature = \"art\"\nid = \"missing\"\n" +
                 "[[resource]]\nfeature = \"art\"\nid = \"pics\"\nlabel = \"Pictures\"\nrequired = true\nformat = \"folder\"\n");
    const fs::path old = mods.version_dir("old", "1.0.0");
    fs::create_directories(old);
    tessaly_test::write_text(old / "d.vcdiff", "VCD");
    mods.add("old", "1.0.0",
             "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'b') + "\"\noutput_size = 4096\n"
             "output_sha256 = \"" + std::string(64, 'c') + "\"\n");
    ModPackageManager m = mods.scanned();
    ModResolution plan = resolve(m);  // art is off: its plugin and its required resource do not count
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.plugins.size(), 1u);
    EXPECT_EQ(plan.plugins[0].id, "speedup");

    // Switching `art` on brings in its plugin and its required resource, and the plan reports both
    // failures together.
    enable(m, "feat", "art");
    plan = resolve(m);
    expect_refused(plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"feat/art: trusted plugin is unavailable: missing",
                                                     "feat/art: required resource not selected: pics"}));
    // A vblank callback alone makes the plugin available; it need not have an activation callback
    // as well.
    ASSERT_TRUE(mod_register_vblank_plugin("missing", [] {}));
    std::string error;
    // The resource is declared as a folder, so the mods root, a directory that exists, will do as
    // its path.
    ASSERT_TRUE(m.set_feature_resource_path("feat", "art", "pics", mods.root(), &error)) << error;
    enable(m, "old");
    plan = resolve(m);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    ASSERT_EQ(plan.resources.size(), 1u);
    EXPECT_EQ(plan.resources[0].path, mods.root());
    ASSERT_EQ(plan.derived_discs.size(), 1u);
    EXPECT_EQ(plan.derived_discs[0].package_id, "old");
    EXPECT_EQ(plan.derived_discs[0].patch_path, old / "d.vcdiff");
    // The registry outlives the test, and leftover ids would change what later tests find
    // available.
    mod_clear_plugins_for_tests();
}

TEST(ModResolve, ConflictsRefuseThePlanWithTheirDiagnostics) {
    ModsRoot mods;
    // a writes 01 02 at 0x100 and 0x101, and b writes 03 at 0x101. They share one byte, where 02
    // and 03 differ, hence the reported range 0x101-0x102 with its end excluded.
    mods.add("a", "1.0.0", patch("", 0x100, "", "0000", "0102"));
    mods.add("b", "1.0.0", patch("", 0x101, "", "00", "03"));
    ModPackageManager m = mods.scanned();
    enable(m, "a");
    enable(m, "b");
    const ModResolution plan = resolve(m);
    expect_refused(plan);
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"b/legacy collides at main_exe:0x101-0x102 with a/legacy"}));
}

TEST(ModResolve, TheFingerprintFollowsEveryChoiceAndTheDisc) {
    ModsRoot mods;
    mods.add("pkg", "1.0.0", feature("core", true) + feature("off") + int_option("off", "level", 0, 9, 1) + patch("core", 0x10));
    ModPackageManager m = mods.scanned();
    const ModResolution first = resolve(m);
    ASSERT_TRUE(first.ok);
    // Resolving the same choices again must give the same fingerprint, or a change could not be
    // told from a repeat.
    EXPECT_EQ(resolve(m).fingerprint, first.fingerprint);
    EXPECT_NE(resolve(m, std::string(64, 'e')).fingerprint, first.fingerprint);
    std::string error;
    ASSERT_TRUE(m.set_feature_option("pkg", "off", "level", "2", &error)) << error;  // a disabled feature's option
    const ModResolution changed = resolve(m);
    ASSERT_TRUE(changed.ok);
    // The count of writes is unchanged, as `off` has no patch and is not on. The fingerprint
    // differs nonetheless, so it covers stored choices that have no effect on the writes.
    EXPECT_EQ(changed.writes.size(), first.writes.size());
    EXPECT_NE(changed.fingerprint, first.fingerprint);
}

// Stored texts go into the plan's text unescaped, one entry per line: a line feed there could spell the
// lines of another plan, which would then share its fingerprint.
TEST(ModResolve, StoredTextsThatWouldSpellOtherLinesAreRefused) {
    ModsRoot mods;
    mods.add("pkg", "1.0.0",
             feature("core", true) + feature("off") + int_option("off", "level", 0, 9, 1) +
                 int_option("core", "speed", 0, 9, 1) +
                 "[[resource]]\nfeature = \"core\"\nid = \"pics\"\nlabel = \"Pictures\"\nformat = \"folder\"\n" +
                 patch("core", 0x10));
    ModPackageManager m = mods.scanned();
    // References into the selections, so that the cases below can point at the stored strings and
    // change them without the setters' checks.
    ModFeatureSelection& core = m.selections()["pkg"].features["core"];
    ModFeatureSelection& off = m.selections()["pkg"].features["off"];
    off.options["level"] = "2";
    core.options["speed"] = "3";
    // The cases run in order on one store. Each bad text is followed by a good one for the same
    // slot, or its refusal would carry over into the next case.
    const struct {
        std::string* stored;
        std::string value;
        std::vector<std::string> errors;
    } cases[] = {
        // A disabled feature's value is in the text too, though nothing checks it against its option.
        {&off.options["level"], "2\nfeature:core=enabled", {"pkg/off: stored value for level holds a control character"}},
        {&off.options["level"], "2", {}},
        {&core.options["speed"], "3\x7f",
         {"pkg/core: stored value for speed holds a control character", "pkg/core: invalid value for speed"}},
        {&core.options["speed"], "3", {}},
        {&core.resources["pics"], "/art\nresource:pkg:core:pics=/other",
         {"pkg/core: stored path for resource pics holds a control character"}},
        {&core.resources["pics"], "/caf\xc3\xa9 art", {}},
    };
    for (const auto& c : cases) {
        *c.stored = c.value;
        // `level` gives one error because its feature is off, while `speed` gives two, as an
        // active feature's value is also checked against its option. The bytes of a non-ASCII
        // letter in a path are not control characters; 0x7f is.
        const ModResolution plan = resolve(m);
        EXPECT_EQ(plan.errors, c.errors) << c.value;
        if (!c.errors.empty()) expect_refused(plan);
    }
}

TEST(ModResolve, APlanOutlivesTheStoreItWasMadeFrom) {
    ModsRoot mods;
    mods.add("pkg", "1.0.0", patch("", 0x10));
    // The older version keeps the package installed after 1.0.0 is removed, so the plan cannot be
    // confused with what the store then offers.
    mods.add("pkg", "0.9.0", patch("", 0x10));
    ModPackageManager m = mods.scanned();
    enable(m, "pkg");
    const ModResolution plan = resolve(m);
    ASSERT_TRUE(plan.ok);
    std::string error;
    // The package is switched off before its version is removed, so that the version is no longer
    // in use.
    ASSERT_TRUE(m.set_enabled("pkg", false, &error)) << error;
    ASSERT_TRUE(m.remove_version("pkg", "1.0.0", &error)) << error;
    ASSERT_TRUE(m.scan(&error)) << error;
    m.set_root(mods.root() / "elsewhere");
    // Version, patches and feature names must still read as 1.0.0 had them, after its removal, a
    // new scan and a change of root. The plan therefore may not point into storage that the
    // manager replaces.
    ASSERT_EQ(plan.packages.size(), 1u);
    EXPECT_EQ(plan.packages[0]->id, "pkg");
    EXPECT_EQ(plan.packages[0]->version, "1.0.0");
    EXPECT_EQ(plan.packages[0]->patches.size(), 1u);
    EXPECT_EQ(plan.packages[0]->features[0].name, "Package pkg");
}

}  // namespace

// manifest.toml into one package record: the header, the choice tables and the change tables, each broken
// rule with its own message in the order the reader checks them.
#include "mods/mod_package_manager.h"

#include "cdrom/psx_sha256.h"
#include "common/test_util.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

using namespace TessalyV4;
using tessaly_test::TempDir;
using tessaly_test::write_text;
namespace fs = std::filesystem;

namespace {

// Has the form of a lowercase SHA-256, 64 hex digits. It is the disc hash that manifest() puts in
// its target, without which feature overlays would be refused.
const std::string kDisc(64, 'd');

// Gives the digest as lowercase hex, the form in which the manifest rules accept a hash.
std::string sha256_of(const std::string& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return psx_sha256_hex(digest);
}

// A package of format `format` with the given root keys and tables after its one [[target]].
std::string manifest(int format, const std::string& tables, const std::string& root_keys = "") {
    // The root keys must stand before [[target]], because TOML assigns every key after a table
    // header to that table. The table text is passed as an argument, so the braces of inline
    // tables in it are not read as format fields.
    return fmt::format("format_version = {}\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n{}\n"
                       "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"{}\"\n{}",
                       format, root_keys, kDisc, tables);
}

// One feature "core" with an integer option level (0..10), a boolean fast and a choice mode.
const std::string kCore =
    "[[feature]]\nid = \"core\"\nname = \"Core\"\n"
    "[[option]]\nfeature = \"core\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 0\n"
    "[[option]]\nfeature = \"core\"\nid = \"fast\"\nlabel = \"Fast\"\ntype = \"boolean\"\n"
    "[[option]]\nfeature = \"core\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
    "choice = [{value = \"a\", label = \"A\"}, {value = \"b\", label = \"B\"}]\n";

// One folder that serves many manifests in turn. The files the manifests refer to are written
// once, while manifest.toml is replaced on each read.
struct Package {
    TempDir dir;
    fs::path path() const { return dir / "manifest.toml"; }
    // Computed from the same text that is written to pay.bin. A test that changes the file later
    // leaves this hash alone, and so gets a checksum failure.
    std::string payload_sha;

    Package() {
        write_text(dir / "pay.bin", "payload bytes");
        payload_sha = sha256_of("payload bytes");
        // A derived disc needs its patch file to exist. Its content is not compared when a
        // manifest is read: the accepted cases declare 64 letters b as its hash.
        write_text(dir / "disc.vcdiff", "patch");
    }
    // Goes through a real file, so messages carry a path and relative asset names resolve against
    // this folder. The caller's record is handed on as it is, which lets a test pass in one that
    // is already filled.
    bool read(const std::string& text, ModPackage& out, std::string* error) {
        write_text(path(), text);
        return ModPackageManager::read_manifest(path(), out, error);
    }
    // The message after "<path>: ", or "" when the manifest is accepted.
    std::string error(const std::string& text) {
        // A fresh record for each text, since only the message is of interest here.
        ModPackage pkg;
        std::string e;
        if (read(text, pkg, &e)) return "";
        const std::string prefix = path().string() + ": ";
        // A message without the path in front comes back marked instead of stripped. It then
        // equals none of the expected texts, so a lost path shows up as a failed case.
        if (e.rfind(prefix, 0) != 0) return "no path in: " + e;
        return e.substr(prefix.size());
    }
    // A refused manifest is reported but does not stop the test, because the fatal gtest macros
    // can't be used in a function that returns a value. Callers then go on with whatever the
    // record holds, so they check sizes before they index.
    ModPackage must_read(const std::string& text) {
        ModPackage pkg;
        std::string e;
        EXPECT_TRUE(read(text, pkg, &e)) << e;
        return pkg;
    }
    // An overlay of the payload for feature core with the extra keys.
    std::string overlay(const std::string& extra = "") const {
        // The extra keys are appended to the same table, so they can add a key but not change one:
        // TOML refuses a key given twice. Tests that need another file or hash write out the whole
        // table or edit this text.
        return "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"pay.bin\"\n"
               "sha256 = \"" + payload_sha + "\"\n" + extra;
    }
};

// One manifest and the exact message it must give. Where a text breaks several rules, the message
// also fixes which rule is checked first.
struct Case {
    std::string text;
    std::string message;  // "" for an accepted manifest
};

// The manifest text is printed with a failure, as the cases have no names of their own.
void expect_cases(Package& p, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(p.error(c.text), c.message) << c.text;
}

// The values go in unchecked, so a case can hand over a broken one. The version and name stand
// inside TOML quotes, so an escape written as \\n in the C++ source reaches the TOML reader as \n
// and becomes a real newline there.
std::string header(const std::string& format, const std::string& id, const std::string& version, const std::string& name,
                   const std::string& more = "") {
    // The extra keys stand before [[target]] and so belong to the root. This target has no disc
    // hash, which is allowed as long as the package has no feature overlays.
    return "format_version = " + format + "\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
           "\"\n" + more + "[[target]]\ngame_id = \"*\"\n";
}

// Order is shown by faults piled up in one header: format 6 with a bad id, version and name
// reports the format; with format 1 it reports the id, then the version once the id is good, then
// the name.
TEST(ModManifest, HeaderRulesInTheirOrder) {
    Package p;
    // The text with nothing but format_version = 9 must get the newer-program message and not one
    // about missing keys, so the format is judged before the rest is read. Control characters are
    // refused in a version, DEL (007f) included, while the UTF-8 bytes of an accented letter and a
    // space pass. A bare builtin: with nothing after the colon is accepted.
    expect_cases(p, {
        {header("0", "demo", "1.0.0", "Demo"), "unsupported format_version"},
        {header("6", "demo", "1.0.0", "Demo"), "needs a newer version of the program (format 6)"},
        {header("1", "demo", "1.0.0", "Demo"), ""},
        {header("6", "Bad", "1.2", ""), "needs a newer version of the program (format 6)"},
        {"format_version = 9\n", "needs a newer version of the program (format 9)"},
        {header("1", "Bad", "1.2", ""), "invalid package id"},
        {header("1", "demo", "1.2", ""), "invalid semantic version"},
        {header("1", "demo", "1.2.0", ""), "package name is empty"},
        {header("1", "demo", "1.0.0-rc\\nfeature:core=enabled", "Demo"), "version holds a control character"},
        {header("1", "demo", "1.0.0-rc\\u007f", "Demo"), "version holds a control character"},
        {header("1", "demo", "1.0.0-caf\xc3\xa9 2", "Demo"), ""},
        {header("1", "demo", "1.0.0", "D", "resolver = \"builtin:\"\n"), ""},
        {header("1", "demo", "1.0.0", "D", "resolver = \"custom\"\n"), "resolver must be declarative or builtin:<id>"},
        {header("1", "demo", "1.0.0", "D", "save_compatibility = \"isolated\"\n"), ""},
        {header("1", "demo", "1.0.0", "D", "save_compatibility = \"none\"\n"), "save_compatibility must be shared or isolated"},
        {header("1", "demo", "1.0.0", "D", "source_url = \"ftp://x\"\n"), "source URL must use http or https"},
        {header("1", "demo", "1.0.0", "D", "author_link = [{name = \"\", url = \"https://a\"}]\n"),
         "empty or duplicate author link name"},
        {header("1", "demo", "1.0.0", "D", "author_link = [{name = \"a\", url = \"https://a\"}, {name = \"a\", url = \"https://b\"}]\n"),
         "empty or duplicate author link name"},
        {header("1", "demo", "1.0.0", "D", "author_link = [{name = \"a\", url = \"mailto:a\"}]\n"),
         "author link URL must use http or https"},
        {"format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n", "package has no [[target]] entries"},
        {header("1", "demo", "1.0.0", "D") + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {manifest(1, "[[dependency]]\nid = \"B\"\n"), "invalid dependency id"},
        {manifest(1, "", "conflicts = [\"ok\", \"no way\"]\n"), "invalid conflict id"},
    });
}

// The wording here comes from the TOML reading, so the test asks for a message and the path in
// front of it rather than for fixed texts.
TEST(ModManifest, TomlReaderMessagesCarryThePath) {
    Package p;
    // Covers a missing key, a wrong type, a float where an integer is needed, and a syntax error.
    // The option without a feature key fails because the package declares a feature; without one,
    // the option would go to the implicit feature.
    for (const std::string& text : {std::string("id = \"demo\"\n"),                        // no format_version
                                    std::string("format_version = \"1\"\n"),                // a string
                                    std::string("format_version = 1.0\n"),                  // a float
                                    manifest(1, "[[feature]]\nid = \"core\"\nname = \"C\"\n[[option]]\nid = \"x\"\n"
                                                "label = \"X\"\ntype = \"boolean\"\n"),      // option without feature
                                    std::string("format_version = = 1\n")}) {
        const std::string e = p.error(text);
        // An empty string would mean that the manifest was accepted.
        EXPECT_FALSE(e.empty()) << text;
        EXPECT_EQ(e.rfind("no path", 0), std::string::npos) << e;
    }
    ModPackage pkg;
    std::string e;
    // A file that can't be opened is reported in the same form, path first.
    EXPECT_FALSE(ModPackageManager::read_manifest(p.dir / "none.toml", pkg, &e));
    EXPECT_EQ(e.rfind((p.dir / "none.toml").string() + ": ", 0), 0u) << e;
    // For a missing key the message must at least name it.
    EXPECT_NE(p.error("id = \"demo\"\n").find("format_version"), std::string::npos);
}

TEST(ModManifest, HeaderFieldsAndDefaults) {
    Package p;
    // The root keys leave out source_name, resolver and save_compatibility, and the first
    // dependency leaves out its version, so the checks below see the defaults next to given
    // values.
    ModPackage pkg = p.must_read(manifest(1, "[[dependency]]\nid = \"base\"\n[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n",
                                          "author = \"Ann\"\nsource_url = \"http://example.org\"\nconflicts = [\"other\"]\n"));
    EXPECT_EQ(pkg.format_version, 1u);
    EXPECT_EQ(pkg.author, "Ann");
    // Filled in because the manifest has no source_name key.
    EXPECT_EQ(pkg.source_name, "Project page");
    EXPECT_EQ(pkg.resolver, "declarative");
    EXPECT_EQ(pkg.save_compatibility, "shared");
    // The folder of the manifest, not the file itself: payload paths are built from it.
    EXPECT_EQ(pkg.root, p.dir.path());
    ASSERT_EQ(pkg.dependencies.size(), 2u);
    // A dependency without a version accepts any.
    EXPECT_EQ(pkg.dependencies[0].version, "*");
    EXPECT_EQ(pkg.dependencies[1].version, "^1.0.0");
    EXPECT_EQ(pkg.conflicts, std::vector<std::string>{"other"});
    EXPECT_EQ(pkg.targets[0].disc_sha256, kDisc);
    // A key that is present but empty stays empty; the default replaces only a missing key.
    EXPECT_TRUE(p.must_read(manifest(1, "", "source_name = \"\"\n")).source_name.empty());
}

// A package without any feature entry still ends up with one feature, so options and patches can
// refer to a feature in every package. This one takes its name, author and description from the
// package.
TEST(ModManifest, LegacyPackageGetsOneImplicitFeature) {
    Package p;
    const ModPackage pkg = p.must_read(manifest(1,
                                                "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                                                "min = -10\nmax = 10\nstep = 5\ndefault = -5\n"
                                                "[[patch]]\ntarget = \"main_exe\"\naddress = 256\nexpected = \"00\"\n"
                                                "replace = \"01\"\n",
                                                "author = \"Ann\"\ndescription = \"Words\"\n"));
    ASSERT_EQ(pkg.features.size(), 1u);
    const ModFeature& f = pkg.features[0];
    EXPECT_EQ(f.id, "legacy");
    // Tells this feature from a declared one. Its on state follows the package's own flag, as the
    // manager tests show.
    EXPECT_TRUE(f.implicit);
    EXPECT_EQ(f.name, "Demo");
    EXPECT_EQ(f.author, "Ann");
    EXPECT_EQ(f.description, "Words");
    EXPECT_EQ(f.group, "General");
    EXPECT_FALSE(f.default_enabled);
    ASSERT_EQ(pkg.options.size(), 1u);
    // The option names no feature in the manifest; the reader files it under the implicit one, and
    // the patch below likewise.
    EXPECT_EQ(pkg.options[0].feature, "legacy");
    // Defaults are kept as text, the sign included. The value is selectable because -5 lies one
    // step of 5 above the minimum of -10.
    EXPECT_EQ(pkg.options[0].default_value, "-5");
    EXPECT_EQ(pkg.options[0].step, 5);
    ASSERT_EQ(pkg.patches.size(), 1u);
    EXPECT_EQ(pkg.patches[0].feature, "legacy");
    // An empty name means that the patch has no condition.
    EXPECT_TRUE(pkg.patches[0].when_option.empty());
}

// The cases run through features, options, resources and constraints. Several pairs differ in
// format_version alone, to fix the version from which a table is allowed: resources need 5,
// constraints 3 and requires_feature 4.
TEST(ModManifest, FeatureOptionResourceAndConstraintRules) {
    Package p;
    // The defaults are a = 5 and b = 3, so the pair breaks a nondecreasing rule and meets a
    // nonincreasing one. The labels First and Second differ from the ids because the message
    // quotes the labels.
    const std::string two_ints =
        "[[feature]]\nid = \"core\"\nname = \"Core\"\n"
        "[[option]]\nfeature = \"core\"\nid = \"a\"\nlabel = \"First\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
        "[[option]]\nfeature = \"core\"\nid = \"b\"\nlabel = \"Second\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n";
    // Two features without options, for rules that reach across features: the same option id may
    // occur in both, and one may require the other.
    const std::string two_features = "[[feature]]\nid = \"core\"\nname = \"Core\"\n[[feature]]\nid = \"extra\"\nname = \"Extra\"\n";
    // The id is always o, so using this twice makes a duplicate, and disabled_by = "o" makes an
    // option refer to itself.
    auto option = [](const std::string& keys) { return "[[option]]\nfeature = \"core\"\nid = \"o\"\nlabel = \"O\"\n" + keys; };
    // The id is always r and the label is given; cases about the label or the feature write the
    // table out instead.
    auto resource = [](const std::string& keys) { return "[[resource]]\nfeature = \"core\"\nid = \"r\"\nlabel = \"R\"\n" + keys; };
    // The trailing underscore is needed since requires is a keyword from C++20 on.
    auto requires_ = [](const std::string& keys) {
        return "[[constraint]]\nfeature = \"core\"\nkind = \"requires_feature\"\n" + keys;
    };
    // An integer default must be reachable from min in whole steps: with min 0 and step 3, 9
    // passes and 10 does not. The widest range, from -2^63 to 2^63 - 1, spans 2^64 - 1, which
    // signed 64-bit subtraction can't hold; that span is odd, so step 2 is refused, while 3
    // divides it. An empty feature list is not the same as none: it is refused, where a manifest
    // without the key gets the implicit feature. A resource format of folder is accepted, dir is
    // not.
    expect_cases(p, {
        {manifest(1, "", "feature = []\n"), "package has no [[feature]] entries"},
        {manifest(1, "[[feature]]\nid = \"core\"\nname = \"C\"\n[[feature]]\nid = \"core\"\nname = \"D\"\n"),
         "invalid or duplicate feature id"},
        {manifest(1, "[[feature]]\nid = \"Core\"\nname = \"C\"\n"), "invalid or duplicate feature id"},
        {manifest(1, "[[feature]]\nid = \"core\"\nname = \"\"\n"), "feature name is empty"},
        // options
        {manifest(1, kCore + "[[option]]\nfeature = \"nope\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"),
         "option references unknown feature"},
        {manifest(1, kCore + option("type = \"boolean\"\n") + option("type = \"boolean\"\n")), "invalid or duplicate option id"},
        {manifest(1, two_features + option("type = \"boolean\"\n") +
                         "[[option]]\nfeature = \"extra\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"), ""},
        {manifest(1, kCore + option("type = \"float\"\n")), "unknown option type"},
        {manifest(1, kCore + option("type = \"boolean\"\ndefault = \"yes\"\n")), "boolean default must be true or false"},
        {manifest(1, kCore + option("type = \"choice\"\ndefault = \"a\"\nchoice = []\n")), "choice default is not declared"},
        {manifest(1, kCore + option("type = \"choice\"\ndefault = \"a\"\n"
                                    "choice = [{value = \"a\", label = \"A\"}, {value = \"b\\tc\", label = \"B\"}]\n")),
         "choice value holds a control character"},
        {manifest(1, kCore + option("type = \"choice\"\ndefault = \"c\"\nchoice = [{value = \"a\", label = \"A\"}]\n")),
         "choice default is not declared"},
        {manifest(1, kCore + option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n")),
         "invalid integer bounds/default"},
        {manifest(1, kCore + option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n")), ""},
        {manifest(1, kCore + option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 0\ndefault = 0\n")),
         "invalid integer bounds/default"},
        {manifest(1, kCore + option("type = \"integer\"\nmin = 5\nmax = 1\ndefault = 3\n")), "invalid integer bounds/default"},
        {manifest(1, kCore + option("type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\n"
                                    "step = 2\ndefault = 9223372036854775807\n")), "invalid integer bounds/default"},
        {manifest(1, kCore + option("type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\n"
                                    "step = 3\ndefault = 9223372036854775807\n")), ""},  // 2^64 - 1 steps of 3
        {manifest(1, kCore + option("type = \"boolean\"\ndisabled_by = \"o\"\n")), "option disabled_by references itself"},
        {manifest(1, kCore + option("type = \"boolean\"\ndisabled_by = \"level\"\n")),
         "option disabled_by must name a boolean option in the same feature"},
        {manifest(1, kCore + option("type = \"boolean\"\ndisabled_by = \"fast\"\n")), ""},
        {manifest(1, two_features + "[[option]]\nfeature = \"extra\"\nid = \"flag\"\nlabel = \"F\"\ntype = \"boolean\"\n" +
                         option("type = \"boolean\"\ndisabled_by = \"flag\"\n")),
         "option disabled_by must name a boolean option in the same feature"},
        // resources
        {manifest(4, kCore + resource("")), "resources require format_version 5"},
        {manifest(5, kCore + resource("format = \"folder\"\n")), ""},
        {manifest(5, kCore + resource("format = \"dir\"\n")), "resource format must be file or directory"},
        {manifest(5, kCore + "[[resource]]\nfeature = \"core\"\nid = \"r\"\nlabel = \"\"\n"), "resource label is empty"},
        {manifest(5, kCore + resource("") + resource("")), "invalid or duplicate resource id"},
        {manifest(5, kCore + "[[resource]]\nfeature = \"x\"\nid = \"r\"\nlabel = \"R\"\n"), "resource references unknown feature"},
        // constraints
        {manifest(2, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\n"), "constraints require format_version 3"},
        {manifest(3, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered\"\n"), "unknown constraint kind"},
        {manifest(5, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered\"\n"), "unknown constraint kind"},
        {manifest(3, two_ints + "[[constraint]]\nfeature = \"x\"\nkind = \"ordered_integer\"\n"), "constraint references unknown feature"},
        {manifest(3, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                                "options = [\"a\", \"b\"]\n"),
         "constraint defaults are invalid: First must be less than or equal to Second"},
        {manifest(3, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
                                "options = [\"a\", \"b\"]\n"), ""},
        {manifest(3, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\ndirection = \"up\"\n"
                                "options = [\"a\", \"b\"]\n"),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {manifest(3, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
                                "options = [\"a\"]\n"), "ordered_integer requires at least two options"},
        {manifest(3, two_ints + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
                                "options = [\"a\", \"a\"]\n"), "ordered_integer contains a duplicate option"},
        {manifest(3, kCore + "[[constraint]]\nfeature = \"core\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
                             "options = [\"level\", \"fast\"]\n"), "ordered_integer must reference same-feature integer options"},
        {manifest(3, two_features + requires_("requires_feature = \"extra\"\n")), "requires_feature constraints require format_version 4"},
        {manifest(4, two_features + requires_("requires_feature = \"extra\"\n")), ""},
        {manifest(4, two_features + requires_("requires_feature = \"more\"\n")), "requires_feature references unknown feature"},
        {manifest(4, two_features + requires_("requires_feature = \"extra\"\nrequires_option = \"o\"\n")),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {manifest(4, two_features + requires_("requires_feature = \"extra\"\nrequires_option = \"o\"\nrequires_value = \"1\"\n")),
         "requires_feature references unknown option"},
        {manifest(4, kCore + "[[feature]]\nid = \"extra\"\nname = \"E\"\n" +
                         requires_("requires_feature = \"core\"\nrequires_option = \"mode\"\nrequires_value = \"c\"\n")),
         "requires_feature references invalid option value"},
    });
}

// The option t has a real TOML boolean as its default, where the reader wants text. The manifest
// is still accepted, and the default falls back to false.
TEST(ModManifest, ChoiceRecordsKeepTheirValues) {
    Package p;
    const ModPackage pkg = p.must_read(manifest(5, kCore + "[[option]]\nfeature = \"core\"\nid = \"t\"\nlabel = \"T\"\n"
                                                           "type = \"boolean\"\ndefault = true\ngroup = \"Look\"\n"
                                                           "[[resource]]\nfeature = \"core\"\nid = \"bios\"\nlabel = \"BIOS\"\n"
                                                           "required = true\nformat = \"directory\"\n"));
    // find_option returns a pointer into pkg, or null, so pkg must outlive it.
    const ModOption* t = find_option(pkg, "core", "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->default_value, "false");  // a TOML boolean is not the text the option asks for
    EXPECT_EQ(t->group, "Look");
    const ModOption* mode = find_option(pkg, "core", "mode");
    ASSERT_NE(mode, nullptr);
    // Both choices are kept in the order of the manifest, each value with its label.
    ASSERT_EQ(mode->choices.size(), 2u);
    EXPECT_EQ(mode->choices[1].label, "B");
    ASSERT_EQ(pkg.resources.size(), 1u);
    EXPECT_TRUE(pkg.resources[0].required);
    EXPECT_EQ(pkg.resources[0].format, "directory");
    // Options are looked up by feature and id together; the same id under another feature finds
    // nothing.
    EXPECT_EQ(find_option(pkg, "legacy", "t"), nullptr);
}

// Starts a patch of feature core. The target, guard bytes and replacement come from the caller, so
// a case can leave out or break any of them.
std::string patch(const std::string& keys) { return "[[patch]]\nfeature = \"core\"\n" + keys; }

// The cases go from target and position through the replacement forms to the conditions. A patch
// gives exactly one of replace, replace_from and fields, and expected is the guard whose length
// limits whatever is written.
TEST(ModManifest, PatchRules) {
    // The options of kCore carry the cases: level is an integer from 0 to 10, while fast and mode
    // serve as options of the wrong type.
    Package p;
    // Both words are little-endian, so each immediate comes first: bytes 0-1 for LUI and 4-5 for
    // ORI. A field at offset 2 therefore fits beside the pair encoding, and one at offset 4
    // overlaps it. With 09 in place of the last 08, ORI writes another register and the pair is no
    // longer linked.
    const std::string lui_ori = "0800083c08000835";  // LUI r8, 8 ; ORI r8, r8, 8
    // Limits are tried on both sides. A raw sector has 2352 bytes, so two bytes at 2350 end
    // exactly on the border and four cross it; for disc_user the same offset is byte 302 of the
    // second 2048-byte sector, where four fit. Address 4294967292 is 2^32 - 4, so four bytes pass
    // and five do not. The offset 8796093022208 is 2^43, which gives sector 2^32. With addend 250,
    // level reaches 260, too much for u8. Of the unknown fields zz and aa the message names aa,
    // the first by name.
    expect_cases(p, {
        {manifest(1, kCore + patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"00000000\"\nreplace = \"11111111\"\n")),
         "disc patch may not cross a sector boundary"},
        {manifest(1, kCore + patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"1111\"\n")), ""},
        {manifest(1, kCore + patch("target = \"disc_user\"\noffset = 2350\nexpected = \"00000000\"\nreplace = \"11111111\"\n")), ""},
        {manifest(1, kCore + patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"11\"\n")),
         "disc patch LBA exceeds runtime index range"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"00000000\"\nreplace = \"11111111\"\n")), ""},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"0000000000\"\nreplace = \"1111111111\"\n")),
         "main_exe patch exceeds 32-bit guest address space"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 4294967296\nexpected = \"00\"\nreplace = \"11\"\n")),
         "main_exe patch exceeds 32-bit guest address space"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = -1\nexpected = \"00\"\nreplace = \"11\"\n")), "patch address is negative"},
        {manifest(1, kCore + patch("target = \"disc\"\noffset = -1\nexpected = \"00\"\nreplace = \"11\"\n")), "patch offset is negative"},
        {manifest(1, kCore + patch("target = \"ram\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\n")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {manifest(1, kCore + "[[patch]]\nfeature = \"x\"\ntarget = \"main_exe\"\n"), "patch references unknown feature"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"\"\nreplace = \"\"\n")), "patch expected must be non-empty hex"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0\"\nreplace = \"1\"\n")), "patch expected must be non-empty hex"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"1111\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nfields = [{replace = \"11\"}]\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n")),
         "patch requires exactly one of replace, replace_from, or fields"},
        // replace_from
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"level\", encoding = \"u8\"}\n")),
         "replace_from requires format_version 2"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"level\", encoding = \"u8\"}\n")), ""},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"level\", encoding = \"u8\", zz = 1, aa = 2}\n")),
         "replace_from has unknown field: aa"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"level\", encoding = \"u9\"}\n")),
         "replace_from encoding is unsupported"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"level\", encoding = \"u8\", offset = -1}\n")),
         "replace_from offset must not be negative"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"fast\", encoding = \"u8\"}\n")),
         "replace_from must reference a same-feature integer option"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nreplace_from = {option = \"level\", encoding = \"u16le\", offset = 1}\n")),
         "replace_from value exceeds expected byte range"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"level\", encoding = \"u8\", addend = 250}\n")),
         "replace_from option range/addend does not fit encoding"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + lui_ori + "\"\nreplace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}\n")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {manifest(2, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"level\", encoding = \"u8\", omit_when_default = true}\n")),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {manifest(3, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + lui_ori + "\"\nreplace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}\n")), ""},
        {manifest(3, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0800083c08000935\"\nreplace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}\n")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {manifest(3, kCore + patch("target = \"main_exe\"\naddress = 2\nexpected = \"" + lui_ori + "\"\nreplace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}\n")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {manifest(3, kCore + patch("target = \"disc_user\"\noffset = 0\nexpected = \"" + lui_ori + "\"\nreplace_from = {option = \"level\", encoding = \"mips_lui_ori_u32\"}\n")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        // sparse fields
        {manifest(3, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{replace = \"11\"}]\n")),
         "sparse patch fields require format_version 4"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = []\n")), "sparse patch fields must not be empty"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{offset = 0, replace = \"1111\"}, {offset = 1, replace = \"11\"}]\n")),
         "sparse patch fields overlap"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + lui_ori + "\"\n"
                                   "fields = [{option = \"level\", encoding = \"mips_lui_ori_u32\"}, {offset = 2, option = \"level\", encoding = \"u16le\"}]\n")), ""},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"" + lui_ori + "\"\n"
                                   "fields = [{option = \"level\", encoding = \"mips_lui_ori_u32\"}, {offset = 4, replace = \"00\"}]\n")),
         "sparse patch fields overlap"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{addend = 1}]\n")),
         "sparse dynamic field requires option and encoding"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{option = \"level\"}]\n")),
         "sparse dynamic field requires option and encoding"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{option = \"level\", encoding = \"u8\", replace = \"11\"}]\n")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{replace = \"11\", addend = 1}]\n")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{offset = 0}]\n")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{replace = \"11\", size = 1}]\n")),
         "sparse patch field has unknown field: size"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{offset = -1, replace = \"11\"}]\n")),
         "sparse patch field offset must not be negative"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{offset = 1, replace = \"1111\"}]\n")),
         "sparse patch field exceeds expected guard"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{offset = 1, option = \"level\", encoding = \"u16le\"}]\n")),
         "sparse patch field exceeds expected guard"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{replace = \"\"}]\n")),
         "sparse patch literal field must be non-empty hex"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{option = \"mode\", encoding = \"u8\"}]\n")),
         "sparse dynamic field must reference a same-feature integer option"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{option = \"level\", encoding = \"u4\"}]\n")),
         "sparse dynamic field encoding is unsupported"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{option = \"level\", encoding = \"u8\", addend = 250}]\n")),
         "sparse dynamic field option range/addend does not fit encoding"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 4\nexpected = \"00000000" + lui_ori + "\"\n"
                                   "fields = [{offset = 2, option = \"level\", encoding = \"mips_lui_ori_u32\"}]\n")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 4\nexpected = \"00000000" + lui_ori + "\"\n"
                                   "fields = [{offset = 4, option = \"level\", encoding = \"mips_lui_ori_u32\"}]\n")), ""},
        // conditions
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_option = \"fast\"\n"
                                   "when_value = \"true\"\nwhen = {fast = \"true\", level = \"2\"}\n")), ""},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_option = \"fast\"\n"
                                   "when_value = \"true\"\nwhen = {fast = \"false\"}\n")),
         "patch has conflicting conditions for fast"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_value = \"true\"\n")),
         "patch condition requires both when_option and when_value"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen = {nope = \"1\"}\n")),
         "patch references unknown option"},
        {manifest(1, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen = {level = \"11\"}\n")),
         "patch condition has invalid option value"},
        // when_integer, on level 0..10 step 1 and an option step of 3
        {manifest(3, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"level\", op = \"eq\", value = 1}\n")),
         "when_integer requires format_version 4"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"level\", op = \"eq\", value = 1, x = 1}\n")),
         "when_integer has unknown field: x"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"level\", op = \"is\", value = 1}\n")),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"fast\", op = \"eq\", value = 1}\n")),
         "when_integer must reference a same-feature integer option"},
        {manifest(4, kCore + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"level\", op = \"lt\", value = 11}\n")),
         "when_integer value is outside option bounds"},
    });

    // The selectable values are 1, 4, 7 and 10, so 5 lies within the bounds but can't be chosen.
    const std::string stepped =
        "[[feature]]\nid = \"core\"\nname = \"Core\"\n"
        "[[option]]\nfeature = \"core\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 1\nmax = 10\nstep = 3\ndefault = 1\n";
    // An ordering test such as lt 5 makes sense for a value between the steps: it separates 1 and
    // 4 from 7 and 10. For eq such a value could not match, so it is refused; ne with 4 names a
    // real choice and passes.
    expect_cases(p, {
        {manifest(4, stepped + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"n\", op = \"lt\", value = 5}\n")), ""},
        {manifest(4, stepped + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 5}\n")),
         "when_integer equality value is not selectable"},
        {manifest(4, stepped + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = {option = \"n\", op = \"ne\", value = 4}\n")), ""},
    });
}

// One patch of each form: literal bytes, a value taken from an option, and sparse fields. Each
// must come out with its own members filled.
TEST(ModManifest, PatchRecordsCarryTheirForms) {
    Package p;
    // The three patches also differ in their order key: absent, -3, and a text.
    const ModPackage pkg = p.must_read(manifest(4, kCore +
        patch("target = \"disc\"\noffset = 10\nexpected = \"00_01\"\nreplace = \"0203\"\nwhen = {mode = \"b\", fast = \"true\"}\n") +
        patch("target = \"main_exe\"\naddress = 256\nexpected = \"00000000\"\norder = -3\n"
              "replace_from = {option = \"level\", encoding = \"u16le\", offset = 2, addend = 7}\n") +
        patch("target = \"disc_user\"\noffset = 0\nexpected = \"00000000\"\norder = \"late\"\n"
              "fields = [{offset = 3, replace = \"aa\"}, {option = \"level\", encoding = \"u8\", addend = 1}]\n"
              "when_integer = {option = \"level\", op = \"ge\", value = 2}\n")));
    ASSERT_EQ(pkg.patches.size(), 3u);
    const ModPatch& lit = pkg.patches[0];
    // The target disc is another spelling of disc_raw.
    EXPECT_EQ(lit.target, ModPatchTarget::disc_raw);
    // The offset of a disc patch is kept in the same member as the address of a main_exe patch;
    // the target tells which of the two it is.
    EXPECT_EQ(lit.address, 10u);
    // The underscore in 00_01 separates digits and adds no byte.
    EXPECT_EQ(lit.expected, (ModBytes{0, 1}));
    EXPECT_EQ(lit.replace, (ModBytes{2, 3}));
    EXPECT_EQ(lit.when_option, "fast");  // the smallest key
    // The pair repeats one entry of the conditions, which hold both; the second condition, mode =
    // b, is found there alone.
    EXPECT_EQ(lit.when_value, "true");
    EXPECT_EQ(lit.conditions.size(), 2u);
    // With no order key, the patch's position in the manifest is its order, 0 for the first.
    EXPECT_EQ(lit.order, 0);
    const ModPatch& from = pkg.patches[1];
    EXPECT_EQ(from.replace_from_option, "level");
    EXPECT_EQ(from.encoding, ModValueEncoding::u16le);
    // A u16le at offset 2 fills bytes 2 and 3, the end of the four guard bytes. With the addend of
    // 7, the written value runs from 7 to 17.
    EXPECT_EQ(from.replace_from_offset, 2);
    EXPECT_EQ(from.addend, 7);
    EXPECT_EQ(from.order, -3);
    const ModPatch& sparse = pkg.patches[2];
    EXPECT_EQ(sparse.order, 2);  // a text there is not an integer: the position stands
    ASSERT_EQ(sparse.fields.size(), 2u);
    // The fields stay in the order of the manifest: the one at offset 3 is first although the next
    // starts at 0.
    EXPECT_EQ(sparse.fields[0].replace, ModBytes{0xAA});
    EXPECT_EQ(sparse.fields[1].option, "level");
    EXPECT_EQ(sparse.fields[1].addend, 1);
    // A separate flag is needed because the value beside it is a plain integer that can't say
    // whether the condition was given.
    EXPECT_TRUE(sparse.has_when_integer);
    EXPECT_EQ(sparse.when_integer_op, ModIntegerPredicateOp::ge);
    EXPECT_EQ(sparse.when_integer_value, 2);
}

// Overlays and plugins need declared features, while a derived disc is accepted only in a package
// without them. The cases check both directions.
TEST(ModManifest, OverlayPluginAndDerivedDiscRules) {
    Package p;
    // The hash that matches pay.bin, for cases that write an overlay by hand and must get past the
    // checksum or fail before it.
    const std::string sha = p.payload_sha;
    // Well formed but wrong, so it passes the check of the hash's form and fails the comparison
    // with the file.
    const std::string other_sha(64, 'a');
    // Complete and valid unless the caller changes it. The size is a parameter of its own because
    // a second output_size among the keys would be a duplicate in TOML. The two hashes are valid
    // in form alone.
    auto legacy_disc = [](const std::string& keys, const std::string& size = "4096") {
        return "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'b') +
               "\"\noutput_sha256 = \"" + std::string(64, 'c') + "\"\noutput_size = " + size + "\n" + keys;
    };
    // Many tables stop at the key under test, which works because checks run in a fixed order: an
    // overlay with nothing but an unknown feature is refused for that before its missing target
    // matters. The extra target without a disc hash is refused with an overlay and accepted
    // without one. A hash of capital A fails on its form, before the file is compared. An empty
    // overlay or feature key is enough to trigger the rules about its table. The largest 64-bit
    // offset is accepted.
    expect_cases(p, {
        {manifest(1, kCore + p.overlay()), ""},
        {manifest(1, kCore + p.overlay("when_value = \"true\"\n")), "overlay condition requires both when_option and when_value"},
        {manifest(1, p.overlay()), "disc overlays require explicit [[feature]] ownership"},
        {manifest(1, "", "overlay = []\n"), "disc overlays require explicit [[feature]] ownership"},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc\"\n"), "overlay target must be disc_raw or disc_user"},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"nope\"\n"), "overlay references unknown feature"},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_raw\"\noffset = -2\n"), "overlay offset is negative"},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"../pay.bin\"\n"),
         "overlay file path is unsafe"},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"pay.bin\"\nsha256 = \"" +
                         std::string(64, 'A') + "\"\n"), "overlay hashes must be lowercase SHA-256"},
        {manifest(1, kCore + p.overlay("expected_sha256 = \"xyz\"\n")), "overlay hashes must be lowercase SHA-256"},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"gone.bin\"\nsha256 = \"" +
                         sha + "\"\n"), "cannot open " + (p.dir / "gone.bin").string()},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"pay.bin\"\nsha256 = \"" +
                         other_sha + "\"\n"), "overlay payload checksum failed"},
        {manifest(1, kCore + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_raw\"\noffset = 9223372036854775807\nfile = \"pay.bin\"\nsha256 = \"" +
                         sha + "\"\n"), ""},
        {manifest(3, kCore + p.overlay("when_feature = {package = \"other\", feature = \"x\", enabled = true}\n")),
         "overlay when_feature requires format_version 4"},
        {manifest(4, kCore + p.overlay("when_feature = {package = \"other\", feature = \"x\", enabled = true, more = 1}\n")),
         "overlay when_feature has unknown field: more"},
        {manifest(4, kCore + p.overlay("when_feature = {package = \"Other\", feature = \"x\", enabled = true}\n")),
         "overlay when_feature references an invalid id"},
        {manifest(1, kCore + p.overlay() + "[[target]]\ngame_id = \"GAME\"\n"),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {manifest(1, kCore + "[[target]]\ngame_id = \"GAME\"\n"), ""},
        // plugins
        {manifest(5, "[[plugin]]\nid = \"p\"\n"), "plugins require explicit [[feature]] ownership"},
        {manifest(4, kCore + "[[plugin]]\nfeature = \"core\"\nid = \"p\"\n"), "plugins require format_version 5"},
        {manifest(5, kCore + "[[plugin]]\nfeature = \"core\"\nid = \"p\"\n"), ""},
        {manifest(5, kCore + "[[plugin]]\nfeature = \"x\"\nid = \"p\"\n"), "plugin references unknown feature"},
        {manifest(5, kCore + "[[plugin]]\nfeature = \"core\"\nid = \"P\"\n"), "invalid plugin id"},
        {manifest(5, kCore + "[[plugin]]\nfeature = \"core\"\nid = \"p\"\nwhen = {mode = \"z\"}\n"), "plugin condition has invalid option value"},
        // derived discs
        {manifest(1, legacy_disc("")), ""},
        {manifest(1, kCore + legacy_disc("")),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {manifest(1, legacy_disc("kind = \"bsdiff\"\n")), "derived_disc kind must be vcdiff"},
        {manifest(1, legacy_disc("", "0")), "derived_disc output_size must be positive"},
        {manifest(1, "[[derived_disc]]\npatch = \"/abs\"\npatch_sha256 = \"\"\noutput_size = 1\noutput_sha256 = \"\"\n"),
         "derived_disc patch path is unsafe"},
        {manifest(1, "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"\"\noutput_size = 1\noutput_sha256 = \"\"\n"),
         "derived_disc hashes must be lowercase SHA-256"},
        {manifest(1, "[[derived_disc]]\npatch = \"sub/./missing.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'b') +
                         "\"\noutput_size = 1\noutput_sha256 = \"" + std::string(64, 'c') + "\"\n"),
         "derived_disc patch asset is missing: sub/./missing.vcdiff"},
        {manifest(1, "[[option]]\nid = \"v\"\nlabel = \"V\"\ntype = \"boolean\"\n" + legacy_disc("when = {v = \"maybe\"}\n")),
         "derived_disc condition has invalid option value"},
    });
}

// The given keys must end in a newline, or output_size would run into the last of them.
std::string with_size(const std::string& keys) { return keys + "output_size = 4096\n"; }

// Checks the values that end up in the records, with each optional key given a value other than
// its default so that a dropped key shows.
TEST(ModManifest, ChangeRecordsCarryTheirFields) {
    Package p;
    ModPackage pkg = p.must_read(manifest(5, kCore +
        p.overlay("expected_sha256 = \"" + std::string(64, 'e') + "\"\norder = 7\nwhen_option = \"mode\"\nwhen_value = \"b\"\n"
                  "when_feature = {package = \"other\", feature = \"x\", enabled = false}\n") +
        "[[plugin]]\nfeature = \"core\"\nid = \"speedup\"\n[[plugin]]\nfeature = \"core\"\nid = \"speedup\"\norder = -1\n"));
    ASSERT_EQ(pkg.overlays.size(), 1u);
    const ModOverlay& o = pkg.overlays[0];
    EXPECT_EQ(o.target, ModPatchTarget::disc_user);
    EXPECT_EQ(o.offset, 4096);
    EXPECT_EQ(o.path, p.dir / "pay.bin");
    // The manifest states no size: these 13 bytes are measured from the payload file.
    EXPECT_EQ(o.size, std::string("payload bytes").size());
    EXPECT_EQ(o.expected_sha256, std::string(64, 'e'));
    // The overlay is the first one, at position 0, so 7 can come from the order key alone.
    EXPECT_EQ(o.order, 7);
    // The when_option and when_value pair is stored in the same map that a when table fills, so
    // code that tests conditions has one place to look.
    EXPECT_EQ(o.conditions.at("mode"), "b");
    // The condition asks for the other feature to be off. As when_enabled is false in that case,
    // this flag is what tells the condition from none at all.
    EXPECT_TRUE(o.has_when_feature);
    EXPECT_EQ(o.when_package, "other");
    EXPECT_FALSE(o.when_enabled);
    // The same plugin id twice in one feature is accepted and gives two records. Their orders are
    // the position 0 and the explicit -1; the list keeps the manifest's order and is not sorted by
    // them.
    ASSERT_EQ(pkg.plugins.size(), 2u);
    EXPECT_EQ(pkg.plugins[0].order, 0);
    EXPECT_EQ(pkg.plugins[1].order, -1);

    // The same variable takes the second manifest, of a package without features, because a
    // derived disc can't share one with the overlay above.
    pkg = p.must_read(manifest(1, "[[option]]\nid = \"v\"\nlabel = \"V\"\ntype = \"boolean\"\n"
                                  "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'b') +
                                  "\"\noutput_sha256 = \"" + std::string(64, 'c') + "\"\n" + with_size("when_option = \"v\"\nwhen_value = \"true\"\n")));
    ASSERT_EQ(pkg.derived_discs.size(), 1u);
    const ModDerivedDisc& d = pkg.derived_discs[0];
    EXPECT_EQ(d.kind, "vcdiff");
    // The path is joined to the manifest's folder, so it can be opened from any working directory.
    EXPECT_EQ(d.patch_path, p.dir / "disc.vcdiff");
    EXPECT_EQ(d.output_size, 4096);
    EXPECT_EQ(d.when_option, "v");
    EXPECT_EQ(d.when_value, "true");
}

// The payload is read and hashed on every read of the manifest, so a file changed after an earlier
// success is noticed even though the manifest text is the same.
TEST(ModManifest, AChangedPayloadFailsTheNextRead) {
    Package p;
    const std::string text = manifest(1, kCore + p.overlay());
    EXPECT_EQ(p.error(text), "");
    // The new text has the same 13 bytes of length, so a comparison of sizes would miss the
    // change.
    write_text(p.dir / "pay.bin", "payload bytez");
    EXPECT_EQ(p.error(text), "overlay payload checksum failed");
    write_text(p.dir / "pay.bin", "");
    // An empty file gets a message of its own, which comes before the checksum is compared.
    EXPECT_EQ(p.error(text), "overlay payload is empty");
    fs::remove(p.dir / "pay.bin");
    // The full path of the payload is in the message, after the manifest's own path, which error()
    // has removed.
    EXPECT_EQ(p.error(text), "cannot open " + (p.dir / "pay.bin").string());
}

// The record passed in may hold an earlier package. Anything kept from it would mix two manifests,
// such as an overlay whose feature no longer exists.
TEST(ModManifest, EveryReadStartsFromAFreshRecord) {
    Package p;
    ModPackage pkg = p.must_read(manifest(1, kCore + p.overlay()));
    ASSERT_EQ(pkg.overlays.size(), 1u);
    std::string e;
    // Passes the filled record itself, where must_read would start with a new one.
    ASSERT_TRUE(p.read(manifest(1, ""), pkg, &e)) << e;
    EXPECT_TRUE(pkg.overlays.empty());
    EXPECT_EQ(pkg.options.size(), 0u);
    // The count is 1 again, but now it is the implicit feature, as the second manifest declares
    // none.
    EXPECT_EQ(pkg.features.size(), 1u);
}

// A package at the feature cap reads whole, every entry finding its own feature and option; past the caps
// the manifest is refused, a large one before it is parsed.
TEST(ModManifest, ManyEntriesReadRightAndTheCapsHold) {
    Package p;
    // Builds n features called f0 to f(n-1), an option called on in each, and one patch on the
    // last. The extra option comes after the regular ones, so it meets a complete list when it is
    // checked.
    const auto features = [](int n, const std::string& extra_option = "") {
        std::string t;
        for (int i = 0; i < n; ++i) t += fmt::format("[[feature]]\nid = \"f{}\"\nname = \"F\"\n", i);
        // A second loop, so every option comes after all the features. An option must find its
        // owner by name and can't rely on the feature just before it.
        for (int i = 0; i < n; ++i)
            t += fmt::format("[[option]]\nfeature = \"f{}\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n", i);
        t += extra_option;
        // Tied to the last feature, so the search for owner and option has to reach the end of
        // both lists. The address is 0x80010000.
        t += fmt::format("[[patch]]\nfeature = \"f{}\"\ntarget = \"main_exe\"\naddress = 2147549184\nexpected = \"00\"\n"
                         "replace = \"01\"\nwhen_option = \"on\"\nwhen_value = \"true\"\n",
                         n - 1);
        return manifest(5, t);
    };
    // 1024 is still allowed; 1025 in the cases below is the first count refused.
    const ModPackage pkg = p.must_read(features(1024));
    ASSERT_EQ(pkg.features.size(), 1024u);
    ASSERT_EQ(pkg.options.size(), 1024u);
    // All the options share the id on, so the entry at index 700 shows that owner and position
    // were kept together.
    EXPECT_EQ(pkg.options[700].feature, "f700");
    EXPECT_EQ(pkg.patches.at(0).when_option, "on");
    // With 1024 features the last is f1023, so f1024 is unknown, and a second option on in f700 is
    // a duplicate although each feature has one. In the last case the TOML escape puts a NUL after
    // pay.bin: cut off there, the path would name the existing payload, so it must be refused as a
    // whole. Both calls of overlay() give equal text, so the position found in one holds in the
    // other.
    expect_cases(p, {
        {features(1024, "[[option]]\nfeature = \"f700\"\nid = \"on\"\nlabel = \"L\"\ntype = \"boolean\"\n"),
         "invalid or duplicate option id"},
        {features(1024, "[[option]]\nfeature = \"f1024\"\nid = \"on\"\nlabel = \"L\"\ntype = \"boolean\"\n"),
         "option references unknown feature"},
        {features(1025), "package has more than 1024 [[feature]] entries"},
        {manifest(5, kCore + p.overlay().replace(p.overlay().find("pay.bin"), 7, "pay.bin\\u0000x")),
         "overlay file path is unsafe"},
    });

    // A 10 MB manifest of 330,000 features and a 0.7 MB one of 20,000.
    const auto many = [](int n) {
        // Starts from a valid format 5 manifest, so the sheer amount is what gets refused.
        std::string t = manifest(5, "");
        for (int i = 0; i < n; ++i) t += fmt::format("[[feature]]\nid = \"{}\"\nname = \"F\"\n", i);
        return t;
    };
    // The message names the file itself, so the path occurs twice and is still there after error()
    // has removed the first. The limit of 2097152 bytes is 2 MiB.
    EXPECT_EQ(p.error(many(330'000)), p.path().string() + " is larger than 2097152 bytes");
    // This text stays below the byte limit, but its 20,000 features bring 40,000 strings, more
    // than 32768 values. It is also far beyond 1024 features, so this message shows that the value
    // limit comes first. The line number is left open.
    EXPECT_EQ(p.error(many(20'000)).rfind("more than 32768 values (line ", 0), 0u) << p.error(many(20'000));
}

}  // namespace


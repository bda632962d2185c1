// state.toml: what a load takes from the file, the layout a save writes, and that every saved file reads
// back as what was saved.
#include "mods/mod_package_manager.h"

#include "mods_fixture.h"
#include "platform/user_file.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace TessalyV4;
using namespace mods_test;
using tessaly_test::read_text;
using tessaly_test::write_text;

namespace {

// Puts state.toml at the root of the fixture's own folder. A manager must be built on the same
// root(), as the tests here do, or load_state would look in another folder than the one load_error
// writes to.
struct StateFile : ModsRoot {
    fs::path path() const { return root() / "state.toml"; }
    // The load's message after "<path>: ", or "" when it loads.
    std::string load_error(const std::string& text, ModPackageManager& m) {
        // The load runs into the caller's manager, so a test can inspect the selections it left,
        // after a refusal as well as after a success.
        write_text(path(), text);
        std::string error;
        if (m.load_state(&error)) return "";
        const std::string prefix = path().string() + ": ";
        // rfind with position 0 can match only at the start, so this is a starts-with test. A
        // message without the path comes back marked "no path in: ", which no expected text equals
        // and which LoadRefusals looks for.
        return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : "no path in: " + error;
    }
};

TEST(ModState, LoadTakesPackagesThenFeatures) {
    StateFile f;
    ModPackageManager m(f.root());
    std::string error;
    // The stale entry is there to disappear: an absent state.toml is a successful load that
    // empties the selections instead of leaving them as they were.
    m.selections()["stale"].enabled = true;
    ASSERT_TRUE(m.load_state(&error)) << error;  // no file: no selections
    EXPECT_TRUE(m.selections().empty());

    // The feature of "late" stands before the package it belongs to, and its values mix an
    // integer, a boolean and a string. "bare" has no enabled key and one the loader doesn't know.
    ASSERT_EQ(f.load_error("format_version = 2\n"
                           "[[feature]]\npackage_id = \"late\"\nid = \"core\"\nenabled = true\n"
                           "values = {n = 3, b = false, s = \"x\"}\nresources = {art = \"a/b.png\"}\n"
                           "[[package]]\nid = \"demo\"\nversion = \"1.0.0\"\nenabled = true\nvalues = {speed = 42, on = true}\n"
                           "[[package]]\nid = \"bare\"\nunknown = 1\n"
                           "[[package]]\nid = \"late\"\nenabled = true\n",
                           m),
              "");
    // Three package tables give three entries; the feature table adds to "late" and makes no
    // fourth.
    ASSERT_EQ(m.selections().size(), 3u);
    const ModSelection& demo = m.selections().at("demo");
    EXPECT_TRUE(demo.enabled);
    EXPECT_EQ(demo.version, "1.0.0");
    // Options are held as text whatever their TOML type: the integer 42 becomes "42" and the
    // boolean true becomes "true".
    EXPECT_EQ(demo.options, (std::map<std::string, std::string>{{"on", "true"}, {"speed", "42"}}));
    // A package table without enabled loads as off, and its unknown key is passed over, not
    // refused.
    EXPECT_FALSE(m.selections().at("bare").enabled);
    // Feature tables apply after every package table, wherever they stand in the file.
    const ModSelection& late = m.selections().at("late");
    EXPECT_TRUE(late.enabled);
    ASSERT_EQ(late.features.count("core"), 1u);
    const ModFeatureSelection& core = late.features.at("core");
    EXPECT_TRUE(core.enabled);
    // enabled_set says that a choice was made, apart from what the choice is. A save needs the
    // difference: a feature never chosen is written with its manifest default.
    EXPECT_TRUE(core.enabled_set);
    EXPECT_EQ(core.options, (std::map<std::string, std::string>{{"b", "false"}, {"n", "3"}, {"s", "x"}}));
    EXPECT_EQ(core.resources.at("art"), "a/b.png");

    // Format 1 has no feature tables.
    ASSERT_EQ(f.load_error("format_version = 1\n[[package]]\nid = \"demo\"\n"
                           "[[feature]]\npackage_id = \"demo\"\nid = \"core\"\nenabled = true\n",
                           m),
              "");
    // The same manager had three entries, so a load replaces the selections and doesn't merge into
    // them. The feature table is skipped without an error here.
    EXPECT_EQ(m.selections().size(), 1u);
    EXPECT_TRUE(m.selections().at("demo").features.empty());
}

TEST(ModState, LoadRefusals) {
    StateFile f;
    ModPackageManager m(f.root());
    // An empty file is refused although an absent one loads. The "*" rows are otherwise a value of
    // the wrong type or a required key left out: a package needs its id, a feature its enabled.
    const struct {
        std::string text;
        std::string message;  // "*" for the TOML reader's own message
    } cases[] = {
        {"", "*"},
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = \"2\"\n", "*"},
        {"format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nenabled = true\n", "*"},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = {x = 1.5}\n", "state option values must be scalar"},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = {x = [1]}\n", "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", "*"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \".f\"\nenabled = true\n", "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nvalues = {x = 2021-01-01}\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = {\"A\" = \"x\"}\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = {a = 1}\n",
         "state feature resource paths must be strings"},
    };
    for (const auto& c : cases) {
        const std::string e = f.load_error(c.text, m);
        if (c.message == "*") {
            EXPECT_FALSE(e.empty()) << c.text;
            // The reader's wording is left open, but the message must still begin with the file's
            // path; load_error marks one that doesn't with "no path".
            EXPECT_EQ(e.rfind("no path", 0), std::string::npos) << e;
        } else {
            EXPECT_EQ(e, c.message) << c.text;
        }
    }
    // A state file beyond the caps is refused before it is parsed.
    std::string many = "format_version = 2\n";
    // The count depends on what each table contributes: at two values a table 11,000 tables would
    // give 22,000 and stay under the cap, at three they give 33,000 and pass it.
    for (int i = 0; i < 11'000; ++i) many += "[[package]]\nid = \"p" + std::to_string(i) + "\"\n";
    EXPECT_EQ(f.load_error(many, m).rfind("[error] more than 32768 values (line ", 0), 0u);
    // A refusal keeps what was read before it.
    f.load_error("format_version = 2\n[[package]]\nid = \"first\"\n[[package]]\nid = \"Second\"\n", m);
    // "Second" is refused for its capital after "first" was already stored. A caller that gets
    // false from load_state therefore has a partly filled map, not the old one and not an empty
    // one.
    EXPECT_EQ(m.selections().size(), 1u);
    EXPECT_EQ(m.selections().count("first"), 1u);
}

TEST(ModState, SaveWritesTheLayoutOfInstalledVersions) {
    StateFile f;
    // The option names no feature, so its value belongs to the package itself and is saved under
    // [package.values].
    f.add("old", "1.0.0", int_option("", "speed", 0, 99, 1), 5);
    // core is on by default and extra is off, which decides what is written for a feature nobody
    // chose.
    f.add("feat", "2.0.0", feature("core", true) + feature("extra") + int_option("core", "level", 0, 9, 0));
    ModPackageManager m = f.scanned();
    // A reference into the manager, so the edits below are what save_state sees.
    ModSelectionMap& s = m.selections();
    s["old"].enabled = true;
    s["old"].options["speed"] = "7";
    s["feat"].enabled = true;  // a feature-style package keeps no flag or values of its own
    s["feat"].options["x"] = "y";
    // operator[] creates core with enabled_set false. The save then asks the manifest, where
    // default_enabled is true, and writes enabled = true.
    s["feat"].features["core"].options["level"] = "3";          // never chosen: written as its default, on
    s["feat"].features["extra"] = {true, true, {}, {{"art", "/p/a.png"}}};
    s["gone"].version = "9.0.0";                                 // not installed
    s["gone"].enabled = true;
    s["gone"].features["f"].enabled = true;                      // not chosen, no record to ask: as stored
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Package tables come first and feature tables after them, both in id order. Off flags and
    // empty versions are left out, and values are written as quoted text even for an integer
    // option. "gone" loses its enabled flag like "feat", since it has a feature.
    EXPECT_EQ(read_text(f.path()),
              "format_version = 2\n"
              "\n[[package]]\nid = \"feat\"\n"
              "\n[[package]]\nid = \"gone\"\nversion = \"9.0.0\"\n"
              "\n[[package]]\nid = \"old\"\nenabled = true\n[package.values]\nspeed = \"7\"\n"
              "\n[[feature]]\npackage_id = \"feat\"\nid = \"core\"\nenabled = true\n[feature.values]\nlevel = \"3\"\n"
              "\n[[feature]]\npackage_id = \"feat\"\nid = \"extra\"\nenabled = true\n[feature.resources]\nart = \"/p/a.png\"\n"
              "\n[[feature]]\npackage_id = \"gone\"\nid = \"f\"\nenabled = true\n");

    // This manager never scans, so what it holds comes from the file alone.
    ModPackageManager again(f.root());
    ASSERT_TRUE(again.load_state(&error)) << error;
    const ModFeatureSelection& core = again.selections().at("feat").features.at("core");
    // The round trip turns a default into a choice: core had enabled_set false before the save,
    // but the file states enabled, so the load sets it.
    EXPECT_TRUE(core.enabled_set);
    EXPECT_TRUE(core.enabled);
    EXPECT_FALSE(again.selections().at("feat").enabled);
    EXPECT_TRUE(again.selections().at("old").enabled);
}

TEST(ModState, AwkwardTextsReadBackUnchanged) {
    StateFile f;
    ModPackageManager m(f.root());
    // Each text strains the quoting in its own way: the delimiter, the escape character, line
    // ends, control bytes, a multi-byte character, nothing at all, and a text that would open a
    // new table if its line feed were written raw.
    const std::string awkward[] = {"quote \" here", "back\\slash", "line\nfeed", "carriage\rreturn", "\x01start",
                                   "tab\tand\x7f", "caf\xc3\xa9", "", "[x] = 1\n[[package]]"};
    ModFeatureSelection& chosen = m.selections()["demo"].features["core"];
    // A load sets this flag, so it is set beforehand; otherwise the final comparison would differ
    // in it even with every text intact.
    chosen.enabled_set = true;
    int n = 0;
    for (const std::string& text : awkward) {
        chosen.options["opt" + std::to_string(n)] = text;
        // n advances only here, so an option and a resource with the same number share one text.
        chosen.resources["res" + std::to_string(n++)] = text;
    }
    // None of these three works as a bare TOML key. Written without quotes, with.dot would mean a
    // key dot inside a table with.
    chosen.options["with.dot"] = "v";
    chosen.options["spaced key"] = "v";
    chosen.options["q\"k\x02"] = "v";
    // Resource ids are checked on load, where a capital is refused, so this one has just a dot;
    // option keys take blanks and quotes.
    chosen.resources["res.dot"] = "/p";
    m.selections()["pkg.with.dot"].version = "1.0.0-a\"b";
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;

    ModPackageManager again(f.root());
    ASSERT_TRUE(again.load_state(&error)) << error;
    EXPECT_EQ(again.selections(), m.selections());
}

TEST(ModState, AFileThatWouldNotReadBackIsNeverPublished) {
    StateFile f;
    ModPackageManager m(f.root());
    m.selections()["demo"].version = "1.0.0";
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    const std::string before = read_text(f.path());

    // Bytes that are not UTF-8 make a TOML string no reader accepts.
    m.selections()["demo"].features["core"] = {true, true, {}, {{"art", "/p/\xff\xfe.png"}}};
    EXPECT_FALSE(m.save_state(&error));
    // The wording proves that the refusal came from reading the new text back, and the next check
    // that this happened before the old file was touched.
    EXPECT_NE(error.find("does not read back"), std::string::npos) << error;
    EXPECT_EQ(read_text(f.path()), before);

    // A failed write leaves the old file too.
    m.selections()["demo"].features["core"].resources["art"] = "/p/a.png";
    // The injected ENOSPC is used up by the first save. The second, with the same selections, must
    // go through, so a failed write leaves the manager usable.
    platform_user_file_inject_write_failure(ENOSPC, 1);
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(read_text(f.path()), before);
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_NE(read_text(f.path()), before);
    // Looks for leftovers of the refused, failed and successful saves: besides directories only
    // state.toml may remain.
    for (const auto& entry : fs::directory_iterator(f.root()))
        EXPECT_TRUE(entry.path().filename() == "state.toml" || entry.is_directory()) << entry.path();
}

TEST(ModState, QuotingEscapesEveryControlCharacter) {
    EXPECT_EQ(quote_toml("a\"b\\c\nd\re\x01\x1f\x7f\t\xc3\xa9"), "\"a\\\"b\\\\c\\nd\\re\\u0001\\u001F\\u007F\\u0009\xc3\xa9\"");
}

}  // namespace

/*
 * Checks how a mapping text becomes the global controller tables. The fixture writes the text to a
 * file in a temporary folder and runs the loader on it, and the tests then read controller_map,
 * controller_maps_by_guid and controller_deadzone. Those globals outlive a test, so the expected
 * values rely on a load starting again from the defaults. The parser for a list of sources is also
 * checked by itself, on plain strings with no file behind them.
 */
#include "frontend/input_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/test_util.h"
#include "frontend/pad_input.h"
#include "frontend/presentation_state.h"

namespace {

namespace fs = std::filesystem;
using Sources = std::vector<PadInputSource>;
// Short names keep the expected lists on one line: {P, 4} is axis 4 pushed in its positive
// direction, {N, 0} is axis 0 in its negative one.
constexpr int32_t B = kPadSourceButton, P = kPadSourceAxisPositive, N = kPadSourceAxisNegative;

struct InputIni : ::testing::Test {
    tessaly_test::TempDir temp;
    // Initialised from temp, so it has to stay declared after it.
    fs::path dir = temp.path();
    // Overwrites the same input.ini, so a test can call this several times and compare what one
    // text after another leaves in the globals.
    void load(const std::string& text) {
        tessaly_test::write_text(dir / "input.ini", text);
        load_input_config_file((dir / "input.ini").string(), dir.string());
    }
    static std::string slurp(const fs::path& p) { return tessaly_test::read_text(p); }
};

TEST_F(InputIni, MissingFileIsCreatedWithTheDefaultText) {
    load_input_config_file((dir / "input.ini").string(), dir.string());
    const std::string text = slurp(dir / "input.ini");
    EXPECT_EQ(text, input_default_file_text());
    // 83 is the length of the first line including its line break; a change to that line needs a
    // new number here.
    EXPECT_EQ(text.substr(0, 83), "; Tessaly input mapping. PSX buttons are active when any listed source is pressed.\n");
    EXPECT_NE(text.find("; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
                        "; Optional per-device overrides: [mapping.<sdl-guid>].\n\n[controller]\nenabled = true\n"
                        "device = 0\ndeadzone = 3277\n\n[mapping]\nup = dpup\ndown = dpdown\n"),
              std::string::npos);
    // Compared from the end of the text, so the check also fails if something is added after the
    // last mapping line.
    const std::string tail = "\nrs_left = rightx-\nrs_right = rightx+\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_TRUE(fs::exists(dir / "keybinds.ini"));  // the keyboard bindings load after
    // The defaults are in force.
    EXPECT_EQ(controller_map[kMapUp].sources, (Sources{{B, 11}}));
    EXPECT_EQ(controller_map[kMapL2].sources, (Sources{{P, 4}}));
    EXPECT_EQ(controller_map[kMapLsLeft].sources, (Sources{{N, 0}}));
    // A stick direction is told by its dir_bit, an ordinary button such as Square by its pad_bit.
    EXPECT_EQ(controller_map[kMapLsLeft].dir_bit, 0x0080);
    EXPECT_EQ(controller_map[kMapSquare].pad_bit, 0x8000);
    // An existing file is never rewritten.
    load("[mapping]\ncross = b\n");
    EXPECT_EQ(slurp(dir / "input.ini"), "[mapping]\ncross = b\n");
}

TEST(InputSourceList, ParsesEachFormOfSource) {
    struct Case {
        const char* text;
        Sources want;
    };
    // Sources keep the order of the text, names match in either letter case, and an unknown or
    // blank item drops out without spoiling its neighbours: "nonsense, +, a" still gives button 0.
    // A trigger without a sign counts as positive.
    const Case cases[] = {
        {"a, x", {{B, 0}, {B, 2}}},
        {"none", {}},
        {"", {}},
        {"disabled, , b", {{B, 1}}},
        {"lefttrigger", {{P, 4}}},
        {"lefttrigger+", {{P, 4}}},
        {"lefttrigger-", {{N, 4}}},
        {"R2", {{P, 5}}},
        {"leftx", {}},  // a stick axis needs its direction
        {"leftx-, LEFTY+", {{N, 0}, {P, 1}}},
        {"lsleft, rsdown", {{N, 0}, {P, 3}}},
        {"leftx\xE2\x88\x92", {}},  // the Unicode minus is not a suffix
        {"a+, start-", {{B, 0}, {B, 6}}},  // buttons ignore a suffix
        {"view, menu, lb, rt", {{B, 4}, {B, 6}, {B, 9}, {P, 5}}},
        {"misc1, paddle1, touchpad", {{B, 15}, {B, 16}, {B, 20}}},  // SDL's own button names
        {"rightx-", {{N, 2}}},
        {"nonsense, +, a", {{B, 0}}},
    };
    for (const Case& k : cases) EXPECT_EQ(parse_source_list(k.text), k.want) << k.text;
}

TEST_F(InputIni, SectionsKeysAndCommentsAsTheLoaderReadsThem) {
    // The order of the sections matters. [MAPPING.ABC] opens after circle has become x, so its
    // copy holds button 2 there, and then changes cross for itself alone. The last two sections
    // set cross to y, button 3, which must show up nowhere.
    load("; header\n"
         "[controller]\n"
         "deadzone = 99999\n"
         "[mapping]\n"
         "cross = a ; b\n"
         "circle = x # y\n"
         "square\n"            // no '=': skipped
         "unknown = a\n"
         "ls_left = leftx\n"
         "Triangle = none\n"
         "[MAPPING.ABC]\n"
         "Cross = B\n"
         "[launcher.remembered]\n"
         "cross = y\n"
         "[mapping.]\n"
         "cross = y\n");
    EXPECT_EQ(controller_map[kMapCross].sources, (Sources{{B, 0}}));
    EXPECT_EQ(controller_map[kMapCircle].sources, (Sources{{B, 2}}));
    // A value that yields no source still replaces the default {N, 0}; the binding ends up empty.
    EXPECT_TRUE(controller_map[kMapLsLeft].sources.empty());
    EXPECT_TRUE(controller_map[kMapTriangle].sources.empty());
    EXPECT_EQ(controller_deadzone, 32767);
    // Neither [launcher.remembered] nor the nameless [mapping.] opens a device, and ABC is stored
    // in lower case.
    ASSERT_EQ(controller_maps_by_guid.size(), 1u);
    const PsxPadMapping& abc = controller_maps_by_guid.at("abc");
    EXPECT_EQ(abc[kMapCross].sources, (Sources{{B, 1}}));
    EXPECT_EQ(abc[kMapCircle].sources, (Sources{{B, 2}}));  // copied from the mapping read so far

    PlayerInput p;
    std::snprintf(p.guid, sizeof p.guid, "abc");
    // Compares addresses: the lookup hands back the stored table itself, not an equal copy.
    EXPECT_EQ(&controller_map_for(p), &abc);
    std::snprintf(p.guid, sizeof p.guid, "ABC");  // the lookup is exact
    EXPECT_EQ(&controller_map_for(p), &controller_map);
    p.guid[0] = '\0';
    EXPECT_EQ(&controller_map_for(p), &controller_map);

    load("[controller]\ndeadzone = -5\n");
    EXPECT_EQ(controller_deadzone, 0);
    EXPECT_TRUE(controller_maps_by_guid.empty());  // every load starts from the defaults
    EXPECT_EQ(controller_map[kMapCross].sources, (Sources{{B, 0}}));
    // Leading digits count, so 12ab gives 12; a text without digits gives 0.
    load("[controller]\ndeadzone = 12ab\n");
    EXPECT_EQ(controller_deadzone, 12);
    load("[controller]\ndeadzone = x\n");
    EXPECT_EQ(controller_deadzone, 0);
}

TEST_F(InputIni, DeviceSectionBeforeTheMappingCopiesTheBuiltInDefaults) {
    // dev1 opens while cross is still the built-in a, so it keeps button 0 although the general
    // mapping later moves to b, button 1.
    load("[mapping.dev1]\nsquare = y\n[mapping]\ncross = b\n[mapping.dev1]\ncircle = a\n");
    const PsxPadMapping& dev = controller_maps_by_guid.at("dev1");
    EXPECT_EQ(dev[kMapCross].sources, (Sources{{B, 0}}));
    EXPECT_EQ(dev[kMapSquare].sources, (Sources{{B, 3}}));
    EXPECT_EQ(dev[kMapCircle].sources, (Sources{{B, 0}}));  // reopened: the same mapping
    EXPECT_EQ(controller_map[kMapCross].sources, (Sources{{B, 1}}));
}

TEST_F(InputIni, EnabledOffStripsEveryBindingOnceTheFileIsRead) {
    load("[controller]\nenabled = maybe\n[mapping]\ncross = b\n");
    EXPECT_EQ(controller_map[kMapCross].sources, (Sources{{B, 1}}));
    // The bindings that follow the OFF line are stripped too, and g2, which has no keys of its
    // own, would otherwise carry the general mapping's sources.
    load("[mapping.g1]\ncross = a\n[controller]\nenabled = OFF\n[mapping]\ncross = b\n[mapping.g2]\n");
    for (const PsxButtonMap& e : controller_map) EXPECT_TRUE(e.sources.empty()) << e.name;
    for (const auto& [guid, map] : controller_maps_by_guid)
        for (const PsxButtonMap& e : map) EXPECT_TRUE(e.sources.empty()) << guid << " " << e.name;
    // The devices stay listed; just their sources are gone.
    EXPECT_EQ(controller_maps_by_guid.size(), 2u);
}

}  // namespace

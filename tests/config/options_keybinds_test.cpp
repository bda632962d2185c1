// Persistent game options, keyboard bindings and the dormant BIOS profile reader.
#include "config/config_loader.h"
#include "config/game_options.h"
#include "config/psx_keybinds.h"

#include "common/test_util.h"
#include "core/memory.h"
#include "platform/user_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml.hpp>

#include <cerrno>
#include <cstring>
#include <functional>

using namespace TessalyV4;
using tessaly_test::read_text;
using tessaly_test::TempDir;
using tessaly_test::write_text;
namespace fs = std::filesystem;

namespace {

// Runs the callback and hands back the message of a std::runtime_error, or an empty string when
// nothing was thrown, so one EXPECT_EQ checks both that a call failed and what it said. Exceptions
// of other families pass through: std::out_of_range is a std::logic_error, so it has to be checked
// with EXPECT_THROW instead.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Builds one [[option]] table as TOML text. The address is quoted and the size is not, so they
// parse as a string and an integer. The extra text is pasted in as it is and must bring its own
// line ends, or the next table's header would land on the same line.
std::string option(const std::string& name, const char* addr, int size, const std::string& extra = "") {
    return fmt::format("[[option]]\nname = \"{}\"\naddr = \"{}\"\nsize = {}\n{}", name, addr, size, extra);
}

}  // namespace

TEST(GameOptions, DescriptionFile) {
    TempDir d;
    // A path with no file and an empty path both give an empty list, not an error, so having no
    // description file is a normal state.
    EXPECT_TRUE(load_game_options(d / "none.toml").empty());
    EXPECT_TRUE(load_game_options("").empty());
    // The three tables cover the ways to state a range: max alone, both ends, and neither. The
    // addresses are hex strings and may carry a 0x prefix or go without.
    write_text(d / "o.toml", option("volume", "800A0000", 1, "init_store_pc = \"80012340\"\nmax = 10\n") +
                                 option("speed", "0x800A0002", 2, "min = -3\nmax = 3\n") + option("plain", "800A0004", 1));
    auto o = load_game_options(d / "o.toml");
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].addr, 0x800A0000u);
    EXPECT_EQ(o[0].init_store_pc, 0x80012340u);
    EXPECT_TRUE(o[0].has_range);
    // Giving max alone is enough to set has_range, and the lower end then reads 0.
    EXPECT_EQ(o[0].min, 0);
    EXPECT_EQ(o[1].min, -3);
    EXPECT_FALSE(o[2].has_range);

    write_text(d / "o.toml", option("v", "800A0000", 4));
    EXPECT_EQ(error_of([&] { load_game_options(d / "o.toml"); }), "game_options [[option]] 'v' size must be 1 or 2: 4");
    write_text(d / "o.toml", option("v", "800A0000", 1, "min = 5\nmax = 4\n"));
    EXPECT_EQ(error_of([&] { load_game_options(d / "o.toml"); }), "game_options 'v' max (4) < min (5)");
    write_text(d / "o.toml", option("v", "qq", 1));
    EXPECT_EQ(error_of([&] { load_game_options(d / "o.toml"); }),
              "config field 'game_options [[option]] 'v' addr': expected hex string, got 'qq' (stoul)");
    write_text(d / "o.toml", "[[option]]\nname = \"v\"\nsize = 1\n");
    // Without an addr key the exception is std::out_of_range, which error_of would let through.
    EXPECT_THROW(load_game_options(d / "o.toml"), std::out_of_range);
}

TEST(GameOptions, FilePathComesFromACheckedId) {
    std::string why;
    EXPECT_EQ(game_options_file_path("/state", ""), fs::path("/state/game.options"));
    EXPECT_EQ(game_options_file_path("/state", "SLUS-01234"), fs::path("/state/SLUS-01234.options"));
    // An id becomes a file name inside the state folder, so separators, a drive colon and the dot
    // names are refused. Refusal is an empty path plus a reason in the optional last argument;
    // callers must test for the empty path before using it.
    for (const char* bad : {"../x", "a/b", "a\\b", "..", "C:x", "."}) {
        EXPECT_TRUE(game_options_file_path("/state", bad, &why).empty()) << bad;
        EXPECT_NE(why.find("cannot name an options file"), std::string::npos);
    }
}

TEST(GameOptions, RoundTripThroughTheOptionsFile) {
    TempDir d;
    memory_reset();
    game_options_reset();
    const std::string file = (d / "game.options").string();
    // At 40 characters this is longer than the options file keeps: the name is cut to 31 there,
    // and a line with the cut name still finds its field when the file is loaded again.
    const std::string long_name(40, 'n');
    const char* names[] = {"volume", long_name.c_str(), "ranged"};
    const uint32_t addrs[] = {0x800A0000, 0x800A0010, 0x800A0020};
    const uint8_t sizes[] = {1, 2, 1};
    // The full int32_t range stands for no limits. Only the third field has a real range, 0 to 5.
    const int32_t mins[] = {INT32_MIN, INT32_MIN, 0};
    const int32_t maxs[] = {INT32_MAX, INT32_MAX, 5};

    // First run, every value 0: no file is written.
    game_options_configure(file.c_str(), addrs, sizes, names, mins, maxs, 3);
    game_options_save_now();
    EXPECT_FALSE(fs::exists(file));

    // Saving reads the current values out of emulated memory, so these writes are what give the
    // next save something to store.
    psx_write_byte(0x800A0000, 7);
    psx_write_half(0x800A0010, 0x1234);
    game_options_save_now();
    // Once a file is written it holds each field in table order, including ranged, which is still
    // 0. Values are decimal: 0x1234 comes out as 4660.
    EXPECT_EQ(read_text(file), "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n"
                               "volume=7\n" + std::string(31, 'n') + "=4660\nranged=0\n");

    // Each line tries one parsing rule. 0x1F is read as hex (31) and 010 as octal (8), 9 falls
    // outside ranged's 0 to 5, "ranged " keeps its trailing space and so matches no field, and the
    // last line has no equals sign.
    write_text(file, "format_version=1\nvolume=0x1F\n" + std::string(31, 'n') + "=010\nranged=9\nranged = 2\nnoeq\n");
    game_options_configure(file.c_str(), addrs, sizes, names, mins, maxs, 3);
    // The store hook takes the address and the value the game is about to write, and returns the
    // value to use: the loaded one if the field has it, otherwise the game's own, as with the
    // unknown address 0x800B0000.
    EXPECT_EQ(psx_game_option_store(0x000A0000, 99), 31u);  // segment bits ignored
    EXPECT_EQ(psx_game_option_store(0x800A0010, 99), 8u);   // octal
    EXPECT_EQ(psx_game_option_store(0x800A0020, 99), 99u);  // 9 is out of range; "ranged " is another name
    EXPECT_EQ(psx_game_option_store(0x800B0000, 5), 5u);
    char buf[1024];
    std::string j(buf, size_t(game_options_debug_json(buf, sizeof buf)));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The two matches are volume and the cut long name, and the one rejection is ranged=9; "ranged
    // " and the line without an equals sign count as neither.
    EXPECT_EQ(j.rfind("{\"count\":3,\"have_file\":1,\"fopen\":1,\"matched\":2,\"rejected\":1,\"version_rejected\":0,"
                      "\"format_version\":1,\"path\":\"" + file + "\",\"fields\":[", 0),
              0u)
        << j;
    // The field's cur is still the 7 written earlier while loaded is 31: neither loading the file
    // nor calling the store hook changed emulated memory. The value reaches the game only through
    // what the hook returns.
    EXPECT_NE(j.find("{\"name\":\"volume\",\"addr\":\"0x800A0000\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,\"loaded\":31,"
                     "\"valid\":1,\"cur\":7}"),
              std::string::npos)
        << j;

    // A newer format supplies nothing.
    write_text(file, "volume=3\nformat_version=2\n");
    // The version line comes after volume=3, yet volume is dropped too, so values may not be put
    // to use until the whole file has been read.
    game_options_configure(file.c_str(), addrs, sizes, names, mins, maxs, 3);
    EXPECT_EQ(psx_game_option_store(0x800A0000, 99), 99u);
}

TEST(GameOptions, StartUpArmsAtMost32) {
    TempDir d;
    game_options_reset();
    std::string text;
    // Addresses step by two, from 800A0000 up to 800A0040 for the 33rd option, so no two fields
    // share one.
    for (int i = 0; i < 33; i++) text += option(fmt::format("o{}", i), fmt::format("800A{:04X}", i * 2).c_str(), 1);
    write_text(d / "game_options.toml", text);
    testing::internal::CaptureStdout();
    // The description is looked up as game_options.toml beside the given game.toml, which itself
    // need not exist here. The empty id selects the game.options name.
    game_options_start(d / "game.toml", d / "state", "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tessaly: game options persistence armed (33 field(s)) -> " + (d / "state" / "game.options").string() + "\n");
    char buf[8192];
    std::string j(buf, size_t(game_options_debug_json(buf, sizeof buf)));
    // The start message counts the 33 fields described, while the table itself holds 32.
    EXPECT_EQ(j.rfind("{\"count\":32,", 0), 0u);

    // The header lacks a bracket, so parsing fails. Start-up must report that on stderr and
    // return, not let the exception stop the game.
    write_text(d / "game_options.toml", "[[option]\n");
    testing::internal::CaptureStderr();
    game_options_start(d / "game.toml", d / "state", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("tessaly: game_options.toml ignored: ", 0), 0u);
}

TEST(Keybinds, FreshFileAndParseRules) {
    TempDir d;
    psx_keybinds_reset();
    testing::internal::CaptureStdout();
    // A folder path ending in a slash gets keybinds.ini added to it; a full file path, as used
    // further down, is taken as it is.
    psx_keybinds_init((d.path().string() + "/").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + (d / "keybinds.ini").string() + "\n");
    std::string ini = read_text(d / "keybinds.ini");
    EXPECT_EQ(ini.rfind("# Tessaly Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(ini.find("# assert the input:  cross = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(ini.find("(route a port to \"Keyboard\").\n\n[player1]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(ini.find("select    = Right Shift\nls_up     = Up\n"), std::string::npos);
    EXPECT_NE(ini.find("rs_right  = None\n\n[player5]\n"), std::string::npos);
    size_t blocks = 0;
    // Circle's default line appears once in each player block, so counting it counts the blocks.
    // Stepping p on by one after a hit keeps the search from finding the same line for ever.
    for (size_t p = 0; (p = ini.find("circle    = S\n", p)) != std::string::npos; p++) blocks++;
    EXPECT_EQ(blocks, 5u);

    // Input and key names ignore case, spaces around the comma are dropped, and "[player 3]" works
    // with its space. The section word itself must be lower case: cross = Q under [Player2]
    // reaches neither player 2 nor player 1.
    write_text(d / "keybinds.ini", "[player1]\nCross = X, Mouse1\n  ; comment\nCIRCLE = x\nsquare = Hyper\n"
                                   "trianlge = A\ntriangle = backslash\n[Player2]\ncross = Q\n[player 3]\nup = W\n"
                                   "l1 = lmb , rmb\n[player4]\nup=None\n");
    // Clearing all 24 inputs of player 4 first means the 82 checked below must have been put back
    // by the load and cannot be left over from the reset.
    for (int p = 4; p <= 4; p++)
        for (int i = 0; i < 24; i++) psx_keybinds_set_button(p, i, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    psx_keybinds_init((d / "keybinds.ini").string().c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + (d / "keybinds.ini").string() + "\n");
    // A name that is no key and a line that names no input are told with their lines.
    const std::string ini_path = (d / "keybinds.ini").string();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tessaly: " + ini_path + " line 5: \"Hyper\" is no key name; player 1's square is left unbound\n"
              "tessaly: " + ini_path + " line 6: \"trianlge\" is no PS1 input; the line is not used\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
    // Keyboard keys use SDL scancodes, below 512, and mouse buttons are 512 plus the button
    // number, so Mouse1 is 513 and both kinds fit in one integer.
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 27);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 0);  // unknown name: unbound
    EXPECT_EQ(psx_keybinds_get_button(1, 7), 49);
    EXPECT_EQ(psx_keybinds_get_button(2, 4), 27);  // [Player2] selects no player
    EXPECT_EQ(psx_keybinds_get_button(3, 0), 26);
    EXPECT_EQ(psx_keybinds_get_button(3, 8), 513);
    EXPECT_EQ(psx_keybinds_get_button_alt(3, 8), 515);
    EXPECT_EQ(psx_keybinds_get_button(4, 0), 82);  // an all-unbound block falls back to the defaults

    write_text(d / "keybinds.ini", "[player1]\ncross = Z\n");
    testing::internal::CaptureStdout();
    psx_keybinds_init((d / "keybinds.ini").string().c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 29);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);  // a later line without alternate clears it

    psx_keybinds_set_button(1, 6, 0);
    psx_keybinds_set_button_alt(1, 4, 517);
    psx_keybinds_set_button(1, 7, 49);
    testing::internal::CaptureStdout();
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    ini = read_text(d / "keybinds.ini");
    // Circle is X, not the default S: the last file named only cross, and loading leaves inputs it
    // doesn't name as they were, so the earlier file's binding survived. That is why each test
    // starts with a reset. Code 0 is written as None, and an alternate follows the comma.
    EXPECT_NE(ini.find("[player1]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                       "cross     = Z, Mouse5\ncircle    = X\nsquare    = None\ntriangle  = Backslash\n"),
              std::string::npos)
        << ini;
}

// A keybinds.ini that is there but cannot be taken is never written over: it is moved aside to .bad and a
// fresh file made, or, when it cannot be moved, left as it is with no save reaching it that run.
TEST(Keybinds, AFileThatCannotBeTakenKeepsThePlayersBytes) {
    const std::string mine = "[player1]\ncross = Z\n";
    const struct {
        const char* what;
        std::string bytes;  // empty: a loop of links
        int read_errno;
        bool bad_taken;  // keybinds.ini.bad is a folder with a file in it, so nothing can be moved there
        const char* message;
    } cases[] = {
        {"unreadable", mine, EIO, false, "could not be read (Input/output error); it was moved to "},
        {"a loop of links", "", 0, false, "could not be read (Too many levels of symbolic links); it was moved to "},
        {"not text", mine + std::string(1, '\0'), 0, false, "is not a text file; it was moved to "},
        {"another program's file", "[General]\nvolume = 7\n", 0, false, "holds no PS1 key bindings; it was moved to "},
        {"unmovable", mine + std::string(1, '\0'), 0, true, "is not a text file; it could not be moved to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const fs::path ini = d / "keybinds.ini", bad = d / "keybinds.ini.bad";
        // The link's target is its own name, so opening it can never reach a file and fails with
        // the loop error.
        if (c.bytes.empty()) fs::create_symlink("keybinds.ini", ini);
        else write_text(ini, c.bytes);
        if (c.bad_taken) {
            fs::create_directory(bad);
            write_text(bad / "keep", "x");
        }
        psx_keybinds_reset();
        // This must be set before init, the call that reads the file. It is put back to zero after
        // the save so that the next case doesn't inherit the failure.
        platform_user_file_inject_read_failure(c.read_errno, c.read_errno ? 1 : 0);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        psx_keybinds_init((d.path().string() + "/").c_str());
        // A change to player 1 gives the save something to show, and leaves player 2 untouched for
        // the check of the defaults at the end.
        psx_keybinds_set_button(1, 4, 29);
        psx_keybinds_save();
        const std::string wrote = testing::internal::GetCapturedStdout();
        const std::string said = testing::internal::GetCapturedStderr();
        platform_user_file_inject_read_failure(0, 0);

        EXPECT_NE(said.find("tessaly: key bindings: " + ini.string() + " " + c.message), std::string::npos) << said;
        if (c.bad_taken) {
            EXPECT_EQ(read_text(ini), c.bytes) << "no save reaches it";
            // Empty stdout shows that neither init nor the save reported writing a file.
            EXPECT_EQ(wrote, "");
            EXPECT_NE(said.find("the game's changes to it are not saved this run"), std::string::npos) << said;
        } else {
            // is_symlink looks at the link itself without following it, so it works on a loop and
            // proves that the link was moved, not its target.
            if (c.bytes.empty()) EXPECT_TRUE(fs::is_symlink(bad));
            else EXPECT_EQ(read_text(bad), c.bytes);
            // The player's own text has a single space before the equals sign, so this padded form
            // can only come from the writer.
            EXPECT_NE(read_text(ini).find("cross     = Z\n"), std::string::npos) << "the save makes a fresh file";
        }
        EXPECT_EQ(psx_keybinds_get_button(2, 4), 27) << "the defaults are in force";
    }
}

TEST(Keybinds, PadWordSticksAndNames) {
    psx_keybinds_reset();
    uint8_t keys[512] = {};
    // The pad word is active low: a pressed input clears its bit, and nothing held is all ones. As
    // a signed int that is -1, the same value returned for player 6 or a null key array, so bad
    // arguments read as an idle pad.
    EXPECT_EQ(static_cast<uint32_t>(psx_keybinds_pad_word(keys, 1)), 0xFFFFFFFFu);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), -1);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    keys[27] = 1;  // X: cross
    // Cross is bit 14: 0xFFFFFFFF with 0x4000 cleared is 0xFFFFBFFF.
    EXPECT_EQ(static_cast<uint32_t>(psx_keybinds_pad_word(keys, 1)), 0xFFFFBFFFu);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), 0);
    keys[80] = keys[79] = 1;  // left and right arrows: the d-pad and the left stick
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 2), 1);
    // 0x80 is the centre of an axis, and it must still be there for the axes whose keys are not
    // held.
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[0], 255);  // right wins when both are held
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(sticks[2], 0x80);

    EXPECT_EQ(psx_keybinds_button_count(), 24);
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    // Valid indices run from 0 to 23, and the first one past the end gives "?" instead of reading
    // outside the table.
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    // An unknown name, an empty one and None all give 0, so the code alone can't tell a typing
    // error from a deliberate unbinding. Aliases are matched literally: "mouse x2" is known, but
    // "mouse 3" with a space is not.
    struct Name {
        const char* text;
        int code;
    } names[] = {{"", 0},        {"x", 27},          {"Return", 40},   {"enter", 40},   {"Right Shift", 229},
                 {"rshift", 229}, {"Mouse3", 515},   {"mouse 3", 0},   {"MMB", 514},    {"mouse x2", 517},
                 {"esc", 41},    {"Backslash", 49},  {"None", 0},      {"Hyper", 0}};
    for (const auto& n : names) EXPECT_EQ(psx_keybinds_name_to_code(n.text), n.code) << n.text;
    EXPECT_STREQ(psx_keybinds_code_name(0), "None");
    // Several spellings lead to one code, but only one comes back: MMB is read as 514 and written
    // as Mouse2.
    EXPECT_STREQ(psx_keybinds_code_name(514), "Mouse2");
    EXPECT_STREQ(psx_keybinds_code_name(229), "Right Shift");
    EXPECT_STREQ(psx_keybinds_code_name(100), "None");  // no SDL name
}

TEST(BiosProfile, LoadsAndRefuses) {
    TempDir d;
    fs::create_directories(d / "p");
    write_text(d / ".gitignore", "");  // the project root: relative paths are joined to it
    // The profile asks for p/scph1001.bin, so finding this file means the lookup tolerates a
    // different case and extension.
    write_text(d / "p/SCPH1001.ROM", "x");
    // This complete profile is the base that each refusal below alters in one place. Addresses are
    // hex strings with or without 0x, so "500" means 0x500, while index_reg and table_count are
    // plain integers.
    const std::string ok =
        "[program]\nname = \"OpenBIOS\"\nrom = \"p/scph1001.bin\"\nload_address = \"BFC00000\"\ntext_size = \"80000\"\n"
        "[image]\nsha256 = \"ab\"\n[recompiler]\nseeds = \"seeds.toml\"\n"
        "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\ntable_count = 3\n"
        "[[recompiler.bios_aliases]]\nram_addr = \"B0\"\ntarget_key = \"BFC02000\"\n"
        "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
        "[[recompiler.address_model.copy]]\nname = \"shell\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\nruntime_base = \"4\"\n"
        "dispatch_key = \"ram\"\n[[recompiler.install_slots]]\nram_addr = \"500\"\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\n";
    write_text(d / "p/bios.toml", ok);
    BiosProfile b = load_bios_config(d / "p/bios.toml");
    EXPECT_EQ(b.rom_path, fs::absolute(d / "p/SCPH1001.ROM"));
    // The profile gives no entry point, so it takes the load address.
    EXPECT_EQ(b.entry_pc, 0xBFC00000u);
    EXPECT_EQ(b.out_stem, "scph1001");
    EXPECT_EQ(b.project_root, fs::absolute(d.path()));
    // Joined to the project root, not to the p folder that holds the profile. The output folder,
    // which the profile doesn't name, defaults to generated under the same root.
    EXPECT_EQ(b.seeds, fs::absolute(d / "seeds.toml"));
    EXPECT_EQ(b.out_dir, fs::absolute(d / "generated"));
    ASSERT_EQ(b.bios_vectors.size(), 1u);
    EXPECT_EQ(b.bios_vectors[0].table_count, 3u);
    EXPECT_EQ(b.bios_vectors[0].table_ram_addr, 0u);
    ASSERT_EQ(b.copy_regions.size(), 1u);
    EXPECT_TRUE(b.copy_regions[0].dispatch_ram);
    EXPECT_EQ(b.install_slots, (std::vector<uint32_t>{0x500}));
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);
    EXPECT_EQ(b.deliver_event_ret, 0u);

    // Swaps the first occurrence of a piece of the good profile, loads the result and returns the
    // error text. It starts from a fresh copy each time, so edits never add up. The piece must
    // occur in the profile, or replace throws std::out_of_range.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = ok;
        t.replace(t.find(from), from.size(), to);
        write_text(d / "p/bios.toml", t);
        return error_of([&] { load_bios_config(d / "p/bios.toml"); });
    };
    const std::string P = fs::absolute(d / "p/bios.toml").string() + ": ";
    // An empty result means the load succeeded: [game] is accepted in place of [program].
    EXPECT_EQ(with("[program]", "[game]"), "");
    EXPECT_EQ(with("\"0x1fffffff\"", "\"0x0FFFFFFF\""), P + "address_model.normalize_mask must be 0x1FFFFFFF");
    // Unlike the mask, whose hex digits may be in either case, the dispatch key is compared
    // exactly.
    EXPECT_EQ(with("\"ram\"", "\"RAM\""), P + "address_model.copy 'shell': dispatch_key must be \"ram\" or \"rom\", got 'RAM'");
    EXPECT_EQ(with("[image]", "[runtime]\n[image]").rfind(P + "a BIOS profile has no [runtime] block", 0), 0u);
    EXPECT_EQ(with("[program]", "[other]"), P + "missing [program] (or [game]) block");
    // Renaming the key also shows that an unknown key such as disk draws no complaint of its own;
    // the error is about the field that is then absent.
    EXPECT_EQ(with("rom = ", "disk = "), P + "[program] missing 'rom' or 'exe' field");
    EXPECT_EQ(with("seeds = ", "seedz = "), P + "[recompiler] missing 'seeds' field");
    EXPECT_EQ(error_of([&] { load_bios_config(d / "nothing.toml"); }),
              "config file not found: " + fs::absolute(d / "nothing.toml").string());
}

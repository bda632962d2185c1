// The launcher's two binding files: keybinds.ini (keyboard) and its sections of input.ini (gamepads), and
// that the game runtime's own readers see what the launcher wrote.
#include "launcher/rui_psx_binds.h"
#include "launcher/rui_psx_pad_binds.h"

#include "common/test_util.h"
#include "config/psx_keybinds.h"
#include "frontend/input_config.h"
#include "platform/user_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using tessaly_test::read_text;
using tessaly_test::write_text;

// Expected primary scancodes, indexed by input in the order of kPsxKbKeyName: 0 is up (82, the Up
// key), 6 is cross (27, X), 14 is start (40, Return). Entries 16 to 19 repeat the arrow codes of 0
// to 3, and the last four are 0, which means unbound.
constexpr int kDefaults[24] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

class KeybindsFile : public ::testing::Test {
protected:
    // Must stay declared before path_, whose initializer uses it; members are initialized in
    // declaration order.
    tessaly_test::TempDir dir_;
    std::string path_ = (dir_ / "keybinds.ini").string();
    // The pointer stays valid for a whole test because path_ is not changed after construction.
    const char* path() const { return path_.c_str(); }
};

TEST_F(KeybindsFile, AMissingFileIsCreatedWithTheDefaults) {
    rui_psx_binds_init(path());
    // The launcher counts players from 0, so 0 to 4 here are the sections [player1] to [player5].
    for (int p = 0; p < 5; ++p) {
        for (int i = 0; i < 24; ++i) EXPECT_EQ(rui_psx_binds_get_slot(path(), p, i, 0), kDefaults[i]) << p << " " << i;
        // Slot 0 is the primary key and slot 1 the alternate; a default table leaves the alternate
        // empty.
        EXPECT_EQ(rui_psx_binds_get_slot(path(), p, 0, 1), 0);
    }
    const std::string text = read_text(path_);
    // rfind with start position 0 can only match at the very beginning, so this is a starts-with
    // check.
    EXPECT_EQ(text.rfind("# Tessaly Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(text.find("# Use SDL key names, or \"None\" to leave an input unbound.\n\n[player1]\n"), std::string::npos);
    EXPECT_NE(text.find("[player5]\n"), std::string::npos);
    EXPECT_NE(text.find("up        = Up\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("start     = Return\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n"), std::string::npos);
}

TEST_F(KeybindsFile, AFileWithoutMarkerLinesIsReplacedByTheDefaults) {
    // Neither up nor start counts as a marker line, while the triangle line of the next test does.
    write_text(path_, "[player1]\nup = W\nstart = Space\n");
    rui_psx_binds_init(path());
    // W would be 26 and Space 44, so 82 and 40 show that the old values are dropped rather than
    // merged.
    EXPECT_EQ(rui_psx_binds_get(path(), 0, 0), 82);
    EXPECT_EQ(rui_psx_binds_get(path(), 0, 14), 40);
    EXPECT_NE(read_text(path_).find("[player5]"), std::string::npos) << "rewritten";
}

TEST_F(KeybindsFile, AMarkerLineKeepsTheFileAndTheOtherDefaults) {
    const std::string text = "# mine\n[player2]\ntriangle = None\n";
    write_text(path_, text);
    rui_psx_binds_init(path());
    // An explicit None is kept as 0 and is not taken for a missing line, which would give the
    // default 4. The inputs the file does not mention, for this player and the others, take their
    // defaults.
    EXPECT_EQ(rui_psx_binds_get(path(), 1, 4), 0);
    EXPECT_EQ(rui_psx_binds_get(path(), 1, 5), 22);
    EXPECT_EQ(rui_psx_binds_get(path(), 0, 4), 4);
    EXPECT_EQ(read_text(path_), text) << "not rewritten";
}

// The player's keybinds.ini that the launcher cannot take, then one rebind (cross to Q): the player's bytes
// survive beside the new file (or in place when they cannot be moved), and the message says where.
TEST_F(KeybindsFile, AFileThatCannotBeTakenIsKeptThroughTheFirstRebind) {
    const std::string mine = "[player1]\ncross = W\n";
    const struct Case {
        const char* what;
        // A std::string rather than a C string because two of the cases hold NUL bytes. The binary
        // case passes its length, 8 header bytes plus 10 of text, and splits its literal so that a
        // hex escape does not swallow the letter after it.
        std::string bytes;   // empty: no file
        int read_errno;      // a failing read of a file that opened
        bool bad_is_folder;  // the move aside cannot happen
        // Null means that nothing may be printed. Otherwise this is the text that follows the
        // path, up to where the name of the moved file begins.
        const char* message;
    } cases[] = {
        {"missing", "", 0, false, nullptr},
        {"unreadable", mine, EIO, false, "could not be read (Input/output error); it was moved to "},
        {"oversized", mine + "# " + std::string(1 << 20, 'x') + "\n", 0, false,
         "could not be read (it is larger than 1048576 bytes); it was moved to "},
        {"binary", std::string("\x7f" "ELF\x02\x01\x00\x00" "cross = W\n", 18), 0, false,
         "is not a text file; it was moved to "},
        {"another layout", "[player1]\nup = W\nstart = Space\n", 0, false, "holds no PS1 key bindings; it was moved to "},
        {"unmovable", mine + std::string(1, '\0'), 0, true, "is not a text file; it could not be moved to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path bad = path_ + ".bad";
        // Each case starts without leftovers: a .bad file or folder from the case before would
        // spoil the checks on where the bytes went. remove_all also copes with a folder that has
        // contents.
        fs::remove_all(bad);
        fs::remove(path_);
        if (!c.bytes.empty()) write_text(path_, c.bytes);
        if (c.bad_is_folder) {
            // A file cannot be renamed over a folder, and the entry inside keeps the folder from
            // being removed as an empty one.
            fs::create_directories(bad);
            write_text(bad / "keep", "x");
        }
        // The second argument is how many reads fail: here one for the unreadable case and none
        // for the others.
        platform_user_file_inject_read_failure(c.read_errno, c.read_errno ? 1 : 0);

        testing::internal::CaptureStderr();
        rui_psx_binds_init(path());
        // Input 6 is cross, slot 0 its primary key and 20 the scancode of Q. The change makes the
        // launcher write the whole table, which is when the player's bytes would be lost if they
        // had not been moved.
        rui_psx_binds_set_slot(path(), 0, 6, 0, 20);
        const std::string said = testing::internal::GetCapturedStderr();
        // Switched off before the checks, so that the injected failure cannot reach a later read
        // or the next case.
        platform_user_file_inject_read_failure(0, 0);

        EXPECT_EQ(rui_psx_binds_get(path(), 0, 6), 20) << "the rebind holds in memory";
        if (!c.message) {
            EXPECT_EQ(said, "");
            EXPECT_FALSE(fs::exists(bad));
        } else {
            EXPECT_NE(said.find("[launcher] " + path_ + " " + c.message), std::string::npos) << said;
        }
        if (c.bad_is_folder) {
            // When the move fails, the rebind lives in memory only and the file keeps its exact
            // bytes.
            EXPECT_EQ(read_text(path_), c.bytes) << "left in place, never written";
        } else {
            if (c.message) {
                EXPECT_EQ(read_text(bad), c.bytes) << "the player's bytes beside the new file";
            }
            const std::string text = read_text(path_);
            EXPECT_NE(text.find("cross     = Q\n"), std::string::npos) << text;
            // Z is the default for square, so the new file is the default table plus the one
            // rebind.
            EXPECT_NE(text.find("square    = Z\n"), std::string::npos) << "the defaults for the rest";
        }
    }
}

TEST_F(KeybindsFile, ValuesNamesAndSections) {
    std::string text = "[player1]\n";
    // Every input of player 1 gets an unbound primary and an alternate from F1 to F12, used twice:
    // input 0 gets F1, input 11 F12, input 12 F1 again.
    for (int i = 0; i < 24; ++i) text += std::string(kPsxKbKeyName[i]) + " = None, F" + std::to_string(i % 12 + 1) + "\n";
    text += "[player2]\ncross = x, Space\nsquare = Mouse2\ncircle = mmb\ntriangle = NoSuchKey\nl1 = X # comment\n";
    // None of these four headers names a player: the number must be 1 to 5, the word lower case,
    // with no space between. Each still ends the section before it, so its cross line must not
    // land on the previous player.
    text += "[player6]\ncross = Q\n[Player3]\ncross = Q\n[player 4]\ncross = Q\n[player0]\ncross = Q\n";
    // Key names and key values match in any letter case, and the spaces around them are dropped.
    text += "[player5]\nCROSS   =   q  \n";
    write_text(path_, text);
    rui_psx_binds_init(path());
    // All primaries unbound: the defaults come back and the alternates stay.
    EXPECT_EQ(rui_psx_binds_get(path(), 0, 0), 82);
    EXPECT_EQ(rui_psx_binds_get_slot(path(), 0, 0, 1), 58);  // F1
    // Still X from player 2's own line; had [player6] been skipped as a mere unknown line, its Q
    // (20) would have replaced it.
    EXPECT_EQ(rui_psx_binds_get(path(), 1, 6), 27);
    EXPECT_EQ(rui_psx_binds_get_slot(path(), 1, 6, 1), 44);
    EXPECT_EQ(rui_psx_binds_get(path(), 1, 7), 514);
    // mmb is another name for the middle button, so it gives the same code as Mouse2.
    EXPECT_EQ(rui_psx_binds_get(path(), 1, 5), 514);
    // An unknown key name leaves the input unbound instead of bringing back the default 4.
    EXPECT_EQ(rui_psx_binds_get(path(), 1, 4), 0);
    EXPECT_EQ(rui_psx_binds_get(path(), 1, 8), 0) << "a comment after the name makes it unknown";
    EXPECT_EQ(rui_psx_binds_get(path(), 2, 6), 27) << "[Player3] is not a player section";
    EXPECT_EQ(rui_psx_binds_get(path(), 3, 6), 27);
    EXPECT_EQ(rui_psx_binds_get(path(), 4, 6), 20);

    // Player 2 has no alternate for up, so this stores the 0 that is already there, and the file
    // is written all the same.
    rui_psx_binds_set_slot(path(), 1, 0, 1, 0);  // any change writes the whole table
    const std::string out = read_text(path_);
    EXPECT_NE(out.find("cross     = X, Space\n"), std::string::npos) << out;
    EXPECT_NE(out.find("square    = Mouse2\n"), std::string::npos);
    // Codes are written under one fixed name each, so the alias mmb comes back as Mouse2 and x as
    // X.
    EXPECT_NE(out.find("circle    = Mouse2\n"), std::string::npos);
    // The unknown name is not preserved: it was read as 0, and 0 is written as None.
    EXPECT_NE(out.find("triangle  = None\n"), std::string::npos);
}

TEST_F(KeybindsFile, NameLookups) {
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {{"Return", 40}, {"right shift", 229}, {"Keypad +", 87}, {"enter", 40},  {"ESC", 41},
                          {"rshift", 229}, {"Mouse5", 517},     {"mouse6", 0},   {"LMB", 513},   {"", 0},
                          {"none", 0},    {"backslash", 49},    {"nonsense", 0}};
    // Lookups ignore case and accept aliases such as enter and rshift. Mouse buttons are 512 plus
    // the button number, so Mouse5 is 517; mouse6 is past the last button and gives 0, like an
    // unknown name.
    for (const Case& c : cases) EXPECT_EQ(psx_kb_name_to_scancode(c.name), c.code) << c.name;
    EXPECT_EQ(psx_kb_name_to_scancode(nullptr), 0);
    EXPECT_STREQ(psx_kb_code_name(0), "None");
    EXPECT_STREQ(psx_kb_code_name(513), "Mouse1");
    // 512 is the base of the mouse codes with no button added, so it has no name of its own.
    EXPECT_STREQ(psx_kb_code_name(512), "None");
}

TEST_F(KeybindsFile, OutOfRangeDoesNothing) {
    rui_psx_binds_init(path());
    const std::string before = read_text(path_);
    // Five players and 24 inputs make 4 and 23 the last valid indexes. Outside them a read gives
    // 0, the same value as an unbound input.
    EXPECT_EQ(rui_psx_binds_get(path(), 5, 0), 0);
    EXPECT_EQ(rui_psx_binds_get_slot(path(), 0, 24, 0), 0);
    EXPECT_EQ(rui_psx_binds_get(path(), -1, 0), 0);
    rui_psx_binds_set(path(), 5, 0, 4);
    rui_psx_binds_set_slot(path(), 0, 24, 1, 4);
    rui_psx_binds_reset(path(), 7);
    // With the file gone, a write by the rejected call below would show as a new file.
    fs::remove(path_);
    rui_psx_binds_set(path(), 5, 0, 4);
    EXPECT_FALSE(fs::exists(path_)) << "nothing written";
    // A valid reset writes the whole table. Nothing was changed since the init, so the result must
    // match the first file byte for byte.
    rui_psx_binds_reset(path(), 0);
    EXPECT_EQ(read_text(path_), before);
}

TEST_F(KeybindsFile, TheRuntimesReaderSeesTheSameCodes) {
    rui_psx_binds_init(path());
    rui_psx_binds_set_slot(path(), 0, 6, 1, 44);   // player 1 cross: Space as alternate
    rui_psx_binds_set(path(), 2, 4, 515);          // player 3 triangle: right mouse button
    rui_psx_binds_set(path(), 4, 23, 7);           // player 5 rs_right: D
    // Has to come after the last change, since the runtime takes its bindings from the file as it
    // is at this moment.
    psx_keybinds_init(path());
    for (int p = 0; p < 5; ++p) {
        for (int i = 0; i < 24; ++i) {
            int j = 0;
            while (j < 24 && std::strcmp(psx_keybinds_button_name(j), kPsxKbKeyName[i]) != 0) ++j;
            // The two readers may number the inputs differently, so they are matched by name. The
            // assertion also keeps an index of 24 from reaching the lookups below.
            ASSERT_LT(j, 24) << kPsxKbKeyName[i];
            // The runtime counts players from 1, the launcher from 0.
            EXPECT_EQ(psx_keybinds_get_button(p + 1, j), rui_psx_binds_get_slot(path(), p, i, 0)) << p << " " << i;
            EXPECT_EQ(psx_keybinds_get_button_alt(p + 1, j), rui_psx_binds_get_slot(path(), p, i, 1)) << p << " " << i;
        }
    }
}

class PadMappingFile : public ::testing::Test {
protected:
    tessaly_test::TempDir dir_;
    std::string path_ = (dir_ / "input.ini").string();
    const char* path() const { return path_.c_str(); }
    // Returns the label as a string, so the local buffer may go out of scope. An empty guid asks
    // for the global [mapping] section.
    std::string label(const char* guid, int input) {
        char buf[32];
        rui_psx_pad_binds_label(path(), guid, input, buf, sizeof buf);
        return buf;
    }
};

TEST_F(PadMappingFile, AMissingFileGetsTheDefaults) {
    rui_psx_pad_binds_init(path());
    const std::string text = read_text(path_);
    EXPECT_EQ(text.rfind("; Tessaly input mapping. PSX buttons are active when any listed\n", 0), 0u);
    EXPECT_NE(text.find("\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup        = dpup\n"),
              std::string::npos);
    EXPECT_NE(text.find("rs_right  = rightx+\n"), std::string::npos);
    // The list of pads is written only once a pad is known.
    EXPECT_EQ(text.find("\n[gamepads]\n"), std::string::npos);
    EXPECT_EQ(label("", 6), "a");
    // Input 24 is one past the last and gives the unbound label instead of failing.
    EXPECT_EQ(label("", 24), "(unbound)");
}

TEST_F(PadMappingFile, TheRuntimesSectionAndCommentsSurviveEveryRewrite) {
    // The input mixes line endings and blank lines and puts [mapping] before [other], to show what
    // a rewrite normalizes: CRLF becomes LF, blank lines go, and the launcher's section moves
    // behind the runtime's. Comments stay, even one after a value.
    write_text(path_, "; my pads\n[controller]\r\nenabled = false\n\n\ndeadzone = 5000 ; raw\n[mapping]\nup = dpup\n"
                      "[other]\nkeep = 1\n");
    rui_psx_pad_binds_init(path());
    std::string text = read_text(path_);
    EXPECT_EQ(text.rfind("; my pads\n[controller]\nenabled = false\ndeadzone = 5000 ; raw\n[other]\nkeep = 1\n[mapping]\n", 0),
              0u)
        << text;
    rui_psx_pad_binds_remember(path(), "0300aaaa", "Arcade Stick", 20);
    text = read_text(path_);
    EXPECT_NE(text.find("[controller]\nenabled = false\n"), std::string::npos);
    // A remembered pad is stored in two places: its name under [gamepads], and its dead zone and
    // sources in a [mapping.guid] section that starts from the global mapping.
    EXPECT_NE(text.find("[gamepads]\n0300aaaa = Arcade Stick\n\n[mapping]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[mapping.0300aaaa]\ndeadzone  = 20\nname_custom = 0\nup        = dpup\n"), std::string::npos)
        << text;
}

// input.ini carries the runtime's own sections: one the launcher cannot take is never written, said once.
TEST_F(PadMappingFile, AFileThatIsThereButCannotBeReadIsNeverReplaced) {
    const std::string mine = "[controller]\nenabled = false\n";
    const struct {
        const char* what;
        std::string bytes;
        int read_errno;
    } cases[] = {
        {"oversized", mine + "; " + std::string(1 << 20, 'x') + "\n", 0},
        {"binary", mine + std::string("\0\x01\x02", 3), 0},
        {"unreadable", mine, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(path_, c.bytes);
        // Every read fails: the launcher reads the file again before each write.
        platform_user_file_inject_read_failure(c.read_errno, c.read_errno ? -1 : 0);
        testing::internal::CaptureStderr();
        rui_psx_pad_binds_init(path());
        rui_psx_pad_binds_remember(path(), "0300aaaa", "Arcade Stick", 20);
        // The arguments after the input number are kind, index and direction: kind 1 is a button,
        // kind 2 an axis, and the direction matters for an axis.
        rui_psx_pad_binds_set(path(), "0300aaaa", 6, 1, 1, 0);
        const std::string said = testing::internal::GetCapturedStderr();
        platform_user_file_inject_read_failure(0, 0);
        EXPECT_EQ(read_text(path_), c.bytes) << "the runtime's section stays";
        const std::string line = "[launcher] " + path_ + " ";
        // First and last match at the same position means one occurrence, although three calls ran
        // into the same file. If the line were absent both would be npos, which the next check
        // rules out.
        EXPECT_EQ(said.find(line), said.rfind(line)) << "said once: " << said;
        EXPECT_NE(said.find("it is left as it is and the launcher's changes to it are not saved this run\n"),
                  std::string::npos)
            << said;
        char name[64];
        rui_psx_pad_binds_name(path(), "0300aaaa", name, sizeof name);
        EXPECT_STREQ(name, "Arcade Stick") << "the change is kept in memory";
        fs::remove(path_);
        rui_psx_pad_binds_init(path());  // a fresh start for the next case
    }
}

TEST_F(PadMappingFile, ValuesOfTheLaunchersSections) {
    // The first guid is upper case in [gamepads] and lower case in its section; both must end up
    // as one pad. The third pad has a section but no [gamepads] line.
    write_text(path_, "[mapping]\nup = dpup\nls_up = lefty-\ncross = none\n"
                      "[gamepads]\n0300BBBB = Named Pad\n0300cccc = Listed Only\n"
                      "[mapping.0300bbbb]\nname = Ignored Name\ndeadzone = 150\ncross = a, b\ncircle = DISABLED\n"
                      "[mapping.0300dddd]\nname = Only Name\nname_custom = 1\n");
    rui_psx_pad_binds_init(path());
    EXPECT_EQ(label("0300bbbb", 6), "a") << "only the first source of a list";
    EXPECT_EQ(label("0300bbbb", 5), "b") << "disabled: the global or default source shows";
    EXPECT_EQ(label("", 6), "a") << "a global none shows the default";
    char name[64];
    rui_psx_pad_binds_name(path(), "0300bbbb", name, sizeof name);
    // The [gamepads] name wins over a name line in the pad's section, which counts only when the
    // list has no entry, as for 0300dddd.
    EXPECT_STREQ(name, "Named Pad");
    rui_psx_pad_binds_name(path(), "0300dddd", name, sizeof name);
    EXPECT_STREQ(name, "Only Name");
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path(), "0300dddd"), 1);
    // 150 is limited to the maximum of 100. A pad without a value, or one that is not known at
    // all, gets 10.
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path(), "0300bbbb"), 100);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path(), "0300cccc"), 10);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path(), "unknown"), 10);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path()), 3);
    char guid[40];
    // Known pads are indexed from 0, the [gamepads] entries first in file order, so 1 is the
    // second line of that list and an index equal to the count returns 0.
    ASSERT_EQ(rui_psx_pad_binds_known_at(path(), 1, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, "0300cccc");
    EXPECT_STREQ(name, "Listed Only");
    EXPECT_EQ(rui_psx_pad_binds_known_at(path(), 3, guid, sizeof guid, name, sizeof name), 0);

    rui_psx_pad_binds_set(path(), "0300cccc", 11, 2, 5, 1);  // r2 captured as the right trigger axis
    EXPECT_EQ(label("0300cccc", 11), "righttrigger+");
    const std::string text = read_text(path_);
    EXPECT_NE(text.find("[mapping.0300cccc]\n"), std::string::npos) << "a listed pad gets its section";
    // The rewrite shows the values as taken: the dead zone limited to 100, the list "a, b" cut to
    // a, and DISABLED written as none, although the label for circle falls back to b.
    EXPECT_NE(text.find("[mapping.0300bbbb]\ndeadzone  = 100\nname_custom = 0\nup        = dpup\ndown      = dpdown\n"
                        "left      = dpleft\nright     = dpright\ntriangle  = y\ncircle    = none\ncross     = a\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Ignored Name"), std::string::npos);
    EXPECT_EQ(text.find("name = "), std::string::npos) << "no name lines are written";
}

TEST_F(PadMappingFile, SixteenProfilesAtMost) {
    rui_psx_pad_binds_init(path());
    // guid0 to guid15 fill the table. The empty name and the -1 pass neither a name nor a dead
    // zone.
    for (int i = 0; i < 16; ++i) rui_psx_pad_binds_remember(path(), ("guid" + std::to_string(i)).c_str(), "", -1);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path()), 16);
    rui_psx_pad_binds_remember(path(), "guid16", "Seventeenth", -1);
    rui_psx_pad_binds_rename(path(), "guid16", "Renamed");
    rui_psx_pad_binds_set(path(), "guid16", 0, 1, 0, 0);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path()), 16);
    // The refused change asked for button 0 on up. A guid without a profile shows the global
    // mapping, so the label is still dpup.
    EXPECT_EQ(label("guid16", 0), "dpup");
    EXPECT_EQ(read_text(path_).find("guid16"), std::string::npos);
    rui_psx_pad_binds_delete(path(), "guid3");
    EXPECT_EQ(rui_psx_pad_binds_known_count(path()), 15);
    // A place is free after the delete, so it is the empty guid alone that keeps the count at 15.
    rui_psx_pad_binds_remember(path(), "", "No guid", -1);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path()), 15);
}

TEST_F(PadMappingFile, DpadCollisionsAreRepaired) {
    write_text(path_, "[mapping]\nup = dpdown\ndown = dpdown\nls_up = lefty-\n"
                      "[mapping.swapped]\nup = dpdown\ndown = dpup\nls_up = lefty-\n");
    rui_psx_pad_binds_init(path());
    // Up and down shared dpdown, which would leave no way to press up. Up gets its default back,
    // and down already had its own.
    EXPECT_EQ(label("", 0), "dpup");
    EXPECT_EQ(label("", 1), "dpdown");
    // Here the two directions have different sources, so nothing collides and the player's choice
    // stands.
    EXPECT_EQ(label("swapped", 0), "dpdown") << "swapped directions are left alone";
    EXPECT_EQ(label("swapped", 1), "dpup");
    EXPECT_NE(read_text(path_).find("[mapping]\nup        = dpup\n"), std::string::npos) << "the repair is written";
}

TEST_F(PadMappingFile, ProfileNamesAndDeadZones) {
    rui_psx_pad_binds_init(path());
    rui_psx_pad_binds_remember(path(), "g1", "Gamepad", 150);
    char name[64];
    rui_psx_pad_binds_name(path(), "g1", name, sizeof name);
    // The generic name Gamepad is not stored as a name.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path(), "g1"), 100);
    rui_psx_pad_binds_rename(path(), "g1", "My Pad");
    // A rename marks the name as custom, and a later automatic name does not replace it.
    rui_psx_pad_binds_remember(path(), "g1", "Automatic", -1);
    rui_psx_pad_binds_name(path(), "g1", name, sizeof name);
    EXPECT_STREQ(name, "My Pad") << "a custom name stays";
    // Saving a profile sets the name and the custom flag outright, even over a custom name. The
    // negative dead zone gives the default 10; it is not raised to 0.
    rui_psx_pad_binds_save_profile(path(), "g1", "Saved", 0, -4);
    rui_psx_pad_binds_name(path(), "g1", name, sizeof name);
    EXPECT_STREQ(name, "Saved");
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path(), "g1"), 0);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(path(), "g1"), 10);
    char guid[40];
    rui_psx_pad_binds_remember(path(), "0123456789abcdef", "", -1);
    rui_psx_pad_binds_known_at(path(), 1, guid, sizeof guid, name, sizeof name);
    EXPECT_STREQ(name, "Controller \u202689abcdef");
}

TEST_F(PadMappingFile, TheRuntimesReaderSeesThePerPadMappings) {
    rui_psx_pad_binds_init(path());
    // The pad was never remembered; the first change to an unknown guid creates its profile, as
    // long as there is room.
    rui_psx_pad_binds_set(path(), "03000000aabbccdd", 6, 1, 1, 0);   // cross on B
    rui_psx_pad_binds_set(path(), "03000000aabbccdd", 16, 2, 1, -1);  // ls_up on left Y, negative
    load_input_config_file(path_, dir_.path().string());
    const auto it = controller_maps_by_guid.find("03000000aabbccdd");
    // An assertion rather than an expectation, because the loop below dereferences the iterator.
    ASSERT_NE(it, controller_maps_by_guid.end());
    for (const PsxButtonMap& entry : it->second) {
        if (std::strcmp(entry.name, "cross") == 0) {
            // Exactly one source: the captured button replaces the default a for this pad and is
            // not added to it.
            ASSERT_EQ(entry.sources.size(), 1u);
            EXPECT_EQ(entry.sources[0], (PadInputSource{kPadSourceButton, 1}));
        }
        if (std::strcmp(entry.name, "ls_up") == 0) {
            ASSERT_EQ(entry.sources.size(), 1u);
            // The launcher's direction -1 on axis 1 arrives as the runtime's negative-axis source
            // with the same index.
            EXPECT_EQ(entry.sources[0], (PadInputSource{kPadSourceAxisNegative, 1}));
        }
    }
}

}  // namespace

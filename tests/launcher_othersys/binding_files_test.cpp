// The other consoles' binding files: N64 input.cfg, NES keybinds.ini, Genesis settings.ini, Game Boy
// runtime_prefs.ini, the SNES gamepad order in config.ini and the default two-player keybinds.ini.
#include "launcher/othersys/recompui_keybinds.h"
#include "launcher/othersys/rui_gb_binds.h"
#include "launcher/othersys/rui_genesis_binds.h"
#include "launcher/othersys/rui_n64_binds.h"
#include "launcher/othersys/rui_nes_binds.h"
#include "launcher/othersys/snes_gamepad.h"

#include "common/test_util.h"
#include "launcher/launcher_binds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using tessaly_test::read_text;
using tessaly_test::TempDir;
using tessaly_test::TempWorkDir;
using tessaly_test::write_text;

// Device 0 is the keyboard and 1 the pad. The outputs start at 99, which no expectation uses, so a
// getter that leaves them unwritten fails the comparison instead of looking like an empty binding
// (0, -1).
std::pair<int, int> n64(const std::string& path, int device, int input, int index) {
    int kind = 99, value = 99;
    rui_n64_binds_get(path.c_str(), device, input, index, &kind, &value);
    return {kind, value};
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Positions in the input list; the tests also use 1 for B, 8 for L and 9 for R, and 18 is the
// first position they expect to be out of range.
constexpr int kA = 0, kZ = 2, kStart = 3;

// Each bad line names a binding whose expected value is known, so a line wrongly accepted would
// show. The kinds read back are 0 none, 1 key, 2 button, 3 and 4 axis + and -, 5 joystick button,
// 6 and 7 joystick axis + and -; the values of keys are SDL scancodes.
TEST(N64InputCfg, LinesReplaceBindingsAndMalformedOnesAreIgnored) {
    TempDir dir;
    const std::string path = (dir / "input.cfg").string();
    write_text(path,
               "# comment\r\n"
               "kb.A.0=key:4\r\n"          // replaces the default X and empties binding 1
               "kb.Z.0=key:6\n"            // the default pair Left Shift + Space becomes one binding
               "pad.START.1=button:7\n"    // binding 1 only: binding 0 keeps its default
               "kb.A.2=key:9\n"            // no binding 2
               "kb.a.0=key:9\n"            // input names are exact
               "joy.B.0=key:9\n"           // no such device
               "kb.B=key:9\n"              // one '.' only
               "kb.B.0=key9\n"             // no ':'
               "kb.B.0=knob:9\n"           // no such kind
               "kb.B.0=key:\n"             // no number
               "pad.L.0=none\n"
               "pad.R.0=joyaxis-:3\n");
    rui_n64_binds_init(path.c_str());
    EXPECT_EQ(n64(path, 0, kA, 0), std::make_pair(1, 4));
    // A line for binding 0 clears binding 1, while a line for binding 1 leaves binding 0 alone, as
    // START shows below. A file that gives both therefore has to name binding 0 first.
    EXPECT_EQ(n64(path, 0, kA, 1), std::make_pair(0, -1));
    EXPECT_EQ(n64(path, 0, kZ, 0), std::make_pair(1, 6));
    EXPECT_EQ(n64(path, 0, kZ, 1), std::make_pair(0, -1));
    EXPECT_EQ(n64(path, 1, kStart, 0), std::make_pair(2, 6));
    EXPECT_EQ(n64(path, 1, kStart, 1), std::make_pair(2, 7));
    // Five malformed lines aim at B; 29 is the scancode of Z, so none of them got through.
    EXPECT_EQ(n64(path, 0, 1, 0), std::make_pair(1, 29)) << "B keeps its default Z";
    EXPECT_EQ(n64(path, 1, 8, 0), std::make_pair(0, -1));
    EXPECT_EQ(n64(path, 1, 9, 0), std::make_pair(7, 3));
    EXPECT_EQ(n64(path, 2, 0, 0), std::make_pair(0, -1)) << "out of range reads empty";
    EXPECT_EQ(n64(path, 0, 18, 0), std::make_pair(0, -1));
}

// Follows one file through set, reload and reset. The working folder is a temporary one, so the
// bare name input.cfg touches nothing else.
TEST(N64InputCfg, WrittenWholeAndReadBack) {
    TempWorkDir work;
    // No init: the first set loads the (missing) file, then writes every binding.
    rui_n64_binds_set("input.cfg", 1, kA, 1, 5, 12);
    const std::string text = read_text("input.cfg");
    // A.0 is followed directly by B.0: an empty second binding gets no line, and reading A.0
    // empties it again. Z has two defaults, 225 (Left Shift) and 44 (Space), and so two lines.
    EXPECT_EQ(text.rfind("# Fernhollow input bindings - managed by the launcher's\n"
                         "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                         "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                         "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                         "kb.A.0=key:27\n"
                         "kb.B.0=key:29\n"
                         "kb.Z.0=key:225\n"
                         "kb.Z.1=key:44\n",
                         0),
              0u)
        << text;
    // The binding just set, kind 5 with value 12, is written as joybtn:12 beside the default
    // button 0.
    EXPECT_TRUE(contains(text, "\npad.A.0=button:0\npad.A.1=joybtn:12\n"));
    EXPECT_TRUE(contains(text, "\npad.Z.0=axis+:4\npad.Z.1=axis+:5\n"));
    EXPECT_TRUE(contains(text, "\npad.STICK_RIGHT.0=axis+:0\n"));
    EXPECT_FALSE(contains(text, "\r"));

    // An emptied first binding writes no line, so the next load shows the default again.
    rui_n64_binds_set("input.cfg", 0, kA, 0, 0, -1);
    EXPECT_FALSE(contains(read_text("input.cfg"), "kb.A.0="));
    // Init reads the file again; without it the getter would not show what the missing line means
    // to the next start.
    rui_n64_binds_init("input.cfg");
    EXPECT_EQ(n64("input.cfg", 0, kA, 0), std::make_pair(1, 27));
    EXPECT_EQ(n64("input.cfg", 1, kA, 1), std::make_pair(5, 12));

    // The key is changed to 4 first, so that the reset has something to undo.
    rui_n64_binds_set("input.cfg", 0, kA, 0, 1, 4);
    rui_n64_binds_reset_device("input.cfg", 0);
    EXPECT_EQ(n64("input.cfg", 0, kA, 0), std::make_pair(1, 27));
    EXPECT_EQ(n64("input.cfg", 1, kA, 1), std::make_pair(5, 12)) << "the other device is kept";
}

TEST(N64InputCfg, Labels) {
    struct Case {
        int kind, value;
        const char* label;
    };
    // Besides the named inputs, this covers the fallbacks: a number without a name gets a general
    // word ("Key 0", "Button", "Axis-"), and both the empty kind and an unknown kind 12 give a
    // dash. A trigger is one-way, so axis 4 is "LT" without a direction.
    const Case kCases[] = {
        {1, 27, "X"},          {1, 0, "Key 0"},          {2, 11, "D-Pad Up"}, {2, 9, "LB"},
        {2, 20, "Button"},     {3, 1, "L-Stick Down"},   {4, 1, "L-Stick Up"}, {3, 4, "LT"},
        {4, 9, "Axis-"},       {5, 3, "Btn 3"},          {6, 2, "Axis 2+"},   {7, 2, "Axis 2-"},
        {0, -1, "\u2014"},     {12, 0, "\u2014"},
    };
    for (const Case& c : kCases) {
        char label[32];
        rui_n64_binds_label(c.kind, c.value, label, sizeof label);
        EXPECT_STREQ(label, c.label) << c.kind << ":" << c.value;
    }
    // There is nothing to compare here: the call passes when it returns without writing through
    // the null buffer.
    rui_n64_binds_label(1, 27, nullptr, 0);
}

TEST(NesKeybinds, ANewFileHasEverySection) {
    TempWorkDir work;
    rui_nes_binds_init("keybinds.ini");
    const std::string text = read_text("keybinds.ini");
    EXPECT_EQ(text.rfind("# NES Controller Keybinds\n", 0), 0u);
    EXPECT_TRUE(contains(text, "\n[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"));
    EXPECT_TRUE(contains(text, "\n[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\n"));
    EXPECT_TRUE(contains(text, "\nmouse = true\n# Show a crosshair at the aim point (and hide the OS cursor).\ncrosshair = true\n"));
    EXPECT_TRUE(contains(text, "\n[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
                               "look_up = Keypad 8\n"));
    EXPECT_TRUE(contains(text, "\ntoggle = Keypad 0\n\n# Gamepad bindings (SDL game-controller button names).\n"));
    EXPECT_TRUE(contains(text, "\n[gamepad2]\na = a,b\nb = x,y\n"));
    EXPECT_TRUE(contains(text, "analog = true\n\n"));
    // The getter's positions do not follow the file's order: 0 is up, 1 down, 4 a, 6 start and 7
    // select. Position 4 is thus player 1's a, whose default Z is scancode 29.
    EXPECT_EQ(rui_nes_binds_get("keybinds.ini", 0, 4), 29);
}

// Mixes forms that must be accepted, such as CRLF, padding, upper-case keys and aliases, with
// values that must read as unbound. Reading also completes the camera section in the file.
TEST(NesKeybinds, ReadingValuesZapperFlagsAndMissingCameraKeys) {
    TempDir dir;
    const std::string path = (dir / "keybinds.ini").string();
    write_text(path,
               "[player1]\r\n"
               "  A =  enter  \r\n"
               "select = Left Shift\n"
               "start = nonsense\n"
               "[player2]\n"
               "up = None\n"
               "[zapper]\n"
               "mouse = YES\n"
               "crosshair = on\n"
               "[camera]\n"
               "look_up = Keypad 5\n"
               "[Player1]\n"
               "a = Q\n");
    rui_nes_binds_init(path.c_str());
    // 40 is Return, for which "enter" is the alias. The later [Player1] would have made this Q
    // (20), so section names, unlike key names, must match in case.
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 4), 40) << "key names are lower-cased, aliases taken";
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 7), 225);
    // An unknown key name leaves start unbound and does not bring back its default, Return;
    // compare the missing key two lines down.
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 6), 0);
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 1, 0), 0);
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 1, 1), 22) << "keys the file does not name keep their defaults";
    // Players are numbered from 0, so 2 is out of range and reads as unbound.
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 0), 0);
    int mouse = -1, crosshair = -1;
    rui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    // "on" is not among the accepted words and counts as false, although a new file has this flag
    // as true.
    EXPECT_EQ(crosshair, 0);
    EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 0), 93);
    // The camera keys the file lacked are added with their defaults; the file's own lines stay.
    const std::string text = read_text(path);
    // The missing keys follow the one that is present, inside [camera] and before the next header;
    // at the end of the file they would land in [Player1].
    EXPECT_TRUE(contains(text, "look_up = Keypad 5\nlook_down = Keypad 2\n"));
    EXPECT_TRUE(contains(text, "toggle = Keypad 0\n[Player1]\n"));
    EXPECT_TRUE(contains(text, "crosshair = on\n"));

    // Gives every camera key a value, so that loading has none to add and each round differs only
    // in the mouse flag.
    std::string camera = "[camera]\n";
    for (const char* key : kNesCameraKeyName) camera += std::string(key) + " = Keypad 1\n";
    for (const auto& [value, expected] : {std::pair{"1", 1}, {"true", 1}, {"TRUE", 1}, {"yes", 1}, {"on", 0}, {"", 0}}) {
        write_text(path, camera + "[zapper]\nmouse = " + value + "\n");
        rui_nes_binds_init(path.c_str());
        // Either flag may be left out by passing null.
        rui_nes_zapper_get(path.c_str(), &mouse, nullptr);
        EXPECT_EQ(mouse, expected) << value;
    }
}

// Set and reset change single lines of the player's file; its comments, blank lines and other keys
// must stay where they are.
TEST(NesKeybinds, ChangesGoThroughTheKeyWriter) {
    TempDir dir;
    const std::string path = (dir / "keybinds.ini").string();
    write_text(path, "# mine\n[player1]\n#a = Q\nb = X\n\n[zapper]\nmouse = false\n");
    rui_nes_binds_init(path.c_str());
    // Scancode 20 is Q. The commented "#a = Q" line is turned into the live one in place, so no
    // second a line appears.
    rui_nes_binds_set(path.c_str(), 0, 4, 20);
    rui_nes_camera_bind_set(path.c_str(), 3, 513);
    // Any non-zero flag is stored as true, so 5 becomes "mouse = true"; crosshair had no line and
    // is added at the end of its section.
    rui_nes_zapper_set(path.c_str(), 5, 0);
    const std::string text = read_text(path);
    EXPECT_TRUE(contains(text, "# mine\n[player1]\na = Q\nb = X\n\n[zapper]\nmouse = true\ncrosshair = false\n"));
    EXPECT_TRUE(contains(text, "look_right = None\n")) << "a mouse code has no key name";
    // The file says None, yet the code survives in memory, as nothing has been reloaded since the
    // set.
    EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 3), 513);

    // The two resets are separate: the first restores player 1's keys, the second the camera's.
    rui_nes_binds_reset(path.c_str(), 0);
    rui_nes_camera_bind_reset(path.c_str());
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 4), 29);
    EXPECT_TRUE(contains(read_text(path), "a = Z\n"));
    EXPECT_TRUE(contains(read_text(path), "look_right = Keypad 6\n"));
}

// Key and pad bindings share one section per player in a file that also holds other settings. The
// key.A under [video] is a decoy: only lines inside [input.p1] may count.
TEST(GenesisSettings, PadLinesAndSections) {
    TempDir dir;
    const std::string path = (dir / "settings.ini").string();
    write_text(path,
               "[video]\n"
               "scale = 3\n"
               "key.A = 99\n"
               "\n"
               "[input.p1]\r\n"
               "  key.A = 4\r\n"
               "pad.A = axis:5:-\n"
               "pad.B=button:3\n"
               "pad.C = joy:3\n"
               "key.a = 7\n"
               "\n"
               "[audio]\n"
               "volume = 80\n");
    EXPECT_EQ(rui_genesis_binds_init(path.c_str()), 1);
    EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, 4), 4);
    EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, 5), 27) << "names are exact: key.a is not A";
    int kind = 0, input = 0, direction = 0;
    // The getter returns the axis direction, -1 for "axis:5:-", and fills in the kind, 1 for a
    // button and 2 for an axis, along with its number.
    EXPECT_EQ(rui_genesis_binds_get_pad(path.c_str(), 0, 4, &kind, &input, &direction), -1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(input, 5);
    rui_genesis_binds_get_pad(path.c_str(), 0, 5, &kind, &input, &direction);
    EXPECT_EQ(std::make_pair(kind, input), std::make_pair(1, 3));
    rui_genesis_binds_get_pad(path.c_str(), 0, 6, &kind, &input, &direction);
    EXPECT_EQ(kind, 0) << "an unknown pad value empties the binding";
    // Player 5 does not exist: the call returns 0 and sets the kind to 0 instead of leaving the
    // values of the call before.
    EXPECT_EQ(rui_genesis_binds_get_pad(path.c_str(), 5, 0, &kind, &input, &direction), 0);
    EXPECT_EQ(kind, 0);

    // Writing player 1 replaces its lines in place and adds the missing ones after its last filled line.
    rui_genesis_binds_set_key(path.c_str(), 0, 0, 26);
    std::string text = read_text(path);
    EXPECT_EQ(text.rfind("[video]\nscale = 3\nkey.A = 99\n\n[input.p1]\nkey.A = 4\npad.A = axis:5:-\npad.B = button:3\n"
                         "pad.C = none\nkey.a = 7\nkey.Up = 26\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(contains(text, "pad.Mode = button:4\n\n[audio]\nvolume = 80\n"));
    // The CRLF lines of the input come out with plain line feeds, as the whole file is written
    // anew.
    EXPECT_FALSE(contains(text, "\r"));

    // Player 2 had no section: a blank line, then the section at the end.
    rui_genesis_binds_set_pad(path.c_str(), 1, 11, 2, 3, -1);
    text = read_text(path);
    EXPECT_TRUE(contains(text, "volume = 80\n\n[input.p2]\nkey.Up = 12\n"));
    EXPECT_TRUE(contains(text, "pad.Mode = axis:3:-\n"));
    rui_genesis_binds_reset(path.c_str(), 1);
    EXPECT_TRUE(contains(read_text(path), "[input.p2]\nkey.Up = 12\n"));
    EXPECT_TRUE(contains(read_text(path), "pad.Mode = button:4\n"));
}

// An unknown button has no usable name and reads as unbound, while an unknown axis still shows its
// direction, as in "axis-". The function takes no buffer size, so the caller must provide enough
// room.
TEST(GenesisSettings, PadLabels) {
    struct Case {
        int kind, input, sign;
        const char* label;
    };
    const Case kCases[] = {{1, 0, 0, "a"},        {1, 11, 0, "dpup"},          {1, 99, 0, "(unbound)"},
                           {2, 5, 1, "righttrigger+"}, {2, 1, -1, "lefty-"},   {2, 40, -1, "axis-"},
                           {0, 0, 0, "(unbound)"}};
    for (const Case& c : kCases) {
        char label[32];
        genesis_pad_label(c.kind, c.input, c.sign, label);
        EXPECT_STREQ(label, c.label);
    }
}

// One file goes through a read, a change and a full comparison, which holds the order of the lines
// as well as their values.
TEST(GameBoyPrefs, LinesAreReadAndRewrittenInPlace) {
    TempDir dir;
    const std::string path = (dir / "runtime_prefs.ini").string();
    write_text(path,
               "# prefs\r\n"
               "   keyboard.a.0 = key:4\r\n"
               "palette=2\n"
               "keyboard.b.0=none\n"
               "keyboard.start.0=key:x\n"
               "keyboard.select.1=key:9\n");
    rui_gb_binds_init(path.c_str());
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), 4), 4);
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), 5), 0);
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), 6), 40) << "a value that is no number keeps the default";
    // Position 8 is past the last button and reads as unbound. The line keyboard.select.1 has no
    // effect either, since only index 0 is a binding here.
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), 8), 0);
    rui_gb_binds_set(path.c_str(), 0, 26);
    // Lines already in the file keep their places and the missing ones follow at the end. The
    // unreadable start line is replaced by the default that was in use, 40 (Return), while palette
    // and select.1 pass through unchanged.
    EXPECT_EQ(read_text(path),
              "# prefs\n"
              "keyboard.a.0=key:4\n"
              "palette=2\n"
              "keyboard.b.0=none\n"
              "keyboard.start.0=key:40\n"
              "keyboard.select.1=key:9\n"
              "keyboard.up.0=key:26\n"
              "keyboard.down.0=key:81\n"
              "keyboard.left.0=key:80\n"
              "keyboard.right.0=key:79\n"
              "keyboard.select.0=key:42\n");
    // Without a path nothing is written.
    rui_gb_binds_reset(nullptr);
    EXPECT_EQ(rui_gb_binds_get(nullptr, 0), 82);
    EXPECT_TRUE(contains(read_text(path), "keyboard.up.0=key:26\n"));
}

// The same guard as keybinds.ini: a prefs file the launcher cannot take goes aside whole before the first
// change writes a new one; config.ini, which the game reads too, is never written over.
TEST(GameBoyPrefs, AFileThatCannotBeReadIsSetAsideBeforeTheFirstChange) {
    TempDir dir;
    const std::string path = (dir / "runtime_prefs.ini").string();
    // The NUL byte is what makes this no text file. It is added as a string of length one, because
    // inside the literal it would end the text there.
    const std::string mine = "palette=2\nkeyboard.a.0=key:4\n" + std::string(1, '\0');
    write_text(path, mine);
    // The warning goes to stderr, and capturing starts before init, so it is caught whether
    // loading or the first change prints it.
    testing::internal::CaptureStderr();
    rui_gb_binds_init(path.c_str());
    rui_gb_binds_set(path.c_str(), 0, 26);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(said, path + " is not a text file; it was moved to " + path + ".bad")) << said;
    // Compared whole, including the NUL, so the player's file is moved without losing a byte.
    EXPECT_EQ(read_text(path + ".bad"), mine);
    EXPECT_TRUE(contains(read_text(path), "keyboard.up.0=key:26\n"));

    TempWorkDir work;
    // Here a control byte spoils the text. Resetting a player would normally write a ControlsP2
    // line, so an unchanged file shows that the write was refused.
    const std::string config = std::string("[KeyMap]\nFullscreen = F11\n") + '\x01';
    write_text("config.ini", config);
    snes_gamepad_reset_player(1);
    EXPECT_EQ(read_text("config.ini"), config);
    EXPECT_FALSE(fs::exists("config.ini.bad"));
}

// Covers the path from the file's list of twelve names to a captured input and back. Players count
// from 0 here, so player 1 is the one with the ControlsP2 line.
TEST(SnesGamepadMap, OrderReadWrittenAndCaptured) {
    tessaly_test::TempWorkDir work;  // loading without a key bindings path writes keybinds.ini into the working folder
    TempDir dir;
    const std::string config = (dir / "config.ini").string();
    write_text(config, "[KeyMap]\nFullscreen = F11\n\n[gamepadmap]\n  controls = A, B # first two\nControls = X\n");
    LauncherModel m{};
    launcher_binds_load(&m, config.c_str(), nullptr);  // fixes the config path for the order functions
    char slots[12][48];
    snes_gamepad_read_config_order(0, slots);
    // Section and key are found in spite of their lower case, the text after # is dropped, and the
    // first of the two controls lines wins. Two names fill slots 0 and 1; the other slots keep the
    // default order, so slot 2 is DpadLeft.
    EXPECT_STREQ(slots[0], "A");
    EXPECT_STREQ(slots[1], "B");
    EXPECT_STREQ(slots[2], "DpadLeft");
    EXPECT_STREQ(slots[11], "Rb");
    snes_gamepad_read_config_order(1, slots);
    EXPECT_STREQ(slots[0], "DpadUp") << "the second player has no line";

    // Empty entries are skipped without using up a slot, so Y and Guide land in slots 0 and 1. The
    // order is read from the file again on this call, with no new load.
    write_text(config, "[GamepadMap]\nControlsP2 =,,Y,,  Guide \n");
    snes_gamepad_read_config_order(1, slots);
    EXPECT_STREQ(slots[0], "Y");
    EXPECT_STREQ(slots[1], "Guide");
    EXPECT_STREQ(slots[2], "DpadLeft");

    // A captured right trigger for the launcher's "L" (button 8) goes to slot 10 and relabels the button.
    snes_gamepad_set_button(&m, 1, 8, 2, 5, 1);
    EXPECT_STREQ(m.pad_label[1][8], "R2");
    // The list is written out in full, with the defaults filled in. Y stands in it twice, from the
    // file and from the default slot 8: repeated names are not removed.
    EXPECT_EQ(read_text(config),
              "[GamepadMap]\nControlsP2 = Y, Guide, DpadLeft, DpadRight, Back, Start, B, A, Y, X, R2, Rb\n");
    snes_gamepad_set_button(&m, 0, 10, 1, 9, 0);  // left shoulder for Start: slot 5
    EXPECT_STREQ(m.pad_label[0][10], "L1");
    // This player had no line, so the new one starts from the defaults with only slot 5 changed
    // from Start to Lb.
    EXPECT_TRUE(contains(read_text(config), "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Lb, B, A"));
    snes_gamepad_set_button(&m, 0, 10, 2, 0, 1);  // a stick axis is no SNES input
    // The label still shows the capture before, so a refused input changes nothing in the model.
    EXPECT_STREQ(m.pad_label[0][10], "L1");
    snes_gamepad_reset_player(1);
    EXPECT_TRUE(contains(read_text(config), "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"));

    char label[32];
    // Names are matched without regard to case, and one without a label of its own is returned as
    // it was given.
    for (const auto& [token, expected] : {std::pair{"lb", "L1"}, {"RB", "R1"}, {"dpadright", "D-Pad Right"},
                                          {"Guide", "Guide"}, {"Paddle1", "Paddle1"}}) {
        snes_gamepad_label(token, label);
        EXPECT_STREQ(label, expected);
    }
}

// Walks through one keybinds.ini: written when missing, loaded from a path, read as a button mask
// and saved again. Players count from 1 in these functions, unlike in the NES ones. The log lines
// on stdout tell whether a file was written or loaded.
TEST(DefaultKeybinds, ANewFileAndItsPlayers) {
    TempWorkDir work;
    testing::internal::CaptureStdout();
    recompui_keybinds_init(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
    const std::string text = read_text("keybinds.ini");
    EXPECT_EQ(text.rfind("# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n", 0), 0u);
    EXPECT_TRUE(contains(text, "# Player 2 is unbound by default \u2014 fill in keys to enable a second\n# keyboard player.\n\n"
                               "[player1]\na       = X\nb       = Z\n"));
    EXPECT_TRUE(contains(text, "select  = Right Shift\n"));
    EXPECT_TRUE(contains(text, "r3      = None\n\n[player2]\na       = None\n"));

    // Replaces the file just written with a sparse one: CRLF, padding, a foreign section and only
    // three bindings.
    write_text("keybinds.ini", "[player2]\r\n a = Return \r\nb=Space\n[other]\nx = Q\n[player1]\na = None\n");
    testing::internal::CaptureStdout();
    fs::create_directory("folder");
    // Only the folder of the given path is used, and it has to exist beforehand. It holds no
    // keybinds.ini, so one is written there and the sparse file stays untouched.
    recompui_keybinds_init("folder/whatever.cfg");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote folder/keybinds.ini\n") << "beside the path";
    testing::internal::CaptureStdout();
    // A name without a folder leads to the working folder, where the sparse file is found. This is
    // also the file the save at the end writes to.
    recompui_keybinds_init("plain-name");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded keybinds.ini\n");
    EXPECT_EQ(recompui_keybinds_get_button(2, 0), 40);
    EXPECT_EQ(recompui_keybinds_get_button(2, 1), 44);
    // An explicit None unbinds player 1's a, while x, which the file does not mention, keeps its
    // default S (22).
    EXPECT_EQ(recompui_keybinds_get_button(1, 0), 0);
    EXPECT_EQ(recompui_keybinds_get_button(1, 2), 22) << "unnamed buttons keep the defaults";
    EXPECT_EQ(recompui_keybinds_get_button(7, 2), 22) << "any player but 2 is the first";
    // Buttons run from 0 to 15; position 16 reads as unbound and is named "?".
    EXPECT_EQ(recompui_keybinds_get_button(2, 16), 0);
    EXPECT_STREQ(recompui_keybinds_button_name(15), "r3");
    EXPECT_STREQ(recompui_keybinds_button_name(16), "?");
    EXPECT_EQ(recompui_keybinds_button_count(), 16);

    // The SNES-style mask of the pressed keys.
    uint8_t keys[512] = {};
    keys[40] = 1;  // player 2's a
    keys[44] = 1;  // player 2's b
    keys[22] = 1;  // player 1's x
    // Counting the SNES order B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R down from bit
    // 11, b is 0x800 and a is 0x008, together 0x808. In the same way player 1's start is 0x100 and
    // x is 0x004. Return counts for both players, as each reads the same keys through its own
    // bindings.
    EXPECT_EQ(recompui_keybinds_read_player(keys, 2), 0x808u);
    EXPECT_EQ(recompui_keybinds_read_player(keys, 1), 0x104u) << "player 1's x and start (Return)";
    EXPECT_EQ(recompui_keybinds_read_player(nullptr, 1), 0u);

    // Reset and set are followed by an explicit save, after which the file must show player 1's a
    // as A (scancode 4).
    recompui_keybinds_reset_player(2);
    recompui_keybinds_set_button(1, 0, 4);
    // Captured only to keep the save's message out of the test output; the text is not checked.
    testing::internal::CaptureStdout();
    recompui_keybinds_save();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(read_text("keybinds.ini"), "[player1]\na       = A\n"));
    // Player 2's default is unbound, so the reset takes away the Return read from the file.
    EXPECT_EQ(recompui_keybinds_get_button(2, 0), 0);
}

}  // namespace

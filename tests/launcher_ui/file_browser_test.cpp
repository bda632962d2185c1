// The built-in file browser: where a request starts, what a folder lists, which names match, the controls'
// refusals, and a launcher without zenity that chooses its disc through the browser and starts with it.
#include "screens_fixture.h"

#include "common/test_util.h"
#include "launcher/ui/launcher_file_browser.h"
#include "launcher/ui/launcher_file_request.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace screens_test;

// Sets or clears an environment variable for the test's lifetime.
class EnvVar {
public:
    // A null value unsets the variable, which differs from setting it to nothing. The name is
    // copied so the destructor does not depend on the caller's pointer, and the old value is
    // copied before setenv or unsetenv, which may invalidate what getenv returned.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Restores what the constructor found. Guards on the same name nest because locals are
    // destroyed in reverse order, so the newest puts back the value the one before it had set.
    ~EnvVar() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_, old_;
    // Tells a variable that was set to nothing from one that was not set at all; old_ is empty in
    // both cases.
    bool had_ = false;
};

// Reduces each entry to its last path component, with folders marked, and keeps the order, so one
// comparison checks content, kind and sorting together.
std::vector<std::string> names(const std::vector<BuiltinPickerEntry>& entries) {
    std::vector<std::string> out;
    for (const BuiltinPickerEntry& e : entries) out.push_back((e.folder ? "[Folder] " : "") + fs::path(e.path).filename().string());
    return out;
}

// The browser takes the number of patterns as a separate argument, so calls passing this array
// give 3; adding a pattern means changing those calls too.
constexpr const char* kDiscPatterns[] = {"*.cue", "*.bin", "*.car"};
constexpr const char* kBiosPatterns[] = {"*.bin", "*.rom"};

// The names are chosen so that a plain byte sort would fail: capitals sort before small letters
// there, which would put "Tracks" ahead of "another" and "Game.CUE" ahead of "alias.cue".
// Lower-cased, "game.bin" comes before "Game.CUE" because b precedes c.
TEST(LauncherFileBrowser, ListsFoldersFirstThenMatchingFilesByLowerCasedName) {
    tessaly_test::TempDir dir;
    tessaly_test::write_text(dir / "Game.CUE", "");
    tessaly_test::write_text(dir / "game.bin", "");
    tessaly_test::write_text(dir / "notes.txt", "");
    fs::create_directories(dir / "Tracks");
    fs::create_directories(dir / "another");
    // Links are classed by what they point to, so this one is listed among the folders and
    // alias.cue among the files. dangling.cue fits "*.cue" but has no target and must not appear.
    fs::create_symlink(dir / "Tracks", dir / "linked folder");
    fs::create_symlink(dir / "Game.CUE", dir / "alias.cue");
    fs::create_symlink(dir / "gone.cue", dir / "dangling.cue");
    open_builtin_file_picker(nullptr, kPickGameFile, "", kDiscPatterns, 3, "PlayStation disc", false);
    builtin_picker_set_selected("");
    std::string d = dir.path().string();
    builtin_picker_set_folder(d.c_str());
    EXPECT_EQ(names(builtin_picker_list()),
              (std::vector<std::string>{"[Folder] another", "[Folder] linked folder", "[Folder] Tracks", "alias.cue",
                                        "game.bin", "Game.CUE"}));
    EXPECT_STREQ(builtin_picker().title, "Select game file");
    EXPECT_EQ(builtin_picker().description, "PlayStation disc");

    // No patterns: every file.
    open_builtin_file_picker(nullptr, kPickGameFile, "Pick", nullptr, 0, nullptr, false);
    builtin_picker_set_folder(d.c_str());
    // Three folders (another, linked folder, Tracks) and four files (alias.cue, game.bin,
    // Game.CUE, notes.txt) make seven.
    EXPECT_EQ(names(builtin_picker_list()).size(), 7u) << "everything but the dangling link";
    builtin_picker_set_selected((dir / "notes.txt").c_str());
    LauncherModel m{};
    // Accepting a file does three things at once: it returns true, writes the path into the model
    // field for the request's kind, and closes the browser.
    EXPECT_TRUE(builtin_picker_use_selected(&m));
    EXPECT_STREQ(m.rom_path, (dir / "notes.txt").c_str());
    EXPECT_FALSE(builtin_picker().open);
}

TEST(LauncherFileBrowser, PatternsMatchTheFileNameIgnoringCase) {
    // The count of 3 includes the null in the middle, so the browser must skip it and still reach
    // "*.rom". The first pattern has no wildcard and has to equal the whole file name, which is
    // why "xscph1001.bin" is refused.
    const char* const patterns[] = {"SCPH1001.BIN", nullptr, "*.rom"};
    open_builtin_file_picker(nullptr, kPickBiosFile, "", patterns, 3, nullptr, false);
    const struct {
        const char* path;
        bool matches;
    } cases[] = {
        {"/bios/scph1001.bin", true},   {"/bios/SCPH1001.BIN", true}, {"/bios/xscph1001.bin", false},
        {"/bios/scph1001.bin.bak", false}, {"/bios/openbios.ROM", true}, {"/bios/rom", false},
        {"/rom.dir/x.bin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(builtin_picker_matches(c.path), c.matches) << c.path;
    EXPECT_EQ(builtin_picker().patterns.size(), 2u) << "null entries are left out";

    // "readme" has no extension and fails "*.zip", so the match must come from the second pattern.
    // In particular "*.*" does not demand a dot in the name.
    for (const char* any : {"*", "*.*", ""}) {
        const char* const one[] = {"*.zip", any};
        open_builtin_file_picker(nullptr, kPickToolchainZip, "", one, 2, nullptr, false);
        EXPECT_TRUE(builtin_picker_matches("/x/readme")) << any;
    }
    const char* const zip[] = {"*.zip"};
    open_builtin_file_picker(nullptr, kPickToolchainZip, "", zip, 1, nullptr, false);
    EXPECT_TRUE(builtin_picker_matches("/x/cmake-clang-v1.ZIP"));
    // The pattern is held to the end of the name: ".zip" followed by ".part" is no match.
    EXPECT_FALSE(builtin_picker_matches("/x/cmake-clang-v1.zip.part"));
    EXPECT_STREQ(builtin_picker().title, "Select toolchain zip");
}

// Each opening works out its start folder afresh from the model and the environment, so the test
// changes one source at a time and opens the browser again.
TEST(LauncherFileBrowser, StartFolderOfARequest) {
    tessaly_test::TempWorkDir work;
    tessaly_test::TempDir dir;
    fs::create_directories(dir / "bios");
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "app");
    tessaly_test::write_text(dir / "bios" / "scph1001.bin", "bios");
    LauncherModel m{};
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", (dir / "bios" / "scph1001.bin").c_str());
    // Game.AppImage itself is not created. The app folder is enough, because the browser starts in
    // the folder that holds the named program.
    EnvVar image("RIRAZA_APPIMAGE_PATH", (dir / "app" / "Game.AppImage").c_str());
    EnvVar home("HOME", (dir / "home").c_str());
    // Cleared so that a hint from the surrounding environment cannot affect the openings below;
    // the last part sets its own.
    EnvVar hint("RIRAZA_DISC_HINT", nullptr);

    // An existing BIOS: its folder, with the file already in the File field.
    open_builtin_file_picker(&m, kPickBiosFile, "Select PlayStation BIOS (SCPH1001.BIN)", kBiosPatterns, 2, nullptr,
                             false);
    // Compared as paths rather than as text, so a doubled separator would not count as a
    // difference.
    EXPECT_EQ(fs::path(builtin_picker().dir), dir / "bios");
    EXPECT_EQ(fs::path(builtin_picker().selected), dir / "bios" / "scph1001.bin");
    EXPECT_TRUE(builtin_picker().focus_file);
    EXPECT_STREQ(builtin_picker().title, "Select PlayStation BIOS (SCPH1001.BIN)");

    // A BIOS that is gone: the packaged program's folder, then home, then the working folder.
    fs::remove(dir / "bios" / "scph1001.bin");
    // The model still names the removed BIOS and its folder still exists, yet the browser does not
    // start there: a remembered path counts only while the file itself is present.
    open_builtin_file_picker(&m, kPickBiosFile, "", kBiosPatterns, 2, nullptr, false);
    EXPECT_EQ(fs::path(builtin_picker().dir), dir / "app");
    EXPECT_STREQ(builtin_picker().selected, "");
    EXPECT_STREQ(builtin_picker().title, "Select BIOS file");
    {
        // This guard stays in force to the end of the block, so the packaged program's folder is
        // out of the running for all three openings. The two HOME guards below then stack on top
        // of it.
        EnvVar no_image("RIRAZA_APPIMAGE_PATH", (dir / "missing" / "Game.AppImage").c_str());
        open_builtin_file_picker(&m, kPickBiosFile, "", kBiosPatterns, 2, nullptr, false);
        EXPECT_EQ(fs::path(builtin_picker().dir), dir / "home");
        EnvVar no_home("HOME", nullptr);
        open_builtin_file_picker(&m, kPickBiosFile, "", kBiosPatterns, 2, nullptr, false);
        EXPECT_EQ(fs::path(builtin_picker().dir), work.path());
        EnvVar home_file("HOME", (dir / "app" / "nothing-here").c_str());
        open_builtin_file_picker(&m, kPickBiosFile, "", kBiosPatterns, 2, nullptr, false);
        EXPECT_EQ(fs::path(builtin_picker().dir), work.path()) << "a home that is not a folder";
    }

    // A game file: the chosen disc, else the disc hint.
    tessaly_test::write_text(dir / "home" / "hinted.cue", "");
    EnvVar hinted("RIRAZA_DISC_HINT", (dir / "home" / "hinted.cue").c_str());
    // The model has no disc chosen, so the hint supplies the file. With a disc in rom_path the
    // hint would not be the first choice.
    open_builtin_file_picker(&m, kPickGameFile, "", kDiscPatterns, 3, nullptr, false);
    EXPECT_EQ(fs::path(builtin_picker().selected), dir / "home" / "hinted.cue");
    EXPECT_STREQ(builtin_picker().title, "Select game file");
}

// The browser holds paths of up to 1,023 characters, the model's fields for a chosen disc, BIOS or
// archive 511: a path that does not fit where it goes is refused with the message and changes nothing.
TEST(LauncherFileBrowser, APathLongerThanItsFieldIsRefused) {
    tessaly_test::TempDir dir;
    // Two long folder names are used because common file systems limit one name to 255 bytes; a
    // single component could not bring the path to 600 characters.
    const fs::path folder = dir / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(folder);
    LauncherModel m{};
    // Known values placed beforehand show that a refused path leaves the field whole, neither
    // cleared nor cut short.
    std::snprintf(m.rom_path, sizeof m.rom_path, "/kept.cue");
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "/kept.bin");
    const struct {
        int kind;
        const char* ext;
    } kinds[] = {{kPickGameFile, ".cue"}, {kPickBiosFile, ".bin"}, {kPickToolchainZip, ".zip"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        // Fills the name up so the full path has exactly 600 characters, allowing 1 for the
        // separator and 4 for the extension. With a folder of 420 characters that is 600 - 420 - 1
        // - 4 = 175 letters, and 420 + 1 + 175 + 4 = 600. The subtraction is unsigned, so the
        // folder must not exceed 595 characters.
        const std::string path = (folder / (std::string(600 - folder.string().size() - 1 - 4, 'f') + k.ext)).string();
        ASSERT_EQ(path.size(), 600u);
        // The file really exists and the patterns below cover all three extensions, which leaves
        // the length as the reason for the refusal.
        tessaly_test::write_text(path, "");
        const char* patterns[] = {"*.cue", "*.bin", "*.zip"};
        open_builtin_file_picker(&m, k.kind, "", patterns, 3, nullptr, false);
        builtin_picker_choose({path, false});
        EXPECT_STREQ(builtin_picker().selected, path.c_str()) << "the browser's own field holds it";
        EXPECT_FALSE(builtin_picker_use_selected(&m));
        EXPECT_STREQ(builtin_picker().message, "The path is too long (600 characters; at most 511)");
        EXPECT_TRUE(builtin_picker().open);
    }
    EXPECT_STREQ(m.rom_path, "/kept.cue");
    EXPECT_STREQ(m.settings.bios_path, "/kept.bin");
    EXPECT_STREQ(m.toolchain_zip_path, "");

    // Past the browser's own 1,024-byte fields: neither a file nor a folder is taken from the list.
    open_builtin_file_picker(&m, kPickGameFile, "", nullptr, 0, nullptr, false);
    // A copy, since the browser's own field is what the calls below might change.
    const std::string dir_before = builtin_picker().dir;
    // One slash and 1,099 letters make 1,100 characters, against 1,023 plus the terminator in the
    // browser's fields.
    const std::string longer = "/" + std::string(1099, 'g');
    builtin_picker_choose({longer, false});
    EXPECT_STREQ(builtin_picker().selected, "");
    EXPECT_STREQ(builtin_picker().message, "The path is too long (1100 characters; at most 1023)");
    // With the folder flag set the path would go to the folder field instead of the File field, so
    // this time the folder must be unchanged.
    builtin_picker_choose({longer, true});
    EXPECT_EQ(builtin_picker().dir, dir_before);
    EXPECT_STREQ(builtin_picker().message, "The path is too long (1100 characters; at most 1023)");
}

TEST(LauncherFileBrowser, ControlsAndTheirRefusals) {
    tessaly_test::TempDir dir;
    fs::create_directories(dir / "games" / "disc");
    tessaly_test::write_text(dir / "games" / "game.cue", "");
    tessaly_test::write_text(dir / "games" / "bios.rom", "");
    LauncherModel m{};
    std::snprintf(m.rom_path, sizeof m.rom_path, "/kept.cue");
    const struct {
        int kind;
        const char* refusal;
    } kinds[] = {
        {kPickGameFile, "Select an existing file matching this game's file types."},
        {kPickBiosFile, "Select an existing BIOS image (.bin / .rom)."},
        {kPickToolchainZip, "Select an existing toolchain .zip archive."},
        {7, "Select an existing file matching this game's file types."},
    };
    // Three refusals for each kind: a folder, a missing file, and an existing file outside the
    // patterns. The wording follows the kind while matching follows the patterns: bios.rom is
    // refused even for a BIOS request, because the disc patterns were passed. Kind 7 is none of
    // the named kinds and gets the game file's wording.
    for (const auto& k : kinds) {
        open_builtin_file_picker(&m, k.kind, "", kDiscPatterns, 3, nullptr, false);
        builtin_picker_set_selected((dir / "games" / "disc").c_str());
        EXPECT_FALSE(builtin_picker_use_selected(&m)) << k.kind;
        EXPECT_STREQ(builtin_picker().message, k.refusal) << "a folder, kind " << k.kind;
        builtin_picker_set_selected((dir / "games" / "missing.cue").c_str());
        EXPECT_FALSE(builtin_picker_use_selected(&m));
        builtin_picker_set_selected((dir / "games" / "bios.rom").c_str());
        EXPECT_FALSE(builtin_picker_use_selected(&m)) << "a file the patterns refuse";
        EXPECT_TRUE(builtin_picker().open);
    }
    EXPECT_STREQ(m.rom_path, "/kept.cue");

    // Enter on a folder that is not there; the list stays empty until one is.
    open_builtin_file_picker(&m, kPickBiosFile, "", kBiosPatterns, 2, nullptr, false);
    const std::string missing = (dir / "nowhere").string();
    builtin_picker_set_folder(missing.c_str());
    builtin_picker_enter_folder();
    EXPECT_STREQ(builtin_picker().message, "That folder does not exist or cannot be opened.");
    EXPECT_TRUE(builtin_picker_list().empty());
    // Listing a missing folder must not replace the message that entering it left.
    EXPECT_STREQ(builtin_picker().message, "That folder does not exist or cannot be opened.");
    // The trailing separator is deliberate and matters again for the step up further down.
    const std::string games = (dir / "games").string() + "/";
    builtin_picker_set_folder(games.c_str());
    builtin_picker_enter_folder();
    EXPECT_STREQ(builtin_picker().message, "");
    EXPECT_EQ(names(builtin_picker_list()), (std::vector<std::string>{"[Folder] disc", "bios.rom"}));

    // A file typed as the folder cannot be listed.
    const std::string file = (dir / "games" / "game.cue").string();
    builtin_picker_set_folder(file.c_str());
    // Listed without entering first, so here the listing itself sets the message.
    EXPECT_TRUE(builtin_picker_list().empty());
    EXPECT_STREQ(builtin_picker().message, "Unable to open this folder.");

    // Up from a folder written with a trailing separator, into a line of the list, Home.
    builtin_picker_set_folder(games.c_str());
    builtin_picker_set_selected("x");
    // The parent of a path such as "/t/games/" is "/t/games" in std::filesystem, the same folder
    // again. The separator has to be dropped first for one step up to reach "/t". Changing folder
    // also clears the selected file.
    builtin_picker_up();
    EXPECT_EQ(fs::path(builtin_picker().dir), dir.path());
    EXPECT_STREQ(builtin_picker().selected, "");
    // The entry's flag decides what a choice does: true makes the path the current folder, false
    // puts it in the File field.
    builtin_picker_choose({(dir / "games").string(), true});
    EXPECT_EQ(fs::path(builtin_picker().dir), dir / "games");
    builtin_picker_choose({(dir / "games" / "bios.rom").string(), false});
    EXPECT_EQ(fs::path(builtin_picker().selected), dir / "games" / "bios.rom");
    {
        EnvVar home("HOME", (dir / "games" / "disc").c_str());
        builtin_picker_home();
        EXPECT_EQ(fs::path(builtin_picker().dir), dir / "games" / "disc");
        EXPECT_STREQ(builtin_picker().selected, "");
    }

    // Cancel: the model and the kind stay as they were.
    builtin_picker_cancel();
    EXPECT_FALSE(builtin_picker().open);
    EXPECT_EQ(builtin_picker().kind, kPickBiosFile);
    EXPECT_STREQ(m.settings.bios_path, "");
    // Changes the recorded kind without an opening call; the browser was cancelled just above.
    builtin_picker_note_kind(kPickToolchainZip);
    EXPECT_EQ(builtin_picker().kind, kPickToolchainZip);
}

// The launcher without zenity: "Change Disc" opens the browser in the chosen disc's folder, a click on
// the other disc and "Use selected file" choose it, and PLAY starts with it.
TEST(LauncherFileBrowser, ALauncherWithoutZenityChoosesTheDiscThroughTheBrowser) {
    // A program that cannot be started forces the built-in browser. The setting outlives this
    // call, so the end of the test puts "zenity" back; a failed ASSERT inside a step returns from
    // that lambda only and does not skip this.
    platform_dialog_set_program("/nonexistent/zenity");
    tessaly_test::TempDir dir;
    // The prefixes fix the order of the list, which the click on the second line relies on.
    const std::string first = (dir / "a-first.cue").string();
    const std::string second = (dir / "b-second.cue").string();
    tessaly_test::write_text(first, "FILE \"a.bin\" BINARY\n");
    tessaly_test::write_text(second, "FILE \"b.bin\" BINARY\n");
    tessaly_test::write_text(dir / "readme.txt", "");
    disc_answer().verdict = 1;
    const RirazaLauncherCGameInfo game = screens_game();
    char out[512] = {};
    const StepsRun run = run_steps(
        {
            wait_frames(3),
            once([](Ctx& c) {
                const ImGuiWindow* w = child_window("game");
                ASSERT_NE(w, nullptr);
                // Aims at the button by geometry: centred in the "game" child window and 17 pixels
                // above its lower padding. A change to that layout moves the target.
                c.click(centre(w).x, w->Pos.y + w->Size.y - ImGui::GetStyle().WindowPadding.y - 17);
            }),
            wait_frames(3),
            once([&](Ctx& c) {
                ASSERT_TRUE(dialog_open("Select game file##builtin"));
                EXPECT_EQ(fs::path(builtin_picker().dir), dir.path());
                // The disc passed to run_steps is already selected, and its folder is the one
                // shown.
                EXPECT_STREQ(builtin_picker().selected, first.c_str());
                const std::string text = c.text();
                EXPECT_TRUE(drawn(text, "Built-in browser (no desktop file-picker service required)"));
                EXPECT_TRUE(drawn(text, "a-first.cue"));
                EXPECT_FALSE(drawn(text, "readme.txt"));
                // The second line of the list.
                const ImGuiWindow* list = child_window("##builtin_picker_entries");
                ASSERT_NE(list, nullptr);
                const float line = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
                // One and a half line heights below the padding is the middle of the second line.
                // With lines of 20 pixels, the second covers 20 to 40 and the click lands at 30.
                c.click(list->Pos.x + 60, list->Pos.y + ImGui::GetStyle().WindowPadding.y + line * 1.5f);
            }),
            wait_frames(3),
            once([&](Ctx& c) {
                // Clicking a line only fills the File field; the popup stays open until the button
                // in its bottom row is clicked.
                EXPECT_STREQ(builtin_picker().selected, second.c_str());
                const ImGuiWindow* popup = window_named("Select game file##builtin");
                ASSERT_NE(popup, nullptr);
                const ImGuiStyle& style = ImGui::GetStyle();
                c.click(popup->Pos.x + style.WindowPadding.x + 90, popup->Pos.y + popup->Size.y - style.WindowPadding.y - 17);
            }),
            wait_frames(3),
            once([&](Ctx& c) {
                EXPECT_FALSE(dialog_open("Select game file##builtin"));
                EXPECT_FALSE(builtin_picker().open);
                EXPECT_STREQ(c.model.rom_path, second.c_str());
                // PLAY is found from the window's lower right corner, 24 + 105 = 129 pixels in and
                // 61 up, so the click follows the window's size.
                c.click(static_cast<float>(c.platform.window_w) - 24 - 105, static_cast<float>(c.platform.window_h) - 61);
            }),
            wait_frames(5),
        },
        nullptr, &game, first.c_str(), out, sizeof out);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    // The chosen path reaches the caller through the output buffer, replacing the disc the run
    // began with.
    EXPECT_STREQ(out, second.c_str());
    platform_dialog_set_program("zenity");
}

}  // namespace

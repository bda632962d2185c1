// The launcher's file pickers over a recording stand-in for zenity: the argument vectors, the sanitised
// texts that reach it, the extension check, cancel, failure and paths too long for the caller's field.
#include "launcher/launcher_pickers.h"

#include "common/test_util.h"
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The pickers take the pattern count as a separate argument, so calls using this array pass 3.
// Changing its length means changing those calls.
constexpr const char* kDiscPatterns[] = {"*.cue", "*.bin", "*.car"};

// Each test runs the real picker code against a fake dialog program. The fake is steered through
// environment variables and leaves a record of its arguments in calls_, which calls() reads back.
// Tests therefore check both what the caller receives and what the program was given.
class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls_ = dir_ / "calls";
        fs::create_directories(calls_);
        setenv("FAKE_ZENITY_DIR", calls_.c_str(), 1);
        // The picker counts as available only with a display, so one is named here to let the
        // tests run on machines without a screen.
        setenv("DISPLAY", ":test", 1);
        // Environment variables outlive a test within the same process, so an answer left by an
        // earlier one is removed.
        unsetenv("FAKE_ZENITY_OUTPUT");
        unsetenv("FAKE_ZENITY_STATUS");
        platform_dialog_set_program(LAUNCHER_TEST_FAKE_ZENITY);
    }

    // The answer stays in force until the next call of this helper, so several dialogs in a row
    // can receive the same one. Status 0 stands for a choice, 1 for cancel and 255 for a failure.
    void answer(const std::string& path, int status = 0) {
        setenv("FAKE_ZENITY_OUTPUT", path.c_str(), 1);
        setenv("FAKE_ZENITY_STATUS", std::to_string(status).c_str(), 1);
    }

    // The arguments of every call, in call order.
    std::vector<std::vector<std::string>> calls() const { return tessaly_test::recorded_calls(calls_); }

    tessaly_test::TempDir dir_;
    fs::path calls_;
};

// Null titles are replaced by "Select file" and "Select folder". A null filter label falls back to
// the patterns, which gives "*.mcd | *.mcd" for the card. The save dialog also asks for overwrite
// confirmation.
TEST_F(PickerTest, ArgumentVectorsOfEachDialog) {
    char buf[512];
    answer("/games/disc.cue");
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 3, "PlayStation disc (.cue/.bin/.car)", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/games/disc.cue");
    answer("/saves");
    EXPECT_EQ(launcher_pick_folder(nullptr, buf, sizeof buf), 1);
    answer("/cards/new.mcd");
    const char* card[] = {"*.mcd"};
    EXPECT_EQ(launcher_pick_save_file("New card", card, 1, nullptr, buf, sizeof buf), 1);
    answer("/games/any");
    EXPECT_EQ(launcher_pick_rom(buf, sizeof buf), 1);

    const auto c = calls();
    // A fatal check is needed here because the entries are indexed right after it.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], (std::vector<std::string>{"--file-selection", "--title=Select file",
                                              "--file-filter=PlayStation disc (.cue/.bin/.car) | *.cue *.bin *.car"}));
    EXPECT_EQ(c[1], (std::vector<std::string>{"--file-selection", "--directory", "--title=Select folder"}));
    EXPECT_EQ(c[2], (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=New card",
                                              "--file-filter=*.mcd | *.mcd"}));
    EXPECT_EQ(c[3], (std::vector<std::string>{"--file-selection", "--title=Select game file"}));
}

// The title carries quotes, command substitutions and a line break. It must arrive as one argument
// with only the line break removed. If a shell ever interpreted it, touch would create the marker
// file.
TEST_F(PickerTest, OutsideTextArrivesAsOneArgumentAndRunsNothing) {
    const fs::path marker = dir_ / "marker";
    const std::string title = "Pick \"it\" 'now'; $(touch " + marker.string() + ")\n`touch " + marker.string() + "`";
    // Only "*.cue" and "*.zip" survive. The others contain extra characters, lack the leading "*."
    // or have a second star.
    const char* patterns[] = {"*.cue", "*.bin; rm -rf /", "cue", "*.c*e", "*.zip"};
    char buf[512];
    answer("/games/disc.cue");
    // The separator and the control byte are removed without closing the gap, which leaves the
    // double spaces in the expected label.
    EXPECT_TRUE(launcher_pick_file(title.c_str(), patterns, 5, "Discs | or \x01 archives", buf, sizeof buf));
    EXPECT_FALSE(fs::exists(marker));
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].size(), 3u);
    EXPECT_EQ(c[0][1], "--title=Pick \"it\" 'now'; $(touch " + marker.string() + ")`touch " + marker.string() + "`");
    // Only plain "*.ext" patterns make up the filter, and the label loses zenity's separator.
    EXPECT_EQ(c[0][2], "--file-filter=Discs  or  archives | *.cue *.zip");
}

// The chosen file's last extension is compared without regard to case, so "Disc.CUE" passes
// "*.cue" and "disc.cue.bak" does not. "*", "*.*" or a count of 0 lets everything through, even a
// name without an extension. The pattern "*.cue.bak" does not accept "disc.cue.bak", since only
// the last extension counts.
TEST_F(PickerTest, ExtensionRules) {
    struct Case {
        std::vector<const char*> patterns;
        int count;
        std::string chosen;
        bool accepted;
    };
    const Case cases[] = {
        {{"*.cue", "*.bin", "*.car"}, 3, "C:\\Games\\Disc.CUE", true},
        {{"*.cue", "*.bin", "*.car"}, 3, "/games/disc.cue.bak", false},
        {{"*.cue", "*.bin", "*.car"}, 3, "/games/disc", false},
        {{"*.bin", "*"}, 2, "/games/readme.txt", true},
        {{"*.zip"}, 0, "/games/disc.cue", true},
        {{"*.rom"}, 1, "C:/a\\b.rom", true},
        {{"*.cue.bak"}, 1, "/games/disc.cue.bak", false},
        {{"*.*"}, 1, "/games/noext", true},
    };
    for (const Case& c : cases) {
        // Records are wiped for each case so that the number of calls below belongs to this case
        // alone. The folder is recreated because the fake program records into it.
        fs::remove_all(calls_);
        fs::create_directories(calls_);
        answer(c.chosen);
        // Old text in the buffer shows that a refused choice empties it instead of leaving a path
        // the caller might use.
        char buf[512] = "stale";
        const int got = launcher_try_pick_file("Select disc", c.patterns.data(), c.count, nullptr, buf, sizeof buf);
        EXPECT_EQ(got, c.accepted ? 1 : 0) << c.chosen;
        EXPECT_EQ(std::string(buf), c.accepted ? c.chosen : std::string()) << c.chosen;
        const auto made = calls();
        // An accepted file costs one dialog. A refused one adds a warning, which is read as the
        // second record below.
        ASSERT_EQ(made.size(), c.accepted ? 1u : 2u) << c.chosen;
        if (!c.accepted) {
            EXPECT_EQ(made[1], (std::vector<std::string>{
                                   "--warning", "--no-markup", "--title=Select disc",
                                   "--text=That file type is not allowed for this picker.\nPlease choose a file "
                                   "matching the filter (for PlayStation discs, select the .cue sheet)."}));
        }
    }
}

// launcher_try_pick_file has three results: 1 for a choice, 0 for nothing chosen and -1 when no
// dialog could do its work. The other pickers report a missing buffer simply as false or 0.
TEST_F(PickerTest, NoBufferCancelFailureAndTruncation) {
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 3, nullptr, nullptr, 10), -1);
    char buf[8] = "x";
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 3, nullptr, buf, 0), -1);
    EXPECT_FALSE(launcher_pick_file(nullptr, kDiscPatterns, 3, nullptr, nullptr, 10));
    EXPECT_EQ(launcher_pick_folder(nullptr, nullptr, 10), 0);
    EXPECT_EQ(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, nullptr, 10), 0);
    EXPECT_TRUE(calls().empty()) << "no dialog opens without a buffer";

    // Status 1 is the user's cancel. It gives 0, not -1, so the caller does not open its own
    // browser after a deliberate cancel.
    answer("", 1);
    char big[64] = "stale";
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 3, nullptr, big, sizeof big), 0);
    EXPECT_STREQ(big, "");
    answer("", 0);
    EXPECT_EQ(launcher_pick_folder(nullptr, big, sizeof big), 0) << "an empty answer chooses nothing";

    // zenity failing (no display it could open, a crash) lets the caller fall back to its own browser.
    answer("", 255);
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 3, nullptr, big, sizeof big), -1);
    // A program that cannot be started counts as a failure, just like one that exits with 255. The
    // bool form below cannot tell this from a cancel.
    platform_dialog_set_program((dir_ / "no-such-zenity").string());
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 3, nullptr, big, sizeof big), -1);
    EXPECT_FALSE(launcher_pick_file(nullptr, kDiscPatterns, 3, nullptr, big, sizeof big));
    EXPECT_FALSE(launcher_native_file_picker_available());
    platform_dialog_set_program(LAUNCHER_TEST_FAKE_ZENITY);
    EXPECT_TRUE(launcher_native_file_picker_available());
    // The program is present again at this point, so the missing display alone makes the picker
    // unavailable. The variable is put back for the dialogs that follow.
    unsetenv("DISPLAY");
    EXPECT_FALSE(launcher_native_file_picker_available());
    setenv("DISPLAY", ":test", 1);

    // A buffer of 8 holds 7 characters: "/g/a.cu" is another file, so the whole path is refused.
    answer("/g/a.cue");
    char small[8] = "stale";
    // The "*" pattern takes the extension check out of play, so only the length decides between
    // the two paths.
    const char* any[] = {"*"};
    EXPECT_EQ(launcher_try_pick_file(nullptr, any, 1, nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    answer("/g/a.cu");
    EXPECT_EQ(launcher_try_pick_file(nullptr, any, 1, nullptr, small, sizeof small), 1);
    EXPECT_STREQ(small, "/g/a.cu");
}

// Every dialog the launcher takes a path from refuses one longer than the caller's field, with the warning
// saying so, instead of handing on a cut path (600 characters for a 512-byte field, 1,100 for 1,024).
TEST_F(PickerTest, APathLongerThanTheFieldIsRefusedWithAWarning) {
    // Captureless lambdas convert to plain function pointers, which gives all the pickers one
    // signature. The bool result is turned into 1 or 0 to match.
    const struct {
        const char* dialog;
        size_t field;
        size_t length;
        int (*pick)(char*, size_t);
    } cases[] = {
        {"open", 512, 600, [](char* b, size_t n) { return launcher_try_pick_file(nullptr, nullptr, 0, nullptr, b, n); }},
        {"open", 1024, 1100,
         [](char* b, size_t n) { return launcher_pick_file("Select file", nullptr, 0, nullptr, b, n) ? 1 : 0; }},
        {"save", 512, 600, [](char* b, size_t n) { return launcher_pick_save_file(nullptr, nullptr, 0, nullptr, b, n); }},
        {"folder", 1024, 1100, [](char* b, size_t n) { return launcher_pick_folder(nullptr, b, n); }},
        {"game file", 512, 600, [](char* b, size_t n) { return launcher_pick_rom(b, n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dialog) + " " + std::to_string(c.field));
        fs::remove_all(calls_);
        fs::create_directories(calls_);
        // The slash, the filler and the extension add up to the wanted length: 1 + 595 + 4 = 600.
        std::string path = "/" + std::string(c.length - 5, 'p') + ".mcd";
        answer(path);
        // The field starts without any terminator, so reading it as an empty string works only if
        // the picker wrote one.
        std::vector<char> field(c.field, 'x');
        EXPECT_EQ(c.pick(field.data(), field.size()), 0);
        EXPECT_STREQ(field.data(), "");
        const auto made = calls();
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(made[1][0], "--warning");
        EXPECT_EQ(made[1].back(), "--text=The path is too long (" + std::to_string(c.length) + " characters; at most " +
                                      std::to_string(c.field - 1) + ")");
        // Cut to 511 characters for a 512-byte field, the path fits exactly with its terminator.
        // The extension is lost in the cut, which does not matter because these pickers are called
        // without patterns.
        path.resize(c.field - 1);
        answer(path);
        EXPECT_EQ(c.pick(field.data(), field.size()), 1) << "a path that just fits is taken";
        EXPECT_EQ(std::string(field.data()), path);
    }
}

TEST_F(PickerTest, APathWithALineBreakIsRefused) {
    answer("/games/two\nlines.cue");
    char buf[512] = "stale";
    // The name ends in ".cue" and would pass the filter, so the refusal comes from the line break.
    // The result is 0, as for a choice that was not accepted, and not the -1 of a failed dialog.
    EXPECT_EQ(launcher_try_pick_file(nullptr, kDiscPatterns, 3, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(launcher_pick_folder(nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, buf, sizeof buf), 0);
    const auto c = calls();
    // Three pickers each open their dialog and then a warning, which makes six records.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[1][0], "--warning");
}

}  // namespace

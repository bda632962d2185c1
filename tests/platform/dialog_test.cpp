// Boxes and the file picker run their program with an argument vector: titles and texts arrive exactly as
// given, whatever characters they hold; a cancel, a missing program and a missing display are told apart.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "platform/dialog.h"

namespace {

using tessaly_test::TempDir;

// A stand-in for zenity: writes its arguments, NUL-separated, to $FAKE_DIALOG_LOG, prints $FAKE_DIALOG_PICK
// and exits with $FAKE_DIALOG_STATUS.
struct FakeDialog {
    // Holds the script, its log and nothing shared, so each test starts without a log file.
    TempDir dir;
    // Installs the script as the dialog program and sets a DISPLAY value, so that the display
    // check passes although no window is opened. The environment variables reach the script by
    // inheritance.
    FakeDialog() {
        tessaly_test::write_text(dir / "dialog",
                                 "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_DIALOG_LOG\"\n"
                                 "[ -n \"$FAKE_DIALOG_PICK\" ] && printf '%s\\n' \"$FAKE_DIALOG_PICK\"\n"
                                 "exit ${FAKE_DIALOG_STATUS:-0}\n");
        chmod((dir / "dialog").c_str(), 0755);
        platform_dialog_set_program((dir / "dialog").string());
        setenv("FAKE_DIALOG_LOG", (dir / "args").c_str(), 1);
        setenv("DISPLAY", ":99", 1);
    }
    // Puts the program name back for later tests; the environment variables stay set.
    ~FakeDialog() { platform_dialog_set_program("zenity"); }
    // Splits the log at its NUL bytes. The script ends each argument with one, so an empty
    // argument or one with a line break is still recovered exactly, and nothing is left in cur
    // after the last.
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::string all = tessaly_test::read_text(dir / "args"), cur;
        for (char c : all) {
            if (c) {
                cur += c;
            } else {
                out.push_back(cur);
                cur.clear();
            }
        }
        return out;
    }
};

TEST(Dialog, TitlesAndTextsReachTheProgramUnchanged) {
    FakeDialog fake;
    // Holds what a shell would act on: a quote that closes a string, a command substitution, a
    // separator and markup. Had a shell seen it, touch would have left a file named pwned in the
    // working directory, which is checked below.
    const std::string title = "Game \"$(touch pwned)\"; rm -rf / & <b>";
    const std::string text = "Line one\n`id` 'quoted' \\ $HOME";
    std::string error;
    ASSERT_TRUE(platform_message_box(PlatformBoxIcon::Warning, title, text, &error)) << error;
    EXPECT_EQ(fake.args(), (std::vector<std::string>{"--warning", "--no-markup", "--title=" + title, "--text=" + text}));
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    // The second run overwrites the log, so args() describes the latest call only.
    ASSERT_TRUE(platform_message_box(PlatformBoxIcon::Info, "t", "x", &error));
    EXPECT_EQ(fake.args().front(), "--info");
}

TEST(Dialog, PickerReturnsTheChosenFileOrTellsACancel) {
    FakeDialog fake;
    // The script prints the pick with a line break after it; the path compared below has none, and
    // its blank survives.
    setenv("FAKE_DIALOG_PICK", "/discs/my game.cue", 1);
    std::filesystem::path chosen;
    std::string error;
    const std::vector<PlatformFileFilter> filters = {{"PS1 Disc Images (*.cue;*.bin)", "*.cue;*.bin"},
                                                     {"All Files (*.*)", "*.*"}};
    EXPECT_EQ(platform_pick_file("Step 2", filters, &chosen, &error), PlatformPickResult::Chosen);
    EXPECT_EQ(chosen, "/discs/my game.cue");
    // Each filter becomes one argument, its patterns rewritten from semicolons to blanks:
    // *.cue;*.bin turns into *.cue *.bin.
    EXPECT_EQ(fake.args(), (std::vector<std::string>{"--file-selection", "--title=Step 2",
                                                     "--file-filter=PS1 Disc Images (*.cue;*.bin) | *.cue *.bin",
                                                     "--file-filter=All Files (*.*) | *.*"}));

    setenv("FAKE_DIALOG_PICK", "", 1);
    // Status 1 is the user's cancel. Another failure status, such as 5 below, means the dialog did
    // not work, and a message box reports that as failure too.
    setenv("FAKE_DIALOG_STATUS", "1", 1);
    EXPECT_EQ(platform_pick_file("Step 2", filters, &chosen, &error), PlatformPickResult::Cancelled);
    setenv("FAKE_DIALOG_STATUS", "5", 1);
    EXPECT_EQ(platform_pick_file("Step 2", filters, &chosen, &error), PlatformPickResult::Unavailable);
    EXPECT_FALSE(platform_message_box(PlatformBoxIcon::Info, "t", "x", &error));
}

TEST(Dialog, NoProgramOrNoDisplayIsUnavailable) {
    FakeDialog fake;
    std::string error;
    std::filesystem::path chosen;
    // The display is still set here, so the error can only come from starting the program.
    platform_dialog_set_program((fake.dir / "missing-program").string());
    EXPECT_EQ(platform_pick_file("t", {}, &chosen, &error), PlatformPickResult::Unavailable);
    EXPECT_NE(error.find("cannot start"), std::string::npos) << error;

    // The program exists again, which leaves the display as the only thing missing. Both variables
    // have to go, since either may name one.
    platform_dialog_set_program((fake.dir / "dialog").string());
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    error.clear();
    EXPECT_FALSE(platform_message_box(PlatformBoxIcon::Warning, "t", "x", &error));
    EXPECT_NE(error.find("no display"), std::string::npos) << error;
    // No log means the script was never started in either case.
    EXPECT_FALSE(std::filesystem::exists(fake.dir / "args"));
}

}  // namespace

// The real zenity: its dialog appears on the display, a path typed into it comes back to the launcher.
#include "launcher/launcher_pickers.h"

#include "common/test_util.h"
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The first line a shell command prints.
std::string first_line(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, p)) out = buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(LauncherRealZenity, TypedPathComesBack) {
    platform_dialog_set_program(LAUNCHER_TEST_BOUNDED_ZENITY);
    ASSERT_TRUE(launcher_native_file_picker_available());
    tessaly_test::TempDir dir;
    const std::string disc = std::filesystem::absolute(dir / "disc.cue").string();
    tessaly_test::write_text(disc, "FILE \"disc.bin\" BINARY\n");

    char chosen[512] = "stale";
    int result = -2;
    std::atomic<bool> done{false};
    const char* patterns[] = {"*.cue"};
    std::thread picker([&] {
        result = launcher_try_pick_file("Launcher real dialog", patterns, 1, "Discs", chosen, sizeof chosen);
        done = true;
    });

    std::string window;
    for (int i = 0; i < 300 && window.empty() && !done; ++i) {
        window = first_line("xdotool search --onlyvisible --name 'Launcher real dialog' 2>/dev/null");
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(window.empty()) << "the dialog never appeared";
    // A busy machine may still be building the dialog's widgets when it shows: type the path into the
    // location bar again until the dialog takes it (the bounded zenity ends it after a minute anyway).
    for (int attempt = 0; attempt < 5 && !window.empty() && !done; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // Typing a "/" opens the dialog's location entry; a retry first selects what an earlier try left there.
        const std::string type = "xdotool windowfocus --sync " + window + (attempt ? "; xdotool key ctrl+a" : "") +
                                 "; xdotool type --delay 15 '" + disc + "'; sleep 0.4; xdotool key Return";
        std::system(type.c_str());
        for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    picker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(chosen), disc);
}

}  // namespace

// The installation's files are found from the executable's folder: its fallbacks, the upward search, the
// sidecars and the prompts, which never open in a headless run.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/runtime_paths.h"
#include "common/test_util.h"
#include "frontend/frontend_settings.h"
#include "frontend/runtime_prompts.h"

namespace fs = std::filesystem;
using tessaly_test::TempDir;

namespace {

// Runs the body with the working directory at dir.
struct InDirectory {
    // The member initialiser runs before the constructor body, so old holds the directory from
    // before the change. The working directory belongs to the whole process, so it must be put
    // back for later tests.
    fs::path old = fs::current_path();
    explicit InDirectory(const fs::path& dir) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(old); }
};

TEST(RuntimePaths, ExecutableDirectoryFallsBackInOrder) {
    // The first source that is not empty wins and loses its last component: /opt/game/tessaly
    // gives /opt/game although the other two are set.
    EXPECT_EQ(exe_dir_from_sources("/opt/game/tessaly", "/apps/Game.AppImage", "bin/tessaly"), "/opt/game");
    EXPECT_EQ(exe_dir_from_sources("", "/apps/Game.AppImage", "bin/tessaly"), "/apps");
    // A relative program name is resolved against the working directory, so a start from /work
    // would give /work/bin.
    EXPECT_EQ(exe_dir_from_sources("", "", "bin/tessaly"), fs::current_path() / "bin");
    EXPECT_EQ(exe_dir_from_sources("", nullptr, nullptr), ".");
    EXPECT_EQ(exe_dir_from_sources("", nullptr, ""), ".");
    // The real executable is the test program itself.
    EXPECT_TRUE(fs::exists(exe_dir_from_argv(nullptr) / "test_frontend"));
}

TEST(RuntimePaths, UpwardSearchStartsAtTheFolderOfAFileOrMissingPath) {
    TempDir t;
    fs::create_directories(t / "a/b/c");
    tessaly_test::write_text(t / "a/x", "");
    tessaly_test::write_text(t / "a/b/c/file.txt", "");
    // The result is the folder that holds the name, not the path of the match: x lies in a, two
    // levels above the start.
    EXPECT_EQ(find_upward(t / "a/b/c", "x"), t / "a");
    EXPECT_EQ(find_upward(t / "a/b/c/file.txt", "x"), t / "a");
    EXPECT_EQ(find_upward(t / "a/b/missing", "x"), t / "a");
    // The start folder is searched for an entry b, not compared by its own name; a/b holds only c,
    // so the match comes one level up.
    EXPECT_EQ(find_upward(t / "a/b", "b"), t / "a");
    EXPECT_EQ(find_upward(t / "a/b", "no-such-name-anywhere-7c1"), fs::path());
}

TEST(RuntimePaths, ExistingFileIsFoundAsGivenThenBesideThenAboveTheExecutable) {
    TempDir t;
    fs::create_directories(t / "root/install/bin");
    fs::create_directories(t / "cwd");
    runtime_paths_set_exe_dir_for_testing(t / "root/install/bin");
    // Declared after t and so destroyed before it, which takes the process out of the folder
    // before t goes.
    InDirectory in(t / "cwd");
    // The copies are created from the weakest place to the strongest, so each lookup must prefer
    // the new file over those already there. This one lies two levels above bin.
    tessaly_test::write_text(t / "root/game.toml", "above");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), t / "root/game.toml");
    tessaly_test::write_text(t / "root/install/bin/game.toml", "beside");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), t / "root/install/bin/game.toml");
    tessaly_test::write_text(t / "cwd/game.toml", "here");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), t / "cwd/game.toml");
    EXPECT_EQ(resolve_existing_runtime_path((t / "root/none.toml").c_str(), nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, nullptr), fs::path());
    runtime_paths_set_exe_dir_for_testing({});
}

TEST(RuntimePaths, SidecarsHoldOnePathOnTheirFirstLine) {
    TempDir t;
    runtime_paths_set_exe_dir_for_testing(t.path());
    EXPECT_EQ(read_cached_path(nullptr, kDiscSidecar), fs::path());
    write_cached_path(nullptr, kDiscSidecar, "/discs/Game (USA).cue");
    EXPECT_EQ(tessaly_test::read_text(t / "disc.cfg"), "/discs/Game (USA).cue\n");
    EXPECT_EQ(read_cached_path(nullptr, kDiscSidecar), "/discs/Game (USA).cue");
    // The launcher writes its sidecars with a carriage return before the line feed.
    tessaly_test::write_text(t / "bios.cfg", "bios/SCPH1001.BIN\r\r\nsecond line\r\n");
    // The path ends at the first line feed, and both carriage returns before it are cut off.
    EXPECT_EQ(read_cached_path(nullptr, kBiosSidecar), "bios/SCPH1001.BIN");
    // A blank first line means no path; the reader does not go on to the second.
    tessaly_test::write_text(t / "bios.cfg", "\nbios/SCPH1001.BIN\n");
    EXPECT_EQ(read_cached_path(nullptr, kBiosSidecar), fs::path());
    EXPECT_EQ(sidecar_cfg_path(nullptr, kBiosSidecar), t / "bios.cfg");
    runtime_paths_set_exe_dir_for_testing({});
}

TEST(RuntimePaths, HeadlessRunsNeverPromptAndNameTheOption) {
    g_headless = 1;
    // With a display set, the refusal has to come from the headless flag and not from a missing
    // display.
    setenv("DISPLAY", ":99", 1);
    platform_dialog_set_program("/nonexistent/dialog-that-must-not-run");
    fs::path out = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Game \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS", {}, &out, "--bios"));
    launcher_warning("BIOS Mismatch", "That BIOS is not an image this build was compiled from.");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "unchanged");
    EXPECT_NE(err.find("tessaly: headless \xE2\x80\x94 cannot prompt for 'Game \xE2\x80\x94 Step 1 of 2: select "
                       "PlayStation BIOS'.\n  Supply it on the command line:  --bios <path>"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("BIOS Mismatch: That BIOS is not an image"), std::string::npos) << err;
    EXPECT_EQ(err.find("cannot show"), std::string::npos) << err;
}

}  // namespace

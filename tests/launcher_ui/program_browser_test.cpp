// The program as a player without zenity meets it: "tessaly --launcher" on a display, no dialog program on
// PATH, the disc chosen in the launcher's own browser, and the game started with that disc.
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Where the launcher window (1100 x 880) has what the run clicks: the Dashboard's "Change Disc", the
// browser popup's "Use selected file" and PLAY. They move when those screens' layout changes.
constexpr const char* kChangeDisc = "223,706";
constexpr const char* kUseSelectedFile = "303,725";
constexpr const char* kPlay = "970,818";

TEST(LauncherProgram, WithoutZenityTheDiscIsChosenInTheBrowserAndTheGameStartsWithIt) {
    const fs::path scene_bin = tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / "SCENE.bin";
    if (!fs::exists(scene_bin)) GTEST_SKIP() << "no scene disc in this build";
    tessaly_test::TempDir dir;
    const fs::path install = dir / "install";
    const fs::path discs = dir / "discs";
    const fs::path empty_path = dir / "no-programs";
    fs::create_directories(install);
    fs::create_directories(discs);
    fs::create_directories(empty_path);
    std::error_code ec;
    fs::create_hard_link(tessaly_test::binary_dir() / "tessaly", install / "tessaly", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directory_symlink(tessaly_test::binary_dir() / "assets", install / "assets");
    fs::copy_file(scene_bin, discs / "SCENE.bin");
    const std::string cue = "FILE \"SCENE.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    tessaly_test::write_text(discs / "first.cue", cue);
    tessaly_test::write_text(discs / "second.cue", cue);

    // The browser starts with the hinted disc in its File field; the script takes it and plays.
    const std::string script = std::string("wait:10;click:") + kChangeDisc + ";wait:10;click:" + kUseSelectedFile +
                               ";wait:10;click:" + kPlay + ";wait:600";
    const tessaly_test::ProgramRun run = tessaly_test::run_program(
        install / "tessaly", install, {"--launcher"},
        {{"PATH", empty_path.string()},
         {"HOME", dir.path().string()},
         {"RIRAZA_DISC_HINT", (discs / "second.cue").string()},
         {"LNG_SCRIPT", script},
         {"TESSALY_SCRIPT", "60 quit"}},
        90);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("executing from PC=0xBFC00000"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("launcher closed"), std::string::npos) << run.output;
    EXPECT_EQ(tessaly_test::read_text(install / "disc.cfg"), (discs / "second.cue").string() + "\n");
}

}  // namespace

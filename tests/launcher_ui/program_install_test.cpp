// The program started from a broken or partial installation: the launcher's fonts and pictures missing or
// damaged beside it. The launcher still opens and draws with Dear ImGui's built-in font and without the
// pictures, says once per file what it had to leave out, and closes as usual.
#include "screens_fixture.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Install {
    tessaly_test::TempDir dir;
    fs::path root = dir / "install";
    Install() {
        fs::create_directories(root);
        std::error_code ec;
        fs::create_hard_link(tessaly_test::binary_dir() / "tessaly", root / "tessaly", ec);
        if (ec) fs::copy_file(tessaly_test::binary_dir() / "tessaly", root / "tessaly");
    }
    // Runs the launcher for a few frames, takes a picture of it and lets the script end it.
    tessaly_test::ProgramRun run_launcher() const {
        const std::string script = "wait:6;shot:" + (dir / "shot.png").string();
        return tessaly_test::run_program(root / "tessaly", root, {"--launcher"},
                                         {{"LNG_SCRIPT", script}, {"PATH", (dir / "no-programs").string()}}, 60);
    }
};

int lines_naming(const std::string& output, const std::string& text) {
    std::istringstream in(output);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("launcher: ", 0) == 0 && line.find(text) != std::string::npos) ++n;
    }
    return n;
}

// The picture shows a drawn launcher: several colours, not one cleared background.
size_t colours_in(const screens_test::Picture& p) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < p.rgb.size() && colours.size() < 64; i += 3 * 97) {
        colours.insert((uint32_t{p.rgb[i]} << 16) | (uint32_t{p.rgb[i + 1]} << 8) | p.rgb[i + 2]);
    }
    return colours.size();
}

TEST(LauncherInstall, WithoutItsDataFilesTheLauncherDrawsWithTheBuiltInFontAndNoPictures) {
    Install install;
    const tessaly_test::ProgramRun run = install.run_launcher();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("tessaly: launcher closed; exiting."), std::string::npos) << run.output;
    for (const char* file : {"assets/fonts/LatoLatin-Regular.ttf", "assets/fonts/NotoSansJP-Subset.ttf",
                             "assets/fonts/NotoSansSymbols2-Regular.ttf", "assets/img/pad.tga",
                             "assets/img/memcard.tga", "assets/img/verdict_none.tga"}) {
        EXPECT_EQ(lines_naming(run.output, (install.root / file).string()), 1) << file << "\n" << run.output;
    }
    EXPECT_NE(run.output.find("LatoLatin-Regular.ttf: No such file or directory; using Dear ImGui's built-in font"),
              std::string::npos)
        << run.output;
    const screens_test::Picture shot = screens_test::load_png(install.dir / "shot.png");
    EXPECT_GT(shot.w, 0);
    EXPECT_GT(colours_in(shot), 4u);
}

TEST(LauncherInstall, DamagedFontsAndPicturesAreLeftOutOneByOne) {
    const fs::path built = tessaly_test::binary_dir() / "assets";
    if (!fs::exists(built / "fonts" / "LatoLatin-Regular.ttf")) GTEST_SKIP() << "no launcher fonts in this build";
    Install install;
    const fs::path assets = install.root / "assets";
    fs::copy(built, assets, fs::copy_options::recursive);
    // The main font cut short, the Japanese one emptied, a picture that is text, one that is a folder.
    const std::vector<uint8_t> lato = tessaly_test::read_file(built / "fonts" / "LatoLatin-Regular.ttf");
    tessaly_test::write_file(assets / "fonts" / "LatoLatin-Regular.ttf",
                             std::vector<uint8_t>(lato.begin(), lato.begin() + lato.size() / 3));
    tessaly_test::write_text(assets / "fonts" / "NotoSansJP-Subset.ttf", "");
    tessaly_test::write_text(assets / "img" / "pad.tga", "not a picture");
    fs::remove(assets / "img" / "memcard.tga");
    fs::create_directory(assets / "img" / "memcard.tga");

    const tessaly_test::ProgramRun run = install.run_launcher();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("tessaly: launcher closed; exiting."), std::string::npos) << run.output;
    EXPECT_EQ(lines_naming(run.output, (assets / "fonts/LatoLatin-Regular.ttf").string() + " is not a font file"), 1)
        << run.output;
    EXPECT_EQ(lines_naming(run.output, (assets / "fonts/NotoSansJP-Subset.ttf").string() + " is not a font file"), 1)
        << run.output;
    EXPECT_EQ(lines_naming(run.output, (assets / "img/pad.tga").string() + " is not a picture"), 1) << run.output;
    EXPECT_EQ(lines_naming(run.output, (assets / "img/memcard.tga").string() + " is a directory"), 1) << run.output;
    // What is intact is used and not mentioned.
    EXPECT_EQ(lines_naming(run.output, "NotoSansSymbols2-Regular.ttf"), 0) << run.output;
    EXPECT_EQ(lines_naming(run.output, "verdict_none.tga"), 0) << run.output;
    EXPECT_GT(colours_in(screens_test::load_png(install.dir / "shot.png")), 4u);
}

}  // namespace

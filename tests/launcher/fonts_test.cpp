// The launcher's font files are looked over before Dear ImGui parses them: the launcher's own fonts pass,
// and a file that is missing, not a file, cut short or not a font is refused with what is wrong with it.
#include "launcher/ui/launcher_fonts.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path font_dir() { return tessaly_test::binary_dir() / "assets" / "fonts"; }

std::string bytes_of(const fs::path& p) {
    const std::vector<uint8_t> v = tessaly_test::read_file(p);
    return std::string(v.begin(), v.end());
}

TEST(LauncherFonts, TheLaunchersOwnFontsAreAccepted) {
    for (const char* name : {"LatoLatin-Regular.ttf", "NotoSansJP-Subset.ttf", "NotoSansSymbols2-Regular.ttf"}) {
        const fs::path path = font_dir() / name;
        if (!fs::exists(path)) continue;  // a build without that font installs none
        std::string data, problem;
        EXPECT_TRUE(launcher_font_read(path.string(), &data, &problem)) << name << ": " << problem;
        EXPECT_EQ(data.size(), fs::file_size(path)) << name;
    }
}

TEST(LauncherFonts, BrokenFilesAreRefusedWithTheirReason) {
    const fs::path lato = font_dir() / "LatoLatin-Regular.ttf";
    if (!fs::exists(lato)) GTEST_SKIP() << "no launcher font in this build";
    const std::string good = bytes_of(lato);
    tessaly_test::TempDir dir;

    // A table record that claims more than the file holds (the first record's length made huge).
    std::string overlong = good;
    overlong[12 + 12] = '\x7f';
    // A collection whose first font lies past the end.
    std::string collection = "ttcf";
    collection += std::string("\0\1\0\0\0\0\0\1\x7f\0\0\0", 12);
    // Only the header and the table directory: every table lies past the end.
    const size_t tables = (static_cast<unsigned char>(good[4]) << 8) | static_cast<unsigned char>(good[5]);
    const std::string directory_only = good.substr(0, 12 + 16 * tables);

    const struct {
        const char* name;
        std::string bytes;
    } broken[] = {{"empty.ttf", ""},
                  {"text.ttf", "this is not a font, it only has the name of one\n"},
                  {"half.ttf", good.substr(0, good.size() / 2)},
                  {"header.ttf", good.substr(0, 40)},
                  {"directory.ttf", directory_only},
                  {"overlong.ttf", overlong},
                  {"collection.ttc", collection}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        const fs::path path = dir / b.name;
        tessaly_test::write_text(path, b.bytes);
        std::string data = "left over", problem;
        EXPECT_FALSE(launcher_font_read(path.string(), &data, &problem));
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(problem, path.string() + " is not a font file");
    }

    std::string data, problem;
    EXPECT_FALSE(launcher_font_read((dir / "missing.ttf").string(), &data, &problem));
    EXPECT_EQ(problem, "cannot read " + (dir / "missing.ttf").string() + ": No such file or directory");
    fs::create_directory(dir / "folder.ttf");
    EXPECT_FALSE(launcher_font_read((dir / "folder.ttf").string(), &data, &problem));
    EXPECT_NE(problem.find("is a directory, not a file"), std::string::npos) << problem;
}

}  // namespace

// The program as a player starts it: the command line, the files beside the program, the exit statuses and
// a scripted run of the scene disc.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "cdrom/disc_fixture.h"
#include "common/test_util.h"

namespace fs = std::filesystem;

namespace {

using tessaly_test::TempDir;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and standard error
};

// The program installed in a folder of its own (a hard link, so that it finds its files there; the bundled
// BIOS is found above it in the build tree).
struct Install {
    TempDir dir;
    fs::path exe = dir / "tessaly";
    Install() {
        std::error_code ec;
        fs::create_hard_link(tessaly_test::binary_dir() / "tessaly", exe, ec);
        if (ec) exe = tessaly_test::binary_dir() / "tessaly";
    }
    Outcome run(const std::string& args, const std::string& env = "") const {
        const std::string cmd = "cd '" + dir.path().string() + "' && " + env + " '" + exe.string() + "' " + args + " 2>&1";
        Outcome o;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return o;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.output.append(buf, n);
        const int w = pclose(p);
        o.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
        return o;
    }
};

fs::path scene_cue() { return tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / "SCENE.cue"; }

TEST(Cli, VersionAndHelp) {
    Install in;
    Outcome v = in.run("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.output.find("tessaly 0."), std::string::npos) << v.output;
    Outcome h = in.run("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.output.find("usage: tessaly"), std::string::npos);
    EXPECT_NE(h.output.find("--memcard-dir"), std::string::npos);
}

TEST(Cli, UnusableFilesAndFoldersEndWithAMessageAndStatusOne) {
    Install in;
    tessaly_test::write_text(in.dir / "broken.cue", "FILE \"nothing.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    tessaly_test::write_text(in.dir / "file", "");
    tessaly_test::write_text(in.dir / "bad.toml", "[game\n");
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--headless --memcard-dir file/cards", "cannot create --memcard-dir"},
        {"--headless --game bad.toml", "failed to load --game "},
        {"--headless --memcard-dir cards --disc missing.cue", "Disc Image Not Found"},
        {"--headless --memcard-dir cards --disc broken.cue", "cannot be read"},
        {"--headless --memcard-dir cards", "no disc image selected; exiting."},
    };
    for (const Case& c : cases) {
        Outcome o = in.run(c.args);
        EXPECT_EQ(o.status, 1) << c.args << "\n" << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.args << "\n" << o.output;
    }
    Outcome o = in.run("--headless --memcard-dir cards", "TESSALY_SCRIPT='5 qiut'");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.output.find("TESSALY_SCRIPT: step 1 (\"5 qiut\"): unknown verb \"qiut\""), std::string::npos)
        << o.output;
}

// SYSTEM.CNF names a program whose directory record claims almost 4 GiB: the program is not read whole
// into memory on the disc's word.
TEST(Cli, ABootProgramOfAbsurdSizeIsNotReadIntoMemory) {
    Install in;
    std::vector<std::pair<std::string, std::string>> files = {
        {"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", "PS-X EXE" + std::string(4088, '\0')}};
    disc_fixture::Bytes iso = disc_fixture::make_iso(in.dir / "work", files);
    const std::string id = "MAIN.EXE;1";
    auto at = std::search(iso.begin(), iso.end(), id.begin(), id.end());
    ASSERT_NE(at, iso.end());
    uint8_t* record = &*at - 33;
    disc_fixture::put_le32(record + 10, 0xFFFFF000);
    for (int i = 0; i < 4; ++i) record[14 + i] = uint8_t(0xFFFFF000u >> (24 - 8 * i));
    tessaly_test::write_file(in.dir / "disc.iso", iso);

    Outcome o = in.run("--headless --memcard-dir cards --disc disc.iso", "TESSALY_SCRIPT='1 quit'");
    EXPECT_EQ(o.status, 0) << o.output;
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "peak KiB of the program";
}

TEST(Cli, ScriptedRunOfTheDiscWritesThePictureAndTheCard) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    const std::string script = "TESSALY_SCRIPT='90 png shot.png; 90 quit'";
    Outcome o = in.run("--headless --memcard-dir cards --disc " + scene_cue().string(), script);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("ran 90 frames; picture 320x240"), std::string::npos) << o.output;
    int w = 0, h = 0, n = 0;
    stbi_uc* png = stbi_load((in.dir / "shot.png").c_str(), &w, &h, &n, 3);
    ASSERT_TRUE(png);
    stbi_image_free(png);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(fs::file_size(in.dir / "cards" / "card1.mcd"), 128u * 1024);

    // The interpreter shows the same picture.
    const std::string hash_line = o.output.substr(o.output.find("hash "), 21);
    Outcome i = in.run("--headless --interpret --memcard-dir cards2 --disc " + scene_cue().string(), script);
    ASSERT_EQ(i.status, 0) << i.output;
    EXPECT_NE(i.output.find(hash_line), std::string::npos) << hash_line << "\n" << i.output;
}

}  // namespace

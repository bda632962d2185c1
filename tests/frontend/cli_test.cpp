// The program's command line: bad arguments and unusable files end with a message and status 1, a run
// boots the bundled BIOS and the disc, keeps the card and writes the picture.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cdrom/disc_fixture.h"
#include "common/test_util.h"

namespace {

using tessaly_test::TempDir;

struct Outcome {
    int status = -1;
    std::string output;  // standard output and standard error
};

Outcome run_program(const std::string& args) {
    const std::string cmd = (tessaly_test::binary_dir() / "tessaly").string() + " " + args + " 2>&1";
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

TEST(Cli, VersionAndHelp) {
    Outcome v = run_program("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output.rfind("tessaly ", 0), 0u) << v.output;
    Outcome h = run_program("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.output.find("usage: tessaly"), std::string::npos);
}

TEST(Cli, BadArgumentsAndFilesAreRefusedWithAMessage) {
    TempDir dir;
    tessaly_test::write_text(dir / "broken.cue", "FILE \"nothing.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    tessaly_test::write_text(dir / "short.bin", "not a BIOS");
    const std::string d = dir.path().string();
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--frames", "--frames needs a value"},
        {"--frames 0", "--frames takes a whole number"},
        {"--frames -5", "--frames takes a whole number"},
        {"--frames 12x", "--frames takes a whole number"},
        {"--disc-speed 99", "--disc-speed takes a whole number"},
        {"--warp", "unknown option --warp"},
        {"a.cue b.cue", "more than one disc image"},
        {"--bios " + d + "/short.bin --cards " + d + "/cards", "BIOS"},
        {"--cards " + d + "/cards " + d + "/missing.cue", "cannot be read"},
        {"--cards " + d + "/cards " + d + "/broken.cue", "cannot be read"},
    };
    for (const Case& c : cases) {
        Outcome o = run_program(c.args);
        EXPECT_EQ(o.status, 1) << c.args << "\n" << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.args << "\n" << o.output;
    }
}

// SYSTEM.CNF names a program whose directory record claims almost 4 GiB: the program is not read whole
// into memory on the disc's word.
TEST(Cli, ABootProgramOfAbsurdSizeIsNotReadIntoMemory) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files = {
        {"SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n"}, {"MAIN.EXE", "PS-X EXE" + std::string(4088, '\0')}};
    disc_fixture::Bytes iso = disc_fixture::make_iso(dir / "work", files);
    const std::string id = "MAIN.EXE;1";
    auto at = std::search(iso.begin(), iso.end(), id.begin(), id.end());
    ASSERT_NE(at, iso.end());
    uint8_t* record = &*at - 33;
    disc_fixture::put_le32(record + 10, 0xFFFFF000);
    for (int i = 0; i < 4; ++i) record[14 + i] = uint8_t(0xFFFFF000u >> (24 - 8 * i));
    tessaly_test::write_file(dir / "disc.iso", iso);

    const std::string d = dir.path().string();
    Outcome o = run_program("--frames 1 --cards " + d + "/cards " + d + "/disc.iso");
    EXPECT_EQ(o.status, 0) << o.output;
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1024L * 1024) << "peak KiB of the program";
}

TEST(Cli, RunsTheDiscAndWritesThePictureAndTheCard) {
    const auto cue = tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / "SCENE.cue";
    if (!std::filesystem::exists(cue)) GTEST_SKIP() << "no end-to-end disc image in this build";
    TempDir dir;
    const std::string d = dir.path().string();
    Outcome o = run_program("--frames 90 --cards " + d + "/cards --screenshot " + d + "/shot.ppm " + cue.string());
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("ran 90 frames; picture 320x240"), std::string::npos) << o.output;
    const auto ppm = tessaly_test::read_file(dir / "shot.ppm");
    ASSERT_GT(ppm.size(), 320u * 240 * 3);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 2), "P6");
    EXPECT_EQ(std::filesystem::file_size(dir / "cards" / "card1.mcd"), 128u * 1024);

    // The interpreter shows the same picture.
    const std::string hash_line = o.output.substr(o.output.find("hash "), 21);
    Outcome i = run_program("--interpret --frames 90 --cards " + d + "/cards2 " + cue.string());
    ASSERT_EQ(i.status, 0) << i.output;
    EXPECT_NE(i.output.find(hash_line), std::string::npos) << hash_line << "\n" << i.output;
}

}  // namespace

// The program as a player starts it: the command line, the files beside the program, the exit statuses and
// a scripted run of the scene disc.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include "cdrom/chd_writer.h"
#include "cdrom/disc_fixture.h"
#include "common/test_util.h"
#include "frontend/savestate.h"
#include "devices/memcard.h"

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
    // These runs are of the game and its window: the launcher, which would come first, is left out.
    Outcome run(const std::string& args, const std::string& env = "") const {
        const std::string cmd =
            "cd '" + dir.path().string() + "' && PSX_NO_LAUNCHER=1 " + env + " '" + exe.string() + "' " + args + " 2>&1";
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

constexpr int kTimedOut = tessaly_test::kProgramTimedOut;

// Runs the installed program in its folder with an argument vector and an environment variable or none; it is
// killed when it has not ended after `seconds`, which gives kTimedOut.
Outcome run_args(const Install& in, const std::vector<std::string>& args, const std::string& env_name = "",
                 const std::string& env_value = "", int seconds = 60) {
    std::vector<std::pair<std::string, std::string>> env = {{"PSX_NO_LAUNCHER", "1"}};
    if (!env_name.empty()) env.emplace_back(env_name, env_value);
    const tessaly_test::ProgramRun r = tessaly_test::run_program(in.exe, in.dir.path(), args, env, seconds);
    return {r.status, r.output};
}

// The entries of a folder, by name.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Started from an empty folder, as from a desktop or a terminal: the version and the usage leave it, and
// the program's own folder, as they were.
TEST(Cli, VersionAndHelpWriteNothing) {
    Install in;
    TempDir started_in;
    for (const char* option : {"--version", "--help"}) {
        const tessaly_test::ProgramRun r = tessaly_test::run_program(in.exe, started_in.path(), {option}, {}, 60);
        EXPECT_EQ(r.status, 0) << option << "\n" << r.output;
        EXPECT_NE(r.output.find(option == std::string("--version") ? "tessaly 0." : "usage: tessaly"), std::string::npos)
            << r.output;
        EXPECT_EQ(entries(started_in.path()), std::vector<std::string>{}) << option;
        EXPECT_FALSE(fs::exists(in.exe.parent_path() / "diagnostics")) << option;
    }
    Outcome h = in.run("--help");
    EXPECT_NE(h.output.find("--memcard-dir"), std::string::npos);
}

// A run started from another folder leaves nothing there: its report and heartbeat are in the diagnostics
// folder of its writable-state folder, beside the cards (the mods folder is the program's own).
TEST(Cli, ARunLeavesItsFilesOnlyInTheDiagnosticsFolder) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    TempDir started_in;
    const tessaly_test::ProgramRun r =
        tessaly_test::run_program(in.exe, started_in.path(), {"--headless", "--memcard-dir", "cards", "--disc", scene_cue().string()},
                                  {{"PSX_NO_LAUNCHER", "1"}, {"TESSALY_SCRIPT", "150 quit"}}, 60);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(entries(started_in.path()), std::vector<std::string>{});
    EXPECT_EQ(entries(in.dir.path()), (std::vector<std::string>{"cards", "mods", "tessaly"}));
    const std::vector<std::string> diagnostics = entries(in.dir / "cards" / "diagnostics");
    EXPECT_EQ(diagnostics, (std::vector<std::string>{"psx_freeze_heartbeat.json", "psx_last_run_report.json"}));
    // The report, written once the run's end has torn the machine down, still says where the guest stood
    // at its last interrupt check (the scene has delivered its first interrupts by then): in RAM.
    const nlohmann::json report =
        nlohmann::json::parse(tessaly_test::read_text(in.dir / "cards" / "diagnostics" / "psx_last_run_report.json"), nullptr, false);
    ASSERT_TRUE(report.contains("cpu")) << r.output;
    const uint32_t pc = static_cast<uint32_t>(std::stoul(report["cpu"]["pc"].get<std::string>(), nullptr, 16));
    EXPECT_EQ(pc & 0xFFE00000u, 0x80000000u) << report["cpu"].dump();
}

TEST(Cli, UnusableFilesAndFoldersEndWithAMessageAndStatusOne) {
    Install in;
    tessaly_test::write_text(in.dir / "broken.cue", "FILE \"nothing.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    tessaly_test::write_text(in.dir / "file", "");
    tessaly_test::write_text(in.dir / "bad.toml", "[game\n");
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--headless --memcard-dir file/cards", "(--memcard-dir) cannot be used: it cannot be made: Not a directory"},
        {"--headless --memcard-dir " + std::string(250, 'a') + "/" + std::string(250, 'b'),
         "(--memcard-dir) cannot be used: its path has "},
        {"--headless --game bad.toml", "failed to load --game "},
        {"--headless --memcard-dir cards --disc missing.cue", "Disc Image Not Found"},
        {"--headless --memcard-dir cards --disc broken.cue", "Disc Image Cannot Be Used: The cue sheet"},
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

TEST(Cli, ScriptedRunsOfTheDiscWriteThePictureAndTheCard) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    const std::string script = "TESSALY_SCRIPT='90 png shot.png; 90 quit'";
    Outcome o = in.run("--headless --memcard-dir cards --disc " + scene_cue().string(), script);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("tessaly: headless frontend enabled"), std::string::npos) << o.output;
    int w = 0, h = 0, n = 0;
    stbi_uc* png = stbi_load((in.dir / "shot.png").c_str(), &w, &h, &n, 3);
    ASSERT_TRUE(png);
    stbi_image_free(png);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(fs::file_size(in.dir / "cards" / "card1.mcd"), 128u * 1024);
    EXPECT_FALSE(fs::exists(in.dir / "cards" / "diagnostics" / "psx_cps_exit_trace.json"))
        << "the run was quit, the guest did not return";
    const auto headless_png = tessaly_test::read_file(in.dir / "shot.png");

    // The interpreter shows the same picture.
    Outcome i = in.run("--headless --interpret --memcard-dir cards2 --disc " + scene_cue().string(), script);
    ASSERT_EQ(i.status, 0) << i.output;
    EXPECT_EQ(tessaly_test::read_file(in.dir / "shot.png"), headless_png);

    // The game window shows it too, through the software objects at 1x.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the game window";
    Outcome win = in.run("--renderer software --memcard-dir cards3 --disc " + scene_cue().string(), script);
    ASSERT_EQ(win.status, 0) << win.output;
    EXPECT_NE(win.output.find("tessaly: present cadence: "), std::string::npos) << win.output;
    EXPECT_EQ(tessaly_test::read_file(in.dir / "shot.png"), headless_png);
}

// The project's save program on a build translated from the scene: the same addresses hold other code. The
// functions whose bytes differ from the ones translated run interpreted, which the run says once, and the card
// ends byte for byte as when the whole program is interpreted. The scene's own disc gets no such line.
TEST(Cli, ADiscWhoseProgramDiffersFromTheTranslationRunsThatCodeInterpreted) {
    const fs::path save = tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / "SAVE.cue";
    if (!fs::exists(save) || !fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    const std::string warning = "Disc Image Warning: The disc's program SAVE.EXE is not the one this game's "
                                "translation was made from: ";
    std::vector<uint8_t> cards[2];
    for (const bool interpret : {false, true}) {
        const std::string dir = interpret ? "interpreted" : "translated";
        std::vector<std::string> args = {"--headless", "--memcard-dir", dir, "--disc", save.string()};
        if (interpret) args.push_back("--interpret");
        const Outcome o = run_args(in, args, "TESSALY_SCRIPT", "600 quit", 120);
        ASSERT_EQ(o.status, 0) << o.output;
        const size_t at = o.output.find(warning);
        if (interpret) {
            EXPECT_EQ(at, std::string::npos) << "nothing runs translated\n" << o.output;
        } else {
            EXPECT_NE(at, std::string::npos) << o.output;
            EXPECT_EQ(o.output.find(warning, at + 1), std::string::npos) << "said once\n" << o.output;
            EXPECT_NE(o.output.find("translated functions differ, so that code runs in the interpreter", at),
                      std::string::npos)
                << o.output;
        }
        cards[interpret] = tessaly_test::read_file(in.dir / dir / "card1.mcd");
    }
    ASSERT_EQ(cards[0].size(), 131072u);
    EXPECT_TRUE(cards[0] == cards[1]) << "the card the save program wrote";
    const Outcome scene = run_args(in, {"--headless", "--memcard-dir", "scene", "--disc", scene_cue().string()},
                                   "TESSALY_SCRIPT", "30 quit");
    ASSERT_EQ(scene.status, 0) << scene.output;
    EXPECT_EQ(scene.output.find("is not the one this game's translation was made from"), std::string::npos)
        << scene.output;
}

// A card that is no file is refused at once and named for what it is, the run going on without it. (A
// reader that blocked would only make the run time out; what counts is that it returns at all.)
TEST(Cli, ACardThatIsNoFileIsRefusedAtOnce) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    fs::create_directory(in.dir / "cards");
    ASSERT_EQ(mkfifo((in.dir / "cards" / "card1.mcd").c_str(), 0644), 0);
    const Outcome o = run_args(in, {"--headless", "--memcard-dir", "cards", "--disc", scene_cue().string()},
                               "TESSALY_SCRIPT", "1 quit", 10);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("memory card 1: " + (in.dir / "cards" / "card1.mcd").string() +
                            " is a FIFO (named pipe), not a file"),
              std::string::npos)
        << o.output;
}

// Something else than a file named game.toml beside the program is that installation's broken file, not a
// reason to look further up for another: the run ends with the reason.
TEST(Cli, AGameConfigThatIsNoFileEndsTheRunWithTheReason) {
    for (const bool fifo : {false, true}) {
        Install in;
        const fs::path game = in.dir / "game.toml";
        fs::remove(game);
        if (fifo) ASSERT_EQ(mkfifo(game.c_str(), 0644), 0);
        else fs::create_directory(game);
        const Outcome o = run_args(in, {"--headless", "--memcard-dir", "cards"}, "", "", 10);
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(o.output.find("tessaly: failed to load " + game.string() + ": "), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(fifo ? "is a FIFO (named pipe), not a file" : "is a directory, not a file"),
                  std::string::npos)
            << o.output;
    }
}

// A card file of the wrong size (empty, half a card, eight cards) is no card image: the run says so, naming the
// file, leaves it as it is and goes on with the slot empty.
TEST(Cli, ACardOfTheWrongSizeIsToldAndKept) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    const struct {
        const char* folder;
        size_t card1, card2;
    } runs[] = {{"a", 0, 64 * 1024}, {"b", 1024 * 1024, 131072}};
    for (const auto& r : runs) {
        const fs::path cards = in.dir / r.folder;
        fs::create_directory(cards);
        tessaly_test::write_file(cards / "card1.mcd", std::vector<uint8_t>(r.card1, 0x5A));
        tessaly_test::write_file(cards / "card2.mcd", std::vector<uint8_t>(r.card2, 0x5A));
        const Outcome o = run_args(in, {"--headless", "--memcard-dir", cards.string(), "--disc", scene_cue().string()},
                                   "TESSALY_SCRIPT", "30 quit");
        EXPECT_EQ(o.status, 0) << o.output;
        for (int card = 1; card <= 2; ++card) {
            const size_t size = card == 1 ? r.card1 : r.card2;
            const fs::path file = cards / ("card" + std::to_string(card) + ".mcd");
            EXPECT_EQ(fs::file_size(file), size) << file;
            const std::string told = "tessaly: memory card " + std::to_string(card) + ": " + file.string() + " holds " +
                                     std::to_string(size) + " bytes, not a card image of 131072 bytes; file left "
                                     "untouched, slot empty\n";
            EXPECT_EQ(o.output.find(told) != std::string::npos, size != 131072) << o.output;
        }
    }
}

// A disc that cannot be used says what is wrong with it, and a damaged sector met while the game runs is
// told once with its LBA.
TEST(Cli, DiscErrorsSayWhatIsWrong) {
    const auto bin = tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / "SCENE.bin";
    if (!fs::exists(bin)) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    tessaly_test::write_text(in.dir / "broken.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const disc_fixture::Bytes scene = tessaly_test::read_file(bin);
    tessaly_test::write_file(in.dir / "cut.bin", disc_fixture::Bytes(scene.begin(), scene.end() - 1000));
    tessaly_test::write_text(in.dir / "cut.cue", "FILE \"cut.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // A CHD of a version the reader does not take, and a FIFO in an image's place.
    disc_fixture::Bytes v2 = chd_writer::make_v34(4, scene).file;
    v2[15] = 2;
    tessaly_test::write_file(in.dir / "old.chd", v2);
    ASSERT_EQ(mkfifo((in.dir / "fifo.bin").c_str(), 0644), 0);
    // Sheets that cannot be read, each with the scene's .bin beside it, which must not be mounted in its place.
    tessaly_test::write_text(in.dir / "big.cue", std::string(2 << 20, ' '));
    fs::create_directory(in.dir / "folder.cue");
    ASSERT_EQ(mkfifo((in.dir / "pipe.cue").c_str(), 0644), 0);
    for (const char* beside : {"big.bin", "folder.bin", "pipe.bin"}) fs::create_hard_link(bin, in.dir / beside);
    const struct {
        std::string disc, reason;
    } refused[] = {
        {"broken.cue", "names \"gone.bin\", which does not exist"},
        {"cut.cue", "is no whole number of its 2,352-byte sectors: the file is truncated"},
        {"big.cue", "The cue sheet could not be read: " + (in.dir / "big.cue").string() + " is larger than"},
        {"folder.cue", "The cue sheet could not be read: " + (in.dir / "folder.cue").string() + " is a directory"},
        {"pipe.cue", "The cue sheet could not be read: " + (in.dir / "pipe.cue").string() + " is a FIFO (named pipe)"},
        {"old.chd", "the CHD is version 2; this program reads versions 3, 4 and 5"},
        {"fifo.bin", "is a FIFO (named pipe), not a file."},
    };
    for (const auto& r : refused) {
        const Outcome o = run_args(in, {"--headless", "--memcard-dir", "cards", "--disc", r.disc}, "", "", 10);
        EXPECT_EQ(o.status, 1) << o.output;
        // The real reason once, before the machine is built, and nothing that contradicts it.
        const size_t at = o.output.find("Disc Image Cannot Be Used: ");
        EXPECT_NE(at, std::string::npos) << o.output;
        EXPECT_NE(o.output.find(r.reason, at), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find(r.reason, o.output.find(r.reason) + 1), std::string::npos) << "told once\n" << o.output;
        for (const char* never : {"will try to run it anyway", "found and verified", "no disc image selected",
                                  "loading BIOS from"})
            EXPECT_EQ(o.output.find(never), std::string::npos) << never << "\n" << o.output;
    }
    // The volume descriptor (LBA 16, which the BIOS reads first) lies in the third hunk.
    chd_writer::Image chd = chd_writer::make_v5(scene);
    chd.file[chd.image_hunk_byte(2)] ^= 0x40;
    tessaly_test::write_file(in.dir / "damaged.chd", chd.file);
    const Outcome o =
        run_args(in, {"--headless", "--memcard-dir", "cards", "--disc", "damaged.chd"}, "TESSALY_SCRIPT", "30 quit");
    const std::string line = "is damaged at LBA 16 (CHD hunk 2: ";
    const size_t at = o.output.find(line);
    EXPECT_NE(at, std::string::npos) << o.output;
    EXPECT_EQ(o.output.find(line, at + 1), std::string::npos) << "told once\n" << o.output;
}

// The memory card's folder on a full or a read-only file system (a small tmpfs of the test's own): the
// guest's save fails with one line naming the card and the reason, the old card stays as it was, and the
// run ends with status 1 because the card could not be saved.
TEST(Cli, ACardThatCannotBeSavedIsToldAndEndsTheRunWithStatus1) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    Install in;
    std::vector<uint8_t> old_card(kMemcardBytes);
    memcard_format(old_card.data());
    const struct {
        const char* what;
        bool read_only;
        const char* reason;
    } cases[] = {
        {"full", false, "No space left on device"},
        {"read-only", true, "Read-only file system"},
    };
    for (const auto& c : cases) {
        const fs::path cards = in.dir / c.what;
        fs::create_directory(cards);
        const auto result = tessaly_test::run_with_private_mounts([&]() -> std::string {
            // Room for the old card and a little more, never for a second copy.
            if (!tessaly_test::mount_small_tmpfs(cards, 192 * 1024)) return "no tmpfs";
            tessaly_test::write_file(cards / "card1.mcd", old_card);
            if (c.read_only && !tessaly_test::remount_read_only(cards)) return "no read-only remount";
            const Outcome o = run_args(in, {"--headless", "--memcard-dir", cards.string(), "--disc",
                                            scene_cue().string()},
                                       "TESSALY_SCRIPT", "90 quit");
            const bool kept = tessaly_test::read_file(cards / "card1.mcd") == old_card;
            return std::to_string(o.status) + (kept ? " kept\n" : " changed\n") + o.output;
        });
        if (!result) GTEST_SKIP() << "no mount namespace of its own can be made here";
        ASSERT_NE(result->rfind("no ", 0), 0u) << *result;
        EXPECT_EQ(result->substr(0, result->find('\n')), "1 kept") << *result;
        const std::string card = (cards / "card1.mcd").string();
        EXPECT_NE(result->find("memory card 1 not saved: cannot write " + card + ": " + c.reason),
                  std::string::npos)
            << *result;
        EXPECT_NE(result->find("memory card 1 could not be saved to " + card), std::string::npos) << *result;
    }

    // A card the player made read-only is left as it is, whoever runs the program, and told the same way.
    const fs::path kept = in.dir / "kept";
    fs::create_directory(kept);
    tessaly_test::write_file(kept / "card1.mcd", old_card);
    fs::permissions(kept / "card1.mcd", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome o = run_args(in, {"--headless", "--memcard-dir", kept.string(), "--disc", scene_cue().string()},
                               "TESSALY_SCRIPT", "90 quit");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_EQ(tessaly_test::read_file(kept / "card1.mcd"), old_card);
    EXPECT_NE(o.output.find("memory card 1 not saved: " + (kept / "card1.mcd").string() +
                            " is read-only (mode 0444); it is left as it is"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("memory card 1 could not be saved to " + (kept / "card1.mcd").string()), std::string::npos)
        << o.output;

    // A card that is a link to nothing is no card this run: told at start and at the end, status 1, and
    // nothing made where the link points.
    const fs::path dangling = in.dir / "dangling";
    fs::create_directory(dangling);
    fs::create_symlink(dangling / "gone" / "card1.mcd", dangling / "card1.mcd");
    const Outcome d = run_args(in, {"--headless", "--memcard-dir", dangling.string(), "--disc", scene_cue().string()},
                               "TESSALY_SCRIPT", "90 quit");
    EXPECT_EQ(d.status, 1) << d.output;
    EXPECT_NE(d.output.find("memory card 1 cannot be made: " + (dangling / "card1.mcd").string() + " is a symbolic link"),
              std::string::npos)
        << d.output;
    EXPECT_NE(d.output.find("memory card 1 could not be made at " + (dangling / "card1.mcd").string()), std::string::npos)
        << d.output;
    EXPECT_FALSE(fs::exists(dangling / "gone"));
}

// ---- The game window under a display: what the player sees, heard and played ----

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool load(const fs::path& file) {
        int n = 0;
        stbi_uc* px = stbi_load(file.c_str(), &w, &h, &n, 3);
        if (!px) return false;
        rgb.assign(px, px + size_t(w) * h * 3);
        stbi_image_free(px);
        return true;
    }
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

TEST(Cli, AtFactorTwoTheWindowShowsTheHiResPictureAndANotice) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the game window";
    Install in;
    Outcome base = in.run("--headless --memcard-dir c1 --disc " + scene_cue().string(),
                          "TESSALY_SCRIPT='80 png base.png; 80 quit'");
    ASSERT_EQ(base.status, 0) << base.output;
    tessaly_test::write_text(in.dir / "settings.toml",
                             "[video]\nsupersampling = 2\nantialiasing = false\nwindow_width = 640\n");
    Outcome win = in.run("--renderer software --memcard-dir c2 --disc " + scene_cue().string(),
                         "TESSALY_SCRIPT='80 png hires.png; 100 notice HELLO; 101 png notice.png; 101 quit'");
    ASSERT_EQ(win.status, 0) << win.output;
    Picture lo, hi, notice;
    ASSERT_TRUE(lo.load(in.dir / "base.png") && hi.load(in.dir / "hires.png") && notice.load(in.dir / "notice.png"));
    ASSERT_EQ(hi.w, 2 * lo.w);
    ASSERT_EQ(hi.h, 2 * lo.h);
    // Rendered at twice the resolution: mostly the 1x picture, but finer than its doubled pixels. (The hi-res
    // render widens 5-bit channels by bit replication, the 1x picture by a shift: the top 5 bits compare.)
    constexpr uint32_t k5Bits = 0xF8F8F8;
    int same = 0, finer = 0;
    for (int y = 0; y < hi.h; ++y)
        for (int x = 0; x < hi.w; ++x) {
            same += (hi.at(x, y) & k5Bits) == (lo.at(x / 2, y / 2) & k5Bits);
            finer += hi.at(x, y) != hi.at(x & ~1, y & ~1);
        }
    EXPECT_GT(same, hi.w * hi.h * 3 / 4);
    EXPECT_GT(finer, 0) << "every 2x2 block is one pixel of the 1x picture";
    // The notice's dark grey box 8 pixels in from the top-left corner, its text white.
    EXPECT_EQ(notice.at(10, 10), 0x202020u);
    int white = 0;
    for (int x = 8; x < 8 + 2 * (5 * 8 + 4); ++x) white += notice.at(x, 8 + 12) == 0xFFFFFFu;
    EXPECT_GT(white, 0);
}

TEST(Cli, AVirtualControllerMovesTheQuadAndTheSoundReachesTheDevice) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the game window";
    Install in;
    tessaly_test::write_text(in.dir / "settings.toml", "[video]\nantialiasing = false\nwindow_width = 640\n"
                                                       "[controller]\np1_device = \"auto\"\np1_analog = false\n");
    const fs::path raw = in.dir / "sound.raw";
    Outcome o = in.run("--renderer software --memcard-dir cards --disc " + scene_cue().string(),
                       "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw.string() +
                           "' PSX_RUNTIME_PERF_DIAG=1 PSX_RUNTIME_PERF_DIAG_MS=1000 TESSALY_SCRIPT='10 gamepad attach; "
                           "95 png before.png; 100 gamepad press dpright; 140 gamepad release dpright; "
                           "150 png after.png; 300 quit'");
    ASSERT_EQ(o.status, 0) << o.output;

    // The textured quad (32 x 32 at x 140, y 100, over everything but its transparent texels) is found again
    // further right.
    Picture before, after;
    ASSERT_TRUE(before.load(in.dir / "before.png") && after.load(in.dir / "after.png"));
    auto matches_at = [&](int dx) {
        int n = 0;
        for (int y = 102; y < 130; ++y)
            for (int x = 142; x < 170 && x + dx < after.w; ++x) n += after.at(x + dx, y) == before.at(x, y);
        return n;
    };
    int moved = 0, best = 0;
    for (int dx = 0; dx < 160; dx += 2)
        if (const int n = matches_at(dx); n > best) {
            best = n;
            moved = dx;
        }
    EXPECT_GT(best, 28 * 28 * 9 / 10);
    EXPECT_GE(moved, 60) << "right held for 40 frames moves the quad 2 pixels a frame";
    EXPECT_LE(moved, 100);

    // The cadence line: the SPU at 44,100 Hz of guest time (about 735.7 frames a guest vblank) with sound
    // waiting in the ring. Compared per guest vblank, not per host second: a loaded machine (the suite runs in
    // parallel) may run the guest slower than real time, and the SPU with it.
    bool steady = false;
    const std::string key = "guest=";
    for (size_t at = o.output.find(key); at != std::string::npos; at = o.output.find(key, at + 1)) {
        double guest = 0, hz = 0, fill = 0;
        if (std::sscanf(o.output.c_str() + at, "guest=%lf Hz, spu=%lf Hz, audio_fill=%lf ms", &guest, &hz, &fill) ==
                3 &&
            guest > 1) {
            const double per_vblank = hz / guest;
            steady = steady || (per_vblank > 44100.0 / 59.94 * 0.975 && per_vblank < 44100.0 / 59.94 * 1.025 &&
                                fill > 0);
        }
    }
    EXPECT_TRUE(steady) << o.output;

    const std::vector<uint8_t> sound = tessaly_test::read_file(raw);
    EXPECT_GT(sound.size(), 44100u);
    EXPECT_NE(std::count(sound.begin(), sound.end(), uint8_t{0}), std::ptrdiff_t(sound.size())) << "silence";
}

// Hotkeys in the game window: Alt+Return goes to full screen and back, and the scripted quit ends the run
// with status 0.
TEST(Cli, AltReturnTogglesFullScreenAndTheScriptedQuitEndsTheRun) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the game window";
    Install in;
    const Outcome o = run_args(in, {"--renderer", "software", "--memcard-dir", "cards", "--disc", scene_cue().string()},
                               "TESSALY_SCRIPT", "20 key Alt+Return; 40 key Alt+Return; 60 quit");
    ASSERT_EQ(o.status, 0) << o.output;
    const size_t full = o.output.find("tessaly: window full screen\n");
    ASSERT_NE(full, std::string::npos) << o.output;
    EXPECT_NE(o.output.find("tessaly: window windowed\n", full), std::string::npos) << o.output;
}

// The save-state menu in the game window: the hotkey then S saves the selected slot (its state and thumbnail
// appear), later a tap of the hotkey then L loads it, and the game goes on from the saved point: the picture k
// vblanks after the load is the one k vblanks after the save (the on-screen notice aside).
TEST(Cli, TheMenuSavesASlotAndLoadsItBack) {
    if (!fs::exists(scene_cue())) GTEST_SKIP() << "no end-to-end disc image in this build";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the game window";
    Install in;
    tessaly_test::write_text(in.dir / "settings.toml", "[video]\nwindow_width = 640\nantialiasing = false\n");
    const Outcome o = run_args(in, {"--renderer", "software", "--memcard-dir", "cards", "--disc", scene_cue().string()},
                               "TESSALY_SCRIPT",
                               "60 key down F7; 60.1 key up F7; 60.2 key S; 63 png saved.png; "
                               "200 key F7; 200.2 key L; 203 png loaded.png; 210 quit");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("savestate: SAVED slot 1"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("savestate: LOADED slot 1"), std::string::npos) << o.output;
    EXPECT_TRUE(fs::is_regular_file(in.dir / "cards" / "openbios" / "state_80010000_slot00.pst"));
    EXPECT_EQ(fs::file_size(in.dir / "cards" / "openbios" / "state_80010000_slot00.thumb"), kThumbStampedFileBytes);
    Picture saved, loaded;
    ASSERT_TRUE(saved.load(in.dir / "saved.png") && loaded.load(in.dir / "loaded.png"));
    ASSERT_EQ(saved.w, loaded.w);
    ASSERT_EQ(saved.h, loaded.h);
    // The notice ("Saved slot 1", "Loaded slot 1") sits in the top rows.
    int differ = 0, first_y = -1;
    for (int y = 48; y < saved.h; ++y)
        for (int x = 0; x < saved.w; ++x)
            if (saved.at(x, y) != loaded.at(x, y)) {
                ++differ;
                if (first_y < 0) first_y = y;
            }
    EXPECT_EQ(differ, 0) << "first differing row " << first_y;

    // The run ends from inside the menu as closing the window does.
    const Outcome q = run_args(in, {"--renderer", "software", "--memcard-dir", "cards", "--disc", scene_cue().string()},
                               "TESSALY_SCRIPT", "30 key down F7; 30.1 key up F7; 30.3 quit");
    EXPECT_EQ(q.status, 0) << q.output;

    // A quick tap of the hotkey (pressed and released between two vblanks) opens the menu, and the next tap
    // closes it: the game goes on to its picture (a menu left open would end the run at its fourth pass).
    const Outcome t = run_args(in, {"--renderer", "software", "--memcard-dir", "cards", "--disc", scene_cue().string()},
                               "TESSALY_SCRIPT", "30 key F7; 30.2 key F7; 30.4 quit; 32 png closed.png; 32 quit");
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_TRUE(fs::exists(in.dir / "closed.png")) << "the second tap did not close the menu";
}

}  // namespace
